// Infrared/ultraviolet jobs end to end against the emulated scanner (test
// libusb), on an infrared/ultraviolet model opened through a device table
// entry: per sheet the application gets the normal page, the infrared page and
// the ultraviolet page, each equal to what the emulator served.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "../../tests/support/Sha256.h"
#include "device/CScannerManagerScannerItem.h"
#include "device/DeviceDescription.h"
#include "api/QvDriverApi.h"
#include "device/QvDriverState.h"
#include "base/QvStatus.h"
#include "transport/testing/StandInChild.h"
#include "job/ScannerModels.h"

namespace {

constexpr DWORD kPlanesAPID = 0x00004A55;
constexpr DWORD kPlanesPixels = 96, kLines = 60;
CScanner *Ilex() { return new CIlex(); }

struct Page {
  std::vector<BYTE> data;
  DWORD kind = 0, bytesPerLine = 0;  // of the page information
};

// One page at a time through the image callback.
struct Receiver {
  std::mutex m;
  std::condition_variable cv;
  std::vector<BYTE> data;
  bool ended = false;
  long status = 0;
} gReceiver;

long PlanesCallback(DWORD, void *, void *ptr, DWORD size, long, long, void *list) {
  std::lock_guard<std::mutex> lock(gReceiver.m);
  if (ptr && size != 0xFFFFFFFFu) gReceiver.data.insert(gReceiver.data.end(), static_cast<BYTE *>(ptr),
                                                       static_cast<BYTE *>(ptr) + size);
  const auto *l = static_cast<const STATUSLIST_VER200 *>(list);
  for (long s : l->Status) {
    if (s == -VORL_END_OF_PAGE || s == -VORL_END_OF_FILE || s == -VORL_END_OF_SCAN) gReceiver.ended = true;
    else if (s < 0) gReceiver.ended = true, gReceiver.status = s;
  }
  if (gReceiver.ended) gReceiver.cv.notify_all();
  return 0;
}

// A job's pages; the job ends when the feeder is empty or the pages are in.
std::vector<Page> ScanJob(HDevice *h, const SCANPARAMETER_VER200 &p, long block) {
  std::vector<Page> pages;
  SCANPARAMETER_VER200 q = p;
  EXPECT_EQ(QVSetParameter(kPlanesAPID, h, &q), 0);
  EXPECT_EQ(QVStartJob(kPlanesAPID, h), 0);
  for (DWORD i = 0; i < p.JobPages; ++i) {
    {
      std::lock_guard<std::mutex> lock(gReceiver.m);
      gReceiver.data.clear();
      gReceiver.ended = false;
      gReceiver.status = 0;
    }
    const long r = QVStartScan(kPlanesAPID, h, PlanesCallback, block);
    if (r == -VORL_NO_PAPER_IN_ADF) break;
    EXPECT_EQ(r, 0) << "page " << i + 1;
    if (r != 0) break;
    Page page;
    {
      std::unique_lock<std::mutex> lock(gReceiver.m);
      EXPECT_TRUE(gReceiver.cv.wait_for(lock, std::chrono::seconds(60), [] { return gReceiver.ended; }))
          << "page " << i + 1;
      EXPECT_EQ(gReceiver.status, 0) << "page " << i + 1;
      page.data = gReceiver.data;
    }
    const long stop = QVStopScan(kPlanesAPID, h, 0);
    if (stop == -VORL_NO_PAPER_IN_ADF) break;
    EXPECT_EQ(stop, 0) << "page " << i + 1;
    void *record = nullptr;
    EXPECT_EQ(QVRequestImageInfo(kPlanesAPID, h, &record), 0);
    if (record) {
      page.kind = static_cast<IMAGEINFORMATION_VER200 *>(record)->ScanMode;
      page.bytesPerLine = static_cast<IMAGEINFORMATION_VER200 *>(record)->BytesPerLine;
      QVMemFree(kPlanesAPID, record);
    }
    pages.push_back(page);
  }
  EXPECT_EQ(QVStopJob(kPlanesAPID, h), 0);
  return pages;
}

std::string Digest(const std::vector<BYTE> &data) {
  qvtest::Sha256 sha;
  sha.Update(data.data(), data.size());
  return sha.HexDigest();
}

struct Served {
  std::string side, sha;
};

std::vector<Served> ReadPlanesManifest(const std::string &path) {
  std::vector<Served> m;
  FILE *f = fopen(path.c_str(), "r");
  if (!f) return m;
  char line[8192], side[16], sha[65];
  int sheet;
  unsigned long long bytes;
  while (fgets(line, sizeof(line), f))
    if (sscanf(line, "page sheet=%d side=%15s bytes=%llu sha256=%64s", &sheet, side, &bytes, sha) == 4)
      m.push_back({side, sha});
  fclose(f);
  return m;
}

SCANPARAMETER_VER200 Parameter(DWORD mode, DWORD bits, DWORD bytesPerLine) {
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof(p));
  p.Version = QV_RECORD_VERSION;
  p.Size = sizeof(p);
  p.XRes = p.YRes = 300;
  p.PixelNum = p.Width = kPlanesPixels;
  p.LineNum = p.Length = kLines;
  p.BytesPerLine = bytesPerLine;
  p.ScanMode = mode;
  p.ScanMethod = 1;
  p.BitsPerPixel = BYTE(bits);
  p.CtrlMode = 2;
  p.JobPages = 6;  // two sheets
  return p;
}

// The served lines with zero bytes up to the padded line size.
std::vector<BYTE> Padded(const std::vector<BYTE> &page, size_t line, size_t padded) {
  std::vector<BYTE> out;
  for (size_t at = 0; at + line <= page.size(); at += line) {
    out.insert(out.end(), page.begin() + at, page.begin() + at + line);
    out.insert(out.end(), padded - line, 0);
  }
  return out;
}

// The gray page of a colour page as the infrared models' weights make it (numpy).
std::vector<BYTE> GrayFromColour(const std::vector<BYTE> &rgb) {
  char dir[] = "/tmp/qvgrayXXXXXX";
  if (!mkdtemp(dir)) return {};
  const std::string in = std::string(dir) + "/in", out = std::string(dir) + "/out";
  FILE *f = fopen(in.c_str(), "wb");
  if (f) {
    fwrite(rgb.data(), 1, rgb.size(), f);
    fclose(f);
  }
  const char *script =
      "import sys, numpy as np\n"
      "p = np.fromfile(sys.argv[1], dtype=np.uint8).reshape(-1, 3).astype(np.int64)\n"
      "w = [int(0.212671 * 10000), int(0.71516 * 10000), int(0.072169 * 10000)]\n"
      "((p[:, 0] * w[0] + p[:, 1] * w[1] + p[:, 2] * w[2]) // 10000).astype(np.uint8).tofile(sys.argv[2])\n";
  const qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", "-c", script, in, out});
  std::vector<BYTE> gray;
  if (r.status == 0) {
    const std::string bytes = qvtest::ReadFile(out);
    gray.assign(bytes.begin(), bytes.end());
  }
  unlink(in.c_str());
  unlink(out.c_str());
  rmdir(dir);
  return gray;
}

// The emulated scanner opened as an infrared/ultraviolet model.
void OpenIlex(HDevice *h) {
  static const CDeviceDescription table[] = {
      CDeviceDescription(QV_LINK_USB, "CIlex", Ilex, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID),
      CDeviceDescription(),
  };
  SetDeviceTable(table);
  ASSERT_EQ(QVInitializeDriver(kPlanesAPID), 0);
  char id[96];
  snprintf(id, sizeof(id), "usb:0x%04X:0x%04X:IRUV", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID));
  ASSERT_EQ(QVInitializeDevice(kPlanesAPID, id, h), 0);
}

void CloseIlex(HDevice *h) {
  EXPECT_EQ(QVTerminateDevice(kPlanesAPID, h), 0);
  QVTerminateDriver(kPlanesAPID);
  SetDeviceTable(nullptr);
}

void RunJobs() {
  HDevice h = 0;
  OpenIlex(&h);
  if (::testing::Test::HasFatalFailure()) return;

  // Colour with both planes, nothing to process (plan 16): the served pages as they are.
  const std::vector<Page> plain = ScanJob(&h, Parameter(0xA000004, 24, 3 * kPlanesPixels), 0);
  const std::vector<Served> served = ReadPlanesManifest(getenv("QV_EMU_LOG"));
  ASSERT_EQ(plain.size(), 6u);
  ASSERT_GE(served.size(), 6u);
  static const char *const kSides[] = {"front", "ir", "uv"};
  static const DWORD kKinds[] = {4, 6, 7};  // colour, infrared, ultraviolet
  for (size_t i = 0; i < plain.size(); ++i) {
    EXPECT_EQ(served[i].side, kSides[i % 3]) << "page " << i + 1;
    EXPECT_EQ(Digest(plain[i].data), served[i].sha) << "page " << i + 1;
    EXPECT_EQ(plain[i].data.size(), (i % 3 ? 1 : 3) * size_t(kPlanesPixels) * kLines) << "page " << i + 1;
    EXPECT_EQ(plain[i].kind, kKinds[i % 3]) << "page " << i + 1;
    EXPECT_EQ(plain[i].bytesPerLine, i % 3 ? kPlanesPixels : 3 * kPlanesPixels) << "page " << i + 1;
  }

  // Through the chain thread (plan 17): the normal page made from the served
  // one, the planes unchanged; each job scans the next two sheets, which repeat
  // the first two.
  struct Chained {
    const char *name;
    DWORD mode, bits, bytesPerLine;
    long block;
    DWORD cacheSize;  // 0: the default pipe limits
  };
  static const Chained kChained[] = {
      {"padded colour lines in blocks", 0xA000004, 24, 3 * kPlanesPixels + 7, 1000, 0},
      {"gray from colour", 0xA000002, 8, kPlanesPixels, 0, 0},
      // Pipes of a few blocks in memory at most: the holding pipes go to files.
      {"tiny memory threshold", 0xA000004, 24, 3 * kPlanesPixels + 1, 0, 0x10000},
  };
  size_t servedPages = plain.size();
  for (const Chained &c : kChained) {
    SCANPARAMETER_VER200 p = Parameter(c.mode, c.bits, c.bytesPerLine);
    p.CacheSize = c.cacheSize;
    const std::vector<Page> chained = ScanJob(&h, p, c.block);
    const std::vector<Served> all = ReadPlanesManifest(getenv("QV_EMU_LOG"));
    ASSERT_EQ(chained.size(), 6u) << c.name;
    ASSERT_GE(all.size(), servedPages + 6) << c.name;
    for (size_t i = 0; i < chained.size(); ++i) {
      EXPECT_EQ(all[servedPages + i].sha, served[i].sha) << "the sheets repeat";
      if (i % 3 == 0) {
        const std::vector<BYTE> want = c.bits == 8 ? GrayFromColour(plain[i].data)
                                                   : Padded(plain[i].data, 3 * kPlanesPixels, c.bytesPerLine);
        EXPECT_FALSE(want.empty()) << c.name;
        EXPECT_EQ(chained[i].data, want) << c.name << ": page " << i + 1;
      } else {
        EXPECT_EQ(Digest(chained[i].data), served[i].sha) << c.name << ": page " << i + 1;
      }
      EXPECT_EQ(chained[i].kind, i % 3 ? kKinds[i % 3] : c.bits == 8 ? 2 : 4) << c.name << ": page " << i + 1;
      EXPECT_EQ(chained[i].bytesPerLine, i % 3 ? kPlanesPixels : c.bytesPerLine) << c.name << ": page " << i + 1;
    }
    servedPages += 6;
  }
  // A cancel while the infrared page is read: the job ends, no thread is left waiting.
  {
    SCANPARAMETER_VER200 p = Parameter(0xA000004, 24, 3 * kPlanesPixels);
    ASSERT_EQ(QVSetParameter(kPlanesAPID, &h, &p), 0);
    ASSERT_EQ(QVStartJob(kPlanesAPID, &h), 0);
    for (int i = 0; i < 2; ++i) {
      {
        std::lock_guard<std::mutex> lock(gReceiver.m);
        gReceiver.ended = false;
      }
      ASSERT_EQ(QVStartScan(kPlanesAPID, &h, PlanesCallback, 500), 0);
      if (i == 1) break;
      std::unique_lock<std::mutex> lock(gReceiver.m);
      EXPECT_TRUE(gReceiver.cv.wait_for(lock, std::chrono::seconds(60), [] { return gReceiver.ended; }));
      lock.unlock();
      EXPECT_EQ(QVStopScan(kPlanesAPID, &h, 0), 0);
    }
    QVStopScan(kPlanesAPID, &h, 1);
    QVStopJob(kPlanesAPID, &h);
    CScannerManagerScannerItem *item = FindScannerItem(&h);
    ASSERT_NE(item, nullptr);
    EXPECT_FALSE(IsValidQvThread(&item->hDeIRUVThread));
    EXPECT_FALSE(IsValidQvThread(&item->hIOThread));
  }
  CloseIlex(&h);
}

TEST(PlanesOnEmulator, NormalInfraredUltravioletPages) {
  if (!qvtest::InStandInChild()) {
    char dir[] = "/tmp/qvplanesXXXXXX";
    ASSERT_NE(mkdtemp(dir), nullptr);
    const std::string scn = std::string(dir) + "/a.scn", log = std::string(dir) + "/a.log";
    FILE *f = fopen(scn.c_str(), "w");
    ASSERT_NE(f, nullptr);
    // Infrared and ultraviolet abilities (word 56); a window for every image (byte 88 bit 3 clear).
    fprintf(f, "serial IRUV\nvendor Norvex\nmodel QZ58\ninquiry 56 0x30\ninquiry 88 0x34\n"
               "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2\n"
               "sheet front=pattern:24 ir=pattern:25 uv=pattern:26 height=0.2\n"
               "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2\n"
               "sheet front=pattern:24 ir=pattern:25 uv=pattern:26 height=0.2\n"
               "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2\n"
               "sheet front=pattern:24 ir=pattern:25 uv=pattern:26 height=0.2\n"
               "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2\n"
               "sheet front=pattern:24 ir=pattern:25 uv=pattern:26 height=0.2\n"
               "sheet front=pattern:27 ir=pattern:28 uv=pattern:29 repeat=2\n");
    fclose(f);
    qvtest::RunInStandInChild("PlanesOnEmulator.NormalInfraredUltravioletPages", scn, log);
    unlink(scn.c_str());
    unlink(log.c_str());
    rmdir(dir);
    return;
  }
  RunJobs();
}

// Jobs of one sheet's three pages (normal, infrared, ultraviolet), one scan
// each: the planes equal what the emulator served, the normal page too when
// nothing processes it. Each mode is the application's: 0xA000002 runs the
// chain thread (gray from colour).
void RunThreePages(DWORD method, std::initializer_list<DWORD> modes) {
  HDevice h = 0;
  OpenIlex(&h);
  if (::testing::Test::HasFatalFailure()) return;
  size_t first = 0;
  for (DWORD mode : modes) {
    const bool gray = mode == 0xA000002;
    SCANPARAMETER_VER200 p = Parameter(mode, gray ? 8 : 24, gray ? kPlanesPixels : 3 * kPlanesPixels);
    p.ScanMethod = method;
    p.JobPages = 3;
    const std::vector<Page> pages = ScanJob(&h, p, 0);
    const std::vector<Served> served = ReadPlanesManifest(getenv("QV_EMU_LOG"));
    EXPECT_EQ(pages.size(), 3u) << std::hex << mode;
    EXPECT_EQ(served.size(), first + 3) << "one scan";
    static const char *const kSides[] = {"front", "ir", "uv"};
    const DWORD kinds[] = {gray ? 2u : 4u, 6, 7};
    for (size_t i = 0; i < pages.size() && first + i < served.size() && i < 3; ++i) {
      EXPECT_EQ(served[first + i].side, kSides[i]) << "page " << i + 1;
      if (i || !gray) {
        EXPECT_EQ(Digest(pages[i].data), served[first + i].sha) << std::hex << mode << ": page " << i + 1;
      }
      EXPECT_EQ(pages[i].kind, kinds[i]) << std::hex << mode << ": page " << i + 1;
    }
    first = served.size();
  }
  CloseIlex(&h);
}

// Runs the named test again in a child that talks to an emulator with this
// scenario (after the infrared/ultraviolet abilities).
void RunInChild(const char *test, const char *scenario) {
  char dir[] = "/tmp/qvplanesXXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string scn = std::string(dir) + "/a.scn", log = std::string(dir) + "/a.log";
  FILE *f = fopen(scn.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fprintf(f, "serial IRUV\nvendor Norvex\nmodel QZ58\ninquiry 56 0x30\ninquiry 88 0x34\n%s", scenario);
  fclose(f);
  qvtest::RunInStandInChild(test, scn, log);
  unlink(scn.c_str());
  unlink(log.c_str());
  rmdir(dir);
}

// A document on the glass: its planes image follows the normal image as on a
// feeder (the job used to end after the normal page).
TEST(PlanesOnEmulator, FlatbedDocumentGivesItsPlanesToo) {
  if (!qvtest::InStandInChild())
    return RunInChild("PlanesOnEmulator.FlatbedDocumentGivesItsPlanesToo", "inquiry 55 0xB4\nflatbed pattern:21\n");
  RunThreePages(0, {0xA000004});
}

// A normal image that ends with an end of scan instead of an end of page.
TEST(PlanesOnEmulator, NormalImageEndedByEndOfScanGivesItsPlanes) {
  if (!qvtest::InStandInChild())
    return RunInChild("PlanesOnEmulator.NormalImageEndedByEndOfScanGivesItsPlanes",
                      "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2 end=eos repeat=2\n");
  RunThreePages(1, {0xA000004, 0xA000002});
}

}  // namespace
