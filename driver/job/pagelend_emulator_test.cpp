// A page destination lent with QVStartScanInto, against the emulated scanner:
// the delivery reads the page straight into it (the callback's ptr points there,
// behind the bytes delivered before), grows it when the page needs more, and
// falls back to its own buffer when it cannot grow or the page is read in the
// application's blocks; the bytes equal those of QVStartScan. A cancel while
// the delivery waits in a grow returns, and nothing is written afterwards.
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/ProcessCounts.h"
#include "support/TestFiles.h"
#include "api/QvDriverApi.h"
#include "base/QvStatus.h"
#include "job/testing/EmulatedJuniper.h"
#include "transport/testing/StandInChild.h"

namespace pagelend_test {

constexpr DWORD kAPID = 0x00004C44;
constexpr DWORD kPixels = 96, kLines = 300;
constexpr size_t kPageBytes = size_t(kPixels) * kLines;  // one 8-bit gray page
using Bytes = std::vector<BYTE>;

// The application's side of a lend: its buffer, grown on request like a page
// buffer (its bytes kept), or refusing to grow.
struct Destination {
  Bytes buffer;
  bool refuse = false;
  std::atomic<int> grows{0};
  // Set while a grow waits for the test to let it go (0: grows return at once).
  std::atomic<bool> holdGrow{false}, inGrow{false};

  QV_PAGE_DESTINATION Record() {
    return QV_PAGE_DESTINATION{buffer.data(), buffer.size(), &Grow, this};
  }
  static int Grow(void *context, uint64_t needed, BYTE **at, uint64_t *size) {
    auto *d = static_cast<Destination *>(context);
    ++d->grows;
    d->inGrow = true;
    while (d->holdGrow) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    d->inGrow = false;
    if (d->refuse) return 0;
    d->buffer.resize(needed);
    *at = d->buffer.data();
    *size = d->buffer.size();
    return 1;
  }
};

// What the callback saw of one page.
struct Page {
  std::mutex lock;
  std::condition_variable cv;
  Bytes data;
  Destination *lent = nullptr;
  size_t blocksInLend = 0;     // data blocks whose ptr was the lend behind the bytes before
  size_t blocksElsewhere = 0;  // data blocks from the driver's own buffer
  bool ended = false;
} gPage;

long Callback(DWORD, void *, void *ptr, DWORD size, long, long, void *list) {
  std::lock_guard<std::mutex> g(gPage.lock);
  if (ptr && size && size != DWORD(-1)) {
    const Destination *d = gPage.lent;
    const bool inLend = d && static_cast<BYTE *>(ptr) == d->buffer.data() + gPage.data.size();
    ++(inLend ? gPage.blocksInLend : gPage.blocksElsewhere);
    gPage.data.insert(gPage.data.end(), (BYTE *)ptr, (BYTE *)ptr + size);
  }
  for (long s : static_cast<const STATUSLIST_VER200 *>(list)->Status)
    if (s == -2022 || s == -2038 || s == -2045 || (s < -2000 && s != -2039)) gPage.ended = true;
  gPage.cv.notify_all();
  return 0;
}

SCANPARAMETER_VER200 Parameters(WORD method, BYTE ctrl) {
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = kPixels;
  p.LineNum = p.Length = kLines;
  p.BytesPerLine = kPixels;
  p.ScanMode = 2;
  p.ScanMethod = method;
  p.BitsPerPixel = 8;
  p.CtrlMode = ctrl;
  p.JobPages = method == 4 ? 2 : 1;
  return p;
}

enum class Lend { kNone, kFits, kExact, kGrows, kRefused };

struct Case {
  const char *name;
  WORD method;  // 1 front, 4 duplex
  BYTE ctrl;    // 0 whole page, 2 the window's page
  long block;   // the application's read size (0: the page)
  Lend lend;
  bool straight;  // every data block lands in the lend
};

const Case kCases[] = {
    {"nothing lent", 1, 2, 0, Lend::kNone, false},
    {"fits, window's page", 1, 2, 0, Lend::kFits, true},
    {"fits, whole page", 1, 0, 0, Lend::kFits, true},
    {"the page exactly, whole page", 1, 0, 0, Lend::kExact, true},
    {"the pages exactly, duplex whole pages", 4, 0, 0, Lend::kExact, true},
    {"fits, duplex", 4, 2, 0, Lend::kFits, true},
    {"grows", 1, 2, 0, Lend::kGrows, true},
    {"grows, duplex whole pages", 4, 0, 0, Lend::kGrows, true},
    {"grow refused", 1, 2, 0, Lend::kRefused, false},
    {"application read size", 1, 2, 4096, Lend::kFits, false},
};

// Scans the job's pages, each into its own lend as the case says.
std::vector<Bytes> ScanJob(EmulatedJuniper &dev, const Case &c) {
  std::vector<Bytes> pages;
  SCANPARAMETER_VER200 p = Parameters(c.method, c.ctrl);
  EXPECT_EQ(QVSetParameter(kAPID, &dev.h, &p), 0) << c.name;
  EXPECT_EQ(QVStartJob(kAPID, &dev.h), 0) << c.name;
  for (DWORD n = 0; n < p.JobPages; ++n) {
    Destination d;
    // Room to spare, the page's bytes exactly (the read of the page's end must not
    // grow it), or too little.
    d.buffer.assign(c.lend == Lend::kFits ? 4 * kPageBytes : c.lend == Lend::kExact ? kPageBytes : 1000, 0);
    d.refuse = c.lend == Lend::kRefused;
    const QV_PAGE_DESTINATION record = d.Record();
    {
      std::lock_guard<std::mutex> g(gPage.lock);
      gPage.data.clear();
      gPage.ended = false;
      gPage.blocksInLend = gPage.blocksElsewhere = 0;
      gPage.lent = c.lend == Lend::kNone ? nullptr : &d;
    }
    const long r = c.lend == Lend::kNone ? QVStartScan(kAPID, &dev.h, Callback, c.block)
                                         : QVStartScanInto(kAPID, &dev.h, Callback, c.block, &record);
    EXPECT_EQ(r, 0) << c.name << " page " << n + 1;
    if (r != 0) break;
    {
      std::unique_lock<std::mutex> g(gPage.lock);
      EXPECT_TRUE(gPage.cv.wait_for(g, std::chrono::seconds(60), [] { return gPage.ended; })) << c.name;
    }
    EXPECT_EQ(QVStopScan(kAPID, &dev.h, 0), 0) << c.name << " page " << n + 1;
    std::lock_guard<std::mutex> g(gPage.lock);
    gPage.lent = nullptr;
    EXPECT_GT(gPage.blocksInLend + gPage.blocksElsewhere, 0u) << c.name;
    if (c.straight) {
      EXPECT_EQ(gPage.blocksElsewhere, 0u) << c.name << " page " << n + 1;
      EXPECT_TRUE(std::equal(gPage.data.begin(), gPage.data.end(), d.buffer.begin())) << c.name;
    } else {
      EXPECT_EQ(gPage.blocksInLend, 0u) << c.name << " page " << n + 1;
    }
    EXPECT_EQ(d.grows > 0, c.lend == Lend::kGrows || c.lend == Lend::kRefused) << c.name;
    pages.push_back(gPage.data);
  }
  QVStopJob(kAPID, &dev.h);
  return pages;
}

void InChild(const char *test, const char *sheets) {
  qvtest::TempDir dir;
  const std::string scn = dir.file("a.scn"), log = dir.file("a.log");
  FILE *f = fopen(scn.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "serial LEND\nvendor Norvex\nmodel QZ58\n%s", sheets);
  fclose(f);
  qvtest::RunInStandInChild(test, scn, log);
}

// Every case scans the same sheet; its pages equal those of the job that lent nothing.
TEST(PageLendOnEmulator, PagesLandInTheLentDestination) {
  if (!qvtest::InStandInChild())
    return InChild("PageLendOnEmulator.PagesLandInTheLentDestination",
                   "sheet front=pattern:31 rear=gradient repeat=16\n");
  EmulatedJuniper dev(kAPID, "LEND");
  ASSERT_TRUE(dev.ok);
  const std::vector<Bytes> simplex = ScanJob(dev, kCases[0]);
  ASSERT_EQ(simplex.size(), 1u);
  EXPECT_EQ(simplex[0].size(), kPageBytes);
  std::vector<Bytes> duplex;
  for (const Case &c : kCases) {
    const std::vector<Bytes> pages = ScanJob(dev, c);
    if (c.method == 4 && duplex.empty()) {
      duplex = pages;  // the first duplex job is the others' reference
      ASSERT_EQ(duplex.size(), 2u) << c.name;
      EXPECT_EQ(duplex[0], simplex[0]) << c.name;
      continue;
    }
    EXPECT_EQ(pages, c.method == 4 ? duplex : simplex) << c.name;
  }
  EXPECT_FALSE(IsValidQvThread(&dev.item->hDeliveryThread));
}

// A cancel while the delivery waits in the application's grow: QVStopScan returns
// once the grow does, the delivery is gone and the lend forgotten, and the buffer
// is not written after the stop.
TEST(PageLendOnEmulator, CancelMidPageLeavesTheDestinationAlone) {
  if (!qvtest::InStandInChild())
    return InChild("PageLendOnEmulator.CancelMidPageLeavesTheDestinationAlone", "sheet front=pattern:31 repeat=3\n");
  EmulatedJuniper dev(kAPID, "LEND");
  ASSERT_TRUE(dev.ok);
  std::thread([] {}).join();  // a sanitizer's helper thread starts with the first thread
  const int threads = qvtest::SteadyThreadCount();  // the emulator's start may still be ending a thread
  SCANPARAMETER_VER200 p = Parameters(1, 2);
  ASSERT_EQ(QVSetParameter(kAPID, &dev.h, &p), 0);
  ASSERT_EQ(QVStartJob(kAPID, &dev.h), 0);
  Destination d;
  d.buffer.assign(1000, 0);
  d.holdGrow = true;
  const QV_PAGE_DESTINATION record = d.Record();
  {
    std::lock_guard<std::mutex> g(gPage.lock);
    gPage.data.clear();
    gPage.ended = false;
    gPage.lent = &d;
  }
  ASSERT_EQ(QVStartScanInto(kAPID, &dev.h, Callback, 0, &record), 0);
  for (int i = 0; i < 6000 && !d.inGrow; ++i) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  ASSERT_TRUE(d.inGrow);
  std::thread release([&d] {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    d.holdGrow = false;
  });
  QVStopScan(kAPID, &dev.h, 1);
  release.join();
  EXPECT_FALSE(IsValidQvThread(&dev.item->hDeliveryThread));
  EXPECT_EQ(dev.item->PageLend.pBuffer, nullptr);
  std::fill(d.buffer.begin(), d.buffer.end(), BYTE(0xA5));
  QVStopJob(kAPID, &dev.h);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_TRUE(std::all_of(d.buffer.begin(), d.buffer.end(), [](BYTE b) { return b == 0xA5; }));
  std::lock_guard<std::mutex> g(gPage.lock);
  gPage.lent = nullptr;
  EXPECT_EQ(qvtest::SettledThreadCount(threads), threads);
}

}  // namespace pagelend_test
