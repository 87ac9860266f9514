// qvgditopbm on job streams of the filter: every page data form decodes to
// the bitmap JBIG-KIT's jbgtopbm makes of it (or to the raw rows), and what
// cannot be decoded is refused with the reason.
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <string>
#include <vector>

#include "driver_feature.h"
#include "filter_support/filter_run.h"
#include "printer_page.h"
#include "qvgdi_stream.h"

namespace {

constexpr size_t kPbmHeaderMax = 32;
// The printer's capability record as the filter caches it.
constexpr size_t kCapabilitySize = 1026;

// The raster of a PBM file ("P4\nW H\n" and the rows); empty when it is none.
std::string PbmRows(const std::string& path, unsigned* width = nullptr, unsigned* height = nullptr) {
  const std::string text = ReadFileText(path);
  unsigned w = 0, h = 0;
  int consumed = 0;
  if (sscanf(text.substr(0, kPbmHeaderMax).c_str(), "P4 %u %u%n", &w, &h, &consumed) != 2) return "";
  if (width) *width = w;
  if (height) *height = h;
  return text.substr(static_cast<size_t>(consumed) + 1);
}

size_t SetBits(const std::string& rows) {
  size_t n = 0;
  for (unsigned char c : rows) n += static_cast<size_t>(__builtin_popcount(c));
  return n;
}

class Qvgditopbm : public ::testing::Test {
 protected:
  // The filter's job stream of a two-page raster for a printer of these
  // capability bytes (from the filter's capability cache, no monitor) and
  // this feature word.
  std::string Stream(BYTE cap0, BYTE cap1, DWORD driverFeature, unsigned copies = 1) {
    // Small pages of a gray ramp: every page has black and white dots.
    return FilterStream(cap0, cap1, driverFeature,
                        {"pages=2", "fill=ramp", "pagesize=144x144", "width=1200", "height=1200",
                         "copies=" + std::to_string(copies)});
  }

  // The filter's job stream of a raster made of these qv_rastergen arguments.
  std::string FilterStream(BYTE cap0, BYTE cap1, DWORD driverFeature, const std::vector<std::string>& raster) {
    std::string capability(kCapabilitySize, '\0');
    capability[0] = static_cast<char>(cap0);
    capability[1] = static_cast<char>(cap1);
    WriteFileText(dir_.File("PRN.dat"), capability);
    chmod(dir_.File("PRN.dat").c_str(), 0600);
    WriteFileText(dir_.File("q.ppd"),
                  PpdWith(QV_FILTER_PPD, dir_.File("no-monitor"), driverFeature | DF_NO_STATUS_MONITOR));
    const std::string rasterFile = dir_.File("job.ras");
    std::vector<std::string> rastergen = {QV_RASTERGEN_PROGRAM, rasterFile};
    rastergen.insert(rastergen.end(), raster.begin(), raster.end());
    EXPECT_EQ(RunTool(rastergen), 0);
    RunSpec spec;
    spec.program = QV_FILTER_PROGRAM;
    spec.argv = {"q", "42", "alice", "report", "1", "", rasterFile};
    spec.env = {"PPD=" + dir_.File("q.ppd"), "TMPDIR=" + dir_.path(), "HOME=" + dir_.path(),
                "CUPS_SERVER=" + dir_.File("no-cupsd.sock")};
    RunResult r = RunProgram(spec);
    EXPECT_EQ(r.exitStatus, 0) << r.err.substr(0, 2000);
    const std::string path = dir_.File("job.qvgdi");
    WriteFileText(path, std::string(r.out.begin(), r.out.end()));
    return path;
  }

  QvgdiJob Parse(const std::string& path) {
    QvgdiJob job;
    std::string error;
    EXPECT_TRUE(ParseQvgdiStream(ReadFileBytes(path), &job, &error)) << error;
    return job;
  }

  RunResult Split(std::vector<std::string> args, const std::string& stdinFile = "") {
    RunSpec spec;
    spec.program = QV_QVGDITOPBM_PROGRAM;
    spec.argv = {"qvgditopbm"};
    spec.argv.insert(spec.argv.end(), args.begin(), args.end());
    spec.stdinFile = stdinFile;
    return RunProgram(spec);
  }

  static std::string Out(const RunResult& r) { return std::string(r.out.begin(), r.out.end()); }

  TempDir dir_;
};

struct DataForm {
  const char* name;
  BYTE cap0;
  DWORD driverFeature;
  uint8_t compMethod;
};

TEST_F(Qvgditopbm, EveryDataFormDecodesAsJbigKitDecodesIt) {
  if (!HaveTool("jbgtopbm")) GTEST_SKIP() << "jbgtopbm missing";
  const DataForm forms[] = {
      {"JBIG", 0, 0, 1},
      {"JBIG with its image header", 0, DF_CHIP_VARIANT, 2},
      {"JBIG and checksum", CAP0_CHECKSUM, 0, 3},
      {"JBIG with its header and checksum", CAP0_CHECKSUM, DF_CHIP_VARIANT, 4},
      {"raw", CAP0_RAW_DATA, 0, 0},
  };
  for (const DataForm& f : forms) {
    const std::string stream = Stream(f.cap0, 0, f.driverFeature);
    const QvgdiJob job = Parse(stream);
    ASSERT_EQ(job.pages.size(), 2u) << f.name;
    const std::string prefix = dir_.File("p");
    RunResult r = Split({stream, prefix});
    ASSERT_EQ(r.exitStatus, 0) << f.name << ": " << r.err;
    EXPECT_NE(Out(r).find("pages=2 copies=1\n"), std::string::npos) << f.name << ": " << Out(r);
    for (size_t i = 0; i < job.pages.size(); ++i) {
      const QvgdiPage& page = job.pages[i];
      EXPECT_EQ(page.header.compMethod, f.compMethod) << f.name;
      const std::string pbm = prefix + "-" + std::to_string(i + 1) + ".pbm";
      unsigned w = 0, h = 0;
      const std::string rows = PbmRows(pbm, &w, &h);
      EXPECT_EQ(w, page.header.width) << f.name;
      EXPECT_EQ(h, page.header.height) << f.name;
      EXPECT_GT(SetBits(rows), 0u) << f.name;
      if (f.compMethod == 0) {
        EXPECT_EQ(rows, std::string(page.data.begin(), page.data.end())) << f.name;
        continue;
      }
      const std::string jbg = dir_.File("ref.jbg"), ref = dir_.File("ref.pbm");
      WriteFileText(jbg, QvgdiJbigEntity(page));
      ASSERT_EQ(RunTool({"jbgtopbm", jbg, ref}), 0) << f.name;
      EXPECT_EQ(rows, PbmRows(ref)) << f.name << " page " << i + 1;
    }
  }
}

// From standard input, with the copies the printer makes.
TEST_F(Qvgditopbm, ReadsStandardInputAndTellsThePrinterCopies) {
  const std::string stream = Stream(0, 0, 0, 3);
  RunResult r = Split({"-", dir_.File("c")}, stream);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  const QvgdiJob job = Parse(stream);
  const std::string size =
      std::to_string(job.pages[0].header.width) + "x" + std::to_string(job.pages[0].header.height);
  EXPECT_EQ(Out(r), dir_.File("c") + "-1.pbm " + size + "\n" + dir_.File("c") + "-2.pbm " + size +
                        "\npages=2 copies=3\n");
}

TEST_F(Qvgditopbm, RefusesWhatItCannotDecode) {
  const std::string good = Stream(0, 0, 0);
  const QvgdiJob job = Parse(good);
  // Cut in the second page: the first is still written.
  std::string bytes = ReadFileText(good);
  const size_t second = bytes.find(std::string("\x1b" "EGDI\0", 6), bytes.find("\x1b" "EGDI") + 1);
  ASSERT_NE(second, std::string::npos);
  WriteFileText(dir_.File("cut.qvgdi"), bytes.substr(0, second + 40));
  const std::string encrypted = Stream(0, CAP1_SSL, 0);
  WriteFileText(dir_.File("empty.qvgdi"), "");
  WriteFileText(dir_.File("document.pdf"), "%PDF-1.7\n%\xe2\xe3\n");
  ASSERT_EQ(mkdir(dir_.File("folder").c_str(), 0700), 0);

  struct Case {
    const char* name;
    std::vector<std::string> args;
    int status;
    const char* message;
    size_t pagesWritten;
  } const cases[] = {
      {"cut stream", {dir_.File("cut.qvgdi"), dir_.File("cut")}, 1, "page data cut short", 1},
      {"encrypted pages", {encrypted, dir_.File("enc")}, 1, "page 1: the page data is encrypted", 0},
      {"empty stream", {dir_.File("empty.qvgdi"), dir_.File("empty")}, 1, "not a QVGDI job stream", 0},
      {"a document", {dir_.File("document.pdf"), dir_.File("pdf")}, 1, "not a QVGDI job stream", 0},
      {"a folder", {dir_.File("folder"), dir_.File("dir")}, 1, "not a regular file", 0},
      {"missing file", {dir_.File("missing.qvgdi"), dir_.File("missing")}, 1, "No such file", 0},
      {"three arguments", {good, dir_.File("x"), "y"}, 2, "Usage: qvgditopbm [STREAM [PREFIX]]", 0},
  };
  for (const Case& c : cases) {
    RunResult r = Split(c.args);
    EXPECT_EQ(r.exitStatus, c.status) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    const std::string prefix = c.args.size() > 1 ? c.args[1] : "";
    for (size_t i = 1; i <= 2; ++i) {
      struct stat st;
      const bool written = stat((prefix + "-" + std::to_string(i) + ".pbm").c_str(), &st) == 0;
      EXPECT_EQ(written, i <= c.pagesWritten) << c.name << " page " << i;
    }
  }
  EXPECT_EQ(PbmRows(dir_.File("cut-1.pbm")).size(),
            static_cast<size_t>(job.pages[0].header.datasize));
}

// Page header fields of a stream's first page record, from the record's start.
constexpr size_t kWidthAt = 6;
constexpr size_t kHeightAt = 10;
constexpr size_t kDataSizeAt = 14;
constexpr size_t kBitsAt = 30;
constexpr size_t kColorsAt = 31;

void PutLE32(std::string* s, size_t at, uint32_t v) {
  for (size_t i = 0; i < 4; ++i) (*s)[at + i] = static_cast<char>(v >> (8 * i));
}

// The fuzz seed "black" (a JBIG page whose image header the reader rebuilds
// from the page header) with its page header saying this size.
std::string BlackPageOfSize(uint32_t width, uint32_t rows, uint8_t bits, uint8_t colours) {
  std::string stream = ReadFileText(std::string(QV_SOURCE_DIR) + "/tools/qvgditopbm/fuzz/jbig/black");
  EXPECT_EQ(stream.compare(0, 6, std::string("\x1b" "EGDI\0", 6)), 0);
  PutLE32(&stream, kWidthAt, width);
  PutLE32(&stream, kHeightAt, rows);
  PutLE32(&stream, kDataSizeAt, static_cast<uint32_t>((uint64_t{width} * bits + 7) / 8 * rows));
  stream[kBitsAt] = static_cast<char>(bits);
  stream[kColorsAt] = static_cast<char>(colours);
  return stream;
}

// A page past the largest page the printers print is refused before anything
// is allocated for it; one at the edge of either side is written.
TEST_F(Qvgditopbm, RefusesPagesLargerThanThePrintersPrint) {
  struct Case {
    const char* name;
    uint32_t width, rows;
    uint8_t bits, colours;
    bool written;
  } const cases[] = {
      {"widest row", kMaxPageWidthDots, 8, 1, 1, true},
      {"one dot wider", kMaxPageWidthDots + 1, 8, 1, 1, false},
      {"widest row of two bits a dot", kMaxPageWidthDots / 2, 8, 2, 1, true},
      {"two bits a dot, one pixel wider", kMaxPageWidthDots / 2 + 1, 8, 2, 1, false},
      {"longest page", 8, kMaxPlaneRows, 1, 1, true},
      {"one row longer", 8, kMaxPlaneRows + 1, 1, 1, false},
      {"longest black and red page", 8, kMaxPageRows, 1, 2, true},
      {"black and red, one row longer", 8, kMaxPageRows + 1, 1, 2, false},
      {"black pages' rows of a black and red page", 8, kMaxPageRows, 1, 1, false},
      {"a page of 32768 dots a side", 32768, 32768, 1, 1, false},
  };
  for (const Case& c : cases) {
    const std::string stream = dir_.File("big.qvgdi"), prefix = dir_.File("big");
    WriteFileText(stream, BlackPageOfSize(c.width, c.rows, c.bits, c.colours));
    RunResult r = Split({stream, prefix});
    const uint64_t dots = uint64_t{c.width} * c.bits;
    struct stat st;
    const bool written = stat((prefix + "-1.pbm").c_str(), &st) == 0;
    EXPECT_EQ(written, c.written) << c.name;
    if (c.written) {
      EXPECT_EQ(r.exitStatus, 0) << c.name << ": " << r.err;
      EXPECT_EQ(Out(r), prefix + "-1.pbm " + std::to_string(dots) + "x" + std::to_string(c.rows) +
                            "\npages=1 copies=1\n")
          << c.name;
      unlink((prefix + "-1.pbm").c_str());
      continue;
    }
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_NE(r.err.find("qvgditopbm: page 1: page of " + std::to_string(dots) + " x " + std::to_string(c.rows) +
                         " dots is larger than the printers print"),
              std::string::npos)
        << c.name << ": " << r.err;
  }
}

// The filter's largest pages, the PPD's largest paper at its highest
// resolution (two bits a dot at 600 dpi: as many dots a row), are printed.
TEST_F(Qvgditopbm, TheFiltersLargestPagesAreWritten) {
  struct Case {
    const char* name;
    BYTE cap0, cap1;
    std::vector<std::string> raster;
  } const cases[] = {
      {"largest paper in black and red", 0, CAP1_1200,
       {"pagesize=842x1224", "res=1200", "bpp=24", "cspace=1", "int4=1"}},
      {"Tabloid at 600 dpi, two bits a dot", CAP0_TWO_BIT_600, 0, {"pagesize=792x1224", "res=600", "int8=2"}},
  };
  for (const Case& c : cases) {
    std::vector<std::string> raster = {"fill=ramp", "width=1200", "height=1200"};
    raster.insert(raster.end(), c.raster.begin(), c.raster.end());
    const std::string stream = FilterStream(c.cap0, c.cap1, DF_A3, raster);
    const QvgdiJob job = Parse(stream);
    ASSERT_EQ(job.pages.size(), 1u) << c.name;
    const QvgdiPageHeader& h = job.pages[0].header;
    const uint64_t dots = uint64_t{h.width} * h.bits;
    EXPECT_EQ(PrinterPageRefusal(dots, h.height, h.colors), "") << c.name;
    RunResult r = Split({stream, dir_.File("large")});
    EXPECT_EQ(r.exitStatus, 0) << c.name << ": " << r.err;
    EXPECT_EQ(Out(r), dir_.File("large") + "-1.pbm " + std::to_string(dots) + "x" + std::to_string(h.height) +
                          "\npages=1 copies=1\n")
        << c.name;
    unlink(dir_.File("large-1.pbm").c_str());
  }
}

// The committed seeds of the JBIG page fuzz target are what its script makes
// of the filter's pages and of the largest page the printers print.
TEST(JbigSeeds, ScriptReproducesTheCommittedCorpus) {
  TempDir dir;
  const std::string here = std::string(QV_SOURCE_DIR) + "/tools/qvgditopbm/fuzz/";
  std::string output;
  ASSERT_EQ(RunTool({"/usr/bin/python3", here + "make_jbig_seeds.py", QV_RASTERGEN_PROGRAM, QV_FILTER_PROGRAM,
                     QV_FILTER_PPD, dir.path(), std::to_string(kMaxPageWidthDots), std::to_string(kMaxPlaneRows)},
                    &output),
            0)
      << output;
  for (const char* name : {"ramp", "black", "two-sides", "whole-entity", "widest-row", "longest-black-and-red",
                           "bit-planes"}) {
    const std::string made = ReadFileText(dir.File(name));
    EXPECT_FALSE(made.empty()) << name;
    EXPECT_EQ(ReadFileText(here + "jbig/" + name), made) << name;
  }
}

}  // namespace
