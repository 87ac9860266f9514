// Memory that runs out anywhere in a page's path fails the job: one "ERROR:"
// line, a failure status, no page sent empty or left out with success, no
// spool file left behind, no abort. The filter runs as a program whose page
// allocator refuses the allocations of one step (faults/AllocationFaultMain.cpp).
#include <dirent.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cctype>
#include <ostream>
#include <string>
#include <vector>

#include "driver_feature.h"
#include "filter_job.h"
#include "filter_support/filter_run.h"
#include "page_memory.h"
#include "qvgdi_stream.h"
#include "testing/PageSupport.h"

namespace {

// A small page on postcard paper (an A3 printer takes it long edge first).
const std::vector<std::string> kTwoPages = {"pages=2", "width=480", "height=480", "res=600", "pagesize=284x419",
                                            "fill=ramp"};

struct Refusal {
  const char* refuse;                 // QVFILTER_REFUSE_ALLOCATION
  const char* step;                   // the step the error line names
  std::vector<std::string> raster;    // rastergen settings besides kTwoPages
  const char* capability;             // the printer's feature bytes
  DWORD driverFeature;
};

const Refusal kRefusals[] = {
    {"raster-page", page_step::kRasterPage, {}, "00 00", 0},
    {"red-separation", page_step::kRedSeparation, {"bpp=24", "cspace=1", "int4=1"}, "00 00", 0},
    {"gray", page_step::kGray, {"bpp=24", "cspace=1"}, "00 00", 0},
    {"crop", page_step::kCrop, {"int3=1"}, "00 00", 0},
    {"scaling", page_step::kScaling, {"int7=50"}, "00 00", 0},
    {"placement", page_step::kPlacement, {}, "00 00", 0},
    {"halftone", page_step::kHalftone, {}, "00 00", 0},
    {"border-filter", page_step::kBorderFilter, {"int10=1"}, "00 00", 0},
    {"rotation", page_step::kRotation, {}, "00 00", DF_A3},
    {"two-bit", page_step::kTwoBit, {"int8=2"}, "80 00", 0},
    {"page-record", page_step::kPageRecord, {}, "00 00", 0},
    // The second page's record: the first page has gone out by then.
    {"page-record@2", page_step::kPageRecord, {}, "00 00", 0},
    {"jbig-coder", page_step::kJbigCoder, {}, "00 00", 0},
    {"jbig-coder@5", page_step::kJbigCoder, {}, "00 00", 0},
    {"jbig-coder", page_step::kJbigCoder, {}, "00 00", DF_CHIP_VARIANT},
    {"cipher", page_step::kCipher, {}, "00 01", 0},
    {"spool-record", page_step::kSpoolRecord, {"duplex=1"}, "00 00", 0},
    {"spool-decode", page_step::kSpoolDecode, {"duplex=1"}, "40 00", 0},
    {"page-record", page_step::kPageRecord, {"duplex=1"}, "40 00", 0},
};

void PrintTo(const Refusal& r, std::ostream* os) { *os << r.refuse << " (printer " << r.capability << ")"; }

std::vector<std::string> ErrorLines(const std::string& err) {
  std::vector<std::string> lines;
  for (size_t at = 0; (at = err.find("ERROR: ", at)) != std::string::npos; ++at) {
    if (at != 0 && err[at - 1] != '\n') continue;
    lines.push_back(err.substr(at, err.find('\n', at) - at));
  }
  return lines;
}

std::vector<std::string> FilesIn(const std::string& dir) {
  std::vector<std::string> names;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      const std::string name = e->d_name;
      if (name != "." && name != "..") names.push_back(name);
    }
    closedir(d);
  }
  return names;
}

class FailedAllocation : public ::testing::TestWithParam<Refusal> {
 protected:
  // shortEverywhere: the refusing thread's next C++ allocation fails too, and
  // the log goes to a private folder whose checks need memory.
  RunResult Run(const Refusal& c, const std::string& refuse, bool shortEverywhere = false) {
    std::vector<std::string> args = {QV_RASTERGEN_PROGRAM, dir_.File("job.ras")};
    args.insert(args.end(), kTwoPages.begin(), kTwoPages.end());
    args.insert(args.end(), c.raster.begin(), c.raster.end());
    EXPECT_EQ(RunTool(args), 0);
    WriteFileText(dir_.File("scenario"),
                  std::string("printer q usb://Norvex/QZ58\ncapability ") + c.capability + "\n");
    WriteFileText(dir_.File("q.ppd"), PpdWith(QV_FILTER_PPD, QV_VELMON_DIR, c.driverFeature));
    RunSpec spec;
    spec.program = QV_FILTER_ALLOC_FAULTS_PROGRAM;
    spec.argv = {"q", "42", "alice", "report", "1", "", dir_.File("job.ras")};
    spec.env = {"PPD=" + dir_.File("q.ppd"), "TMPDIR=" + dir_.File("tmp"), "HOME=" + dir_.path(),
                "CUPS_SERVER=" + dir_.File("no-cupsd.sock"), "VELMON_SCENARIO=" + dir_.File("scenario"),
                "QVFILTER_REFUSE_ALLOCATION=" + refuse};
    if (shortEverywhere) {
      spec.env.push_back("QVFILTER_SHORT_EVERYWHERE=1");
      spec.env.push_back("QVFILTER_LOG_FOLDER=" + dir_.File("log"));
      mkdir(dir_.File("log").c_str(), 0700);
    }
    spec.timeoutSeconds = 60;
    mkdir(dir_.File("tmp").c_str(), 0700);
    return RunProgram(spec);
  }

  // The job failed with one error line that names the step.
  static void ExpectOneErrorLine(const RunResult& r, const Refusal& c) {
    EXPECT_EQ(r.signal, 0) << "the filter was killed by signal " << r.signal;
    EXPECT_EQ(r.exitStatus, kExitFailure) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    const std::vector<std::string> errors = ErrorLines(r.err);
    ASSERT_EQ(errors.size(), 1u) << r.err.substr(r.err.size() > 3000 ? r.err.size() - 3000 : 0);
    EXPECT_EQ(errors[0].rfind("ERROR: Not enough memory for page ", 0), 0u) << errors[0];
    EXPECT_NE(errors[0].find(std::string("(") + c.step + ")"), std::string::npos) << errors[0];
  }

  TempDir dir_;
};

TEST_P(FailedAllocation, FailsTheJobWithoutAnEmptyPage) {
  const Refusal& c = GetParam();
  const RunResult r = Run(c, c.refuse);
  ExpectOneErrorLine(r, c);
  if (HasFatalFailure()) return;

  QvgdiJob job;
  std::string error;
  ASSERT_TRUE(ParseQvgdiStream(r.out, &job, &error)) << error;
  EXPECT_LT(job.pages.size(), 2u);  // the job did not print whole
  // A page that went out is whole: JBIG-KIT's decoder reads it at its size.
  for (size_t i = 0; i < job.pages.size(); ++i) {
    const QvgdiPage& p = job.pages[i];
    EXPECT_GT(p.header.compsize, 0u);
    EXPECT_FALSE(p.data.empty());
    const std::string entity = QvgdiJbigEntity(p);
    if (entity.empty() || !HaveTool("jbgtopbm")) continue;
    const std::string in = dir_.File("page" + std::to_string(i) + ".jbg");
    const std::string out = dir_.File("page" + std::to_string(i) + ".pbm");
    pagetest::WriteFile(in, entity.data(), entity.size());
    std::vector<BYTE> bits;
    size_t w = 0, h = 0;
    EXPECT_EQ(pagetest::RunTool({"jbgtopbm", in, out}), 0);
    EXPECT_TRUE(pagetest::ReadPbm(out, &bits, &w, &h));
    EXPECT_EQ(w, p.header.width);
    EXPECT_EQ(h, p.header.height);
  }
  for (const std::string& name : FilesIn(dir_.File("tmp")))
    EXPECT_EQ(name.find("spool"), std::string::npos) << name << " left behind";
}

// Memory short for all: the thread whose page allocation failed finds none
// for its next C++ allocation either, which the failure's own log line meets
// first (the log folder's checks need memory). That line goes to standard
// error instead, the others to the log file, and the job fails as above:
// nothing aborts, not even inside the JBIG coder's C calls.
TEST_P(FailedAllocation, MemoryShortForAllStillFailsTheJobCleanly) {
  const Refusal& c = GetParam();
  const RunResult r = Run(c, c.refuse, true);
  ExpectOneErrorLine(r, c);
  const std::string line = std::string("no memory for ") + c.step + ":";
  EXPECT_NE(r.err.find(line), std::string::npos) << r.err;
  const std::string log = ReadFileText(dir_.File("log/printer.log"));
  EXPECT_NE(log.find("filter in"), std::string::npos);
  EXPECT_EQ(log.find(line), std::string::npos) << "the line found memory for the log file's checks";
}

std::string CaseName(const ::testing::TestParamInfo<Refusal>& info) {
  std::string name = std::to_string(info.index) + "_" + info.param.refuse;
  for (char& ch : name)
    if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
  return name;
}

INSTANTIATE_TEST_SUITE_P(Steps, FailedAllocation, ::testing::ValuesIn(kRefusals), CaseName);

}  // namespace
