// YCC jobs against the emulated scanner (test libusb): the device turns its
// colour into luma and chroma by the matrix the job sends and the application
// gets those lines as they are. Each page equals what the emulator served and
// what the colour page of the same sheet gives through the job's matrix
// (numpy); seeded cancels leave no thread, descriptor or reservation behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <cctype>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "support/ProcessCounts.h"
#include "support/RunTool.h"
#include "support/Sha256.h"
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

namespace yccjob_test {

constexpr DWORD kAPID = 0x00004A59;
constexpr DWORD kPixels = 96, kLines = 300;
using Bytes = std::vector<BYTE>;

// YCC abilities: byte 52 bit 2, byte 93 bits 6 (4:2:2) and 7 (4:2:0).
const char kDevice[] = "serial YCC\nvendor Norvex\nmodel QZ58\ninquiry 52 0x15\ninquiry 93 0xC0\n";

struct Collector {
  std::mutex lock;
  std::condition_variable cv;
  Bytes data;
  bool ended = false;
  long status = 0;
} gPage;

long Callback(DWORD, void *, void *ptr, DWORD size, long, long, void *list) {
  std::lock_guard<std::mutex> g(gPage.lock);
  if (ptr && size && size != DWORD(-1)) gPage.data.insert(gPage.data.end(), (BYTE *)ptr, (BYTE *)ptr + size);
  for (long s : static_cast<const STATUSLIST_VER200 *>(list)->Status) {
    if (s == -2022 || s == -2038 || s == -2045) gPage.ended = true;
    else if (s < -2000 && s != -2039) gPage.ended = true, gPage.status = s;
  }
  gPage.cv.notify_all();
  return 0;
}

SCANPARAMETER_VER200 Parameters(DWORD mode, DWORD bits, BYTE ctrl) {
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = kPixels;
  p.LineNum = p.Length = kLines;
  p.BytesPerLine = kPixels * bits / 8;
  p.ScanMode = mode;
  p.ScanMethod = 1;
  p.BitsPerPixel = BYTE(bits);
  p.CtrlMode = ctrl;
  return p;
}

// A job of `pages` pages; each page's bytes.
std::vector<Bytes> ScanJob(EmulatedJuniper &dev, const SCANPARAMETER_VER200 &p, long block, int pages) {
  std::vector<Bytes> out;
  SCANPARAMETER_VER200 q = p;
  q.JobPages = WORD(pages);  // no sheet fed beyond the job's pages
  EXPECT_EQ(QVSetParameter(kAPID, &dev.h, &q), 0);
  EXPECT_EQ(QVStartJob(kAPID, &dev.h), 0);
  for (int n = 0; n < pages; ++n) {
    {
      std::lock_guard<std::mutex> g(gPage.lock);
      gPage.data.clear();
      gPage.ended = false;
      gPage.status = 0;
    }
    const long r = QVStartScan(kAPID, &dev.h, Callback, block);
    EXPECT_EQ(r, 0) << "page " << n + 1;
    if (r != 0) break;
    {
      std::unique_lock<std::mutex> g(gPage.lock);
      EXPECT_TRUE(gPage.cv.wait_for(g, std::chrono::seconds(60), [] { return gPage.ended; }));
      EXPECT_EQ(gPage.status, 0) << "page " << n + 1;
    }
    EXPECT_EQ(QVStopScan(kAPID, &dev.h, 0), 0) << "page " << n + 1;
    void *record = nullptr;
    EXPECT_EQ(QVRequestImageInfo(kAPID, &dev.h, &record), 0);
    if (record) {
      // Colour pages are named colour; luma and chroma lines have no code, which the record gives as 0.
      const auto *info = static_cast<IMAGEINFORMATION_VER200 *>(record);
      EXPECT_EQ(info->ScanMode, p.ScanMode == 4 ? 4u : 0u) << std::hex << p.ScanMode;
      EXPECT_EQ(info->BytesPerLine, p.BytesPerLine);
      QVMemFree(kAPID, record);
    }
    std::lock_guard<std::mutex> g(gPage.lock);
    out.push_back(gPage.data);
  }
  QVStopJob(kAPID, &dev.h);
  return out;
}

std::vector<std::string> ServedDigests(const std::string &log) {
  std::vector<std::string> m;
  FILE *f = fopen(log.c_str(), "r");
  if (!f) return m;
  char line[8192], side[16], sha[65];
  int sheet;
  unsigned long long bytes;
  while (fgets(line, sizeof(line), f))
    if (sscanf(line, "page sheet=%d side=%15s bytes=%llu sha256=%64s", &sheet, side, &bytes, sha) == 4) m.push_back(sha);
  fclose(f);
  return m;
}

std::string Digest(const Bytes &data) {
  qvtest::Sha256 sha;
  sha.Update(data.data(), data.size());
  return sha.HexDigest();
}

// The matrix words the job sent (data type 131), as the command log shows them.
std::string SentMatrix(const std::string &log) {
  const std::string text = qvtest::ReadFile(log);
  std::string last;
  for (size_t at = text.find(" type=131 "); at != std::string::npos; at = text.find(" type=131 ", at + 1)) {
    const size_t end = text.find('\n', at);
    last = text.substr(at, end == std::string::npos ? std::string::npos : end - at);
  }
  return last;
}

// The luma and chroma lines of a colour page through the matrix rows of the
// job (Y = 0.299, 0.587, 0.114; Cr and Cb as the matrix words round them):
// variant 1 in line pairs of two luma lines, a Cb and a Cr line; variant 2 in
// 2 x 2 groups of four lumas, Cr and Cb.
Bytes YccFromColour(const Bytes &rgb, int variant) {
  qvtest::TempDir dir;
  const std::string in = dir.file("in"), out = dir.file("out");
  FILE *f = fopen(in.c_str(), "wb");
  if (!f) return {};
  fwrite(rgb.data(), 1, rgb.size(), f);
  fclose(f);
  const char *script =
      "import sys, numpy as np\n"
      "words = [0x012B, 0x024B, 0x0072, 0x01F4, 0x11A2, 0x1051, 0x10A8, 0x114B, 0x01F4]\n"
      "m = [(-1 if w & 0x1000 else 1) * (((w >> 10) & 3) + (w & 0x3FF) / 1000.0) for w in words]\n"
      "w = int(sys.argv[3]); v = int(sys.argv[4])\n"
      "p = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(-1, w, 3).astype(np.float64)\n"
      "p = p[: p.shape[0] // 2 * 2]\n"
      "row = lambda k: m[3*k] * p[:, :, 0] + m[3*k+1] * p[:, :, 1] + m[3*k+2] * p[:, :, 2]\n"
      "q = lambda a: np.clip(np.floor(a + 0.5), 0, 255).astype(np.uint8)\n"
      "y, cr, cb = row(0), row(1), row(2)\n"
      "out = []\n"
      "for t in range(0, p.shape[0], 2):\n"
      "  if v == 1:\n"
      "    out += [q(y[t]), q(y[t+1]), q((cb[t] + cb[t+1]) / 2 + 128), q((cr[t] + cr[t+1]) / 2 + 128)]\n"
      "  else:\n"
      "    g = np.empty((w // 2, 6), dtype=np.uint8)\n"
      "    g[:, 0] = q(y[t, 0::2]); g[:, 1] = q(y[t+1, 0::2]); g[:, 2] = q(y[t, 1::2]); g[:, 3] = q(y[t+1, 1::2])\n"
      "    for k, c in ((4, cr), (5, cb)):\n"
      "      g[:, k] = q((((c[t, 0::2] + c[t+1, 0::2]) + c[t, 1::2]) + c[t+1, 1::2]) / 4 + 128)\n"
      "    out.append(g.reshape(-1))\n"
      "np.concatenate(out).tofile(sys.argv[2])\n";
  const qvtest::ToolResult r =
      qvtest::runTool({"/usr/bin/python3", "-c", script, in, out, std::to_string(kPixels), std::to_string(variant)});
  EXPECT_EQ(r.status, 0) << r.err;
  const std::string bytes = qvtest::ReadFile(out);
  return Bytes(bytes.begin(), bytes.end());
}

void InChild(const char *test, const char *sheets) {
  qvtest::TempDir dir;
  const std::string scn = dir.file("a.scn"), log = dir.file("a.log");
  FILE *f = fopen(scn.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "%s%s", kDevice, sheets);
  fclose(f);
  qvtest::RunInStandInChild(test, scn, log);
}

// The colour page of each sheet, then the same sheets in both YCC variants,
// whole and in blocks: the served pages, and the colour pages through the matrix.
TEST(YccJobOnEmulator, PagesAreTheColourPagesThroughTheMatrix) {
  if (!qvtest::InStandInChild()) {
    if (!qvtest::haveTool("python3")) GTEST_SKIP() << "python3 missing";
    return InChild("YccJobOnEmulator.PagesAreTheColourPagesThroughTheMatrix",
                   "sheet front=pattern:31\nsheet front=skew:4\n"
                   "sheet front=pattern:31\nsheet front=skew:4\n"
                   "sheet front=pattern:31\nsheet front=skew:4\n"
                   "sheet front=pattern:31\nsheet front=skew:4\nsheet front=pattern:31 height=0.5\n");
  }
  const std::string log = getenv("QV_EMU_LOG");
  EmulatedJuniper dev(kAPID, "YCC");
  ASSERT_TRUE(dev.ok);
  const std::vector<Bytes> colour = ScanJob(dev, Parameters(4, 24, 2), 0, 2);
  ASSERT_EQ(colour.size(), 2u);
  struct Variant {
    const char *name;
    DWORD mode, bits;
    BYTE ctrl;
    long block;
    int variant;
  };
  static const Variant kVariants[] = {
      {"4:2:2", 0x1000004, 16, 2, 0, 1},
      {"4:2:0 in blocks", 0x2000004, 12, 2, 1000, 2},
      {"4:2:2 page mode in blocks", 0x1000004, 16, 3, 4096, 1},
  };
  size_t served = 2;
  for (const Variant &v : kVariants) {
    const std::vector<Bytes> pages = ScanJob(dev, Parameters(v.mode, v.bits, v.ctrl), v.block, 2);
    const std::vector<std::string> digests = ServedDigests(log);
    ASSERT_EQ(pages.size(), 2u) << v.name;
    ASSERT_GE(digests.size(), served + 2) << v.name;
    EXPECT_NE(SentMatrix(log).find("012b024b007201f411a2105110a8114b01f4"), std::string::npos)
        << v.name << ": matrix " << SentMatrix(log);
    for (size_t i = 0; i < 2; ++i) {
      EXPECT_EQ(pages[i].size(), size_t(kLines) * kPixels * v.bits / 8) << v.name;
      EXPECT_EQ(Digest(pages[i]), digests[served + i]) << v.name << ": page " << i + 1 << " is not the served one";
      EXPECT_EQ(pages[i], YccFromColour(colour[i], v.variant)) << v.name << ": page " << i + 1;
    }
    served += 2;
  }
  // A short page at a fixed length keeps its own length: YCC pages are
  // delivered whole, as the device sent them (no padding of luma and chroma).
  const std::vector<Bytes> last = ScanJob(dev, Parameters(0x1000004, 16, 2), 0, 1);
  ASSERT_EQ(last.size(), 1u);
  EXPECT_EQ(last[0].size(), size_t(kLines / 2) * kPixels * 2);
  EXPECT_EQ(Digest(last[0]), ServedDigests(log).back());
}

// Both sides of each sheet, in the duplex arrangements of raw pages: both
// channels at once (mode 0), one interleaved stream (mode 1), each side in its
// own packets (mode 6). Each page is the one served.
void RunDuplex(int mode) {
  const std::string log = getenv("QV_EMU_LOG");
  EmulatedJuniper dev(kAPID, "YCC");
  ASSERT_TRUE(dev.ok);
  SCANPARAMETER_VER200 p = Parameters(0x1000004, 16, 2);
  p.ScanMethod = 4;
  const std::vector<Bytes> pages = ScanJob(dev, p, mode == 1 ? 5000 : 0, 4);
  const std::vector<std::string> digests = ServedDigests(log);
  ASSERT_EQ(pages.size(), 4u) << "mode " << mode;
  ASSERT_EQ(digests.size(), 4u) << "mode " << mode;
  for (size_t i = 0; i < 4; ++i) EXPECT_EQ(Digest(pages[i]), digests[i]) << "mode " << mode << ": page " << i + 1;
}

TEST(YccJobOnEmulator, DuplexPagesAreTheServedOnes) {
  if (!qvtest::InStandInChild()) {
    static const struct {
      const char *mode, *line;
    } kModes[] = {{"0", "0"}, {"1", "1 demux-lines 16"}, {"6", "6"}};
    for (const auto &m : kModes) {
      SCOPED_TRACE(m.line);
      setenv("QV_YCC_DUPLEX_MODE", m.mode, 1);
      InChild("YccJobOnEmulator.DuplexPagesAreTheServedOnes",
              (std::string("duplex-mode ") + m.line + "\nsheet front=pattern:32 rear=skew:5 repeat=2\n").c_str());
      unsetenv("QV_YCC_DUPLEX_MODE");
    }
    return;
  }
  const char *mode = getenv("QV_YCC_DUPLEX_MODE");
  ASSERT_NE(mode, nullptr);
  RunDuplex(atoi(mode));
}

// ---- cancels

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__) || defined(__i386__)
constexpr int kCancels = 30;
#else
constexpr int kCancels = 150;
#endif

unsigned long long gSeed = 0xD1B54A32D192ED03ull;
unsigned Next(unsigned bound) {
  gSeed ^= gSeed << 13;
  gSeed ^= gSeed >> 7;
  gSeed ^= gSeed << 17;
  return unsigned(gSeed % bound);
}

long Quiet(DWORD, void *, void *, DWORD, long, long, void *) { return 0; }



// Cancels at seeded moments of YCC pages: each job ends with its threads
// joined, its descriptors closed and the unit released.
TEST(YccJobCancel, SeededCancelsLeaveNothingBehind) {
  if (!qvtest::InStandInChild())
    return InChild("YccJobCancel.SeededCancelsLeaveNothingBehind", "read-delay 2\nsheet front=skew:2 height=2 repeat=10000\n");
  const std::string log = getenv("QV_EMU_LOG");
  EmulatedJuniper dev(kAPID, "YCC");
  ASSERT_TRUE(dev.ok);
  CScannerManagerScannerItem *item = dev.item;
  // Counted after the first job: a sanitizer starts its own thread with the first one.
  int tasks = 0, fds = 0;
  for (int i = 0; i < kCancels; ++i) {
    const bool half = Next(2) != 0;
    SCANPARAMETER_VER200 p = Parameters(half ? 0x2000004 : 0x1000004, half ? 12 : 16, BYTE(2 + Next(2)));
    p.LineNum = p.Length = 600;
    ASSERT_EQ(QVSetParameter(kAPID, &dev.h, &p), 0);
    ASSERT_EQ(QVStartJob(kAPID, &dev.h), 0);
    ASSERT_EQ(QVStartScan(kAPID, &dev.h, Quiet, Next(2) ? 0 : 1536), 0) << "job " << i;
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

}  // namespace yccjob_test
