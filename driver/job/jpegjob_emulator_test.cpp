// JPEG jobs end to end against the emulated scanner (test libusb), with the
// JPEG models put in the device table: the pages the application receives
// against djpeg of the streams the emulator served (kept beside its log).
#include <gtest/gtest.h>

#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <thread>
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
#include "transport/testing/StandInChild.h"
#include "job/CScanner.h"
#include "job/ScanJob.h"
#include "job/ScannerModels.h"
#include "PnmImage.h"

namespace {

constexpr DWORD kJpegAPID = 0x00004A50;
using Bytes = std::vector<BYTE>;

CScanner *Oak() { return new COak(); }
CScanner *Hazel() { return new CHazel(); }
CScanner *Teak() { return new CTeak(); }

enum class Expect { Raw, Jpeg, Refused };

struct JpegCase {
  const char *name;
  ScannerFactory model;
  const char *device;  // scenario lines before the sheets
  const char *sheets;
  DWORD mode, bits;
  BYTE ctrl;        // bit 1: fixed length
  WORD method;      // 1 feeder, 4 duplex
  DWORD lines;      // the page length asked for
  long block;       // the application's block size (0: whole page)
  Expect expect;
  int pages;        // pages delivered
  DWORD pixels;     // the page width asked for (0: 96)
  DWORD plan = 0;   // the job's thread plan
  DWORD ext0 = 0;   // ExtParam0 (multi-feed handling)
};

DWORD Width(const JpegCase &c) { return c.pixels ? c.pixels : 96; }

// 96 pixels at 300 dpi; a page of 1 inch is 300 lines, 0.9667 inch 290.
const JpegCase kJpegCases[] = {
    // Raw delivery from JPEG transfer: the lines djpeg reads from the served stream.
    {"colour to raw", Oak, "", "sheet front=pattern:1 repeat=2\n", 4, 24, 0, 1, 300, 0, Expect::Raw, 2, 0, 128},
    {"gray to raw in blocks", Hazel, "", "sheet front=gradient\n", 2, 8, 0, 1, 300, 4096, Expect::Raw, 1, 0, 128},
    {"teak colour to raw", Teak, "", "sheet front=skew:5\n", 4, 24, 0, 1, 300, 0, Expect::Raw, 1, 0, 128},
    // Fixed length on a model with feature 64: a short page padded with the device's background.
    {"fixed length padded", Oak, "inquiry 103 200\ninquiry 104 100\ninquiry 105 50\n",
     "sheet front=pattern:2 height=0.9667\n", 4, 24, 2, 1, 300, 0, Expect::Raw, 1, 0, 192},
    {"fixed length gray padded", Hazel, "inquiry 103 30\ninquiry 104 60\ninquiry 105 90\n",
     "sheet front=gradient height=0.9667\n", 2, 8, 2, 1, 300, 0, Expect::Raw, 1, 0, 192},
    // Without fixed length the page keeps its own height.
    {"short page kept", Oak, "", "sheet front=pattern:3 height=0.9667\n", 4, 24, 0, 1, 300, 0, Expect::Raw, 1, 0, 128},
    // The device's own complete streams (inquiry byte 96 bits 0-1 = 1): the header's true height.
    {"short page in header mode", Oak, "inquiry 96 0xF1\n", "sheet front=pattern:11 height=0.9667\n", 4, 24, 0, 1, 300,
     0, Expect::Raw, 1, 0, 128},
    {"fixed length padded in header mode", Hazel, "inquiry 96 0xF1\n", "sheet front=pattern:12 height=0.9667\n", 4,
     24, 2, 1, 300, 0, Expect::Raw, 1, 0, 192},
    // Duplex with each side in its own packets (modes 6 and 7).
    {"duplex mode 6 to raw", Oak, "duplex-mode 6\n", "sheet front=pattern:4 rear=pattern:5\n", 4, 24, 0, 4, 300, 0,
     Expect::Raw, 2, 0, 132},
    {"duplex mode 7 to raw", Hazel, "duplex-mode 7\n", "sheet front=gradient rear=pattern:6 repeat=2\n", 2, 8, 0, 4,
     300, 8192, Expect::Raw, 4, 0, 132},
    // JPEG delivery: the served stream, whole or in blocks; re-encoded at a fixed length.
    {"jpeg 4:2:0", Oak, "", "sheet front=pattern:7\n", 0x3000004, 24, 0, 1, 300, 0, Expect::Jpeg, 1, 0, 0},
    {"jpeg 4:2:2 in blocks", Oak, "", "sheet front=skew:3 repeat=2\n", 0x4000004, 24, 0, 1, 300, 1000, Expect::Jpeg,
     2, 0, 0},
    {"jpeg 4:4:4", Teak, "", "sheet front=pattern:8\n", 0x5000004, 24, 0, 1, 300, 0, Expect::Jpeg, 1, 0, 0},
    {"jpeg gray", Hazel, "", "sheet front=gradient\n", 0x6000002, 8, 0, 1, 300, 0, Expect::Jpeg, 1, 0, 0},
    {"jpeg duplex mode 6", Oak, "duplex-mode 6\n", "sheet front=pattern:9 rear=gradient\n", 0x3000004, 24, 0, 4, 300, 0,
     Expect::Jpeg, 2, 0, 4},
    {"jpeg fixed length re-encoded", Oak, "", "sheet front=skew:4\n", 0x4000004, 24, 2, 1, 300, 0, Expect::Jpeg, 1, 0, 64},
    // A width off the device's pixel boundary: the lines pass a cut stage.
    {"cut stage to raw", Oak, "inquiry 72 16\n", "sheet front=pattern:13\n", 4, 24, 0, 1, 300, 0, Expect::Raw, 1, 90, 161},
    {"cut stage duplex to raw", Hazel, "duplex-mode 6\ninquiry 71 16\n", "sheet front=pattern:14 rear=gradient\n", 2, 8, 0, 4, 300, 0,
     Expect::Raw, 2, 90, 165},
    {"cut stage to jpeg", Oak, "inquiry 72 16\n", "sheet front=skew:6\n", 0x3000004, 24, 0, 1, 300, 0, Expect::Jpeg, 1, 90, 33},
    // Continuous scanning: several sheets in one feed, each page closed at its
    // end. The next page starts in the block of the page before: pages longer
    // than a transfer block (the emulator carries no shorter one).
    {"continuous to raw", Oak, "", "sheet front=pattern:21 repeat=3\n", 4, 24, 4, 1, 600, 0, Expect::Raw, 3, 640, 128},
    {"continuous gray to raw in blocks", Hazel, "", "sheet front=pattern:27 repeat=2\n", 2, 8, 4, 1, 900, 65536,
     Expect::Raw, 2, 1200, 128},
    {"continuous jpeg", Oak, "", "sheet front=pattern:22 repeat=3\n", 0x3000004, 24, 4, 1, 600, 0, Expect::Jpeg, 3, 640,
     0},
    {"continuous cut stage to raw", Oak, "inquiry 72 16\n", "sheet front=pattern:23 repeat=2\n", 4, 24, 4, 1, 600, 0,
     Expect::Raw, 2, 632, 161},
    {"continuous re-encoded", Oak, "inquiry 72 16\n", "sheet front=skew:9 repeat=2\n", 0x4000004, 24, 4, 1, 3000, 0,
     Expect::Jpeg, 2, 1192, 33},
    {"continuous fixed length padded", Oak, "inquiry 103 200\ninquiry 104 100\ninquiry 105 50\n",
     "sheet front=pattern:24 height=1.9 repeat=2\n", 4, 24, 6, 1, 600, 0, Expect::Raw, 2, 640, 192},
    // Duplex modes 4 and 5 run as simplex: the sides one after the other.
    {"duplex mode 4 to raw", Oak, "duplex-mode 4\n", "sheet front=pattern:25 rear=gradient repeat=2\n", 4, 24, 0, 4,
     300, 0, Expect::Raw, 4, 0, 128},
    {"duplex mode 5 jpeg", Hazel, "duplex-mode 5\n", "sheet front=gradient rear=pattern:26 repeat=2\n", 0x6000002, 8, 0,
     4, 300, 0, Expect::Jpeg, 4, 0, 0},
    // A continuous duplex job reads both sides in one stream.
    {"continuous duplex mode 6 refused", Oak, "duplex-mode 6\n", "sheet front=gradient rear=gradient\n", 4, 24, 4, 4,
     300, 0, Expect::Refused, 0, 0, 0},
    {"continuous duplex jpeg mode 4 refused", Oak, "duplex-mode 4\n", "sheet front=gradient rear=gradient\n",
     0x3000004, 24, 4, 4, 300, 0, Expect::Refused, 0, 0, 0},
    // Duplex JPEG transfer in a mode without packets per side.
    {"duplex mode 0 refused", Oak, "duplex-mode 0\n", "sheet front=gradient\n", 4, 24, 0, 4, 300, 0, Expect::Refused,
     0, 0, 0},
    {"duplex mode 1 refused", Oak, "duplex-mode 1\n", "sheet front=gradient\n", 0x3000004, 24, 0, 4, 300, 0,
     Expect::Refused, 0, 0, 0},
    {"duplex mode 2 refused", Hazel, "duplex-mode 2\n", "sheet front=gradient\n", 2, 8, 0, 4, 300, 0,
     Expect::Refused, 0, 0, 0},
    {"duplex mode 3 refused", Oak, "duplex-mode 3\n", "sheet front=gradient\n", 0x4000004, 24, 0, 4, 300, 0,
     Expect::Refused, 0, 0, 0},
    // A zero-height page between two others (the device ends it before any data):
    // an empty page, or a whole page of background at a fixed length.
    {"zero height to raw", Oak, "fault empty-page sheet=2\n", "sheet front=pattern:15 repeat=3\n", 4, 24, 0, 1, 300, 0,
     Expect::Raw, 3, 0, 128},
    {"zero height padded", Hazel, "inquiry 103 30\ninquiry 104 60\ninquiry 105 90\nfault empty-page sheet=1\n",
     "sheet front=gradient repeat=2\n", 2, 8, 2, 1, 300, 0, Expect::Raw, 2, 0, 192},
    {"zero height in header mode", Teak, "inquiry 96 0xF1\nfault empty-page sheet=2\n", "sheet front=pattern:16 repeat=3\n",
     4, 24, 0, 1, 300, 4096, Expect::Raw, 3, 0, 128},
    {"zero height to jpeg", Oak, "fault empty-page sheet=2\n", "sheet front=pattern:17 repeat=3\n", 0x3000004, 24, 0, 1,
     300, 0, Expect::Jpeg, 3, 0, 0},
    {"zero height re-encoded", Oak, "inquiry 72 16\nfault empty-page sheet=1\n", "sheet front=skew:7 repeat=2\n",
     0x4000004, 24, 0, 1, 300, 0, Expect::Jpeg, 2, 90, 33},
    {"zero height duplex mode 6", Hazel, "duplex-mode 6\nfault empty-page sheet=1\n",
     "sheet front=gradient rear=pattern:18 repeat=2\n", 2, 8, 0, 4, 300, 0, Expect::Raw, 4, 0, 132},
    // A multi-feed at the release with "stop and eject the page" (ExtParam0 bits 4-5 = 01,
    // detection on): the page that went through is still decoded (in duplex both
    // sides), the multi-feed reaches the application as the page's stop result,
    // the job ends, and the next one scans the next sheet.
    {"multi-feed at the release", Oak, "fault multifeed sheet=1 on=release\n", "sheet front=pattern:19 repeat=2\n", 4,
     24, 0, 1, 300, 0, Expect::Raw, 2, 0, 128, 0x18},
    {"multi-feed at the release duplex mode 6", Hazel, "duplex-mode 6\nfault multifeed sheet=1 on=release\n",
     "sheet front=pattern:20 rear=gradient repeat=2\n", 2, 8, 0, 4, 300, 0, Expect::Raw, 4, 0, 132, 0x18},
    {"multi-feed at the release re-encoded", Oak, "inquiry 72 16\nfault multifeed sheet=1 on=release\n",
     "sheet front=skew:8 repeat=2\n", 0x3000004, 24, 0, 1, 300, 0, Expect::Jpeg, 2, 90, 33, 0x18},
};

struct Collector {
  std::mutex lock;
  std::condition_variable cv;
  Bytes data;
  bool ended = false;
  long lastLines = 0, lastPixels = 0;
  std::vector<long> codes;
};
Collector gPage;

long Callback(DWORD, void *, void *ptr, DWORD size, long lines, long pixels, void *list) {
  std::lock_guard<std::mutex> g(gPage.lock);
  const auto *sl = static_cast<const STATUSLIST_VER200 *>(list);
  if (ptr && size && size != DWORD(-1)) gPage.data.insert(gPage.data.end(), (BYTE *)ptr, (BYTE *)ptr + size);
  gPage.lastLines = lines;
  gPage.lastPixels = pixels;
  for (long s : sl->Status) {
    if (s) gPage.codes.push_back(s);
    if (s == -2022 || s == -2038 || s == -2045 || (s < -2000 && s != -2039)) gPage.ended = true;
  }
  gPage.cv.notify_all();
  return 0;
}

SCANPARAMETER_VER200 Parameters(const JpegCase &c) {
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = Width(c);
  p.LineNum = p.Length = c.lines;
  p.BytesPerLine = Width(c) * c.bits / 8;
  p.ScanMode = c.mode;
  p.ScanMethod = c.method;
  p.BitsPerPixel = BYTE(c.bits);
  p.CtrlMode = c.ctrl;
  p.ExtParam0 = c.ext0;
  return p;
}

// The served pages in delivery order (front, then rear of each sheet).
std::vector<std::string> ServedFiles(const std::string &log, const JpegCase &c) {
  std::vector<std::string> out;
  for (int sheet = 1; int(out.size()) < c.pages; ++sheet) {
    out.push_back(log + ".sheet" + std::to_string(sheet) + "-front.jpg");
    if (c.method == 4) out.push_back(log + ".sheet" + std::to_string(sheet) + "-rear.jpg");
  }
  return out;
}

// A zero-height page was served as no data at all: no lines.
bool ServedEmpty(const std::string &path) { return qvtest::ReadFile(path).empty(); }

qvpnm::Image DjpegImage(const std::string &path) {
  if (ServedEmpty(path)) return qvpnm::Image{};
  auto r = qvtest::runTool({"djpeg", "-pnm", path});
  EXPECT_EQ(r.status, 0) << path << r.err;
  qvpnm::Image img;
  EXPECT_TRUE(qvpnm::Parse(Bytes(r.out.begin(), r.out.end()), &img)) << path;
  return img;
}

void CheckRaw(const JpegCase &c, const Bytes &got, const std::string &served, int side, const BYTE *inquiry) {
  const qvpnm::Image ref = DjpegImage(served);
  const size_t line = Width(c) * c.bits / 8;
  // A page wider than asked for (the device's pixel boundary) is cut on the right.
  if (ref.height) {
    ASSERT_GE(ref.stride(), line) << c.name;
  }
  const bool padded = (c.ctrl & 2) != 0;
  const size_t lines = padded ? c.lines : std::min<size_t>(ref.height, c.lines);
  ASSERT_EQ(got.size(), lines * line) << c.name;
  const size_t real = std::min<size_t>(ref.height, lines);
  for (size_t y = 0; y < real; ++y)
    ASSERT_EQ(0, memcmp(got.data() + y * line, ref.row(int(y)), line)) << c.name << " " << served << " line " << y;
  // Padding: the device's background of the side (inquiry 103-105 front, 106-108 rear).
  const BYTE *rgb = inquiry + 103 + 3 * side;
  for (size_t y = real; y < lines; ++y)
    for (size_t x = 0; x < line; ++x) {
      const BYTE want = c.bits == 8 ? BYTE((rgb[0] + rgb[1] + rgb[2]) / 3) : rgb[x % 3];
      ASSERT_EQ(got[y * line + x], want) << c.name << " padding line " << y;
    }
}

void CheckJpeg(const JpegCase &c, const Bytes &got, const std::string &served, const std::string &dir) {
  if (ServedEmpty(served)) {
    EXPECT_TRUE(got.empty()) << c.name;  // the page's end only
    return;
  }
  const std::string path = dir + "/got.jpg";
  FILE *f = fopen(path.c_str(), "wb");
  ASSERT_NE(f, nullptr);
  fwrite(got.data(), 1, got.size(), f);
  fclose(f);
  auto info = qvtest::runTool({"jpeginfo", "-c", path});
  EXPECT_EQ(info.status, 0) << c.name << info.out << info.err;
  const qvpnm::Image a = DjpegImage(path);
  const qvpnm::Image b = DjpegImage(served);
  if ((c.ctrl & 2) || (c.plan & 32)) {
    // Encoded again: decoded cleanly at the page's size with the requested
    // sampling, close to the device's page after the stages (a cut on the right).
    EXPECT_EQ(a.width, int(Width(c)));
    EXPECT_EQ(a.height, std::min(b.height, int(c.lines)));
    auto s = qvtest::runTool({"identify", "-format", "%[jpeg:sampling-factor]", path});
    const char *want = c.mode == 0x3000004   ? "2x2,1x1,1x1"
                       : c.mode == 0x4000004 ? "2x1,1x1,1x1"
                       : c.mode == 0x6000002 ? "1x1"
                                             : "1x1,1x1,1x1";
    EXPECT_EQ(s.out, want) << c.name;
    qvpnm::Image processed = b;
    processed.width = a.width;
    processed.height = a.height;
    processed.data.clear();
    for (int y = 0; y < a.height; ++y)
      processed.data.insert(processed.data.end(), b.row(y), b.row(y) + processed.stride());
    ASSERT_TRUE(qvpnm::Write(dir + "/processed.pnm", processed));
    auto psnr = qvtest::runTool({"compare", "-metric", "PSNR", path, dir + "/processed.pnm", "null:"});
    EXPECT_GE(atof(psnr.err.c_str()), 30.0) << c.name << " " << served << " PSNR " << psnr.err;
    return;
  }
  EXPECT_EQ(a.width, b.width);
  EXPECT_EQ(a.height, b.height);
  EXPECT_EQ(a.data, b.data) << c.name;
}

void RunCase(const JpegCase &c, const std::string &log, const std::string &dir) {
  const CDeviceDescription table[] = {
      CDeviceDescription(QV_LINK_USB, "CJpegModel", c.model, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID),
      CDeviceDescription(),
  };
  SetDeviceTable(table);
  ASSERT_EQ(QVInitializeDriver(kJpegAPID), 0);
  char id[96];
  snprintf(id, sizeof(id), "usb:0x%04X:0x%04X:JPG", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID));
  HDevice h = 0;
  ASSERT_EQ(QVInitializeDevice(kJpegAPID, id, &h), 0);
  SCANPARAMETER_VER200 p = Parameters(c);
  ASSERT_EQ(QVSetParameter(kJpegAPID, &h, &p), 0) << c.name;
  CScannerManagerScannerItem *item = FindScannerItem(&h);
  ASSERT_NE(item, nullptr);
  ASSERT_EQ(QVStartJob(kJpegAPID, &h), 0);
  std::vector<Bytes> pages;
  std::vector<long> stops;
  for (int n = 0; n < c.pages + 1; ++n) {
    {
      std::lock_guard<std::mutex> g(gPage.lock);
      gPage.data.clear();
      gPage.codes.clear();
      gPage.ended = false;
    }
    const long r = QVStartScan(kJpegAPID, &h, Callback, c.block);
    if (c.expect == Expect::Refused) {
      EXPECT_EQ(r, -2005) << c.name;
      break;
    }
    if (r == -2015) break;  // the feeder is empty
    ASSERT_EQ(r, 0) << c.name << " page " << n + 1;
    if (n == 0) {
      EXPECT_EQ(JobThreadPlan(item, item->pFrontImageProcess != nullptr), c.plan) << c.name;
    }
    {
      std::unique_lock<std::mutex> g(gPage.lock);
      ASSERT_TRUE(gPage.cv.wait_for(g, std::chrono::seconds(60), [] { return gPage.ended; })) << c.name;
    }
    const long stop = QVStopScan(kJpegAPID, &h, 0);
    std::lock_guard<std::mutex> g(gPage.lock);
    for (long code : gPage.codes) EXPECT_TRUE(code == -2022 || code == -2038 || code == -2045) << c.name << " " << code;
    if (stop == -2015) break;
    pages.push_back(gPage.data);
    stops.push_back(stop);
  }
  QVStopJob(kJpegAPID, &h);
  EXPECT_EQ(int(pages.size()), c.pages) << c.name;
  // The pages of a multi-fed sheet end with the multi-feed, the others well.
  const size_t multiFed = c.ext0 ? (c.method == 4 ? 2 : 1) : 0;
  for (size_t i = 0; i < stops.size(); ++i) EXPECT_EQ(stops[i], i < multiFed ? -3101 : 0) << c.name << " page " << i + 1;
  if (c.expect != Expect::Refused) {
    // The tables before the first sheet: the job's own sent when the driver
    // chose JPEG transfer (compression 0x84), else the device's read.
    const std::string op = (c.mode >> 24) == 0 ? " op=send " : " op=read ";
    const std::string text = qvtest::ReadFile(log);
    bool seen = false;
    for (size_t at = text.find(" type=139 "); at != std::string::npos && !seen; at = text.find(" type=139 ", at + 1)) {
      const size_t opAt = text.rfind(op, at);
      seen = opAt != std::string::npos && (text.rfind('\n', at) == std::string::npos || opAt > text.rfind('\n', at));
    }
    EXPECT_TRUE(seen) << c.name << op;
  }
  const std::vector<std::string> served = ServedFiles(log, c);
  for (size_t i = 0; i < pages.size() && i < served.size(); ++i) {
    if (c.expect == Expect::Raw)
      CheckRaw(c, pages[i], served[i], c.method == 4 ? int(i % 2) : 0, item->pScanner->InquiryBytes());
    else
      CheckJpeg(c, pages[i], served[i], dir);
  }
  EXPECT_EQ(QVTerminateDevice(kJpegAPID, &h), 0);
  QVTerminateDriver(kJpegAPID);
  SetDeviceTable(nullptr);
}

class JpegJobOnEmulator : public ::testing::TestWithParam<JpegCase> {};

TEST_P(JpegJobOnEmulator, PagesMatchTheServedStreams) {
  const JpegCase &c = GetParam();
  std::string name = ::testing::UnitTest::GetInstance()->current_test_info()->name();
  const char *dirEnv = getenv("QV_JPEG_JOB_DIR");
  if (!qvtest::InStandInChild()) {
    qvtest::TempDir dir;
    const std::string scn = dir.file("a.scn"), log = dir.file("a.log");
    FILE *f = fopen(scn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    fprintf(f, "serial JPG\nvendor Norvex\nmodel QZ58\n%s%s", c.device, c.sheets);
    fclose(f);
    setenv("QV_JPEG_JOB_DIR", dir.path().c_str(), 1);
    qvtest::RunInStandInChild("*JpegJobOnEmulator.PagesMatchTheServedStreams/" + name.substr(name.find('/') + 1), scn,
                              log);
    unsetenv("QV_JPEG_JOB_DIR");
    return;
  }
  ASSERT_NE(dirEnv, nullptr);
  RunCase(c, getenv("QV_EMU_LOG"), dirEnv);
}

// ---- cancels and two devices (also in the ThreadSanitizer tree)

// Fewer where sanitizers or qemu (the i386 tree) slow every step down.
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__i386__)
constexpr int kCancels = 40;
#else
constexpr int kCancels = 200;
#endif

struct JpegPlan {
  ScannerFactory model;
  DWORD mode, pixels;
  BYTE ctrl;
};
// Decode to raw (128), decode and stages (161), decode, stages and encode (33),
// decode and encode (64): the boundary of 16 puts a cut stage in at 90 pixels.
const JpegPlan kPlans[] = {{Oak, 4, 96, 0}, {Oak, 4, 90, 0}, {Oak, 0x3000004, 90, 0}, {Oak, 0x4000004, 96, 2}};

bool OpenDevice(const char *serial, ScannerFactory model, HDevice *h) {
  char id[96];
  snprintf(id, sizeof(id), "usb:0x%04X:0x%04X:%s", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID), serial);
  (void)model;
  return QVInitializeDevice(kJpegAPID, id, h) == 0;
}

SCANPARAMETER_VER200 PlanParameters(const JpegPlan &p) {
  JpegCase c{};
  c.mode = p.mode;
  c.bits = 24;
  c.ctrl = p.ctrl;
  c.method = 1;
  c.lines = 300;
  c.pixels = p.pixels;
  return Parameters(c);
}

unsigned long long gSeed = 0x243F6A8885A308D3ull;
unsigned Next(unsigned bound) {
  gSeed ^= gSeed << 13;
  gSeed ^= gSeed >> 7;
  gSeed ^= gSeed << 17;
  return unsigned(gSeed % bound);
}

long Quiet(DWORD, void *, void *, DWORD, long, long, void *) { return 0; }
const BYTE kNoPadding[112] = {};  // pages not cut short: the padding colour is never read

// In the parent: runs the named test in a stand-in child whose emulator serves
// one device ("JPG") from the scenario lines, and says so.
bool RanInChild(const char *test, const char *lines) {
  if (qvtest::InStandInChild()) return false;
  qvtest::TempDir dir;
  const std::string scn = dir.file("a.scn"), log = dir.file("a.log");
  FILE *f = fopen(scn.c_str(), "w");
  EXPECT_NE(f, nullptr);
  if (!f) return true;
  fprintf(f, "serial JPG\nvendor Norvex\nmodel QZ58\n%s", lines);
  fclose(f);
  qvtest::RunInStandInChild(test, scn, log);
  return true;
}

// The device table with one JPEG model on the emulator's identifiers, for
// the test's scope.
struct JpegModelTable {
  explicit JpegModelTable(ScannerFactory model)
      : entries{CDeviceDescription(QV_LINK_USB, "CJpegModel", model, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID),
                CDeviceDescription()} {
    SetDeviceTable(entries);
  }
  ~JpegModelTable() { SetDeviceTable(nullptr); }
  CDeviceDescription entries[2];
};

// Starts the driver and opens the emulated "JPG"; null on a failure.
CScannerManagerScannerItem *StartAndOpen(HDevice *h) {
  if (QVInitializeDriver(kJpegAPID) != 0 || !OpenDevice("JPG", nullptr, h)) return nullptr;
  return FindScannerItem(h);
}

// Cancels at seeded moments of a page in every JPEG plan: each job ends (no
// thread left, the unit released) and the next one starts.
TEST(JpegJobCancel, SeededCancelsEndEveryJob) {
  if (RanInChild("JpegJobCancel.SeededCancelsEndEveryJob",
                 "inquiry 72 16\nread-delay 2\nsheet front=skew:2 repeat=10000\n"))
    return;
  JpegModelTable table(Oak);
  HDevice h = 0;
  CScannerManagerScannerItem *item = StartAndOpen(&h);
  ASSERT_NE(item, nullptr);
  for (int i = 0; i < kCancels; ++i) {
    const JpegPlan &plan = kPlans[i % 4];
    SCANPARAMETER_VER200 p = PlanParameters(plan);
    ASSERT_EQ(QVSetParameter(kJpegAPID, &h, &p), 0);
    ASSERT_EQ(QVStartJob(kJpegAPID, &h), 0);
    const long r = QVStartScan(kJpegAPID, &h, Quiet, Next(2) ? 0 : 4096);
    ASSERT_EQ(r, 0) << "job " << i;
    usleep(Next(40000));
    QVStopScan(kJpegAPID, &h, 1);
    QVStopJob(kJpegAPID, &h);
    ASSERT_FALSE(IsValidQvThread(&item->hJpegDecodeThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hJpegEncodeThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hImageProcessThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hIOThread)) << i;
    ASSERT_EQ(item->pFrontIOPipe, nullptr) << i;
    ASSERT_FALSE(item->blUnitReserved) << i;
  }
  EXPECT_EQ(QVTerminateDevice(kJpegAPID, &h), 0);
  QVTerminateDriver(kJpegAPID);
}

// The plans of continuous feeds (ctrl 4; 6 at a fixed length) and of duplex
// mode 4 (method 4: the sides one after the other), cancelled at seeded moments.
struct FeedPlan {
  DWORD mode, pixels;
  BYTE ctrl;
  WORD method;
};
const FeedPlan kFeedPlans[] = {{4, 640, 4, 1},      {0x3000004, 640, 4, 1}, {4, 632, 4, 1}, {0x4000004, 632, 4, 1},
                               {0x4000004, 640, 6, 1}, {4, 640, 0, 4},       {0x3000004, 632, 0, 4}};

// Each job ends with no thread, descriptor or reservation left over, and the
// next one starts; some cancels come after whole pages of the feed.
TEST(JpegJobCancel, SeededCancelsEndFeedsAndPairedSides) {
  if (RanInChild("JpegJobCancel.SeededCancelsEndFeedsAndPairedSides",
                 "inquiry 72 16\nduplex-mode 4\nread-delay 2\nsheet front=pattern:29 rear=pattern:30 repeat=10000\n"))
    return;
  JpegModelTable table(Oak);
  HDevice h = 0;
  CScannerManagerScannerItem *item = StartAndOpen(&h);
  ASSERT_NE(item, nullptr);
  int threads = -1, descriptors = -1;
  const int jobs = kCancels / 2;
  for (int i = 0; i < jobs; ++i) {
    const FeedPlan &plan = kFeedPlans[i % (sizeof kFeedPlans / sizeof kFeedPlans[0])];
    JpegCase c{};
    c.mode = plan.mode;
    c.bits = 24;
    c.ctrl = plan.ctrl;
    c.method = plan.method;
    c.lines = 600;
    c.pixels = plan.pixels;
    SCANPARAMETER_VER200 p = Parameters(c);
    ASSERT_EQ(QVSetParameter(kJpegAPID, &h, &p), 0);
    ASSERT_EQ(QVStartJob(kJpegAPID, &h), 0);
    const unsigned whole = Next(3);
    for (unsigned n = 0; n <= whole; ++n) {
      {
        std::lock_guard<std::mutex> g(gPage.lock);
        gPage.ended = false;
      }
      ASSERT_EQ(QVStartScan(kJpegAPID, &h, Callback, Next(2) ? 0 : 65536), 0) << "job " << i << " page " << n;
      if (n == whole) break;
      std::unique_lock<std::mutex> g(gPage.lock);
      ASSERT_TRUE(gPage.cv.wait_for(g, std::chrono::seconds(60), [] { return gPage.ended; })) << i;
      g.unlock();
      ASSERT_EQ(QVStopScan(kJpegAPID, &h, 0), 0) << "job " << i << " page " << n;
    }
    usleep(Next(60000));
    QVStopScan(kJpegAPID, &h, 1);
    QVStopJob(kJpegAPID, &h);
    ASSERT_FALSE(IsValidQvThread(&item->hJpegDecodeThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hJpegEncodeThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hImageProcessThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hIOThread)) << i;
    ASSERT_EQ(item->pFrontIOPipe, nullptr) << i;
    ASSERT_FALSE(item->blUnitReserved) << i;
    // The first job starts what stays for the process (the codec's pools).
    if (i == 0) {
      threads = qvtest::SteadyThreadCount();
      descriptors = qvtest::DescriptorCount();
    }
    ASSERT_EQ(qvtest::SettledThreadCount(threads), threads) << "job " << i;
    ASSERT_EQ(qvtest::DescriptorCount(), descriptors) << "job " << i;
  }
  EXPECT_EQ(QVTerminateDevice(kJpegAPID, &h), 0);
  QVTerminateDriver(kJpegAPID);
}

// Pages of one device, filled on its delivery thread.
struct Sink {
  std::mutex lock;
  std::condition_variable cv;
  Bytes data;
  bool ended = false;
};
Sink gSinks[2];

long Collect(Sink &sink, void *ptr, DWORD size, void *list) {
  std::lock_guard<std::mutex> g(sink.lock);
  if (ptr && size && size != DWORD(-1)) sink.data.insert(sink.data.end(), (BYTE *)ptr, (BYTE *)ptr + size);
  for (long code : static_cast<const STATUSLIST_VER200 *>(list)->Status)
    if (code == -2022 || code == -2038 || code == -2045 || (code < -2000 && code != -2039)) sink.ended = true;
  sink.cv.notify_all();
  return 0;
}
long CollectA(DWORD, void *, void *ptr, DWORD size, long, long, void *list) { return Collect(gSinks[0], ptr, size, list); }
long CollectB(DWORD, void *, void *ptr, DWORD size, long, long, void *list) { return Collect(gSinks[1], ptr, size, list); }

// The duplex multi-feed style follows each job's ExtParam0: "stop and eject the
// page" (bits 4-5 = 01) sets it on both pages, any other choice of a later job
// on the same open device clears it again.
TEST(JpegJobMultiFeedStyle, EachJobTakesItsOwn) {
  if (RanInChild("JpegJobMultiFeedStyle.EachJobTakesItsOwn",
                 "duplex-mode 6\nsheet front=gradient rear=gradient repeat=10\n"))
    return;
  JpegModelTable table(Hazel);
  HDevice h = 0;
  CScannerManagerScannerItem *item = StartAndOpen(&h);
  ASSERT_NE(item, nullptr);
  for (DWORD ext0 : {0x18u, 0x28u, 0x18u, 0x08u}) {
    JpegCase c{};
    c.mode = 2;
    c.bits = 8;
    c.method = 4;
    c.lines = 300;
    c.ext0 = ext0;
    SCANPARAMETER_VER200 p = Parameters(c);
    ASSERT_EQ(QVSetParameter(kJpegAPID, &h, &p), 0);
    ASSERT_EQ(QVStartJob(kJpegAPID, &h), 0);
    // The device thread takes the job's parameters when the first page starts.
    ASSERT_EQ(QVStartScan(kJpegAPID, &h, Quiet, 0), 0) << std::hex << ext0;
    QVStopScan(kJpegAPID, &h, 1);
    QVStopJob(kJpegAPID, &h);
    EXPECT_EQ(item->pScanner->GetDuplexMultiFeedStyle(), (ext0 & 0x30) == 0x10 ? 2u : 0u) << std::hex << ext0;
  }
  EXPECT_EQ(QVTerminateDevice(kJpegAPID, &h), 0);
  QVTerminateDriver(kJpegAPID);
}

// Two devices scan JPEG at once, each in its own plan: every page equals
// what its device served.
TEST(JpegJobTwoDevices, PagesOfBothMatch) {
  if (!qvtest::InStandInChild()) {
    qvtest::TempDir dir;
    std::string scns;
    for (const char *serial : {"JPA", "JPB"}) {
      const std::string scn = dir.file(std::string(serial) + ".scn");
      FILE *f = fopen(scn.c_str(), "w");
      ASSERT_NE(f, nullptr);
      fprintf(f, "serial %s\nvendor Norvex\nmodel QZ58\ninquiry 72 16\nlog %s\nsheet front=skew:%d repeat=3\n", serial,
              dir.file(std::string(serial) + ".log").c_str(), serial[2] == 'A' ? 3 : 7);
      fclose(f);
      scns += (scns.empty() ? "" : ":") + scn;
    }
    setenv("QV_JPEG_JOB_DIR", dir.path().c_str(), 1);
    qvtest::RunInStandInChild("JpegJobTwoDevices.PagesOfBothMatch", scns, dir.file("unused.log"));
    unsetenv("QV_JPEG_JOB_DIR");
    return;
  }
  const std::string dir = getenv("QV_JPEG_JOB_DIR");
  const CDeviceDescription table[] = {
      CDeviceDescription(QV_LINK_USB, "CJpegModel", Hazel, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID),
      CDeviceDescription(),
  };
  SetDeviceTable(table);
  ASSERT_EQ(QVInitializeDriver(kJpegAPID), 0);
  struct Run {
    const char *serial;
    JpegPlan plan;
    std::vector<Bytes> pages;
    bool ok = true;
  } runs[2] = {{"JPA", {Hazel, 4, 90, 0}, {}}, {"JPB", {Hazel, 0x3000004, 90, 0}, {}}};
  std::vector<std::thread> threads;
  for (Run &run : runs) {
    threads.emplace_back([&run] {
      HDevice h = 0;
      if (!OpenDevice(run.serial, run.plan.model, &h)) {
        run.ok = false;
        return;
      }
      SCANPARAMETER_VER200 p = PlanParameters(run.plan);
      run.ok = QVSetParameter(kJpegAPID, &h, &p) == 0 && QVStartJob(kJpegAPID, &h) == 0;
      Sink &mine = gSinks[run.serial[2] - 'A'];
      for (int n = 0; run.ok && n < 4; ++n) {
        {
          std::lock_guard<std::mutex> g(mine.lock);
          mine.data.clear();
          mine.ended = false;
        }
        const long r = QVStartScan(kJpegAPID, &h, run.serial[2] == 'A' ? CollectA : CollectB, 0);
        if (r == -2015) break;
        if (r != 0) {
          run.ok = false;
          break;
        }
        {
          std::unique_lock<std::mutex> g(mine.lock);
          if (!mine.cv.wait_for(g, std::chrono::seconds(60), [&] { return mine.ended; })) run.ok = false;
        }
        if (QVStopScan(kJpegAPID, &h, 0) == -2015) break;
        std::lock_guard<std::mutex> g(mine.lock);
        run.pages.push_back(mine.data);
      }
      QVStopJob(kJpegAPID, &h);
      QVTerminateDevice(kJpegAPID, &h);
    });
  }
  for (auto &t : threads) t.join();
  QVTerminateDriver(kJpegAPID);
  SetDeviceTable(nullptr);
  for (Run &run : runs) {
    ASSERT_TRUE(run.ok) << run.serial;
    ASSERT_EQ(run.pages.size(), 3u) << run.serial;
    JpegCase c{};
    c.name = run.serial;
    c.mode = run.plan.mode;
    c.bits = 24;
    c.method = 1;
    c.lines = 300;
    c.pixels = run.plan.pixels;
    c.plan = run.plan.mode == 4 ? 161 : 33;
    const std::string log = dir + "/" + run.serial + ".log";
    for (int i = 0; i < 3; ++i) {
      const std::string served = log + ".sheet" + std::to_string(i + 1) + "-front.jpg";
      if (run.plan.mode == 4)
        CheckRaw(c, run.pages[i], served, 0, kNoPadding);
      else
        CheckJpeg(c, run.pages[i], served, dir);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, JpegJobOnEmulator, ::testing::ValuesIn(kJpegCases),
                         [](const ::testing::TestParamInfo<JpegCase> &i) {
                           std::string n = i.param.name;
                           for (char &ch : n)
                             if (!isalnum(static_cast<unsigned char>(ch))) ch = '_';
                           return n;
                         });

}  // namespace
