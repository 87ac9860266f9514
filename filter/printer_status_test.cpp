// Printer status: error codes, error suspend and time-out, the printer's
// cancel button, and the status lines CUPS reads.
#include "printer_status.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <thread>

#include "driver_feature.h"
#include "job_state.h"
#include "testing/JobRunSupport.h"

namespace {

TEST(DropIgnoredErrors, CompactsTheListInOrder) {
  struct Case {
    std::vector<int> codes;
    int errNum;  // as reported; may lie
    std::vector<int> kept;
  } cases[] = {
      {{500001}, 1, {}},
      {{500001, 3, 500001, 7}, 4, {3, 7}},
      {{3, 7}, 2, {3, 7}},
      {{}, -5, {}},
      {{9}, 100000, {9}},  // a count beyond the list is cut to the list
  };
  for (const Case& c : cases) {
    pErrorInfo status;
    memset(&status, 0, sizeof status);
    for (size_t i = 0; i < c.codes.size(); ++i) status.code[i] = c.codes[i];
    status.ErrNum = c.errNum;
    const int n = DropIgnoredErrors(&status);
    std::vector<int> kept(status.code, status.code + n);
    if (c.errNum > 512) kept.erase(std::remove(kept.begin(), kept.end(), 0), kept.end());
    EXPECT_EQ(kept, c.kept);
    EXPECT_EQ(status.ErrNum, n);
  }
}

// The job's close wakes the status thread from its sleep between polls, so a
// job ends when its pages are out, not a poll later. A lost wake-up stalls here.
TEST(StatusThreadExit, ARequestEndsTheSleepAtOnce) {
  constexpr DWORD kHourMs = 3600 * 1000;
  ResetJobState();
  EXPECT_FALSE(StatusThreadExitWithin(1)) << "no request: the sleep runs out";
  std::thread closer([] { RequestStatusThreadExit(); });
  EXPECT_TRUE(StatusThreadExitWithin(kHourMs));
  closer.join();
  EXPECT_TRUE(StatusThreadExitWithin(kHourMs)) << "a request stays until the next job";
  ResetJobState();
}

const std::string kErrorOn = std::string("STATE: +") + kPrinterErrorReason + "\n";
const std::string kErrorOff = std::string("STATE: -") + kPrinterErrorReason + "\n";
const std::string kFastPolls = "*qvStatusPoll: \"200\"\n*qvStatusTimeout: \"60000\"\n";

class Status : public JobRun {};

// The first page waits while the printer reports errors and goes on when
// they are gone.
TEST_F(Status, ErrorsSuspendTheJobUntilCleared) {
  Configure("printer q usb://Norvex/QZ58\nsupply 42\nerrors 3,500001\nerrors 3\nerrors -\n",
            DF_ABORT_ON_ERROR, kFastPolls);
  RunResult r = RunProgram(Spec({"pages=2"}));
  EXPECT_EQ(r.exitStatus, 0);
  QvgdiJob job = Parse(r);
  EXPECT_EQ(job.pages.size(), 2u);
  EXPECT_FALSE(job.hostCancel);
  const size_t on = r.err.find(kErrorOn), off = r.err.find(kErrorOff);
  ASSERT_NE(on, std::string::npos) << r.err.substr(0, 3000);
  ASSERT_NE(off, std::string::npos);
  EXPECT_LT(on, off);
  EXPECT_EQ(Count(r.err, kErrorOn), 1u) << "reported once while it lasts";
  EXPECT_NE(r.err.find("ATTR: marker-levels=42\n"), std::string::npos);
}

TEST_F(Status, IgnoredCodeIsNoError) {
  Configure("printer q usb://Norvex/QZ58\nerrors 500001\n", DF_ABORT_ON_ERROR, kFastPolls);
  RunResult r = RunProgram(Spec({}));
  EXPECT_EQ(r.exitStatus, 0);
  EXPECT_EQ(Parse(r).pages.size(), 1u);
  EXPECT_EQ(r.err.find(kErrorOn), std::string::npos);
}

// Errors that outlast the time-out cancel the job.
TEST_F(Status, LastingErrorsCancelAfterTheTimeOut) {
  Configure("printer q usb://Norvex/QZ58\nerrors 3\n", DF_ABORT_ON_ERROR,
            "*qvStatusPoll: \"200\"\n*qvStatusTimeout: \"600\"\n");
  RunResult r = RunProgram(Spec({"pages=2"}));
  EXPECT_EQ(r.exitStatus, 0);
  QvgdiJob job = Parse(r);
  EXPECT_TRUE(job.hostCancel);
  EXPECT_TRUE(job.pages.empty());
  EXPECT_NE(r.err.find(kErrorOn), std::string::npos);
  EXPECT_NE(ReadFileText(dir_.File("calls")).find("what=2 printer=q job=42 cancelready=1"),
            std::string::npos);
}

// Without the feature bit errors are only watched.
TEST_F(Status, ErrorsWithoutTheFeatureBitOnlyWatch) {
  Configure("printer q socket://10.0.0.9\nerrors 3\n", 0, kFastPolls);
  RunResult r = RunProgram(Spec({"pages=2"}));
  EXPECT_EQ(r.exitStatus, 0);
  QvgdiJob job = Parse(r);
  EXPECT_EQ(job.pages.size(), 2u);
  EXPECT_FALSE(job.hostCancel);
  EXPECT_EQ(r.err.find(kErrorOn), std::string::npos);
  // A network printer gets no level line from the status thread.
  EXPECT_EQ(Count(r.err, "ATTR: marker-levels="), 1u);
}

// The printer's cancel button, seen through the monitor program's record.
TEST_F(Status, PrinterCancelButton) {
  // With the feature bit the first page waits for the first poll, which
  // already carries the cancel.
  Configure("printer q usb://Norvex/QZ58\npsm_running 1\ncancel_after 1\n", DF_ABORT_ON_ERROR,
            kFastPolls);
  RunResult r = RunProgram(Spec({"pages=3"}));
  EXPECT_EQ(r.exitStatus, 0);
  QvgdiJob job = Parse(r);
  EXPECT_TRUE(job.hostCancel);
  EXPECT_TRUE(job.pages.empty());
}

}  // namespace
