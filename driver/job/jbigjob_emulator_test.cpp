// JBIG jobs at a fixed length and in duplex against the emulated scanner (test
// libusb): each page reaches the application as the stream the emulator coded
// (kept beside its log), which jbgtopbm decodes to the same page; seeded
// cancels leave no thread, descriptor or reservation behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/ProcessCounts.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "device/CScannerManagerScannerItem.h"
#include "device/DeviceDescription.h"
#include "api/QvDriverApi.h"
#include "device/QvDriverState.h"
#include "base/QvStatus.h"
#include "job/testing/EmulatedJuniper.h"
#include "job/testing/JobReservations.h"
#include "transport/testing/StandInChild.h"
#include "job/ScannerModels.h"

namespace jbigjob_test {

constexpr DWORD kAPID = 0x00004A42;
using Bytes = std::vector<BYTE>;

struct Case {
  const char *name;
  const char *device;  // scenario lines before the sheets
  const char *sheets;
  DWORD mode;
  BYTE ctrl;     // bit 0 page mode, bit 1 fixed length
  WORD method;   // 1 feeder, 4 duplex
  DWORD lines;   // the page length asked for
  long block;    // the application's block size (0: the whole stream)
  int pages;     // pages delivered (0: the job is refused with -2005)
};

const Case kCases[] = {
    {"fixed length", "", "sheet front=pattern:71 repeat=2\n", 0x7000000, 2, 1, 300, 0, 2},
    {"fixed length page mode in blocks", "", "sheet front=pattern:72\n", 0x7000001, 3, 1, 300, 777, 1},
    // A short page keeps its own length: the stream is the device's, not padded.
    {"fixed length short page", "", "sheet front=pattern:73 height=0.8\n", 0x7000005, 2, 1, 300, 0, 1},
    // The length not known in advance: the page as long as the sheet.
    {"unknown length", "", "sheet front=pattern:80 height=1.7\n", 0x7000000, 0, 1, 0xFFFFFFFFu, 0, 1},
    {"duplex mode 6", "duplex-mode 6\n", "sheet front=pattern:74 rear=pattern:75 repeat=2\n", 0x7000000, 0, 4, 300, 0, 4},
    {"duplex mode 7 fixed length", "duplex-mode 7\n", "sheet front=pattern:76 rear=pattern:77\n", 0x7000003, 2, 4, 300,
     4096, 2},
    {"duplex mode 6 short rear", "duplex-mode 6\n", "sheet front=pattern:78 rear=pattern:79 height=0.7\n", 0x7000000, 2,
     4, 300, 0, 2},
    // Both sides in one count (mode 0) or one interleaved stream (1-3): a
    // coded side has its own length, which neither carries.
    {"duplex mode 0 refused", "duplex-mode 0\n", "sheet front=pattern:71 rear=pattern:72\n", 0x7000000, 0, 4, 300, 0, 0},
    {"duplex mode 1 refused", "duplex-mode 1 demux-lines 16\n", "sheet front=pattern:71 rear=pattern:72\n", 0x7000000,
     0, 4, 300, 0, 0},
};

struct Collector {
  std::mutex lock;
  std::condition_variable cv;
  Bytes data;
  bool ended = false;
  std::vector<long> codes;
} gPage;

long Callback(DWORD, void *, void *ptr, DWORD size, long, long, void *list) {
  std::lock_guard<std::mutex> g(gPage.lock);
  if (ptr && size && size != DWORD(-1)) gPage.data.insert(gPage.data.end(), (BYTE *)ptr, (BYTE *)ptr + size);
  for (long s : static_cast<const STATUSLIST_VER200 *>(list)->Status) {
    if (s) gPage.codes.push_back(s);
    if (s == -2022 || s == -2038 || s == -2045 || (s < -2000 && s != -2039)) gPage.ended = true;
  }
  gPage.cv.notify_all();
  return 0;
}

SCANPARAMETER_VER200 Parameters(DWORD mode, BYTE ctrl, WORD method, DWORD lines) {
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = 320;
  p.LineNum = p.Length = lines;
  p.BytesPerLine = 320 / 8;
  p.ScanMode = mode;
  p.ScanMethod = method;
  p.BitsPerPixel = 1;
  p.CtrlMode = ctrl;
  return p;
}

// The page jbgtopbm makes of a stream (empty when it refuses it).
std::string Decoded(const std::string &dir, const Bytes &stream, const char *name) {
  const std::string path = dir + "/" + name + ".jbg";
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return {};
  fwrite(stream.data(), 1, stream.size(), f);
  fclose(f);
  const qvtest::ToolResult r = qvtest::runTool({"jbgtopbm", path});
  return r.status == 0 ? r.out : std::string();
}

void RunCase(const Case &c, const std::string &log, const std::string &dir) {
  EmulatedJuniper dev(kAPID, "JBG");
  ASSERT_TRUE(dev.ok);
  SCANPARAMETER_VER200 p = Parameters(c.mode, c.ctrl, c.method, c.lines);
  ASSERT_EQ(QVSetParameter(kAPID, &dev.h, &p), 0) << c.name;
  ASSERT_EQ(QVStartJob(kAPID, &dev.h), 0);
  std::vector<Bytes> pages;
  for (int n = 0; n < c.pages + 1; ++n) {
    {
      std::lock_guard<std::mutex> g(gPage.lock);
      gPage.data.clear();
      gPage.codes.clear();
      gPage.ended = false;
    }
    const long r = QVStartScan(kAPID, &dev.h, Callback, c.block);
    if (c.pages == 0) {
      EXPECT_EQ(r, -2005) << c.name;
      break;
    }
    if (r == -2015) break;  // the feeder is empty
    ASSERT_EQ(r, 0) << c.name << " page " << n + 1;
    {
      std::unique_lock<std::mutex> g(gPage.lock);
      ASSERT_TRUE(gPage.cv.wait_for(g, std::chrono::seconds(60), [] { return gPage.ended; })) << c.name;
    }
    const long stop = QVStopScan(kAPID, &dev.h, 0);
    std::lock_guard<std::mutex> g(gPage.lock);
    for (long code : gPage.codes) EXPECT_TRUE(code == -2022 || code == -2038 || code == -2045) << c.name << " " << code;
    if (stop == -2015) break;
    EXPECT_EQ(stop, 0) << c.name << " page " << n + 1;
    pages.push_back(gPage.data);
  }
  QVStopJob(kAPID, &dev.h);
  ASSERT_EQ(int(pages.size()), c.pages) << c.name;
  for (size_t i = 0; i < pages.size(); ++i) {
    const size_t sheet = c.method == 4 ? i / 2 + 1 : i + 1;
    const char *side = c.method == 4 && i % 2 ? "rear" : "front";
    const std::string served = qvtest::ReadFile(log + ".sheet" + std::to_string(sheet) + "-" + side + ".jbg");
    ASSERT_FALSE(served.empty()) << c.name << " page " << i + 1;
    const Bytes want(served.begin(), served.end());
    EXPECT_EQ(pages[i], want) << c.name << " page " << i + 1 << ": the stream differs from the served one";
    const std::string got = Decoded(dir, pages[i], "got"), ref = Decoded(dir, want, "served");
    EXPECT_FALSE(ref.empty()) << c.name;
    EXPECT_EQ(got, ref) << c.name << " page " << i + 1 << ": jbgtopbm gives another page";
  }
}

class JbigJobOnEmulator : public ::testing::TestWithParam<Case> {};

TEST_P(JbigJobOnEmulator, PagesAreTheServedStreams) {
#ifdef QV_EMULATOR_WITHOUT_JBIG
  GTEST_SKIP() << "this tree's emulator serves no JBIG windows";
#endif
  const Case &c = GetParam();
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  if (!qvtest::InStandInChild()) {
    if (!qvtest::haveTool("jbgtopbm")) GTEST_SKIP() << "jbigkit-bin missing";
    qvtest::TempDir dir;
    const std::string scn = dir.file("a.scn"), log = dir.file("a.log");
    FILE *f = fopen(scn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "serial JBG\nvendor Norvex\nmodel QZ58\ninquiry 52 0xF1\n%s%s", c.device, c.sheets);
    fclose(f);
    setenv("QV_JBIG_JOB_DIR", dir.path().c_str(), 1);
    qvtest::RunInStandInChild("*JbigJobOnEmulator.PagesAreTheServedStreams/" + name.substr(name.find('/') + 1), scn,
                              log);
    unsetenv("QV_JBIG_JOB_DIR");
    return;
  }
  const char *dir = getenv("QV_JBIG_JOB_DIR");
  ASSERT_NE(dir, nullptr);
  RunCase(c, getenv("QV_EMU_LOG"), dir);
}

INSTANTIATE_TEST_SUITE_P(Cases, JbigJobOnEmulator, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

// ---- cancels

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__i386__)
constexpr int kCancels = 30;
#else
constexpr int kCancels = 150;
#endif

unsigned long long gSeed = 0x9E3779B97F4A7C15ull;
unsigned Next(unsigned bound) {
  gSeed ^= gSeed << 13;
  gSeed ^= gSeed >> 7;
  gSeed ^= gSeed << 17;
  return unsigned(gSeed % bound);
}

long Quiet(DWORD, void *, void *, DWORD, long, long, void *) { return 0; }



// Cancels at seeded moments of fixed-length and duplex JBIG pages: each job
// ends with its threads joined, the descriptors it opened closed and the
// unit released, and the next one starts.
TEST(JbigJobCancel, SeededCancelsLeaveNothingBehind) {
#ifdef QV_EMULATOR_WITHOUT_JBIG
  GTEST_SKIP() << "this tree's emulator serves no JBIG windows";
#endif
  if (!qvtest::InStandInChild()) {
    qvtest::TempDir dir;
    const std::string scn = dir.file("a.scn"), log = dir.file("a.log");
    FILE *f = fopen(scn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "serial JBG\nvendor Norvex\nmodel QZ58\ninquiry 52 0xF1\nduplex-mode 6\nread-delay 2\n"
               "sheet front=pattern:74 rear=pattern:75 height=2 repeat=10000\n");
    fclose(f);
    qvtest::RunInStandInChild("JbigJobCancel.SeededCancelsLeaveNothingBehind", scn, log);
    return;
  }
  const std::string log = getenv("QV_EMU_LOG");
  EmulatedJuniper dev(kAPID, "JBG");
  ASSERT_TRUE(dev.ok);
  CScannerManagerScannerItem *item = dev.item;
  ASSERT_NE(item, nullptr);
  // Counted after the first job: a sanitizer starts its own thread with the first one.
  int tasks = 0, fds = 0;
  struct Plan {
    DWORD mode;
    BYTE ctrl;
    WORD method;
  };
  static const Plan kPlans[] = {{0x7000000, 2, 1}, {0x7000001, 3, 1}, {0x7000000, 0, 4}, {0x7000005, 2, 4}};
  for (int i = 0; i < kCancels; ++i) {
    const Plan &plan = kPlans[Next(4)];
    SCANPARAMETER_VER200 p = Parameters(plan.mode, plan.ctrl, plan.method, 600);
    ASSERT_EQ(QVSetParameter(kAPID, &dev.h, &p), 0);
    ASSERT_EQ(QVStartJob(kAPID, &dev.h), 0);
    ASSERT_EQ(QVStartScan(kAPID, &dev.h, Quiet, Next(2) ? 0 : 1000), 0) << "job " << i;
    if (plan.method == 4 && Next(2)) {
      // Into the rear page first.
      usleep(Next(20000));
      QVStopScan(kAPID, &dev.h, 0);
      if (item->blJobRunning) QVStartScan(kAPID, &dev.h, Quiet, 0);
    }
    usleep(Next(30000));
    QVStopScan(kAPID, &dev.h, 1);
    QVStopJob(kAPID, &dev.h);
    ASSERT_FALSE(IsValidQvThread(&item->hIOThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hDeliveryThread)) << i;
    ASSERT_EQ(item->pFrontIOPipe, nullptr) << i;
    ASSERT_FALSE(item->blUnitReserved) << i;
    if (i == 0) {
      tasks = qvtest::SteadyThreadCount();
      fds = qvtest::DescriptorCount();
    }
    ASSERT_EQ(qvtest::SettledThreadCount(tasks), tasks) << i;
    ASSERT_EQ(qvtest::DescriptorCount(), fds) << i;
  }
  const JobReservations r = CountJobReservations(qvtest::ReadFile(log));
  EXPECT_EQ(r.reserves, size_t(kCancels));
  EXPECT_EQ(r.releases, r.reserves);
  EXPECT_EQ(r.starts, r.reserves);
}

}  // namespace jbigjob_test
