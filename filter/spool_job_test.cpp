// Spooled jobs through the filter program: duplex pairs leave back side
// first, collated copies are replayed, and the spool file is gone after the
// job. Pages are told apart by their black-dot counts.
#include <dirent.h>

#include <gtest/gtest.h>

#include <sstream>

#include "driver_feature.h"
#include "filter_support/filter_run.h"
#include "testing/PageSupport.h"
#include "qvgdi_stream.h"
#include "testing/RasterSupport.h"

namespace {

using pagetest::RasterPage;

// A 144 x 144 point paper: 1024 x 1024 printed pixels at 600 dpi.
constexpr unsigned kPaper = 144;
constexpr DWORD kSpoolArea = 1024;
constexpr DWORD kBandRows = 64;

// Page number n (1-based) prints n bands of kBandRows black rows; 0 is white.
RasterPage NumberedPage(unsigned n, bool duplex, unsigned copies = 1, bool collate = false) {
  const unsigned w = kPaper * 600 / 72, h = kPaper * 600 / 72;
  RasterPage p{pagetest::GrayHeader(w, h, 600), {}};
  p.header.PageSize[0] = p.header.PageSize[1] = kPaper;
  p.header.ImagingBoundingBox[0] = p.header.ImagingBoundingBox[1] = 0;
  p.header.Duplex = duplex ? CUPS_TRUE : CUPS_FALSE;
  p.header.NumCopies = copies;
  p.header.Collate = collate ? CUPS_TRUE : CUPS_FALSE;
  p.pixels.assign(static_cast<size_t>(w) * h, 255);
  // Bands from the middle of the page, well inside the printable area.
  for (size_t y = h / 4; y < h / 4 + n * kBandRows && y < h; ++y) memset(&p.pixels[y * w], 0, w);
  return p;
}

std::vector<unsigned> PageNumbers(const QvgdiJob& job) {
  std::vector<unsigned> numbers;
  for (const QvgdiPage& p : job.pages) numbers.push_back(p.header.blackDots / (kBandRows * kSpoolArea));
  return numbers;
}

class SpoolJob : public ::testing::Test {
 protected:
  void SetUp() override { Configure("00", 0); }

  void Configure(const std::string& cap0, DWORD driverFeature) {
    WriteFileText(dir_.File("scenario"), "printer q usb://Norvex/QZ58\ncapability " + cap0 + " 00\n");
    WriteFileText(dir_.File("q.ppd"), PpdWith(QV_FILTER_PPD, QV_VELMON_DIR, driverFeature));
  }

  RunSpec Spec(const std::vector<RasterPage>& pages, const std::string& options) {
    const std::string ras = dir_.File("job.ras");
    EXPECT_TRUE(pagetest::WriteRaster(ras, pages));
    RunSpec spec;
    spec.program = QV_FILTER_PROGRAM;
    spec.argv = {"q", "42", "alice", "report", "1", options, ras};
    spec.env = {"PPD=" + dir_.File("q.ppd"), "TMPDIR=" + dir_.path(), "HOME=" + dir_.path(),
                "CUPS_SERVER=" + dir_.File("no-cupsd.sock"), "VELMON_SCENARIO=" + dir_.File("scenario")};
    return spec;
  }

  QvgdiJob Parse(const RunResult& r) {
    QvgdiJob job;
    std::string error;
    EXPECT_TRUE(ParseQvgdiStream(r.out, &job, &error)) << error;
    return job;
  }

  QvgdiJob RunJob(const std::vector<RasterPage>& pages, const std::string& options = "") {
    RunResult r = RunProgram(Spec(pages, options));
    EXPECT_EQ(r.exitStatus, 0) << r.err.substr(0, 2000);
    return Parse(r);
  }

  // Files the filter left in its temporary folder.
  std::vector<std::string> SpoolFiles() {
    std::vector<std::string> found;
    if (DIR* d = opendir(dir_.path().c_str())) {
      while (dirent* e = readdir(d))
        if (strncmp(e->d_name, "qvspool", 7) == 0) found.push_back(e->d_name);
      closedir(d);
    }
    return found;
  }

  TempDir dir_;
};

struct OrderCase {
  const char* name;
  unsigned pages;
  bool duplex;
  unsigned copies;
  std::string options;
  std::vector<unsigned> order;
  const char* copiesLine;
  bool headerCollate = false;  // the page header's Collate
};

TEST_F(SpoolJob, PageOrderOfDuplexAndCollatedJobs) {
  const OrderCase cases[] = {
      {"duplex, 4 pages", 4, true, 1, "", {2, 1, 4, 3}, "@PJL SET COPIES=1"},
      {"duplex, 3 pages: blank back side", 3, true, 1, "", {2, 1, 0, 3}, "@PJL SET COPIES=1"},
      {"3 collated copies", 2, false, 3, "Collate=true", {1, 2, 1, 2, 1, 2}, "@PJL SET COPIES=1"},
      {"duplex, 2 collated copies", 3, true, 2, "Collate=true", {2, 1, 0, 3, 2, 1, 0, 3},
       "@PJL SET COPIES=1"},
      {"uncollated copies: the printer copies", 2, false, 3, "", {1, 2}, "@PJL SET COPIES=3"},
      {"simplex streams", 3, false, 1, "", {1, 2, 3}, "@PJL SET COPIES=1"},
      // Collation asked by the page header alone makes the copies all the same.
      {"header collates, options do not", 2, false, 5, "", {1, 2, 1, 2, 1, 2, 1, 2, 1, 2},
       "@PJL SET COPIES=1", true},
      {"header collates, documents collated", 2, false, 5,
       "multiple-document-handling=separate-documents-collated-copies",
       {1, 2, 1, 2, 1, 2, 1, 2, 1, 2}, "@PJL SET COPIES=1", true},
      {"header collates one copy", 2, false, 1, "", {1, 2}, "@PJL SET COPIES=1", true},
  };
  for (const OrderCase& c : cases) {
    std::vector<RasterPage> pages;
    for (unsigned i = 1; i <= c.pages; ++i)
      pages.push_back(NumberedPage(i, c.duplex, c.copies, c.headerCollate));
    QvgdiJob job = RunJob(pages, c.options);
    EXPECT_EQ(PageNumbers(job), c.order) << c.name;
    EXPECT_TRUE(job.HasLine(c.copiesLine)) << c.name;
    EXPECT_FALSE(job.hostCancel) << c.name;
    EXPECT_TRUE(SpoolFiles().empty()) << c.name;
  }
}

// Collated copies without a spool file: the printer makes them, none is lost.
TEST_F(SpoolJob, CopiesSurviveASpoolThatCannotBeMade) {
  for (bool headerCollate : {false, true}) {
    RunSpec spec = Spec({NumberedPage(1, false, 3, headerCollate), NumberedPage(2, false, 3, headerCollate)},
                        headerCollate ? "" : "Collate=true");
    for (std::string& e : spec.env)
      if (e.rfind("TMPDIR=", 0) == 0) e = "TMPDIR=" + dir_.File("missing");
    RunResult r = RunProgram(spec);
    EXPECT_EQ(r.exitStatus, 0) << r.err.substr(0, 2000);
    QvgdiJob job = Parse(r);
    EXPECT_EQ(PageNumbers(job), (std::vector<unsigned>{1, 2})) << headerCollate;
    EXPECT_TRUE(job.HasLine("@PJL SET COPIES=3")) << headerCollate;
  }
}

// A raw-data printer gets the spooled pages decoded back to bitmaps.
TEST_F(SpoolJob, RawDataPrinterGetsDecodedPages) {
  Configure("40", 0);
  QvgdiJob job = RunJob({NumberedPage(1, true), NumberedPage(2, true)});
  ASSERT_EQ(job.pages.size(), 2u);
  EXPECT_EQ(PageNumbers(job), (std::vector<unsigned>{2, 1}));
  for (const QvgdiPage& p : job.pages) {
    EXPECT_EQ(p.header.compsize, kSpoolArea * kSpoolArea / 8);
    ASSERT_EQ(p.data.size(), kSpoolArea * kSpoolArea / 8);
    DWORD dots = 0;
    for (BYTE b : p.data) dots += static_cast<DWORD>(__builtin_popcount(b));
    EXPECT_EQ(dots, p.header.blackDots);
  }
}

// CUPS cancels a spooled job: nothing is replayed and the spool file is gone.
TEST_F(SpoolJob, CancelRemovesTheSpoolFile) {
  RunSpec spec = Spec({NumberedPage(1, true, 3), NumberedPage(2, true, 3)}, "Collate=true");
  spec.stdinFile = spec.argv.back();
  spec.argv.pop_back();
  spec.stdinHeldOpen = true;
  spec.termAfterOutput = true;
  RunResult r = RunProgram(spec);
  EXPECT_EQ(r.exitStatus, 0) << r.err.substr(0, 2000);
  QvgdiJob job = Parse(r);
  EXPECT_TRUE(job.hostCancel);
  EXPECT_LE(job.pages.size(), 2u);
  EXPECT_TRUE(SpoolFiles().empty());
}

// A header asking 2^32-1 collated copies: the job prints the CUPS maximum and
// says so, rather than running for days.
// The same with collation asked by the options or by the header alone.
TEST_F(SpoolJob, EndlessCopiesStopAtTheCupsMaximum) {
  RasterPage p = NumberedPage(1, false, 0xFFFFFFFFu, true);
  for (const char* options : {"Collate=true", ""}) {
    RunSpec spec = Spec({p}, options);
    spec.timeoutSeconds = 300;
    RunResult r = RunProgram(spec);
    ASSERT_EQ(r.exitStatus, 0) << r.err.substr(0, 2000);
    EXPECT_NE(r.err.find("WARNING: 4294967295 copies asked for, 9999 printed\n"), std::string::npos);
    QvgdiJob job = Parse(r);
    EXPECT_TRUE(job.HasLine("@PJL SET COPIES=1")) << options;
    EXPECT_EQ(job.pages.size(), 9999u) << options;
    EXPECT_FALSE(job.hostCancel) << options;
    EXPECT_TRUE(SpoolFiles().empty()) << options;
  }
}

// CUPS cancels the job while its copies are replayed from the spool: the
// replay stops at the next page, the job ends as cancelled.
TEST_F(SpoolJob, CancelStopsACopyReplay) {
  RunSpec spec = Spec({NumberedPage(3, false, 9999, true)}, "Collate=true");
  spec.termAfterOutput = true;
  spec.termAfterBytes = 64 * 1024;  // some copies into the replay
  spec.timeoutSeconds = 120;
  RunResult r = RunProgram(spec);
  EXPECT_EQ(r.exitStatus, 0) << r.err.substr(0, 2000);
  QvgdiJob job = Parse(r);
  EXPECT_TRUE(job.hostCancel);
  EXPECT_GT(job.pages.size(), 1u);
  EXPECT_LT(job.pages.size(), 9999u);
  EXPECT_TRUE(SpoolFiles().empty());
}

}  // namespace
