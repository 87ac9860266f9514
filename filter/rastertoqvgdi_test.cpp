// The filter program run the way CUPS runs it: argv[0] is the queue name,
// the PPD comes from the environment, the job stream goes to standard output.
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <regex>
#include <sstream>

#include "driver_feature.h"
#include "filter_job.h"
#include "filter_support/filter_run.h"
#include "qvgdi_stream.h"

namespace {

// Lines of standard error that begin with prefix.
size_t CountLines(const std::string& text, const std::string& prefix) {
  size_t n = 0;
  for (size_t at = 0; at < text.size();) {
    size_t end = text.find('\n', at);
    if (end == std::string::npos) end = text.size();
    if (text.compare(at, prefix.size(), prefix) == 0) ++n;
    at = end + 1;
  }
  return n;
}

// Runs of the filter for one test, with or without the stand-in monitor.
class Filter : public ::testing::TestWithParam<bool> {
 protected:
  bool withMonitor() const { return GetParam(); }

  void SetUp() override {
    WriteFileText(dir_.File("scenario"), "printer q usb://Norvex/QZ58\ncapability 20 01\n");
    UsePpd(0);
  }
  void UsePpd(DWORD driverFeature) {
    std::string toolfd = withMonitor() ? QV_VELMON_DIR : dir_.File("no-monitor");
    WriteFileText(dir_.File("q.ppd"), PpdWith(QV_FILTER_PPD, toolfd, driverFeature));
  }
  std::string Raster(const std::string& name, std::vector<std::string> args) {
    std::string path = dir_.File(name);
    args.insert(args.begin(), path);
    args.insert(args.begin(), QV_RASTERGEN_PROGRAM);
    EXPECT_EQ(RunTool(args), 0) << name;
    return path;
  }
  RunSpec Spec(std::vector<std::string> argv) {
    RunSpec spec;
    spec.program = QV_FILTER_PROGRAM;
    spec.argv = std::move(argv);
    spec.env = {"PPD=" + dir_.File("q.ppd"), "TMPDIR=" + dir_.path(), "HOME=" + dir_.path(),
                "CUPS_SERVER=" + dir_.File("no-cupsd.sock"),
                "VELMON_SCENARIO=" + dir_.File("scenario"), "VELMON_CALL_LOG=" + dir_.File("calls")};
    return spec;
  }
  RunResult Run(const std::string& file, const std::string& options = "") {
    return RunProgram(Spec({"q", "42", "alice", "report", "1", options, file}));
  }
  QvgdiJob Parse(const RunResult& r) {
    QvgdiJob job;
    std::string error;
    EXPECT_TRUE(ParseQvgdiStream(r.out, &job, &error)) << error;
    return job;
  }
  std::string Calls() { return ReadFileText(dir_.File("calls")); }

  TempDir dir_;
};

TEST_P(Filter, UsageErrors) {
  for (size_t count : {1u, 5u, 8u}) {
    std::vector<std::string> argv = {"q", "42", "alice", "report", "1", "", "f", "extra"};
    argv.resize(count);
    RunResult r = RunProgram(Spec(argv));
    EXPECT_EQ(r.exitStatus, 1) << count;
    // The standard CUPS filter arguments, named after the program, and nothing
    // before them: the user sees the usage first.
    EXPECT_EQ(r.err.rfind("Usage: rastertoqvgdi JOB_ID USERNAME DOC_TITLE COPIES OPTIONS [FILENAME]\n", 0), 0u)
        << count << "\n" << r.err.substr(0, 600);
    EXPECT_TRUE(r.out.empty()) << count;
  }
}

TEST_P(Filter, UnopenableFile) {
  RunResult r = Run(dir_.File("missing.ras"));
  EXPECT_EQ(r.exitStatus, 1);
  EXPECT_NE(r.err.find("ERROR: Unable to open print file"), std::string::npos);
  EXPECT_TRUE(r.out.empty());
}

// A job of no page is a failed job: CUPS is told why.
TEST_P(Filter, RasterWithoutPagesGetsTheCloseBlockOnly) {
  std::string file = Raster("zero.ras", {"pages=0"});
  for (bool fromStdin : {false, true}) {
    RunSpec spec = Spec({"q", "42", "alice", "report", "1", ""});
    if (fromStdin) spec.stdinFile = file;
    else spec.argv.push_back(file);
    RunResult r = RunProgram(spec);
    EXPECT_EQ(r.exitStatus, 1) << r.err;
    EXPECT_EQ(CountLines(r.err, "ERROR: "), 1u) << r.err;
    QvgdiJob job = Parse(r);
    EXPECT_FALSE(job.hasStartBlock);
    EXPECT_TRUE(job.pages.empty());
    EXPECT_FALSE(job.hostCancel);
  }
}

TEST_P(Filter, JobOfGeneratedPages) {
  std::string file = Raster("two.ras", {"pages=2", "int6=90", "int11=2", "tray=250", "copies=2"});
  RunResult r = Run(file, "number-up=1 AccountPassword=hunter2");
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  QvgdiJob job = Parse(r);
  ASSERT_TRUE(job.hasStartBlock);
  EXPECT_TRUE(job.HasLine("@PJL COMMENT q"));
  EXPECT_TRUE(job.HasLine("@PJL COMMENT report"));
  EXPECT_TRUE(job.HasLine("@PJL SET JOBNAME=\"alice:report\""));
  EXPECT_TRUE(job.HasLine("@PJL SET TIMEOUT=90"));
  EXPECT_TRUE(job.HasLine("@PJL SET DENSITY=3"));
  EXPECT_TRUE(job.HasLine("@PJL SET AUTOSELECT=ON"));
  EXPECT_TRUE(job.HasLine("@PJL SET COPIES=2"));
  EXPECT_NE(r.err.find("ATTR: marker-levels=75\n"), std::string::npos);
  EXPECT_EQ(r.err.find("hunter2"), std::string::npos);
  // The monitor's capability (IMPR, SSL) shapes the start block.
  EXPECT_EQ(job.HasLine("@PJL SET IMPR=1"), withMonitor());
  EXPECT_EQ(job.HasLine("@PJL SET ENCRYPTION = SSL"), withMonitor());
  std::string calls = Calls();
  if (withMonitor()) {
    EXPECT_NE(calls.find("ReadWriteMemory mode=1 what=1 printer=q job=42"), std::string::npos);
    EXPECT_NE(calls.find("SendPrinterControl printer=q port=usb://Norvex/QZ58 code=13 size=1026 rc=0"),
              std::string::npos);
    EXPECT_EQ(calls.find("WeakupNetPrinter"), std::string::npos) << "a USB printer is not woken";
  } else {
    EXPECT_TRUE(calls.empty());
  }
}

// The copies argument is not read: the page header holds the job's copies.
TEST_P(Filter, CopiesComeFromThePageHeader) {
  std::string file = Raster("two.ras", {"pages=2", "copies=2"});
  for (const char* copiesArg : {"7", "x"}) {
    RunResult r = RunProgram(Spec({"q", "42", "alice", "report", copiesArg, "", file}));
    ASSERT_EQ(r.exitStatus, 0) << r.err;
    QvgdiJob job = Parse(r);
    EXPECT_TRUE(job.HasLine("@PJL SET COPIES=2")) << copiesArg;
    EXPECT_EQ(job.pages.size(), 2u) << copiesArg;
  }
}

TEST_P(Filter, NetworkPrinterIsWokenAtStartAndEnd) {
  WriteFileText(dir_.File("scenario"), "printer q socket://10.0.0.9\n");
  RunResult r = Run(Raster("one.ras", {}));
  EXPECT_EQ(r.exitStatus, 0);
  Parse(r);
  std::string calls = Calls();
  size_t wakes = 0;
  for (size_t at = 0; (at = calls.find("WeakupNetPrinter port=socket://10.0.0.9", at)) != std::string::npos; ++at)
    ++wakes;
  EXPECT_EQ(wakes, withMonitor() ? 2u : 0u);
}

// The capability answered once is used by later jobs when the query fails.
TEST_P(Filter, CapabilityCacheBetweenJobs) {
  std::string file = Raster("one.ras", {});
  RunResult first = Run(file);
  ASSERT_EQ(first.exitStatus, 0);
  struct stat st;
  bool cached = stat(dir_.File("q.dat").c_str(), &st) == 0;
  EXPECT_EQ(cached, withMonitor());
  if (cached) {
    EXPECT_EQ(st.st_mode & 0777, 0600u);
  }

  WriteFileText(dir_.File("scenario"), "printer q usb://x\ncapability_fail 9\n");
  RunResult second = Run(file);
  ASSERT_EQ(second.exitStatus, 0);
  EXPECT_EQ(Parse(second).HasLine("@PJL SET ENCRYPTION = SSL"), withMonitor());
}

// With the monitor kept out by the feature word nothing is registered or asked.
TEST_P(Filter, MonitorDisabledByTheFeatureWord) {
  UsePpd(DF_NO_STATUS_MONITOR);
  RunResult r = Run(Raster("one.ras", {}));
  EXPECT_EQ(r.exitStatus, 0);
  QvgdiJob job = Parse(r);
  EXPECT_FALSE(job.HasLine("@PJL SET ENCRYPTION = SSL"));
  std::string calls = Calls();
  EXPECT_EQ(calls.find("ReadWriteMemory"), std::string::npos);
  EXPECT_EQ(calls.find("SendPrinterControl"), std::string::npos);
}

// The first page waits for the status thread's first poll: a job under the
// abort-on-error feature still runs to its end.
TEST_P(Filter, ErrorSuspendIsLiftedForTheFirstPage) {
  UsePpd(DF_ABORT_ON_ERROR);
  RunResult r = Run(Raster("two.ras", {"pages=2"}));
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  QvgdiJob job = Parse(r);
  EXPECT_TRUE(job.hasStartBlock);
  EXPECT_FALSE(job.hostCancel);
}

struct BadRaster {
  const char* name;
  std::vector<std::string> args;
  bool streamExpected;
};

// Damaged raster input ends the job with a clean failure: status 1 and one
// "ERROR:" line, never a success with an empty job.
TEST_P(Filter, MalformedRasters) {
  const BadRaster cases[] = {
      {"sync", {"bad=sync"}, false},
      {"first header cut", {"bad=cut"}, true},
      {"first header refused", {"set=cupsBytesPerLine:0"}, true},
      {"truncated", {"bad=truncate", "pages=2"}, true},
      {"line length", {"bad=bpl", "pages=3"}, true},
      {"huge page", {"bad=huge"}, true},
      {"no resolution", {"res=0"}, true},
      {"unsupported depth", {"bpp=1"}, true},
  };
  for (const BadRaster& c : cases) {
    RunResult r = Run(Raster("bad.ras", c.args));
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.exitStatus, 1) << c.name;
    EXPECT_EQ(CountLines(r.err, "ERROR: "), 1u) << c.name << "\n" << r.err.substr(0, 3000);
    EXPECT_EQ(!r.out.empty(), c.streamExpected) << c.name;
    if (!r.out.empty()) {
      QvgdiJob job;
      std::string error;
      EXPECT_TRUE(ParseQvgdiStream(r.out, &job, &error)) << c.name << ": " << error;
    }
  }
}

// A raster damaged at its second page of three is a failed job (status 1, one
// "ERROR:" line), and the whole first page is printed: CUPS never records
// such a job as printed, and no complete page is lost.
TEST_P(Filter, DamageAtTheSecondPageFailsAfterTheFirst) {
  const BadRaster cases[] = {
      {"header with 0 bits per pixel", {"bad=bits2", "pages=3"}, true},
      {"cut inside the header", {"bad=cut2", "pages=3"}, true},
      {"cut inside the data", {"bad=data2", "pages=3"}, true},
      {"header with a wrong line length", {"bad=bpl", "pages=3"}, true},
  };
  for (const BadRaster& c : cases) {
    RunResult r = Run(Raster("bad.ras", c.args));
    EXPECT_EQ(r.signal, 0) << c.name;
    EXPECT_EQ(r.exitStatus, 1) << c.name << "\n" << r.err.substr(0, 3000);
    EXPECT_EQ(CountLines(r.err, "ERROR: "), 1u) << c.name << "\n" << r.err.substr(0, 3000);
    QvgdiJob job;
    std::string error;
    ASSERT_TRUE(ParseQvgdiStream(r.out, &job, &error)) << c.name << ": " << error;
    EXPECT_TRUE(job.hasStartBlock) << c.name;
    EXPECT_EQ(job.pages.size(), 1u) << c.name;
  }
}

// CUPS cancels a job with the termination signal: the job ends with the
// host-cancel close block and status 0.
TEST_P(Filter, TerminationSignalCancelsTheJob) {
  RunSpec spec = Spec({"q", "42", "alice", "report", "1", ""});
  spec.stdinFile = Raster("one.ras", {});
  spec.stdinHeldOpen = true;
  spec.termAfterOutput = true;
  RunResult r = RunProgram(spec);
  EXPECT_EQ(r.exitStatus, 0) << r.err;
  QvgdiJob job = Parse(r);
  EXPECT_TRUE(job.hasStartBlock);
  EXPECT_TRUE(job.hostCancel);
  if (withMonitor()) {
    EXPECT_NE(Calls().find("ReadWriteMemory mode=1 what=2 printer=q job=42 cancelready=1"),
              std::string::npos);
  }
}

INSTANTIATE_TEST_SUITE_P(Monitor, Filter, ::testing::Values(true, false),
                         [](const ::testing::TestParamInfo<bool>& i) {
                           return i.param ? "WithStandIn" : "NoLibrary";
                         });

// A job stream the printer did not take whole fails the job with one error
// line, for both kinds of printer (JBIG pages, raw pages): standard output
// full, a file-size limit met halfway through the stream, a reader that quits
// after 1000 bytes (a backend that died). The filter leaves SIGPIPE alone; the
// filter is started with it at its default by CUPS, and libcups ignores it
// from the job's first call to the print server on, before the first byte
// goes out: the write fails with EPIPE either way.
TEST(FilterOutput, AStreamNotTakenWholeFailsTheJob) {
  TempDir dir;
  const std::string raster = dir.File("job.ras");
  ASSERT_EQ(RunTool({QV_RASTERGEN_PROGRAM, raster, "pages=2", "width=1200", "height=1600", "res=600",
                     "pagesize=144x192", "fill=ramp"}),
            0);
  WriteFileText(dir.File("q.ppd"), PpdWith(QV_FILTER_PPD, QV_VELMON_DIR, 0));
  enum class Output { kFull, kHalfTheFileSize, kReaderQuits, kReaderQuitsSigpipeDefault };
  struct Case {
    const char* what;
    Output output;
  };
  const Case cases[] = {{"standard output on /dev/full", Output::kFull},
                        {"a file-size limit at half the stream", Output::kHalfTheFileSize},
                        {"a reader that quits, SIGPIPE ignored", Output::kReaderQuits},
                        {"a reader that quits, SIGPIPE at its default", Output::kReaderQuitsSigpipeDefault}};
  for (const char* capability : {"00 00", "40 00"}) {
    WriteFileText(dir.File("scenario"), std::string("printer q usb://Norvex/QZ58\ncapability ") + capability + "\n");
    RunSpec spec;
    spec.program = QV_FILTER_PROGRAM;
    spec.argv = {"q", "42", "alice", "report", "1", "", raster};
    spec.env = {"PPD=" + dir.File("q.ppd"), "TMPDIR=" + dir.path(), "HOME=" + dir.path(),
                "CUPS_SERVER=" + dir.File("no-cupsd.sock"), "VELMON_SCENARIO=" + dir.File("scenario")};
    const RunResult whole = RunProgram(spec);
    ASSERT_EQ(whole.exitStatus, 0) << whole.err;
    // More than the one-page pipe and the reader's 1000 bytes hold.
    ASSERT_GT(whole.out.size(), 64u << 10) << capability;
    for (const Case& c : cases) {
      const std::string what = std::string(c.what) + ", printer " + capability;
      RunSpec failing = spec;
      switch (c.output) {
        case Output::kFull:
          failing.stdoutPath = "/dev/full";
          break;
        case Output::kHalfTheFileSize:
          failing.stdoutPath = dir.File("printer.out");
          failing.fileSizeLimit = whole.out.size() / 2;
          break;
        case Output::kReaderQuits:
        case Output::kReaderQuitsSigpipeDefault:
          failing.stdoutReaderQuitsAfter = 1000;
          failing.pipeSignal = c.output == Output::kReaderQuits ? RunSpec::PipeSignal::kIgnored
                                                                : RunSpec::PipeSignal::kDefault;
          break;
      }
      const RunResult r = RunProgram(failing);
      EXPECT_EQ(r.signal, 0) << what;
      EXPECT_EQ(r.exitStatus, kExitFailure) << what;
      EXPECT_EQ(CountLines(r.err, "ERROR: "), 1u) << what << "\n" << r.err.substr(r.err.size() > 2000 ? r.err.size() - 2000 : 0);
      EXPECT_NE(r.err.find("ERROR: Unable to write the print data ("), std::string::npos) << what;
      if (c.output == Output::kHalfTheFileSize) {
        const std::vector<uint8_t> written = ReadFileBytes(dir.File("printer.out"));
        EXPECT_LE(written.size(), whole.out.size() / 2) << what;
        // What went out is the stream's beginning, no hole in it: from the
        // first page on (the start block holds the time) the whole job's bytes.
        const std::string page = std::string("\x1b" "EGDI", 5) + '\0';
        auto firstPage = [&](const std::vector<uint8_t>& b) {
          return std::search(b.begin(), b.end(), page.begin(), page.end()) - b.begin();
        };
        const auto at = firstPage(written);
        ASSERT_LT(static_cast<size_t>(at), written.size()) << what;
        ASSERT_EQ(at, firstPage(whole.out)) << what;
        EXPECT_TRUE(std::equal(written.begin() + at, written.end(), whole.out.begin() + at)) << what;
      }
    }
  }
}

// Raster made by the CUPS filters from a PDF with the project's PPD: the PPD's
// options reach the start block through the page header.
TEST(FilterWithCups, RasterFromCupsfilter) {
  for (const char* tool : {"cupsfilter", "gs"})
    if (!HaveTool(tool)) GTEST_SKIP() << tool << " missing";
  TempDir dir;
  WriteFileText(dir.File("doc.ps"),
                "%!PS\n/Helvetica findfont 24 scalefont setfont 72 700 moveto (QVGDI) show showpage\n");
  ASSERT_EQ(RunTool({"gs", "-q", "-dSAFER", "-dBATCH", "-dNOPAUSE", "-sDEVICE=pdfwrite",
                     "-sOutputFile=" + dir.File("doc.pdf"), dir.File("doc.ps")}),
            0);
  // cupsfilter writes the raster to standard output and its messages to standard error.
  RunSpec cf;
  cf.program = "/usr/sbin/cupsfilter";
  cf.argv = {"cupsfilter", "-p", QV_FILTER_PPD, "-m", "application/vnd.cups-raster",
             "-o", "TonerSave=On", "-o", "Density=D5", "-o", "InputSlot=Auto", "-o",
             "JobTimeout=T60", "-o", "MediaType=Thin", "-o", "PageSize=Letter", dir.File("doc.pdf")};
  cf.env = {"TMPDIR=" + dir.path(), "HOME=" + dir.path(), "CUPS_SERVER=" + dir.File("none.sock")};
  RunResult raster = RunProgram(cf);
  ASSERT_EQ(raster.exitStatus, 0) << raster.err;
  ASSERT_FALSE(raster.out.empty());
  std::ofstream(dir.File("doc.ras"), std::ios::binary)
      .write(reinterpret_cast<const char*>(raster.out.data()), raster.out.size());

  RunSpec spec;
  spec.program = QV_FILTER_PROGRAM;
  spec.argv = {"q", "7", "bob", "doc.pdf", "1", "", dir.File("doc.ras")};
  spec.env = {"PPD=" QV_FILTER_PPD, "TMPDIR=" + dir.path(), "CUPS_SERVER=" + dir.File("none.sock")};
  RunResult r = RunProgram(spec);
  ASSERT_EQ(r.exitStatus, 0) << r.err;
  QvgdiJob job;
  std::string error;
  ASSERT_TRUE(ParseQvgdiStream(r.out, &job, &error)) << error;
  EXPECT_TRUE(job.HasLine("@PJL SET TIMEOUT=60"));
  EXPECT_TRUE(job.HasLine("@PJL SET ECONOMODE=ON"));
  EXPECT_TRUE(job.HasLine("@PJL SET DENSITY=5"));
  EXPECT_TRUE(job.HasLine("@PJL SET AUTOSELECT=ON"));
  EXPECT_TRUE(job.HasLine("@PJL SET RESOLUTION=600"));
}

TEST(FilterWithCups, PpdPassesCupstestppd) {
  if (!HaveTool("cupstestppd")) GTEST_SKIP() << "cupstestppd missing";
  TempDir root;
  std::string filterDir = root.File("usr/lib/cups/filter");
  ASSERT_EQ(RunTool({"mkdir", "-p", filterDir}), 0);
  ASSERT_EQ(symlink(QV_FILTER_PROGRAM, (filterDir + "/rastertoqvgdi").c_str()), 0);
  std::string out;
  EXPECT_EQ(RunTool({"cupstestppd", "-R", root.path(), QV_FILTER_PPD}, &out), 0) << out;
}

}  // namespace
