// The scan path against the driver double: frames, end of job, cancel from another
// thread at any moment, and no thread left behind.
#include <signal.h>
#include <sys/syscall.h>
#include <unistd.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include <atomic>
#include <functional>
#include <mutex>
#include <set>
#include <chrono>
#include <random>
#include <thread>

#include "NorvexDebug.h"
#include "NorvexDriverQv.h"
#include "NorvexEntry.h"
#include "NorvexGlobals.h"
#include "NorvexOptions.h"
#include "NorvexScanJob.h"
#include "testing/SaneSupport.h"
#include "testing/SemaphoreWatch.h"
#include "PnmImage.h"
#include "support/ProcessCounts.h"
#include "support/RunTool.h"

namespace {

using sanetest::BackendTest;
using sanetest::readFile;
namespace fs = std::filesystem;

// The longest a test waits for another thread to reach a step: a hang limit,
// far above the step's cost on a loaded machine.
constexpr std::chrono::seconds kHangLimit{120};

const char kFeeder[] =
    "ability DeviceType 0x14\nability ScanMethod 0x50\nability HalftoneNum 2\n"
    "ability ADFMaxWidth 2550\nability ADFMaxLength 4200\n"
    "nvm FirstScanYear 2024\nnvm FirstScanMonth 1\nnvm FirstScanDay 2\n";

// A feeder that offers long pages (one entry of the long-page table).
const char kLongPages[] = "ability LongPageLengthIndex 1\nlongpage 1 15 45\n";

class SaneScan : public BackendTest {
 protected:
  void SetUp() override {
    BackendTest::SetUp();
    if (!useLibraryWithQvDouble()) GTEST_SKIP() << "no image library in this build";
    std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
    threads_ = qvtest::SteadyThreadCount();  // the joined thread can stay listed for a moment
  }
  void TearDown() override {
    if (h_) NorvexClose(h_);
    h_ = nullptr;
    g_bAPSetGamma = 0;  // raw() leaves the front-end's gamma flag set
    BackendTest::TearDown();
  }
  // Opens the double with a small gray window (0.5 x 0.3 inch at 150 dpi), raw output.
  void open(const std::string &extra) {
    writeQvScenario(std::string(kFeeder) + extra);
    ensureXrl();
    ASSERT_EQ(NorvexOpen("netscan:3A5C:2ECD", &h_), SANE_STATUS_GOOD);
    setText(OPT_MODE, "Gray");
    setText(OPT_SOURCE, "ADF Front");
    setWord(OPT_RESOLUTION, 150);
    setWord(OPT_AUTO_CROP_DESKEW, SANE_FALSE);
    setWord(OPT_BR_X, SANE_FIX(12.71));
    setWord(OPT_BR_Y, SANE_FIX(7.63));
  }
  // Raw gray output: plain gray curve, identity gamma.
  void raw() {
    setText(OPT_GRAY_TYPE, "Normal");
    auto *sc = static_cast<Norvex_Scanner *>(h_);
    std::vector<SANE_Word> identity(size_t(sc->opt[OPT_GAMMA_VECTOR].size) / sizeof(SANE_Word));
    for (size_t i = 0; i < identity.size(); ++i) identity[i] = SANE_Word(i);
    ASSERT_EQ(NorvexControlOption(h_, OPT_GAMMA_VECTOR, SANE_ACTION_SET_VALUE, identity.data(), nullptr),
              SANE_STATUS_GOOD);
  }
  void setWord(int o, SANE_Word w) { NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, &w, nullptr); }
  void setText(int o, const char *text) {
    std::vector<char> buf(text, text + strlen(text) + 1);
    buf.resize(std::max<size_t>(buf.size(), size_t(static_cast<Norvex_Scanner *>(h_)->opt[o].size)));
    NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, buf.data(), nullptr);
  }
  // Reads one frame with reads of at most maxLen bytes; the bytes and the EOFs seen.
  std::string readFrame(int maxLen, int *eofs) {
    std::string out;
    SANE_Byte buf[64];
    SANE_Int len = 0;
    *eofs = 0;
    for (;;) {
      const SANE_Status st = NorvexRead(h_, buf, maxLen, &len);
      if (st == SANE_STATUS_EOF) {
        ++*eofs;
        break;
      }
      if (st != SANE_STATUS_GOOD) break;
      out.append(reinterpret_cast<char *>(buf), size_t(len));
    }
    return out;
  }
  // Long paper on (the device offers it: kLongPages): an end of file closes a piece of
  // the page, not the page.
  void longPaper() {
    SANE_Word on = SANE_TRUE;
    ASSERT_EQ(NorvexControlOption(h_, OPT_LONG_PAPER_SCAN, SANE_ACTION_SET_VALUE, &on, nullptr), SANE_STATUS_GOOD);
  }
  // Reads the frame to its end: its parameters stand after the last byte too.
  std::string readFrameKeepingParameters(const SANE_Parameters &p, int maxLen, int *eofs) {
    const std::string frame = readFrame(maxLen, eofs);
    SANE_Parameters after{};
    EXPECT_EQ(NorvexGetParameters(h_, &after), SANE_STATUS_GOOD);
    EXPECT_EQ(after.format, p.format);
    EXPECT_EQ(after.depth, p.depth);
    EXPECT_EQ(after.pixels_per_line, p.pixels_per_line);
    EXPECT_EQ(after.bytes_per_line, p.bytes_per_line);
    EXPECT_EQ(after.lines, p.lines);
    EXPECT_EQ(after.last_frame, p.last_frame);
    return frame;
  }
  // A cancel only asks; the front-end's next call ends the job and says so.
  void cancelledByTheNextRead() {
    SANE_Byte b = 0;
    SANE_Int n = 0;
    EXPECT_EQ(NorvexRead(h_, &b, 1, &n), SANE_STATUS_CANCELLED);
  }
  size_t count(const std::string &what) {
    const std::string log = readFile(qvLog());
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  }
  SANE_Handle h_ = nullptr;
  int threads_ = 0;
};

// Every page of the job is one frame of exactly lines x bytes_per_line bytes, in scan
// order, then the job ends with NO_DOCS; read sizes 1 to 7.
TEST_F(SaneScan, FramesInScanOrderThenNoDocs) {
  open("pages 6\nblock 100\n");
  for (int page = 1; page <= 6; ++page) {
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << page;
    SANE_Parameters p;
    ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.format, SANE_FRAME_GRAY);
    EXPECT_EQ(p.pixels_per_line, 72);  // 75 down to the device pixel boundary of 8
    EXPECT_EQ(p.lines, 45);
    int eofs = 0;
    const std::string frame = readFrameKeepingParameters(p, 1 + (page - 1) % 7, &eofs);
    EXPECT_EQ(frame.size(), size_t(p.lines) * size_t(p.bytes_per_line)) << page;
    EXPECT_EQ(eofs, 1);
    // Flat pages of level 17 x page through the default gamma: levels rise with the page.
    EXPECT_EQ(frame, std::string(frame.size(), frame[0])) << page;
  }
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
  EXPECT_EQ(count("QVStopJob"), 1u);
}

// An area left inverted by the front-end: an empty frame beforehand, INVAL at the start
// with nothing asked of the device; set right again, the page scans.
TEST_F(SaneScan, InvertedAreaIsRefusedAtTheStart) {
  open("pages 1\n");
  struct Case {
    double tlx, tly, brx, bry;
    int pixels, lines;
  } cases[] = {
      {20.0, 0.0, 12.71, 7.63, 0, 45},
      {0.0, 10.0, 12.71, 7.63, 72, 0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.tlx << "," << c.tly);
    setWord(OPT_TL_X, SANE_FIX(c.tlx));
    setWord(OPT_TL_Y, SANE_FIX(c.tly));
    setWord(OPT_BR_X, SANE_FIX(c.brx));
    setWord(OPT_BR_Y, SANE_FIX(c.bry));
    SANE_Parameters p;
    ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.pixels_per_line, c.pixels);
    EXPECT_EQ(p.bytes_per_line, c.pixels);
    EXPECT_EQ(p.lines, c.lines);
    EXPECT_EQ(NorvexStart(h_), SANE_STATUS_INVAL);
    EXPECT_EQ(count("QVStartScan"), 0u);
  }
  setWord(OPT_TL_X, 0);
  setWord(OPT_TL_Y, 0);
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  SANE_Parameters p;
  ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
  EXPECT_EQ(p.pixels_per_line, 72);
  EXPECT_EQ(p.lines, 45);
  NorvexCancel(h_);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
}

TEST_F(SaneScan, MissingScanFunctionsAreUnsupported) {
  open("pages 1\n");
  g_Qv.QVStartScan = nullptr;
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_UNSUPPORTED);
}

// A callback that never comes: a cancel from another thread ends sane_start (which
// else waits for ever: the test run's hang limit), the open page is stopped with
// the cancel flag and no thread is left.
TEST_F(SaneScan, CancelWhileTheCallbackNeverComes) {
  open("pages 2\nstall-page 1\n");
  std::atomic<bool> cancelSent{false};
  std::thread canceller([this, &cancelSent] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelSent = true;
    NorvexCancel(h_);
  });
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_CANCELLED);
  EXPECT_TRUE(cancelSent) << "the start ended before the cancel";
  canceller.join();
  EXPECT_EQ(count("QVStopScan ctrl=1"), 1u);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
  EXPECT_FALSE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);
}

// sane_close from another thread while sane_start waits for a callback: the start
// is cancelled and returns before the handle goes; nothing is left running.
TEST_F(SaneScan, CloseFromAnotherThreadWhileStartWaits) {
  open("pages 2\nstall-page 1\n");
  SANE_Handle h = h_;
  std::atomic<bool> closeSent{false};
  std::thread closer([h, &closeSent] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    closeSent = true;
    NorvexClose(h);
  });
  EXPECT_EQ(NorvexStart(h), SANE_STATUS_CANCELLED);
  EXPECT_TRUE(closeSent) << "the start ended before the close";
  closer.join();
  h_ = nullptr;
  EXPECT_EQ(g_pCurrentScanner, nullptr);
  EXPECT_EQ(count("QVStopJob"), 1u);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
}

// Whether a thread of this process sleeps (here: waits for a lock).
bool ThreadSleeps(pid_t tid) {
  const std::string stat = readFile("/proc/self/task/" + std::to_string(tid) + "/stat");
  const size_t at = stat.rfind(')');
  return at != std::string::npos && at + 2 < stat.size() && stat[at + 2] == 'S';
}

// A cancel that comes while sane_start waits for another entry point to
// return belongs to that start: it answers CANCELLED and leaves no job. (The
// start used to clear the request with the last job's leftovers.)
TEST_F(SaneScan, CancelWhileStartWaitsForAnotherCallCancelsIt) {
  open("pages 3\nblock 64\n");
  std::unique_lock<std::mutex> entry = StopAndLockEntryPoints();  // another call runs
  std::atomic<pid_t> tid{0};
  SANE_Status st = SANE_STATUS_GOOD;
  std::thread starter([&] {
    tid = pid_t(syscall(SYS_gettid));
    st = NorvexStart(h_);
  });
  const auto until = std::chrono::steady_clock::now() + kHangLimit;
  while ((tid == 0 || !ThreadSleeps(tid)) && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A failure still cancels, unlocks and joins: a joinable thread must not outlive the test.
  const bool waited = tid != 0 && ThreadSleeps(tid);
  EXPECT_TRUE(waited) << "the start never waited for the other call";
  NorvexCancel(h_);
  entry.unlock();
  starter.join();
  if (!waited) return;
  EXPECT_EQ(st, SANE_STATUS_CANCELLED);
  EXPECT_FALSE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
  // A cancel before the call is not the next job's: it starts.
  NorvexCancel(h_);
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
}

// A cancel from another thread that is about to post the job's semaphores
// when the front-end ends the job: the end waits for the post before the
// semaphores go (the post used to land on destroyed semaphores).
TEST_F(SaneScan, CancelPostingWhileTheJobEndsPostsBeforeTheSemaphoresGo) {
  open("pages 3\nblock 64\n");
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  sanetest::SemaphoreWatchReset();
  std::thread canceller([this] {
    sanetest::HoldNextPostOf(pid_t(syscall(SYS_gettid)), 500);
    NorvexCancel(h_);
  });
  const auto until = std::chrono::steady_clock::now() + kHangLimit;
  while (!sanetest::PostHeld() && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  // A failure still joins the canceller: a joinable thread must not outlive the test.
  const bool held = sanetest::PostHeld();
  EXPECT_TRUE(held) << "the cancel never came to its post";
  if (held) cancelledByTheNextRead();  // ends the job while the cancel's post is held
  canceller.join();
  if (!held) return;
  EXPECT_EQ(sanetest::PostsAfterDestroy(), 0);
  EXPECT_FALSE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
}

// Cancels from another thread while sane_close ends a running job: each either ends
// the job before the close or only leaves a request; the handle goes once.
TEST_F(SaneScan, CancelFromAnotherThreadWhileClosing) {
  open("pages 50\nblock 64\n");
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  SANE_Handle h = h_;
  std::atomic<bool> go{false}, closed{false};
  std::thread canceller([&] {
    while (!go) std::this_thread::yield();
    while (!closed) NorvexCancel(h);
  });
  go = true;
  NorvexClose(h);
  closed = true;
  canceller.join();
  h_ = nullptr;
  EXPECT_EQ(g_pCurrentScanner, nullptr);
  EXPECT_EQ(count("QVStopJob"), 1u);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
}

// sane_cancel from a signal handler that lands between two calls of the
// front-end: the handler only asks (no lock, no join, no driver call); the
// next call ends the job on the front-end's thread and answers CANCELLED.
SANE_Handle g_SignalHandle = nullptr;
void CancelOnSignal(int) { NorvexCancel(g_SignalHandle); }

TEST_F(SaneScan, CancelFromASignalHandlerOnlyAsks) {
  open("pages 3\nblock 64\n");
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  struct sigaction sa {}, old {};
  sa.sa_handler = CancelOnSignal;
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(sigaction(SIGUSR1, &sa, &old), 0);
  g_SignalHandle = h_;
  raise(SIGUSR1);
  sigaction(SIGUSR1, &old, nullptr);
  EXPECT_EQ(count("QVStopJob"), 0u);
  EXPECT_TRUE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);
  cancelledByTheNextRead();
  EXPECT_EQ(count("QVStopJob"), 1u);
  EXPECT_FALSE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
  // A new start after the cancelled job begins a job of its own.
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
}

// Under a sanitizer every round costs many times more: fewer rounds there.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
constexpr int kCancelRounds = 200;
#else
constexpr int kCancelRounds = 1000;
#endif

// Cancels at random moments of start and read: each ends the job, nothing hangs.
TEST_F(SaneScan, CancelsAtRandomMoments) {
  open("pages 1000\nblock 64\n");
  std::mt19937 rng(26);
  for (int i = 0; i < kCancelRounds; ++i) {
    std::atomic<bool> done{false};
    const int delayUs = int(rng() % 3000);
    std::thread canceller([&] {
      std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
      NorvexCancel(h_);
      done = true;
    });
    if (NorvexStart(h_) == SANE_STATUS_GOOD) {
      int eofs = 0;
      readFrame(7, &eofs);
    }
    canceller.join();
    NorvexCancel(h_);  // the front-end's own cancel at the end of the frame
    ASSERT_TRUE(done);
  }
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
}

// The callback's status list decides the page: end of page (with end of file or a
// multi-feed as its message) delivers it, an error status drops the block and ends the
// job with the status's mapping.
TEST_F(SaneScan, CallbackStatusTable) {
  struct Case {
    const char *statuses;
    SANE_Status first;
    const char *multiFeedLog;
  } cases[] = {
      {"-2022", SANE_STATUS_GOOD, nullptr},
      {"0 0 -2022", SANE_STATUS_GOOD, nullptr},
      {"-2022 -2038", SANE_STATUS_GOOD, nullptr},  // end of page, end of file as its message
      {"-2038 -2022", SANE_STATUS_GOOD, nullptr},
      {"-2022 -3101", SANE_STATUS_GOOD, "Multi-Feed Page Number: 1\nMulti-Feed Count: 1\n"},  // the driver went on
      {"-3101", SANE_STATUS_JAMMED, "Multi-Feed Page Number: 1\nMulti-Feed Count: 1\n"},
      {"-2013", SANE_STATUS_JAMMED, nullptr},  // paper jam
      {"-2015", SANE_STATUS_NO_DOCS, nullptr},
      {"0 -2013 -2022", SANE_STATUS_GOOD, nullptr},  // the page is complete: only a multi-feed message counts
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.statuses);
    fs::remove(home_ + "/MultiFeed_norvex_qz58.log");
    open(std::string("pages 2\nblock 500\ncallback-status 1 ") + c.statuses + "\n");
    const SANE_Status st = NorvexStart(h_);
    EXPECT_EQ(st, c.first);
    if (st == SANE_STATUS_GOOD) {
      SANE_Parameters p;
      ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
      int eofs = 0;
      EXPECT_EQ(readFrame(7, &eofs).size(), size_t(p.lines) * size_t(p.bytes_per_line));
      EXPECT_EQ(p.lines, 45);
      EXPECT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);  // the next page follows
    }
    NorvexCancel(h_);
    cancelledByTheNextRead();
    EXPECT_EQ(readFile(home_ + "/MultiFeed_norvex_qz58.log"), c.multiFeedLog ? c.multiFeedLog : "");
    EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
    NorvexClose(h_);
    h_ = nullptr;
  }
}

// A block that failed (a multi-feed without the page's end) keeps the page failed when
// the driver calls again with the page's end: the block is not lost under a good page.
TEST_F(SaneScan, FailedBlockStaysFailedThroughALaterPageEnd) {
  for (int run = 0; run < 3; ++run) {
    SCOPED_TRACE(run);
    fs::remove(home_ + "/MultiFeed_norvex_qz58.log");
    open("pages 2\nblock 500\ncallback-status 1 -3101\nend-call 1 -2022\n");
    EXPECT_EQ(NorvexStart(h_), SANE_STATUS_JAMMED);
    NorvexCancel(h_);
    cancelledByTheNextRead();
    EXPECT_EQ(readFile(home_ + "/MultiFeed_norvex_qz58.log"), "Multi-Feed Page Number: 1\nMulti-Feed Count: 1\n");
    EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
    NorvexClose(h_);
    h_ = nullptr;
  }
}

// A page the driver will not start (the scanner kept what an earlier job left and
// refused to end it, here busy): the status the code stands for, and the reason at
// debug level 1.
TEST_F(SaneScan, RefusedPageStartIsReportedAtLevelOne) {
  open("pages 2\nblock 100\nfail QVStartScan -2001\n");
  const int level = sanei_debug_norvex_qz58.exchange(1);
  testing::internal::CaptureStderr();
  const SANE_Status st = NorvexStart(h_);
  const std::string err = testing::internal::GetCapturedStderr();
  sanei_debug_norvex_qz58.store(level);
  EXPECT_EQ(st, SANE_STATUS_DEVICE_BUSY);
  EXPECT_NE(err.find("the scanner did not start the page: driver status -2001"), std::string::npos) << err;
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
}

// A page whose data stop after 20 of its 45 lines. With an error in its end (a jam, a
// device error, a link that broke) the job ends with the error's status and no page is
// handed out, and debug level 1 says how far the page came (the block with the error is
// not taken: 10 lines). A page the device itself ended early (its page information says
// 20 lines, the driver filled the rest) is those 20 lines, without the filler, however
// the device ended it (end of page, end of scan, end of file outside a long-paper job),
// and the next sheet is a frame of its own. A page the device ended before its first
// line is an I/O error, said at debug level 1.
TEST_F(SaneScan, PageThatStopsEarly) {
  struct Case {
    const char *statuses;
    int lines;  // the lines the device sent
    SANE_Status first;
    const char *logged;  // the debug line of the stopped page, or null
  } cases[] = {
      {"-2022", 20, SANE_STATUS_GOOD, nullptr},
      {"-2045", 20, SANE_STATUS_GOOD, nullptr},
      {"-2038", 20, SANE_STATUS_GOOD, nullptr},
      {"-2013", 20, SANE_STATUS_JAMMED, "page 1 stopped by SANE_STATUS_JAMMED (driver status -2013): 10 of 45 lines taken"},
      {"-2023", 20, SANE_STATUS_IO_ERROR, "page 1 stopped by SANE_STATUS_IO_ERROR (driver status -2023): 10 of 45 lines"},
      {"-2999", 20, SANE_STATUS_IO_ERROR, "(driver status -2999): 10 of 45 lines taken"},
      {"-2022", 0, SANE_STATUS_IO_ERROR, "page 1: the scanner ended it before its first line"},
      {"-2038", 0, SANE_STATUS_IO_ERROR, "page 1: the scanner ended it before its first line"},
  };
  const int level = sanei_debug_norvex_qz58.exchange(1);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.statuses << ", " << c.lines << " lines");
    open(std::string("pages 2\nblock 720\nshort-page 1 ") + std::to_string(c.lines) + "\ncallback-status 1 " +
         c.statuses + "\n");
    raw();
    testing::internal::CaptureStderr();
    const SANE_Status st = NorvexStart(h_);
    const std::string err = testing::internal::GetCapturedStderr();
    EXPECT_EQ(st, c.first);
    if (c.logged) {
      EXPECT_NE(err.find(c.logged), std::string::npos) << err;
    } else {
      EXPECT_EQ(err.find("stopped by"), std::string::npos) << err;
    }
    if (st == SANE_STATUS_GOOD) {
      SANE_Parameters p;
      ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
      EXPECT_EQ(p.lines, 20);
      int eofs = 0;
      const std::string frame = readFrame(64, &eofs);
      EXPECT_EQ(frame.size(), size_t(20) * size_t(p.bytes_per_line));
      EXPECT_EQ(frame.find_first_not_of(char(17)), std::string::npos);  // page 1's level, no filler
      ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);  // the next sheet, whole
      ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
      EXPECT_EQ(p.lines, 45);
      const std::string next = readFrame(64, &eofs);
      EXPECT_EQ(next.size(), size_t(45) * size_t(p.bytes_per_line));
      EXPECT_EQ(next.find_first_not_of(char(34)), std::string::npos);
      EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
    } else {
      SANE_Byte b = 0;
      SANE_Int n = 0;
      EXPECT_NE(NorvexRead(h_, &b, 1, &n), SANE_STATUS_GOOD);  // no frame of the page
      EXPECT_EQ(n, 0);
    }
    NorvexCancel(h_);
    EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
    NorvexClose(h_);
    h_ = nullptr;
  }
  sanei_debug_norvex_qz58 = level;
}

// A long page in three pieces: the pieces stand one after the other in one frame, the
// page is stopped and started again between them.
TEST_F(SaneScan, LongPageInThreePieces) {
  open(std::string(kLongPages) + "pages 2\npieces 3\n");
  raw();
  longPaper();
  for (int page = 1; page <= 2; ++page) {
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
    SANE_Parameters p;
    ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
    ASSERT_EQ(p.lines, 45);
    int eofs = 0;
    const std::string frame = readFrame(64, &eofs);
    ASSERT_EQ(frame.size(), size_t(45) * size_t(p.bytes_per_line));
    const size_t bpl = size_t(p.bytes_per_line);
    // Lines 0-14, 15-29 and 30-44 each hold one level, rising with the piece.
    for (int piece = 0; piece < 3; ++piece) {
      const std::string first = frame.substr(size_t(piece) * 15 * bpl, bpl);
      EXPECT_EQ(frame.substr(size_t(piece) * 15 * bpl, 15 * bpl), std::string(15 * bpl, first[0])) << piece;
      if (piece > 0) {
        EXPECT_GT((unsigned char)first[0], (unsigned char)frame[size_t(piece - 1) * 15 * bpl]);
      }
    }
  }
  NorvexCancel(h_);
  EXPECT_EQ(count("QVStartScan piece=2"), 2u);
  EXPECT_EQ(count("QVStartScan piece=3"), 2u);
  EXPECT_EQ(count("QVStopScan ctrl=0"), 6u);
}

// The page buffer lent to the driver (QVStartScanInto): the driver's blocks land in
// it and the image callback copies nothing, also behind the pieces of a long page
// and after the buffer grew under the driver; a refused grow, a driver that ignores
// the lend and one without the call leave the copy to the callback. The frames
// are the same every way.
TEST_F(SaneScan, LentPageBufferTakesTheBlocksWithoutACopy) {
  struct Case {
    const char *name;
    const char *scenario;
    bool withoutTheCall;  // the driver lacks QVStartScanInto
    bool copied;          // the callback copies the blocks
    const char *logged;   // a line of the driver's log, or null
  };
  const std::string pieces = std::string(kLongPages) + "pieces 3\n";
  const Case kCases[] = {
      {"driver without the call", "", true, true, nullptr},
      {"lent", "", false, false, nullptr},
      {"lent, long page in pieces", pieces.c_str(), false, false, "QVStartScan piece=3"},
      {"lent, grown before the page", "grow-first 10000000\n", false, false, "QVPageGrow needed=10000000 ret=0"},
      {"grow refused", "grow-first 10000000\nrefuse-grow\n", false, true, "needed=10000000 refused"},
      {"lend ignored by the driver", "no-lend\n", false, true, nullptr},
  };
  std::vector<std::string> reference;
  for (const Case &c : kCases) {
    SCOPED_TRACE(c.name);
    open(std::string("pages 2\npattern\n") + c.scenario);
    raw();
    if (c.scenario == pieces) longPaper();
    if (c.withoutTheCall) g_Qv.QVStartScanInto = nullptr;
    const uint64_t copiedBefore = CallbackCopiedBytes();
    std::vector<std::string> frames;
    for (int page = 1; page <= 2; ++page) {
      ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << page;
      int eofs = 0;
      frames.push_back(readFrame(64, &eofs));
    }
    const uint64_t copied = CallbackCopiedBytes() - copiedBefore;
    if (c.copied) {
      EXPECT_GE(copied, frames[0].size() + frames[1].size());
    } else {
      EXPECT_EQ(copied, 0u);
    }
    if (c.logged) {
      EXPECT_GT(count(c.logged), 0u) << c.logged;
    }
    if (reference.empty()) reference = frames;
    EXPECT_TRUE(frames == reference);
    EXPECT_GT(frames[0].size(), 0u);
    NorvexClose(h_);
    h_ = nullptr;
  }
}

// A slow front-end that asked for a read-ahead (a cache size of its own): the data
// thread runs ahead by the four buffers and waits, the buffers wrap, and the pages
// still arrive in scan order.
TEST_F(SaneScan, FourBuffersWrapUnderASlowConsumer) {
  open("pages 10\nblock 300\n");
  raw();
  setWord(OPT_CACHE_MODE_SETTING_1, SANE_FALSE);
  setWord(OPT_CACHE_MODE_SETTING_2, 64);
  int previous = -1;
  for (int page = 1; page <= 10; ++page) {
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << page;
    if (page == 1) {
      // Page 1 is in hand, four more wait in the pool, the thread waits for a buffer.
      for (int i = 0; i < 200 && count("QVStartScan ret=0") < 5; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
      EXPECT_EQ(count("QVStartScan ret=0"), 5u);
    }
    int eofs = 0;
    const std::string frame = readFrame(64, &eofs);
    ASSERT_FALSE(frame.empty());
    EXPECT_GT(int((unsigned char)frame[0]), previous) << "page " << page << " out of order";
    previous = (unsigned char)frame[0];
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(count("QVStartScan ret=0"), 10u);
}

// By default (and with cache mode "None") a page is started in the driver only when the
// front-end asks for it, in page mode: a front-end that holds a page feeds no sheet.
TEST_F(SaneScan, DefaultStartsOnlyTheAskedPage) {
  for (const char *cache : {"Memory Size", "None"}) {
    SCOPED_TRACE(cache);
    open("pages 10\nblock 300\n");
    setText(OPT_CACHE_MODE, cache);
    for (int page = 1; page <= 3; ++page) {
      ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << page;
      int eofs = 0;
      ASSERT_FALSE(readFrame(64, &eofs).empty());
      // Bounded: a thread that ran ahead would have started the next page by now.
      for (int i = 0; i < 20 && count("QVStartScan ret=0") == size_t(page); ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
      EXPECT_EQ(count("QVStartScan ret=0"), size_t(page));
    }
    NorvexCancel(h_);
    NorvexClose(h_);
    h_ = nullptr;
    EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
    std::remove(qvLog().c_str());
  }
}

// Multi-feed with stop: the page before it is delivered, the multi-fed sheet ends the job

// Fed on request, the pages go round the two blocks the first two pages were read
// into: a later page into a block not filled before would map a page-sized block anew,
// and every pool buffer's block would be filled in turn.
TEST_F(SaneScan, PagesOnRequestGoRoundTwoBlocks) {
  open("pages 9\nblock 300\n");
  raw();
  std::set<const unsigned char *> blocks;
  for (int page = 1; page <= 9; ++page) {
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << page;
    // The page is processed where it was read in.
    blocks.insert(static_cast<Norvex_Scanner *>(h_)->ip_buffer.pBuffer);
    int eofs = 0;
    ASSERT_FALSE(readFrame(64, &eofs).empty()) << page;
  }
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(blocks.size(), 2u);
}

// Stop after a multi-feed: the multi-fed sheet's page (what the device sent of it) is
// delivered, then the job ends as a jam, and the job logs name the sheet.
TEST_F(SaneScan, MultiFeedStopsTheJobAfterTheSheet) {
  open("ability ScannerCapability0 1\npages 3\nblock 500\ncallback-status 2 -3101\n");
  raw();
  setText(OPT_ULTRASONIC, "Enable");
  setWord(OPT_STOP_SCANNING_AFTER_MULTIFEED, SANE_TRUE);
  const int levels[] = {17, 34};
  for (int level : levels) {
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << level;
    int eofs = 0;
    const std::string frame = readFrame(64, &eofs);
    ASSERT_FALSE(frame.empty()) << level;
    EXPECT_EQ((unsigned char)frame[0], level);
  }
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_JAMMED);
  EXPECT_FALSE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);
  EXPECT_EQ(readFile(home_ + "/MultiFeed_norvex_qz58.log"), "Multi-Feed Page Number: 2\nMulti-Feed Count: 1\n");
  EXPECT_EQ(readFile(home_ + "/Additional_Scan_Result.log"),
            "MultiFeedPageNumber : 2\nMultiFeedTotalCount : 1\nJobScanPages : 2\nFedSheets : 2\n"
            "DeliveredSheets : 2\n");
  EXPECT_EQ(count("QVStopJob"), 1u);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
}

// Multi-feed in ask mode: sane_start answers JAMMED and keeps the job; the front-end's
// answer in option 20 keeps the page (what arrived of it), drops it, or stops the job.
TEST_F(SaneScan, MultiFeedAskMode) {
  struct Case {
    int answer;           // 0: the front-end cancels instead
    std::vector<int> levels;  // the pages delivered after the question
    std::vector<int> lines;
  } cases[] = {
      {1, {34, 51}, {45, 45}},  // the multi-fed page with the block the multi-feed came with
      {2, {51}, {45}},
      {3, {}, {}},
      {0, {}, {}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.answer);
    open("ability ScannerCapability0 1\nability ScannerCapability2 4\npages 3\nblock 500\ncallback-status 2 -3101\n");
    raw();
    setText(OPT_ULTRASONIC, "Enable");
    setWord(OPT_STOP_SCANNING_AFTER_MULTIFEED, SANE_TRUE);
    setText(OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "Ask");
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
    int eofs = 0;
    EXPECT_EQ((unsigned char)readFrame(64, &eofs)[0], 17);
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_JAMMED);
    EXPECT_TRUE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);  // the job waits for the answer
    if (c.answer == 0) {
      // The wait for the answer ends with the cancel, not by giving up after
      // its minute: the data thread ends cancelled.
      NorvexCancel(h_);
      cancelledByTheNextRead();
      EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
      EXPECT_EQ(g_GetScanDataThread_Ret_Status, SANE_STATUS_CANCELLED);
    } else {
      SANE_Word answer = c.answer;
      ASSERT_EQ(NorvexControlOption(h_, OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS, SANE_ACTION_SET_VALUE,
                                    &answer, nullptr),
                SANE_STATUS_GOOD);
      for (size_t i = 0; i < c.levels.size(); ++i) {
        ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << i;
        SANE_Parameters p;
        ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
        EXPECT_EQ(p.lines, c.lines[i]);
        const std::string frame = readFrame(64, &eofs);
        EXPECT_EQ(frame.size(), size_t(p.lines) * size_t(p.bytes_per_line));
        EXPECT_EQ((unsigned char)frame[0], c.levels[i]);
      }
      EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
    }
    EXPECT_FALSE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);
    EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
    EXPECT_EQ(count("QVStopJob"), 1u);
    NorvexClose(h_);
    h_ = nullptr;
    fs::remove(qvLog());
  }
}

// Duplex: the question comes on the front side; dropping the sheet drops its rear side
// too, and the job goes on with the next sheet's front.
TEST_F(SaneScan, MultiFeedAskModeDropsBothSidesInDuplex) {
  open("ability ScannerCapability0 1\nability ScannerCapability2 4\npages 6\ncallback-status 3 -3101\n"
       "callback-status 4 -3101\n");
  raw();
  setText(OPT_SOURCE, "ADF Duplex");
  setText(OPT_ULTRASONIC, "Enable");
  setWord(OPT_STOP_SCANNING_AFTER_MULTIFEED, SANE_TRUE);
  setText(OPT_STOP_SCANNING_AFTER_MULTIFEED_MODE, "Ask");
  std::vector<int> levels;
  int eofs = 0;
  for (int i = 0; i < 2; ++i) {
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
    levels.push_back((unsigned char)readFrame(64, &eofs)[0]);
  }
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_JAMMED);
  SANE_Word answer = 2;
  NorvexControlOption(h_, OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS, SANE_ACTION_SET_VALUE, &answer, nullptr);
  SANE_Status st;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) levels.push_back((unsigned char)readFrame(64, &eofs)[0]);
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  EXPECT_EQ(levels, (std::vector<int>{17, 34, 85, 102}));
  EXPECT_EQ(readFile(home_ + "/MultiFeed_norvex_qz58.log"),
            "Multi-Feed Page Number: 2\nMulti-Feed Page Number: 2\nMulti-Feed Count: 2\n");
}

// Split pages: two frames per page, each exactly the half of the unsplit frame (an odd
// last line belongs to neither), read in pieces of 1 to 7 bytes with one EOF each.
TEST_F(SaneScan, SplitHalvesOfEveryOutputKind) {
  struct Frame {
    SANE_Parameters p;
    std::string bytes;
  };
  auto scan = [&](const char *mode, const char *split, int frames) {
    open("pages 1\npattern\n");
    raw();
    setText(OPT_MODE, mode);
    setText(OPT_SPLIT_IMAGE, split);
    std::vector<Frame> out;
    for (int i = 0; i < frames; ++i) {
      Frame f;
      EXPECT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << mode << " " << split << " " << i;
      NorvexGetParameters(h_, &f.p);
      int eofs = 0;
      f.bytes = readFrameKeepingParameters(f.p, 1 + (i * 3 + frames) % 7, &eofs);
      EXPECT_EQ(f.bytes.size(), size_t(f.p.lines) * size_t(f.p.bytes_per_line)) << mode << " " << split;
      SANE_Byte b;
      SANE_Int len = 1;
      EXPECT_EQ(NorvexRead(h_, &b, 1, &len), SANE_STATUS_EOF);  // and again
      EXPECT_EQ(len, 0);
      out.push_back(f);
    }
    EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
    NorvexClose(h_);
    h_ = nullptr;
    return out;
  };
  for (const char *mode : {"Color", "Gray", "Lineart"}) {
    SCOPED_TRACE(mode);
    const Frame whole = scan(mode, "None", 1)[0];
    const size_t bpl = size_t(whole.p.bytes_per_line), lines = size_t(whole.p.lines);
    ASSERT_EQ(lines % 2, 1u);  // an odd height
    const std::vector<Frame> h = scan(mode, "Horizontal", 2);
    for (int part = 0; part < 2; ++part) {
      EXPECT_EQ(h[part].p.lines, SANE_Int(lines / 2));
      EXPECT_EQ(h[part].p.bytes_per_line, whole.p.bytes_per_line);
      EXPECT_TRUE(h[part].bytes == whole.bytes.substr(part * (lines / 2) * bpl, (lines / 2) * bpl)) << part;
    }
    const std::vector<Frame> v = scan(mode, "Vertical", 2);
    const size_t half = size_t(v[0].p.bytes_per_line);
    EXPECT_EQ(v[0].p.pixels_per_line, whole.p.depth == 1 ? (whole.p.pixels_per_line / 16) * 8
                                                          : whole.p.pixels_per_line / 2);
    for (int part = 0; part < 2; ++part) {
      EXPECT_EQ(v[part].p.lines, whole.p.lines);
      std::string want;
      for (size_t y = 0; y < lines; ++y) want += whole.bytes.substr(y * bpl + part * half, half);
      EXPECT_TRUE(v[part].bytes == want) << part;
    }
  }
}

// Multi-stream lists on a duplex feeder: each side gives one frame per output, colour
// first, then gray, then black and white, each sized as its parameters say.
TEST_F(SaneScan, MultiStreamFramesPerSide) {
  struct Case {
    const char *mode, *list;
    std::vector<int> kinds;  // per side: 24 colour, 8 gray, 1 black and white
  } cases[] = {
      {"Gray", "Gray + BW", {8, 1}},
      {"Color", "Color + Gray", {24, 8}},
      {"Color", "Color + BW", {24, 1}},
      {"Color", "Color + Gray + BW", {24, 8, 1}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.list);
    open("pages 4\n");
    setText(OPT_SOURCE, "ADF Duplex");
    setText(OPT_MODE, c.mode);
    setText(OPT_MULTISTREAM_LIST, c.list);
    std::vector<int> kinds, want;
    for (int side = 0; side < 4; ++side) want.insert(want.end(), c.kinds.begin(), c.kinds.end());
    SANE_Status st;
    int n = 0;
    while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) {
      SANE_Parameters p;
      NorvexGetParameters(h_, &p);
      kinds.push_back(p.format == SANE_FRAME_RGB ? 24 : p.depth);
      int eofs = 0;
      EXPECT_EQ(readFrameKeepingParameters(p, 1 + n++ % 7, &eofs).size(), size_t(p.lines) * size_t(p.bytes_per_line));
      EXPECT_EQ(eofs, 1);
    }
    EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
    EXPECT_EQ(kinds, want);
    // Four sides: two sheets fed, both delivered.
    EXPECT_EQ(readFile(home_ + "/Additional_Scan_Result.log"),
              "JobScanPages : " + std::to_string(want.size()) + "\nFedSheets : 2\nDeliveredSheets : 2\n");
    NorvexClose(h_);
    h_ = nullptr;
  }
}

// Every output of a multi-stream page comes from the processed page: after a quarter
// turn the gray frame and the black-and-white frame are both turned, and the second page
// starts from its own raw page again.
TEST_F(SaneScan, MultiStreamOutputsShareTheProcessedPage) {
  open("pages 2\npattern\n");
  raw();
  setText(OPT_MODE, "Gray");
  setText(OPT_MULTISTREAM_LIST, "Gray + BW");
  setText(OPT_ROTATION, "90");
  std::vector<std::pair<int, int>> shapes;
  SANE_Status st;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) {
    SANE_Parameters p;
    NorvexGetParameters(h_, &p);
    shapes.emplace_back(p.pixels_per_line, p.lines);
    int eofs = 0;
    EXPECT_EQ(readFrame(64, &eofs).size(), size_t(p.lines) * size_t(p.bytes_per_line));
  }
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  ASSERT_EQ(shapes.size(), 4u);
  // The 72 x 45 window turned: 45 x 72 in every frame.
  for (const auto &wh : shapes) EXPECT_EQ(wh, std::make_pair(45, 72));
}

// Software rotation on the page: 90 degrees turns the 72 x 45 window into 45 x 72.
TEST_F(SaneScan, RotationTurnsThePage) {
  open("pages 1\npattern\n");
  raw();
  setText(OPT_ROTATION, "90");
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  SANE_Parameters p;
  NorvexGetParameters(h_, &p);
  EXPECT_EQ(p.pixels_per_line, 45);
  EXPECT_EQ(p.lines, 72);
  int eofs = 0;
  const std::string f = readFrame(64, &eofs);
  ASSERT_EQ(f.size(), size_t(p.lines) * size_t(p.bytes_per_line));
  // Clockwise: the source's last line is the first column; pixel (x, y) of the
  // result is source (y, 44 - x) = y + 3 * (44 - x) + 17.
  EXPECT_EQ((unsigned char)f[0], (unsigned char)(0 + 3 * 44 + 17));
  EXPECT_EQ((unsigned char)f[size_t(p.bytes_per_line) * 5 + 2], (unsigned char)(5 + 3 * 42 + 17));
}

// Automatic colour detection needs the image library's colour test: without it the
// frame is refused as unsupported and the job ends.
// With the build's image library the colour test runs: neutral flat pages are not
// colour and leave as the non-colour output, every page a frame.
TEST_F(SaneScan, AutoColourSendsNeutralPagesAsTheirNonColourOutput) {
  open("pages 2\n");
  setText(OPT_MODE, "Auto Color Detection");
  int frames = 0;
  SANE_Status st;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) {
    SANE_Parameters p;
    ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
    EXPECT_NE(p.format, SANE_FRAME_RGB) << frames;
    int eofs = 0;
    EXPECT_EQ(readFrame(64, &eofs).size(), size_t(p.lines) * size_t(p.bytes_per_line));
    ++frames;
  }
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  EXPECT_EQ(frames, 2);
}

// Blank-page removal: a blank page is dropped and logged with its number; a blank last
// page ends the job with NO_DOCS instead of a frame.
TEST_F(SaneScan, BlankPagesAreDropped) {
  open("pages 4\npattern\nblank-page 2\nblank-page 4\n");
  raw();
  setWord(OPT_BLANKPAGE_REMOVAL, SANE_TRUE);
  std::vector<int> levels;
  SANE_Status st;
  int eofs = 0;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) levels.push_back((unsigned char)readFrame(64, &eofs)[0]);
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  EXPECT_EQ(levels, (std::vector<int>{17, 51}));  // pages 1 and 3
  EXPECT_EQ(readFile(home_ + "/BlankPage_norvex_qz58.log"),
            "Blank Page Number: [ 2 ]\nBlank Page Number: [ 4 ]\nBlankPageCount: 2\nJobScanPages: 2\n");
}

// Two-side merge through the library's merge step: one frame a sheet, the
// front first and the rear beside it.
TEST_F(SaneScan, MergeGivesOneFrameASheet) {
  open("pages 4\n");  // a merge scans the whole feeder area: small pages at 75 dpi
  raw();
  setWord(OPT_RESOLUTION, 75);
  setText(OPT_SOURCE, "Merge Two Sides");
  std::vector<int> fronts, rears;
  SANE_Status st;
  int eofs = 0;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) {
    SANE_Parameters p;
    ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
    const std::string frame = readFrame(64, &eofs);
    ASSERT_EQ(frame.size(), size_t(p.lines) * size_t(p.bytes_per_line));
    fronts.push_back((unsigned char)frame.front());
    rears.push_back((unsigned char)frame.back());
  }
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  EXPECT_EQ(fronts, (std::vector<int>{17, 51}));
  EXPECT_EQ(rears, (std::vector<int>{34, 68}));
  EXPECT_EQ(count("QVStopJob"), 1u);
}

// Two-side merge with a library that lacks the merge step: front and rear of
// each sheet go out as two frames, in order.
TEST_F(SaneScan, MergeWithoutTheLibraryStepGivesBothSides) {
  open("pages 4\n");
  raw();
  g_Pm.g_Merge2Side = nullptr;  // an older library without the export
  setWord(OPT_RESOLUTION, 75);
  setText(OPT_SOURCE, "Merge Two Sides");
  std::vector<int> levels;
  SANE_Status st;
  int eofs = 0;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) levels.push_back((unsigned char)readFrame(64, &eofs)[0]);
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  EXPECT_EQ(levels, (std::vector<int>{17, 34, 51, 68}));
  EXPECT_EQ(count("QVStopJob"), 1u);
}

// The device's scan record: centring on the feeder, length detection, cache mode and
// the overscan of a cropped feeder page.
TEST_F(SaneScan, ScanRecordOfTheJob) {
  auto record = [&](const std::string &extra, const std::function<void()> &set) {
    open("pages 1\nability ScannerCapability1 0x100000\ngeneral 1 60\ngeneral 3 60\n" + extra);
    set();
    EXPECT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
    NorvexCancel(h_);
    NorvexClose(h_);
    h_ = nullptr;
    const std::string log = readFile(qvLog());
    fs::remove(qvLog());
    const size_t at = log.find("QVSetParameter ");
    return at == std::string::npos ? std::string() : log.substr(at, log.find('\n', at) - at);
  };
  auto has = [](const std::string &line, const std::string &field) {
    return line.find(" " + field + " ") != std::string::npos;
  };
  // The 0.5-inch area is 150 base units wide, centred in the 2550 of the feeder.
  std::string r = record("", [] {});
  EXPECT_TRUE(has(r, "left=1200")) << r;
  EXPECT_TRUE(has(r, "feedlen=0")) << r;
  r = record("", [&] { setWord(OPT_CENTER_ALIGNMENT, SANE_FALSE); });
  EXPECT_TRUE(has(r, "left=0")) << r;
  // Length detection without extra length: the area's length (90 base units) plus one.
  r = record("", [&] { setText(OPT_ADDITIONAL_LENGTH_DETECTION, "Enable"); });
  EXPECT_TRUE(has(r, "feedlen=91")) << r;
  r = record("", [&] {
    setText(OPT_CACHE_MODE, "Page Number");
    setWord(OPT_CACHE_MODE_SETTING_2, 3);
  });
  EXPECT_TRUE(has(r, "cache=1/3")) << r;
  // A cropped feeder page: the whole feeder area plus the overscan of 60 dots at 600 dpi
  // above and below (2.54 mm, a hair less in fixed point: 14 lines at 150 dpi each).
  r = record("", [&] { setWord(OPT_AUTO_CROP_DESKEW, SANE_TRUE); });
  EXPECT_TRUE(has(r, "lines=2128")) << r;
  EXPECT_TRUE(has(r, "tune=59,59,0,0")) << r;
}

// A device that shows JPEG transfer (ImageType bits 0x1000 and 0x10000) through the QV
// interface is one whose driver takes no JPEG request from the application (a driver
// that transfers JPEG itself hides those bits and decodes): colour, gray and lineart
// jobs ask for raw lines, uncompressed.
TEST_F(SaneScan, JpegCapableDeviceGetsRawRequests) {
  struct Case {
    const char *mode;
    const char *want;
  } cases[] = {{"Color", "mode=4 "}, {"Gray", "mode=2 "}, {"Lineart", "mode=2 "}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.mode);
    open("pages 1\nability ImageType 0x11000\n");
    setText(OPT_MODE, c.mode);
    EXPECT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
    NorvexCancel(h_);
    NorvexClose(h_);
    h_ = nullptr;
    const std::string log = readFile(qvLog());
    fs::remove(qvLog());
    const size_t at = log.find("QVSetParameter ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    EXPECT_NE(line.find(c.want), std::string::npos) << line;
    EXPECT_NE(line.find(" comp=0"), std::string::npos) << line;
  }
}

// An automatic source that finds the feeder empty scans the flatbed: an area wider than
// the flatbed is cut to its width (2400 base units: 1200 pixels at 150 dpi).
TEST_F(SaneScan, AutomaticSourceCutsTheAreaToTheFlatbed) {
  open("ability DeviceType 0xB4\nability FlatbedMaxWidth 2400\nability FlatbedMaxLength 3300\npages 0\n");
  setText(OPT_SOURCE, "Automatic");
  setWord(OPT_BR_X, SANE_FIX(215.9));
  NorvexStart(h_);  // the double has nothing on its glass
  const std::string log = readFile(qvLog());
  EXPECT_NE(log.find("QVSetParameter mode=2 left=0 width=2400 pixels=1200 "), std::string::npos) << log;
}

// A long page comes only from the feeder, one side a frame: long paper chosen on the
// feeder and kept is not asked of the glass, whether the glass is chosen after it or
// "Automatic" finds the feeder empty (the glass's page is its own length, 3300 base
// units: 1650 lines), nor of a two-side merge, where the option is read-only.
TEST_F(SaneScan, LongPaperOnlyWhereTheSourceOffersIt) {
  const struct {
    const char *source;  // chosen after long paper
    int sheets;          // in the feeder
    bool longPage;       // the device is asked for a long page
    unsigned maxLines;   // the page asked for at most (0: not checked)
  } cases[] = {{"ADF Front", 1, true, 0},
               {"Flatbed", 0, false, 1650},
               {"Automatic", 0, false, 1650},
               {"Merge Two Sides", 2, false, 0}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.source);
    open("ability DeviceType 0xB4\nability FlatbedMaxWidth 2400\nability FlatbedMaxLength 3300\n"
         "ability LongPageLengthIndex 1\nlongpage 1 15 0x20000\npages " + std::to_string(c.sheets) + "\n");
    setText(OPT_SOURCE, "ADF Front");
    SANE_Word on = SANE_TRUE;
    ASSERT_EQ(NorvexControlOption(h_, OPT_LONG_PAPER_SCAN, SANE_ACTION_SET_VALUE, &on, nullptr), SANE_STATUS_GOOD);
    setText(OPT_SOURCE, c.source);
    ASSERT_STREQ(static_cast<Norvex_Scanner *>(h_)->val[OPT_SOURCE].s, c.source);
    NorvexStart(h_);  // the double has nothing on its glass
    NorvexCancel(h_);
    NorvexClose(h_);
    h_ = nullptr;
    const std::string log = readFile(qvLog());
    fs::remove(qvLog());
    const size_t at = log.find("QVSetParameter ");
    ASSERT_NE(at, std::string::npos) << log;
    const std::string line = log.substr(at, log.find('\n', at) - at);
    unsigned lines = 0, ext0 = 0;
    ASSERT_EQ(sscanf(strstr(line.c_str(), " lines="), " lines=%u", &lines), 1) << line;
    ASSERT_EQ(sscanf(strstr(line.c_str(), " ext0="), " ext0=0x%x", &ext0), 1) << line;
    EXPECT_EQ((ext0 & 0x0400) != 0, c.longPage) << line;
    if (c.maxLines) {
      EXPECT_LE(lines, c.maxLines) << line;
    }
  }
}

// Cache mode "None" with an image count: the job ends after that many pages although
// paper is left.
TEST_F(SaneScan, ImageCountEndsTheJob) {
  open("pages 5\n");
  setText(OPT_CACHE_MODE, "None");
  setWord(OPT_CACHE_MODE_SETTING_1, SANE_FALSE);
  setWord(OPT_CACHE_MODE_SETTING_2, 2);
  int frames = 0, eofs = 0;
  SANE_Status st;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) ++frames, readFrame(64, &eofs);
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  EXPECT_EQ(frames, 2);
}

// A device that rotates and crops itself gets the request, and the chain leaves the
// page as the device sends it.
TEST_F(SaneScan, DeviceRotationAndCrop) {
  // Capability bits: auto crop (24), auto deskew (26), rotation (28).
  open("ability ScannerCapability0 0x15000000\npages 1\n");
  setText(OPT_ROTATION, "90");
  setWord(OPT_AUTO_CROP_DESKEW, SANE_TRUE);
  setWord(OPT_AUTO_CROP_DESKEW_ADJ_TOP, SANE_FIX(-2.54));
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  SANE_Parameters p;
  NorvexGetParameters(h_, &p);
  EXPECT_EQ(p.pixels_per_line, 1272);  // the whole feeder area as the device sends it, not turned
  EXPECT_EQ(p.lines, 2100);
  NorvexCancel(h_);
  const std::string log = readFile(qvLog());
  // -2.54 mm sits on the step -2.5386 mm (the steps pass through 0), read as -2.54 mm:
  // 15 dots inward at 150 dpi.
  EXPECT_NE(log.find("QVSetHWProcess side=0 crop=3 margins=32783,0,0,0 ao=0 rotate=1"), std::string::npos) << log;
}

// Flatbed multi-crop while the image library has no crop step: the page goes out whole,
// once, and the job ends. (The fixture turned crop off: turning it on again makes the
// multi-crop option usable again.)
TEST_F(SaneScan, FlatbedMultiCropWithoutTheCropStep) {
  open("ability DeviceType 0x34\nability FlatbedMaxWidth 2550\nability FlatbedMaxLength 3300\npages 1\n");
  setText(OPT_SOURCE, "Flatbed");
  setWord(OPT_AUTO_CROP_DESKEW, SANE_TRUE);
  SANE_Word on = SANE_TRUE;
  ASSERT_EQ(NorvexControlOption(h_, OPT_FLATBED_MULTICROP, SANE_ACTION_SET_VALUE, &on, nullptr), SANE_STATUS_GOOD);
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  SANE_Parameters p;
  NorvexGetParameters(h_, &p);
  EXPECT_EQ(p.pixels_per_line, 1272);
  EXPECT_EQ(p.lines, 1650);
  int eofs = 0;
  EXPECT_EQ(readFrame(64, &eofs).size(), size_t(p.lines) * size_t(p.bytes_per_line));
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
}

// A sheet-fed job whose crop leaves the page in a block of the image library, then a
// flatbed multi-crop job at a lower resolution: the second job's page goes to the library
// in a block of the backend's, never in the library's block from the first job (which
// the library would take for an output of its own to free while it crops from it).
TEST_F(SaneScan, ALibraryPageBlockEndsWithItsJob) {
  open("ability DeviceType 0x34\nability FlatbedMaxWidth 2550\nability FlatbedMaxLength 3300\npages 1\npattern\n");
  setText(OPT_MODE, "Color");  // no library step after the crop: its block stays the page
  setText(OPT_SOURCE, "ADF Front");
  setWord(OPT_RESOLUTION, 150);
  setWord(OPT_AUTO_CROP_DESKEW, SANE_TRUE);
  auto *sc = static_cast<Norvex_Scanner *>(h_);
  int eofs = 0;
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  readFrame(64, &eofs);
  ASSERT_TRUE(sc->ip_buffer.libraryBlock);  // the crop's block became the page
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
  setText(OPT_SOURCE, "Flatbed");
  setWord(OPT_RESOLUTION, 75);
  SANE_Word on = SANE_TRUE;
  ASSERT_EQ(NorvexControlOption(h_, OPT_FLATBED_MULTICROP, SANE_ACTION_SET_VALUE, &on, nullptr), SANE_STATUS_GOOD);
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  SANE_Parameters p;
  NorvexGetParameters(h_, &p);
  EXPECT_EQ(readFrame(64, &eofs).size(), size_t(p.lines) * size_t(p.bytes_per_line));
  SANE_Status st;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) readFrame(64, &eofs);
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
}

// A front-end that scans one sheet a job: the crop's block and the heap spare stay for
// the next job (fresh page-sized blocks would be faulted in every job), the page
// buffer is the backend's at every job start, and close gives them back.
TEST_F(SaneScan, OneSheetJobsKeepTheirBlocksUntilClose) {
  open("pages 1\npattern\n");
  setText(OPT_MODE, "Color");  // no library step after the crop: its block stays the page
  setWord(OPT_AUTO_CROP_DESKEW, SANE_TRUE);
  auto *sc = static_cast<Norvex_Scanner *>(h_);
  for (int job = 1; job <= 3; ++job) {
    int eofs = 0;
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << job;
    EXPECT_FALSE(readFrame(64, &eofs).empty()) << job;
    EXPECT_TRUE(sc->ip_buffer.libraryBlock) << job;  // the crop's block became the page
    EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS) << job;
    EXPECT_FALSE(sc->ip_buffer.libraryBlock) << job;
    EXPECT_EQ(norvexscan::SparePagesHeld(), 1u) << job;  // the crop's block; the spare is the page buffer
  }
  NorvexClose(h_);
  h_ = nullptr;
  EXPECT_EQ(norvexscan::SparePagesHeld(), 0u);
}

TEST_F(SaneScan, ExitMidJobLeavesNoThread) {
  open("pages 5\n");
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  h_ = nullptr;
  NorvexExit();
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
  ASSERT_EQ(NorvexInit(nullptr, nullptr), SANE_STATUS_GOOD);  // for the fixture's exit
}

TEST_F(SaneScan, IoModeAndSelectFd) {
  open("pages 1\n");
  EXPECT_EQ(NorvexSetIoMode(h_, SANE_FALSE), SANE_STATUS_INVAL);  // no scan
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  EXPECT_EQ(NorvexSetIoMode(h_, SANE_FALSE), SANE_STATUS_GOOD);
  EXPECT_EQ(NorvexSetIoMode(h_, SANE_TRUE), SANE_STATUS_UNSUPPORTED);
  SANE_Int fd = 0;
  EXPECT_EQ(NorvexGetSelectFd(h_, &fd), SANE_STATUS_UNSUPPORTED);
  NorvexCancel(h_);
}

// A block that claims more than a page may hold is refused and the page fails with
// NO_MEM, even when the page's last block follows before the data thread looks.
TEST_F(SaneScan, BlockPastThePageLimitFailsThePage) {
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    open("pages 2\nclaim-block 1 0xFFFFFFF0\n");
    EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_MEM);
    // The lent page buffer was asked for the room first, and refused it.
    EXPECT_GT(count("QVPageGrow needed=4294967280 refused"), 0u);
    EXPECT_FALSE(static_cast<Norvex_Scanner *>(h_)->start_scan_job);
    EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
    NorvexClose(h_);
    h_ = nullptr;
  }
}

// A device still warming up is waited for, also in a job after an earlier one ended.
TEST_F(SaneScan, WarmUpIsWaitedForAfterAnEarlierJob) {
  open("pages 2\nwarm-up-call 2\n");
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  NorvexCancel(h_);
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  EXPECT_EQ(count("QVSetParameter warming-up"), 1u);
  NorvexCancel(h_);
}

// The data thread numbers a multi-fed sheet by the job's source, not by a source the
// front-end sets between frames.
TEST_F(SaneScan, MultiFeedSheetNumberKeepsTheJobsSource) {
  open("ability ScannerCapability0 1\npages 8\ncallback-status 7 -2022 -3101\n");
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  int eofs = 0;
  readFrame(64, &eofs);
  setText(OPT_SOURCE, "ADF Duplex");
  int frames = 1;
  SANE_Status st;
  while ((st = NorvexStart(h_)) == SANE_STATUS_GOOD) {
    readFrame(64, &eofs);
    ++frames;
  }
  EXPECT_EQ(st, SANE_STATUS_NO_DOCS);
  EXPECT_EQ(frames, 8);
  EXPECT_EQ(readFile(home_ + "/MultiFeed_norvex_qz58.log"), "Multi-Feed Page Number: 7\nMulti-Feed Count: 1\n");
}

// ---- the older driver generation

class SaneLegacyScan : public SaneScan {
 protected:
  // Opens the older stand-in with the same small gray window, raw output.
  void openLegacy(const std::string &extra) {
    writeDeviceList(std::string("\"") + sanetest::kLegacyModel + "\" 3A5C 2ECD\n");
    writeLegacyScenario("ability ScanMethod 0x50\nability ADFMaxWidth 2550\nability ADFMaxLength 4200\n"
                        "ability OpticalRes 600\nability ScannerCapability2 0x4000000\n" + extra);
    ASSERT_EQ(NorvexOpen("netscan:3A5C:2ECD", &h_), SANE_STATUS_GOOD);
    ASSERT_EQ(BoundGeneration(), DriverGeneration::Legacy);
    setText(OPT_MODE, "Gray");
    setText(OPT_SOURCE, "ADF Front");
    setWord(OPT_RESOLUTION, 150);
    setWord(OPT_AUTO_CROP_DESKEW, SANE_FALSE);
    setWord(OPT_BR_X, SANE_FIX(12.71));
    setWord(OPT_BR_Y, SANE_FIX(7.63));
    raw();
  }
  size_t legacyCount(const std::string &what) {
    const std::string log = readFile(legacyLog());
    size_t n = 0;
    for (size_t at = log.find(what); at != std::string::npos; at = log.find(what, at + 1)) ++n;
    return n;
  }
  // The stand-in's page k: line y holds (17 k + 3 y) & 255.
  static std::string servedPage(int k, int bytesPerLine, int lines) {
    std::string page;
    for (int y = 0; y < lines; ++y) page.append(size_t(bytesPerLine), char((17 * k + 3 * y) & 0xFF));
    return page;
  }
};

// Pages read with the older calls arrive as the device sent them, a short one as far as
// it goes; the feeder running empty ends the job, which the driver closes once.
TEST_F(SaneLegacyScan, RawPagesThenNoDocs) {
  openLegacy("pages 3\nshort-page 2 20\n");
  for (int page = 1; page <= 3; ++page) {
    ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << page;
    SANE_Parameters p;
    ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
    EXPECT_EQ(p.pixels_per_line, 72);
    EXPECT_EQ(p.lines, page == 2 ? 20 : 45) << page;
    int eofs = 0;
    const std::string frame = readFrame(1 + page, &eofs);
    EXPECT_EQ(eofs, 1);
    EXPECT_EQ(frame, servedPage(page, p.bytes_per_line, p.lines)) << page;
  }
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
  EXPECT_EQ(legacyCount("StartScanJob ret=1"), 1u);
  EXPECT_EQ(legacyCount("SetScanParameter ret=1"), 1u);
  EXPECT_EQ(legacyCount("SetBatchScanParameter ret=1"), 1u);
  EXPECT_EQ(legacyCount("SetGammaTable ret=1"), 4u);
  EXPECT_EQ(legacyCount("StartScan ret=1"), 3u);
  EXPECT_EQ(legacyCount("StopScan ret=1"), 3u);
  EXPECT_EQ(legacyCount("EndScanJob ret=1"), 1u);
}

// A read that fails ends the job with the mapping of the driver's last status; a
// multi-feed while detection goes on keeps the page and counts it.
TEST_F(SaneLegacyScan, FailedReads) {
  openLegacy("pages 3\nread-fail 2 2019\n");
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  int eofs = 0;
  readFrame(64, &eofs);
  EXPECT_NE(NorvexStart(h_), SANE_STATUS_GOOD);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
  EXPECT_EQ(legacyCount("EndScanJob ret=1"), 1u);
  NorvexClose(h_);
  h_ = nullptr;
  openLegacy("pages 2\nread-fail 1 3101\n");
  setText(OPT_ULTRASONIC, "Enable");
  setWord(OPT_STOP_SCANNING_AFTER_MULTIFEED, SANE_FALSE);
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  readFrame(64, &eofs);
  ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD);
  readFrame(64, &eofs);
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
  EXPECT_EQ(readFile(home_ + "/MultiFeed_norvex_qz58.log"), "Multi-Feed Page Number: 1\nMulti-Feed Count: 1\n");
}

// A sheet that stalls in the driver's read: a cancel tells the driver to give up, so
// sane_start returns (else it waits for ever: the test run's hang limit) and no
// thread is left.
TEST_F(SaneLegacyScan, CancelDuringAStalledRead) {
  openLegacy("pages 2\nstall-page 1\n");
  std::atomic<bool> cancelSent{false};
  std::thread canceller([this, &cancelSent] {
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    cancelSent = true;
    NorvexCancel(h_);
  });
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_CANCELLED);
  EXPECT_TRUE(cancelSent) << "the start ended before the cancel";
  canceller.join();
  EXPECT_EQ(legacyCount("DoCancel"), 1u);
  EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
}

// Without its page calls the older driver cannot scan: UNSUPPORTED, not a wait.
TEST_F(SaneLegacyScan, MissingPageCallsAreUnsupported) {
  openLegacy("pages 1\n");
  g_Legacy.ReadScan = nullptr;
  g_Legacy.ReadScanEx = nullptr;
  EXPECT_EQ(NorvexStart(h_), SANE_STATUS_UNSUPPORTED);
}

// A feeder that sends JPEG: the backend sends its tables, wraps each page's bare data
// into a stream, decodes it on the decode thread and hands out the raw frame, which
// djpeg's decoding of the device's own complete stream matches (gray and 4:2:2 colour).
TEST_F(SaneLegacyScan, JpegPagesAreDecoded) {
  if (!qvtest::haveTool("djpeg")) GTEST_SKIP() << "djpeg not installed";
  for (const char *mode : {"Gray", "Color"}) {
    SCOPED_TRACE(mode);
    const std::string served = root_ + "/served-" + mode;
    openLegacy("ability YCbCrCapability 8\npages 2\nshort-page 2 30\njpeg-out " + served + "\n");
    setText(OPT_MODE, mode);
    raw();
    // A raw colour frame: no colour matching, linear tone on each channel.
    setText(OPT_COLOR_MATCH, "None");
    auto *sc = static_cast<Norvex_Scanner *>(h_);
    std::vector<SANE_Word> identity(size_t(sc->opt[OPT_GAMMA_VECTOR_R].size) / sizeof(SANE_Word));
    for (size_t i = 0; i < identity.size(); ++i) identity[i] = SANE_Word(i);
    for (int o : {OPT_GAMMA_VECTOR_R, OPT_GAMMA_VECTOR_G, OPT_GAMMA_VECTOR_B})
      NorvexControlOption(h_, o, SANE_ACTION_SET_VALUE, identity.data(), nullptr);
    for (int page = 1; page <= 2; ++page) {
      ASSERT_EQ(NorvexStart(h_), SANE_STATUS_GOOD) << page;
      SANE_Parameters p;
      ASSERT_EQ(NorvexGetParameters(h_, &p), SANE_STATUS_GOOD);
      int eofs = 0;
      const std::string frame = readFrame(64, &eofs);
      EXPECT_EQ(eofs, 1);
      const qvtest::ToolResult d = qvtest::runTool({"djpeg", "-pnm", served + "." + std::to_string(page)});
      ASSERT_EQ(d.status, 0) << d.err;
      qvpnm::Image want;
      ASSERT_TRUE(qvpnm::Parse(std::vector<uint8_t>(d.out.begin(), d.out.end()), &want));
      ASSERT_EQ(p.lines, want.height) << page;
      ASSERT_EQ(p.pixels_per_line, want.width);
      ASSERT_EQ(frame.size(), want.data.size());
      int worst = 0;
      for (size_t i = 0; i < frame.size(); ++i)
        worst = std::max(worst, std::abs(int(uint8_t(frame[i])) - int(want.data[i])));
      EXPECT_LE(worst, 2) << page;  // two decoders' rounding
    }
    EXPECT_EQ(NorvexStart(h_), SANE_STATUS_NO_DOCS);
    EXPECT_GE(legacyCount("GeneralOperation ret=1"), 4u);  // the tables sent and read back
    EXPECT_GT(legacyCount("ReadScanEx2 ret=1"), 2u);  // pages in several pieces
    EXPECT_EQ(qvtest::SettledThreadCount(threads_), threads_);
    NorvexClose(h_);
    h_ = nullptr;
    std::filesystem::remove(legacyLog());
  }
}

}  // namespace
