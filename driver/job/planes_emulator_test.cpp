// Infrared/ultraviolet jobs end to end against the emulated scanner (test
// libusb), on an infrared/ultraviolet model opened through a device table
// entry: per sheet the application gets the normal page, then the infrared
// and/or the ultraviolet page as the job asked, each equal to what the
// emulator served; refused planes jobs and cancels leave nothing behind.
#include <gtest/gtest.h>

#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <mutex>
#include <string>
#include <vector>

#include "support/ProcessCounts.h"
#include "support/Sha256.h"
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

// A normal image that ends with an end of file: its planes image still follows.
TEST(PlanesOnEmulator, NormalImageEndedByEndOfFileGivesItsPlanes) {
  if (!qvtest::InStandInChild())
    return RunInChild("PlanesOnEmulator.NormalImageEndedByEndOfFileGivesItsPlanes",
                      "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2 end=eof repeat=2\n");
  RunThreePages(1, {0xA000004, 0xA000002});
}

namespace planes_alone_test {



unsigned long long gPlanesSeed = 0x13198A2E03707344ull;
unsigned NextPlanes(unsigned bound) {
  gPlanesSeed ^= gPlanesSeed << 13;
  gPlanesSeed ^= gPlanesSeed >> 7;
  gPlanesSeed ^= gPlanesSeed << 17;
  return unsigned(gPlanesSeed % bound);
}

long QuietPlanes(DWORD, void *, void *, DWORD, long, long, void *) { return 0; }

// Two sheets, each: the normal page and the one plane asked for, equal to what
// the emulator served (it serves both planes; the other one is dropped). The
// gray case makes its normal page through the chain thread from colour.
void RunOnePlane() {
  HDevice h = 0;
  OpenIlex(&h);
  if (::testing::Test::HasFatalFailure()) return;
  const struct {
    const char *name;
    DWORD mode, bits;
    long block;
    const char *plane;
    DWORD kind, ctrl;
  } cases[] = {
      {"colour with infrared", 0x8000004, 24, 0, "ir", 6, 2},
      {"colour with ultraviolet, in blocks", 0x9000004, 24, 1000, "uv", 7, 2},
      {"gray with infrared", 0x8000002, 8, 0, "ir", 6, 2},
      // Each sheet waits for the application's request of its normal page.
      {"ultraviolet in page mode", 0x9000004, 24, 0, "uv", 7, 3},
  };
  std::vector<BYTE> colour[2];  // the normal pages of the first job
  std::string colourSha[2];
  size_t first = 0;
  for (const auto &c : cases) {
    SCANPARAMETER_VER200 p = Parameter(c.mode, c.bits, c.bits / 8 * kPlanesPixels);
    p.JobPages = 4;
    p.CtrlMode = c.ctrl;
    const std::vector<Page> pages = ScanJob(&h, p, c.block);
    const std::vector<Served> served = ReadPlanesManifest(getenv("QV_EMU_LOG"));
    ASSERT_EQ(pages.size(), 4u) << c.name;
    ASSERT_EQ(served.size(), first + 6) << c.name << ": both planes served per sheet";
    for (size_t sheet = 0; sheet < 2; ++sheet) {
      const Served &front = served[first + 3 * sheet];
      ASSERT_EQ(front.side, "front");
      const Page &normal = pages[2 * sheet], &plane = pages[2 * sheet + 1];
      if (c.bits == 24) {
        EXPECT_EQ(Digest(normal.data), front.sha) << c.name << ": sheet " << sheet;
        if (colour[sheet].empty()) colour[sheet] = normal.data, colourSha[sheet] = front.sha;
      } else {
        EXPECT_EQ(front.sha, colourSha[sheet]) << "the sheets repeat";
        EXPECT_EQ(normal.data, GrayFromColour(colour[sheet])) << c.name << ": sheet " << sheet;
      }
      EXPECT_EQ(normal.kind, c.bits == 8 ? 2u : 4u) << c.name;
      const Served &want = served[first + 3 * sheet + (std::string(c.plane) == "ir" ? 1 : 2)];
      EXPECT_EQ(want.side, c.plane);
      EXPECT_EQ(Digest(plane.data), want.sha) << c.name << ": sheet " << sheet;
      EXPECT_EQ(plane.data.size(), size_t(kPlanesPixels) * kLines) << c.name;
      EXPECT_EQ(plane.kind, c.kind) << c.name;
      EXPECT_EQ(plane.bytesPerLine, kPlanesPixels) << c.name;
    }
    first = served.size();
  }
  CloseIlex(&h);
}

TEST(PlanesOnEmulator, OnePlaneWithTheImage) {
  if (!qvtest::InStandInChild())
    return RunInChild("PlanesOnEmulator.OnePlaneWithTheImage",
                      "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2\n"
                      "sheet front=pattern:24 ir=pattern:25 uv=pattern:26 height=0.2\n"
                      "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2\n"
                      "sheet front=pattern:24 ir=pattern:25 uv=pattern:26 height=0.2\n"
                      "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2\n"
                      "sheet front=pattern:24 ir=pattern:25 uv=pattern:26 height=0.2\n"
                      "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 height=0.2\n"
                      "sheet front=pattern:24 ir=pattern:25 uv=pattern:26 height=0.2\n");
  RunOnePlane();
}

// Planes jobs the pipeline cannot lay out: the job start refuses them and the
// device stays free for the next job.
TEST(PlanesOnEmulator, RefusedPlanesJobs) {
  if (!qvtest::InStandInChild())
    return RunInChild("PlanesOnEmulator.RefusedPlanesJobs", "sheet front=pattern:21 ir=pattern:22 uv=pattern:23 "
                                                            "height=0.2 repeat=10\n");
  HDevice h = 0;
  OpenIlex(&h);
  if (::testing::Test::HasFatalFailure()) return;
  const struct {
    const char *name;
    DWORD mode, bits, method, ctrl;
  } cases[] = {
      {"duplex", 0xA000004, 24, 4, 2},
      {"continuous", 0xA000004, 24, 1, 4},
      {"infrared alone", 6, 8, 1, 2},
      {"ultraviolet with infrared", 0x8000007, 8, 1, 2},
  };
  CScannerManagerScannerItem *item = FindScannerItem(&h);
  ASSERT_NE(item, nullptr);
  for (const auto &c : cases) {
    SCANPARAMETER_VER200 p = Parameter(c.mode, c.bits, c.bits / 8 * kPlanesPixels);
    p.ScanMethod = c.method;
    p.CtrlMode = c.ctrl;
    ASSERT_EQ(QVSetParameter(kPlanesAPID, &h, &p), 0) << c.name;
    ASSERT_EQ(QVStartJob(kPlanesAPID, &h), 0) << c.name;
    EXPECT_EQ(QVStartScan(kPlanesAPID, &h, QuietPlanes, 0), -VORL_PARAMETER_CHECK_ERROR) << c.name;
    QVStopJob(kPlanesAPID, &h);
    EXPECT_FALSE(item->blUnitReserved) << c.name;
    EXPECT_EQ(item->pFrontIOPipe, nullptr) << c.name;
  }
  // The next job runs.
  SCANPARAMETER_VER200 p = Parameter(0xA000004, 24, 3 * kPlanesPixels);
  p.JobPages = 3;
  EXPECT_EQ(ScanJob(&h, p, 0).size(), 3u);
  CloseIlex(&h);
}

// Cancels at seeded moments of seeded pages in every planes variant and both
// plans: each job ends with no thread, descriptor or reservation left.
TEST(PlanesOnEmulator, SeededCancelsLeaveNothingBehind) {
  if (!qvtest::InStandInChild())
    return RunInChild("PlanesOnEmulator.SeededCancelsLeaveNothingBehind",
                      "read-delay 3\nsheet front=pattern:21 ir=pattern:22 uv=pattern:23 repeat=10000\n");
  HDevice h = 0;
  OpenIlex(&h);
  if (::testing::Test::HasFatalFailure()) return;
  CScannerManagerScannerItem *item = FindScannerItem(&h);
  ASSERT_NE(item, nullptr);
  const struct {
    DWORD mode, bits, pages;
  } variants[] = {{0x8000004, 24, 2}, {0x9000004, 24, 2}, {0xA000004, 24, 3}, {0x8000002, 8, 2}, {0xA000002, 8, 3}};
  // One whole job first: what the process starts once (a sanitizer's own
  // thread) is there before the counts are taken.
  SCANPARAMETER_VER200 whole = Parameter(0x9000004, 24, 3 * kPlanesPixels);
  whole.JobPages = 2;
  EXPECT_EQ(ScanJob(&h, whole, 0).size(), 2u);
  const int threads = qvtest::SteadyThreadCount(), descriptors = qvtest::DescriptorCount();
  for (int i = 0; i < 30; ++i) {
    const auto &v = variants[i % 5];
    SCANPARAMETER_VER200 p = Parameter(v.mode, v.bits, v.bits / 8 * kPlanesPixels);
    p.JobPages = 2 * v.pages;
    p.LineNum = p.Length = 1500;  // pages of several reads
    ASSERT_EQ(QVSetParameter(kPlanesAPID, &h, &p), 0);
    ASSERT_EQ(QVStartJob(kPlanesAPID, &h), 0);
    // Whole pages first, then the cancel in the middle of the next one.
    const unsigned read = NextPlanes(p.JobPages);
    for (unsigned k = 0; k <= read; ++k) {
      {
        std::lock_guard<std::mutex> lock(gReceiver.m);
        gReceiver.data.clear();
        gReceiver.ended = false;
      }
      ASSERT_EQ(QVStartScan(kPlanesAPID, &h, PlanesCallback, NextPlanes(2) ? 0 : 500), 0) << i << " page " << k;
      if (k == read) break;
      std::unique_lock<std::mutex> lock(gReceiver.m);
      ASSERT_TRUE(gReceiver.cv.wait_for(lock, std::chrono::seconds(60), [] { return gReceiver.ended; }));
      lock.unlock();
      ASSERT_EQ(QVStopScan(kPlanesAPID, &h, 0), 0) << i << " page " << k;
    }
    usleep(NextPlanes(15000));
    QVStopScan(kPlanesAPID, &h, 1);
    QVStopJob(kPlanesAPID, &h);
    ASSERT_FALSE(IsValidQvThread(&item->hIOThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hDeIRUVThread)) << i;
    ASSERT_FALSE(IsValidQvThread(&item->hImageProcessThread)) << i;
    ASSERT_EQ(item->pFrontIOPipe, nullptr) << i;
    ASSERT_EQ(item->pIRUVBuffer, nullptr) << i;
    ASSERT_FALSE(item->blUnitReserved) << i;
    ASSERT_EQ(qvtest::SettledThreadCount(threads), threads) << i;
    ASSERT_EQ(qvtest::DescriptorCount(), descriptors) << i;
  }
  // The device serves a whole job after the cancels.
  EXPECT_EQ(ScanJob(&h, whole, 0).size(), 2u);
  CloseIlex(&h);
}

}  // namespace planes_alone_test

}  // namespace
