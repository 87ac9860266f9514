// A multi-feed in the duplex modes whose sides share one release (modes 0-3:
// both channels at once, or one interleaved stream): the rear page has no
// packets of its own, so what the front page met reaches it as a forward.
// Each page's result is read from QVStopScan, against the emulated scanner.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/TestFiles.h"
#include "device/CScannerManagerScannerItem.h"
#include "device/DeviceDescription.h"
#include "api/QvDriverApi.h"
#include "device/QvDriverState.h"
#include "base/QvStatus.h"
#include "transport/testing/StandInChild.h"
#include "job/CScanner.h"
#include "job/ScannerModels.h"

namespace duplexmultifeed_test {

constexpr DWORD kAPID = 0x00004A4D;
// The emulated scanner's own list, with multi-feed forwarding (34).
const Device_Features kForwardingFeatures[] = {8, 10, 12, 19, 34, 36, 37, 48, 59, 60, 0};
CScanner *Plain() { return new CJuniper(); }
CScanner *Forwarding() { return new CJuniper(kForwardingFeatures); }

struct Case {
  const char *name;
  ScannerFactory model;
  const char *device;  // scenario lines before the sheets
  DWORD ext0;          // ExtParam0: bits 4-5 the multi-feed handling, bit 3 detection
  // QVStopScan of the pages in order (front, rear, ...); the job ends after them.
  std::vector<long> stops;
  bool cancelRear = false;  // the rear page is cancelled instead (its stop is not compared)
};

// ExtParam0 0x18: stop and eject the page (the style "set on both pages");
// 0x08: go on (the multi-feed is a message of the front page only).
const Case kCases[] = {
    {"mode 0 stop", Plain, "duplex-mode 0\n", 0x18, {-3101, -3101}},
    {"mode 0 stop on the release", Forwarding, "duplex-mode 0\n", 0x18, {-3101, -3101}},
    {"mode 1 stop", Plain, "duplex-mode 1 demux-lines 16\n", 0x18, {-3101, -3101}},
    {"mode 3 stop on the release", Forwarding, "duplex-mode 3 demux-lines 16\n", 0x18, {-3101, -3101}},
    // The job's last release went with the front page: the cancel waits for no other.
    {"mode 0 stop, rear cancelled", Plain, "duplex-mode 0\n", 0x18, {-3101, 0}, true},
    // Going on: a message of the front page only (style 0), on its release unit.
    {"mode 0 going on", Forwarding, "duplex-mode 0\n", 0x08, {-3101, 0, 0, 0, 0, 0}},
};

struct Collector {
  std::mutex lock;
  std::condition_variable cv;
  size_t bytes = 0;
  bool ended = false;
} gPage;

long Callback(DWORD, void *, void *ptr, DWORD size, long, long, void *list) {
  std::lock_guard<std::mutex> g(gPage.lock);
  if (ptr && size != DWORD(-1)) gPage.bytes += size;
  for (long s : static_cast<const STATUSLIST_VER200 *>(list)->Status)
    if (s == -2022 || s == -2038 || s == -2045 || (s < -2000 && s != -2039)) gPage.ended = true;
  gPage.cv.notify_all();
  return 0;
}

void RunCase(const Case &c) {
  const CDeviceDescription table[] = {
      CDeviceDescription(QV_LINK_USB, "CJuniper", c.model, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID),
      CDeviceDescription(),
  };
  SetDeviceTable(table);
  ASSERT_EQ(QVInitializeDriver(kAPID), 0);
  char id[96];
  snprintf(id, sizeof(id), "usb:0x%04X:0x%04X:DMF", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID));
  HDevice h = 0;
  ASSERT_EQ(QVInitializeDevice(kAPID, id, &h), 0);
  CScannerManagerScannerItem *item = FindScannerItem(&h);
  ASSERT_NE(item, nullptr);
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = 96;
  p.LineNum = p.Length = 300;
  p.BytesPerLine = 96;
  p.ScanMode = 2;
  p.ScanMethod = 4;
  p.BitsPerPixel = 8;
  p.CtrlMode = 2;
  p.ExtParam0 = c.ext0;
  ASSERT_EQ(QVSetParameter(kAPID, &h, &p), 0) << c.name;
  ASSERT_EQ(QVStartJob(kAPID, &h), 0);
  std::vector<long> stops;
  std::vector<size_t> sizes;
  for (size_t n = 0; n < c.stops.size() + 1; ++n) {
    {
      std::lock_guard<std::mutex> g(gPage.lock);
      gPage.bytes = 0;
      gPage.ended = false;
    }
    const long r = QVStartScan(kAPID, &h, Callback, 0);
    if (r == -2015 || r == -2010) break;  // no page left
    ASSERT_EQ(r, 0) << c.name << " page " << n + 1;
    {
      std::unique_lock<std::mutex> g(gPage.lock);
      ASSERT_TRUE(gPage.cv.wait_for(g, std::chrono::seconds(60), [] { return gPage.ended; })) << c.name;
    }
    const bool cancel = c.cancelRear && n == 1;
    const long stop = QVStopScan(kAPID, &h, cancel ? 1 : 0);
    if (stop == -2015) break;
    stops.push_back(cancel ? 0 : stop);
    sizes.push_back(gPage.bytes);
    if (n == 0) {
      EXPECT_FALSE(item->blEOFDuplexMode || item->blGL310DuplexMode) << c.name << ": a mode with one release";
    }
    if (!item->blJobRunning) break;
  }
  QVStopJob(kAPID, &h);
  EXPECT_EQ(stops, c.stops) << c.name;
  // The sheet's rear page holds what came with its front, a part of a page at most.
  if (sizes.size() >= 2) {
    EXPECT_GT(sizes[1], 0u) << c.name;
    EXPECT_LE(sizes[1], size_t(96) * 300) << c.name;
  }
  EXPECT_FALSE(IsValidQvThread(&item->hIOThread)) << c.name;
  EXPECT_FALSE(IsValidQvThread(&item->hDeMuxThread)) << c.name;
  EXPECT_FALSE(item->blUnitReserved) << c.name;

  // The next job scans the next sheet, with nothing handed on from the last one.
  if (c.stops.size() == 2) {
    p.ExtParam0 = 0;
    ASSERT_EQ(QVSetParameter(kAPID, &h, &p), 0);
    ASSERT_EQ(QVStartJob(kAPID, &h), 0);
    for (int side = 0; side < 2; ++side) {
      {
        std::lock_guard<std::mutex> g(gPage.lock);
        gPage.bytes = 0;
        gPage.ended = false;
      }
      ASSERT_EQ(QVStartScan(kAPID, &h, Callback, 0), 0) << c.name << " next sheet";
      {
        std::unique_lock<std::mutex> g(gPage.lock);
        ASSERT_TRUE(gPage.cv.wait_for(g, std::chrono::seconds(60), [] { return gPage.ended; })) << c.name;
        EXPECT_EQ(gPage.bytes, size_t(96) * 300) << c.name << " next sheet, side " << side;
      }
      EXPECT_EQ(QVStopScan(kAPID, &h, 0), 0) << c.name << " next sheet, side " << side;
    }
    QVStopScan(kAPID, &h, 1);
    QVStopJob(kAPID, &h);
  }
  EXPECT_EQ(QVTerminateDevice(kAPID, &h), 0);
  QVTerminateDriver(kAPID);
  SetDeviceTable(nullptr);
}

class DuplexMultiFeedOnEmulator : public ::testing::TestWithParam<Case> {};

TEST_P(DuplexMultiFeedOnEmulator, ForwardedToTheRearPage) {
  const Case &c = GetParam();
  const std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  if (!qvtest::InStandInChild()) {
    qvtest::TempDir dir;
    const std::string scn = dir.file("a.scn"), log = dir.file("a.log");
    FILE *f = fopen(scn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "serial DMF\nvendor Norvex\nmodel QZ58\n%sfault multifeed sheet=1 at=10000\n"
               "sheet front=gradient rear=pattern:3 repeat=3\n",
            c.device);
    fclose(f);
    qvtest::RunInStandInChild("*DuplexMultiFeedOnEmulator.ForwardedToTheRearPage/" + name.substr(name.find('/') + 1),
                              scn, log);
    return;
  }
  RunCase(c);
}

INSTANTIATE_TEST_SUITE_P(Cases, DuplexMultiFeedOnEmulator, ::testing::ValuesIn(kCases),
                         [](const ::testing::TestParamInfo<Case> &i) {
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace duplexmultifeed_test
