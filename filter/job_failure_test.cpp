// Failures of the filter's own machinery (no output thread, a spool file that
// cannot grow) end the job with a failure, never with a hang or a success.
// The filter runs inside this process here so that they can be caused.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <string>
#include <vector>

#include <cups/cups.h>

#include "filter_job.h"
#include "filter_log.h"
#include "filter_support/filter_run.h"
#include "job_state.h"
#include "port_output.h"
#include "qvgdi_stream.h"

namespace {

int NoThread(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*) { return EAGAIN; }

class InProcessJob : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(mkdir(dir_.File("log").c_str(), 0700), 0);
    SetLogFolder(dir_.File("log").c_str());
    const char* tmp = getenv("TMPDIR");
    savedTmp_ = tmp ? tmp : "";
    setenv("TMPDIR", dir_.path().c_str(), 1);
    setenv("CUPS_SERVER", dir_.File("no-cupsd.sock").c_str(), 1);
    unsetenv("PPD");
    printer_ = fopen("/dev/null", "wb");
    ASSERT_NE(printer_, nullptr);
    SetPrinterOutput(printer_);
  }
  void TearDown() override {
    SetThreadCreatorForTest(nullptr);
    SetPrinterOutput(nullptr);
    if (printer_) fclose(printer_);
    SetLogFolder("/tmp/cups");
    if (savedTmp_.empty()) unsetenv("TMPDIR");
    else setenv("TMPDIR", savedTmp_.c_str(), 1);
  }

  std::string Raster(const std::vector<std::string>& args) {
    std::vector<std::string> argv = {QV_RASTERGEN_PROGRAM, dir_.File("job.ras")};
    argv.insert(argv.end(), args.begin(), args.end());
    EXPECT_EQ(RunTool(argv), 0);
    return dir_.File("job.ras");
  }

  // The filter's status; a filter that does not end fails the test program.
  int RunJob(const std::string& raster) {
    std::vector<std::string> args = {"q", "42", "alice", "report", "1", "", raster};
    auto run = std::async(std::launch::async, [args] {
      std::vector<char*> argv;
      for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      return RunFilter(static_cast<int>(args.size()), argv.data());
    });
    if (run.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
      ADD_FAILURE() << "the filter waits forever";
      fflush(nullptr);
      std::_Exit(1);
    }
    return run.get();
  }

  TempDir dir_;
  std::string savedTmp_;
  FILE* printer_ = nullptr;
};

// Without the output thread nobody frees a page slot: the job must fail
// rather than wait for one.
TEST_F(InProcessJob, OutputThreadThatCannotStartFailsTheJob) {
  const std::string raster = Raster({"pages=3"});
  SetThreadCreatorForTest(NoThread);
  EXPECT_EQ(RunJob(raster), kExitFailure);
  ASSERT_NE(JobFailure(), nullptr);
  EXPECT_NE(std::string(JobFailure()).find("output thread"), std::string::npos) << JobFailure();
}

// A spool file that cannot grow (a full file system) fails the job instead
// of leaving pages out of it.
TEST_F(InProcessJob, SpoolThatCannotGrowFailsTheJob) {
  const std::string raster = Raster({"pages=2", "duplex=1", "width=600", "height=600", "fill=ramp"});
  struct rlimit old;
  ASSERT_EQ(getrlimit(RLIMIT_FSIZE, &old), 0);
  struct sigaction ignore = {}, previous = {};
  ignore.sa_handler = SIG_IGN;
  ASSERT_EQ(sigaction(SIGXFSZ, &ignore, &previous), 0);
  // Room for the spool file's 8-byte header and nothing more.
  struct rlimit tiny = {8, old.rlim_max};
  ASSERT_EQ(setrlimit(RLIMIT_FSIZE, &tiny), 0);
  const int status = RunJob(raster);
  setrlimit(RLIMIT_FSIZE, &old);
  sigaction(SIGXFSZ, &previous, nullptr);
  EXPECT_EQ(status, kExitFailure);
  ASSERT_NE(JobFailure(), nullptr);
  EXPECT_NE(std::string(JobFailure()).find("spool"), std::string::npos) << JobFailure();
}

// Pages written straight away (no spool) take the same way as every other
// byte of the job: through the printer output, counted.
TEST_F(InProcessJob, UnspooledPagesGoThroughThePrinterOutput) {
  const std::string raster = Raster({"pages=2"});
  const std::string path = dir_.File("printer");
  FILE* out = fopen(path.c_str(), "wb");
  ASSERT_NE(out, nullptr);
  SetPrinterOutput(out);
  EXPECT_EQ(RunJob(raster), kExitDone);
  SetPrinterOutput(printer_);
  fclose(out);
  const std::vector<uint8_t> stream = ReadFileBytes(path);
  QvgdiJob job;
  std::string error;
  ASSERT_TRUE(ParseQvgdiStream(stream, &job, &error)) << error;
  EXPECT_EQ(job.pages.size(), 2u);
  EXPECT_EQ(count_bytes.load(), stream.size());
}

}  // namespace
