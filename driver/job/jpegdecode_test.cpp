// The JPEG decode thread between an IO pipe and its output, fed by the test
// with device JPEG made by cjpeg (whole streams, or bare entropy-coded data
// with its tables and restart interval in the page information).
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <iterator>
#include <random>
#include <sstream>
#include <thread>
#include <vector>

#include "core/PMMemory.h"
#include "device/CScannerManagerScannerItem.h"
#include "device/QvDriverState.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/CPixmend.h"
#include "job/CScanner.h"
#include "job/JpegDecodeThread.h"
#include "job/PipePacket.h"
#include "PnmImage.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"

namespace {

using Bytes = std::vector<BYTE>;

const int kNatural[64] = {0,  1,  8,  16, 9,  2,  3,  10, 17, 24, 32, 25, 18, 11, 4,  5,  12, 19, 26, 33, 40, 48,
                          41, 34, 27, 20, 13, 6,  7,  14, 21, 28, 35, 42, 49, 56, 57, 50, 43, 36, 29, 22, 15, 23,
                          30, 37, 44, 51, 58, 59, 52, 45, 38, 31, 39, 46, 53, 60, 61, 54, 47, 55, 62, 63};

Bytes ReadAll(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// A device's page: the JPEG as sent, and its page information.
struct DevicePage {
  Bytes data;
  JPEG_INFO_PAYLOAD info{};
  qvpnm::Image reference;  // djpeg of the whole stream
};

// cjpeg of a test page; bare: the entropy-coded data only, the tables (natural
// order, as data type 0x8B carries them) and the interval in the information.
DevicePage MakePage(const qvtest::TempDir &dir, int width, int height, int channels, const char *sampling,
                    int restart, bool bare, uint32_t seed) {
  DevicePage p;
  qvpnm::Image img = qvpnm::Make(width, height, channels);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width * channels; ++x) img.row(y)[x] = BYTE((x * 2 + y * 3) % 256 ^ (rng() & 15));
  EXPECT_TRUE(qvpnm::Write(dir.file("page.pnm"), img));
  std::vector<std::string> argv = {"cjpeg", "-quality", "85"};
  if (channels == 1) argv.push_back("-grayscale");
  else argv.insert(argv.end(), {"-sample", sampling});
  if (restart) argv.insert(argv.end(), {"-restart", std::to_string(restart) + "B"});
  argv.insert(argv.end(), {"-outfile", dir.file("page.jpg"), dir.file("page.pnm")});
  EXPECT_EQ(qvtest::runTool(argv).status, 0);
  auto d = qvtest::runTool({"djpeg", "-pnm", dir.file("page.jpg")});
  EXPECT_TRUE(qvpnm::Parse(Bytes(d.out.begin(), d.out.end()), &p.reference));
  p.info.dwImageWidth = DWORD(width);
  p.info.dwImageHeight = DWORD(height);
  p.info.dwImageBytesPerLine = DWORD(width * channels);
  p.info.dwImageScanMode = channels == 1 ? 0x6000002u : 0x4000004u;
  if (!bare) {
    p.data = ReadAll(dir.file("page.jpg"));
    p.info.dwImageSize = DWORD(p.data.size());
    return p;
  }
  auto r = qvtest::runTool({"/usr/bin/python3", std::string(QV_SOURCE_DIR) + "/common/jpeg_split.py",
                            dir.file("page.jpg"), dir.file("page.ecs")});
  EXPECT_EQ(r.status, 0);
  std::istringstream lines(r.out);
  std::string key;
  while (lines >> key) {
    std::string rest;
    std::getline(lines, rest);
    std::istringstream vals(rest);
    if (key == "dri") vals >> p.info.wImageJPEGDRI;
    if (key == "table0" || key == "table1") {
      BYTE *t = key == "table0" ? p.info.abyLumaTable : p.info.abyChromaTable;
      for (int k = 0, v; k < 64 && vals >> v; ++k) t[kNatural[k]] = BYTE(v);
    }
  }
  p.data = ReadAll(dir.file("page.ecs"));
  p.info.dwImageSize = DWORD(p.data.size());
  return p;
}

struct JobGeometry {
  DWORD width, lines, bits, scanMode;
  DWORD ctrlMode = 0, method = 1, extParam0 = 0;
};

// The thread between the IO pipes and its outputs.
struct DecodeRig {
  CExtPipe front{CExtPipeLimits(), 0, 64 * CExtPipe::kBlockSize};
  CExtPipe rear{CExtPipeLimits(), 0, 64 * CExtPipe::kBlockSize};
  CExtPipe outFront{CExtPipeLimits(), 0, 64 * CExtPipe::kBlockSize};
  CExtPipe outRear{CExtPipeLimits(), 0, 64 * CExtPipe::kBlockSize};
  CScannerManagerScannerItem item;
  CPixmend adapter;
  CScanner *model = nullptr;
  std::thread thread;

  DecodeRig(const JobGeometry &g, bool bare, std::vector<Device_Features> features, bool duplex = false) {
    memset(static_cast<void *>(&item), 0, sizeof(item));
    CreateQvCriticalSection(&item.csCancel);
    features.push_back(0);
    model = new CScanner(features.data());
    Bytes inquiry(2000, 0);
    inquiry[2] = 2;
    inquiry[3] = 0x07;
    inquiry[4] = 0xD0;
    inquiry[96] = bare ? 0 : 1;
    const BYTE plate[9] = {200, 210, 220, 10, 20, 30, 90, 90, 90};
    memcpy(&inquiry[103], plate, sizeof plate);
    const BYTE eat[7] = {};
    EXPECT_TRUE(model->SetInquiryData(inquiry.data(), eat));
    item.pScanner = model;
    SCANPARAMETER_VER200 io{};
    io.PixelNum = g.width;
    io.LineNum = g.lines;
    io.BitsPerPixel = g.bits;
    io.BytesPerLine = g.width * g.bits / 8;
    io.ScanMode = g.scanMode;
    io.CtrlMode = g.ctrlMode;
    io.ScanMethod = duplex ? 4 : g.method;
    io.XRes = io.YRes = 300;
    io.ExtParam0 = g.extParam0;
    memcpy(item.abyJobScanParameter, &io, sizeof io);
    item.blDuplex = duplex;
    item.blContinuousScan = (g.ctrlMode & 5) == 4;
    item.dwDuplexTransferMode = duplex ? 6 : 0;
    item.pFrontIOPipe = &front;
    item.pRearIOPipe = duplex ? &rear : nullptr;
    item.pJpegDecodeOutFront = &outFront;
    item.pJpegDecodeOutRear = duplex ? &outRear : nullptr;
    item.dwTransferSize = 4096;
    item.dwJpegDecodeBufferSize = 40 * g.width * g.bits / 8;  // strips of 32 lines
    EXPECT_TRUE(adapter.Initialize());
    pPixmend = &adapter;
    thread = std::thread([this] { JpegDecodeThread(&item); });
  }
  ~DecodeRig() {
    for (CExtPipe *p : {&front, &rear, &outFront, &outRear}) p->Shutdown();
    thread.join();
    pPixmend = nullptr;
    adapter.Terminate();
    delete model;
    DestroyQvCriticalSection(&item.csCancel);
  }
  void Put(CExtPipe &in, DWORD type, const void *data = nullptr, size_t size = 0, int32_t status = 0,
           bool finished = false) {
    PIPE_PACKET_HEADER h = MakePacketHeader(type, 1);
    h.dwSize = h.dwEffectiveSize = DWORD(size);
    h.lStatusLong = status;
    h.blJobFinished = finished;
    if (IsEndPacket(h)) in.IncreasePageCount();
    ASSERT_TRUE(WritePacket(&in, h, data));
  }
  // One page as the device thread writes it: image packets in pieces, the
  // page information, the end packet and the release-unit packet.
  void PutPage(CExtPipe &in, const DevicePage &p, bool finished, int32_t releaseStatus = 0) {
    for (size_t at = 0; at < p.data.size(); at += 3000)
      Put(in, PACKET_IMAGE, p.data.data() + at, std::min<size_t>(3000, p.data.size() - at));
    Put(in, PACKET_JPEG_INFO, &p.info, sizeof p.info);
    Put(in, PACKET_EOP);
    Put(in, PACKET_RELEASE_UNIT, nullptr, 0, releaseStatus, finished);
  }
  // The output up to a release-unit packet: the lines, and the other packets' types.
  struct Page {
    Bytes lines;
    std::vector<DWORD> types;
    std::vector<int32_t> statuses;
    size_t imagePackets = 0;
  };
  Page Take(CExtPipe &out) {
    Page page;
    for (;;) {
      PIPE_PACKET_HEADER h{};
      if (!ReadPacketHeader(&out, &h)) {
        ADD_FAILURE() << "pipe ended";
        return page;
      }
      Bytes data(h.dwSize);
      if (h.dwSize) {
        EXPECT_TRUE(out.Read(h.dwSize, data.data()));
      }
      if (h.type == PACKET_IMAGE && h.dwSize) {
        page.lines.insert(page.lines.end(), data.begin(), data.end());
        ++page.imagePackets;
      } else {
        page.types.push_back(h.type);
        page.statuses.push_back(h.lStatusLong);
      }
      if (h.type == PACKET_RELEASE_UNIT) return page;
    }
  }
};

// Largest difference of two pages (999: sizes differ). With the libjpeg link
// beside the test program the lines equal djpeg's.
int Worst(const Bytes &a, const Bytes &b) {
  if (a.size() != b.size()) return 999;
  int w = 0;
  for (size_t i = 0; i < a.size(); ++i) w = std::max(w, std::abs(int(a[i]) - int(b[i])));
  return w;
}

bool HaveTools() {
  for (const char *t : {"cjpeg", "djpeg"})
    if (!qvtest::haveTool(t)) return false;
  return true;
}

TEST(JpegDecodeThread, PagesDecodeLikeDjpeg) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  struct Case {
    const char *name;
    int channels;
    const char *sampling;
    int restart;
    bool bare;
    DWORD mode;
  } cases[] = {
      {"device stream 4:2:2", 3, "2x1", 0, false, 0x4000004u},
      {"bare 4:2:0 with restart markers", 3, "2x2", 2, true, 0x3000004u},
      {"bare 4:4:4", 3, "1x1", 0, true, 0x5000004u},
      {"bare gray with restart markers", 1, nullptr, 3, true, 0x6000002u},
  };
  qvtest::TempDir dir;
  uint32_t seed = 1;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    const int w = 150, h = 101;
    const DevicePage p = MakePage(dir, w, h, c.channels, c.sampling, c.restart, c.bare, seed++);
    const JobGeometry g{DWORD(w), DWORD(h), DWORD(8 * c.channels), c.mode};
    DecodeRig rig(g, c.bare, {});
    rig.PutPage(rig.front, p, true);
    DecodeRig::Page out = rig.Take(rig.outFront);
    EXPECT_EQ(out.lines.size(), p.reference.data.size());
    EXPECT_EQ(Worst(out.lines, p.reference.data), 0);
    EXPECT_EQ(out.imagePackets, 4u);  // strips of 32 lines
    EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_JPEG_INFO, PACKET_EOP, PACKET_RELEASE_UNIT}));
    rig.thread.join();
    rig.thread = std::thread([] {});
    EXPECT_EQ(rig.front.GetPageCount(), 0u);
    EXPECT_EQ(rig.outFront.GetPageCount(), 1u);
  }
}

TEST(JpegDecodeThread, PageCutOrPaddedToTheJobLength) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  qvtest::TempDir dir;
  const int w = 64, h = 70;
  const DevicePage p = MakePage(dir, w, h, 1, nullptr, 0, true, 7);
  const size_t line = w;
  struct Case {
    const char *name;
    DWORD lines, ctrl;
    std::vector<Device_Features> features;
    size_t want, decoded;
  } cases[] = {
      {"fixed length, 10 lines short, padded", 80, 2, {64}, 80, 70},
      {"taller than the page, cut", 50, 0, {}, 50, 50},
      {"fixed length without padding support", 80, 2, {}, 70, 70},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    DecodeRig rig({DWORD(w), c.lines, 8, 0x6000002u, c.ctrl}, true, c.features);
    rig.PutPage(rig.front, p, true);
    DecodeRig::Page out = rig.Take(rig.outFront);
    ASSERT_EQ(out.lines.size(), c.want * line);
    const Bytes decoded(out.lines.begin(), out.lines.begin() + c.decoded * line);
    EXPECT_EQ(Worst(decoded, Bytes(p.reference.data.begin(), p.reference.data.begin() + c.decoded * line)), 0);
    // Feeder front: the mean of inquiry bytes 103-105.
    EXPECT_TRUE(std::all_of(out.lines.begin() + c.decoded * line, out.lines.end(), [](BYTE b) { return b == 210; }));
  }
}

TEST(JpegDecodeThread, ZeroHeightAndBadPages) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  qvtest::TempDir dir;
  {
    SCOPED_TRACE("zero height");
    DecodeRig rig({64, 70, 8, 0x6000002u}, true, {});
    DevicePage empty;
    rig.PutPage(rig.front, empty, true);
    DecodeRig::Page out = rig.Take(rig.outFront);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_IMAGE, PACKET_JPEG_INFO, PACKET_EOP, PACKET_RELEASE_UNIT}));
    EXPECT_EQ(out.statuses[0], 0);
    // The empty page still moves from the input to the output.
    rig.thread.join();
    rig.thread = std::thread([] {});
    EXPECT_EQ(rig.front.GetPageCount(), 0u);
    EXPECT_EQ(rig.outFront.GetPageCount(), 1u);
  }
  {
    // A JPEG wider than the job's lines never sizes a strip.
    SCOPED_TRACE("width differs from the job");
    const DevicePage p = MakePage(dir, 80, 40, 1, nullptr, 0, false, 3);
    DecodeRig rig({64, 40, 8, 0x6000002u}, false, {});
    rig.PutPage(rig.front, p, true);
    DecodeRig::Page out = rig.Take(rig.outFront);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_IMAGE, PACKET_EOP, PACKET_RELEASE_UNIT}));
    EXPECT_EQ(out.statuses[0], -VORL_UNKNOW_ERROR);
  }
  // Progressive frames whose scan header is cut short in the last 8 bytes, or
  // holds a second scan marker there: the header question ends (it once went
  // back and forth for ever) and the page fails.
  for (const char *name : {"regress-progressive-scan-at-end.jpg", "regress-scan-marker-in-scan-header.jpg"}) {
    SCOPED_TRACE(name);
    const std::string file = qvtest::ReadFile(std::string(QV_SOURCE_DIR) + "/imagelib/jpeg/fuzz-corpus/" + name);
    ASSERT_FALSE(file.empty());
    DevicePage p;
    p.data.assign(file.begin(), file.end());
    p.info.dwImageWidth = p.info.dwImageHeight = p.info.dwImageBytesPerLine = 16;
    p.info.dwImageScanMode = 0x6000002u;
    p.info.dwImageSize = DWORD(p.data.size());
    DecodeRig rig({16, 16, 8, 0x6000002u}, false, {});
    rig.PutPage(rig.front, p, true);
    DecodeRig::Page out = rig.Take(rig.outFront);
    EXPECT_TRUE(out.lines.empty());
    EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_IMAGE, PACKET_EOP, PACKET_RELEASE_UNIT}));
    EXPECT_EQ(out.statuses[0], -VORL_UNKNOW_ERROR);
  }
  // Multi-feed at the release: decoded only with ExtParam0 bits 4-5 = 01, and
  // then with its page information, which an encode thread needs to finish it.
  const DevicePage p = MakePage(dir, 64, 40, 1, nullptr, 0, true, 4);
  for (DWORD ext : {0x10u, 0x00u}) {
    SCOPED_TRACE(ext);
    DecodeRig rig({64, 40, 8, 0x6000002u, 0, 1, ext}, true, {});
    rig.PutPage(rig.front, p, true, -VORL_MULTI_FEED);
    DecodeRig::Page out = rig.Take(rig.outFront);
    EXPECT_EQ(out.lines.size(), ext ? size_t(64 * 40) : 0u);
    if (ext)
      EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_JPEG_INFO, PACKET_EOP, PACKET_RELEASE_UNIT}));
    else
      EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_EOP, PACKET_RELEASE_UNIT}));
  }
}

// Duplex, a multi-feed at the release with ExtParam0 bits 4-5 = 01: the device
// thread closes both sides with the multi-feed; the front's does not drop the
// rear's lines, both sides are decoded.
TEST(JpegDecodeThread, DuplexMultiFeedAtTheReleaseDecodesBothSides) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  qvtest::TempDir dir;
  const DevicePage front = MakePage(dir, 96, 48, 3, "2x2", 0, true, 31);
  const DevicePage back = MakePage(dir, 96, 48, 3, "2x2", 0, true, 32);
  DecodeRig rig({96, 48, 24, 0x3000004u, 0, 4, 0x10}, true, {}, true);
  rig.PutPage(rig.front, front, true, -VORL_MULTI_FEED);
  rig.PutPage(rig.rear, back, true, -VORL_MULTI_FEED);
  DecodeRig::Page f = rig.Take(rig.outFront);
  DecodeRig::Page r = rig.Take(rig.outRear);
  EXPECT_EQ(Worst(f.lines, front.reference.data), 0);
  EXPECT_EQ(Worst(r.lines, back.reference.data), 0);
  EXPECT_EQ(r.types, (std::vector<DWORD>{PACKET_JPEG_INFO, PACKET_EOP, PACKET_RELEASE_UNIT}));
  EXPECT_EQ(r.statuses.back(), -VORL_MULTI_FEED);
}

// A cancel read at a release-unit packet drops the next pages' lines; their
// end and release-unit packets still pass, so the job's end arrives.
TEST(JpegDecodeThread, CancelDropsLaterPagesButPassesTheirEnds) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  qvtest::TempDir dir;
  const DevicePage p = MakePage(dir, 64, 32, 1, nullptr, 0, true, 9);
  DecodeRig rig({64, 32, 8, 0x6000002u}, true, {});
  rig.PutPage(rig.front, p, false);
  EXPECT_EQ(rig.Take(rig.outFront).lines.size(), size_t(64 * 32));
  EnterQvCriticalSection(&rig.item.csCancel);
  rig.item.blCancel = 1;
  LeaveQvCriticalSection(&rig.item.csCancel);
  rig.PutPage(rig.front, p, false);  // read before the cancel was seen
  rig.Take(rig.outFront);
  rig.PutPage(rig.front, p, true);
  DecodeRig::Page out = rig.Take(rig.outFront);
  EXPECT_TRUE(out.lines.empty());
  EXPECT_EQ(out.types.back(), DWORD(PACKET_RELEASE_UNIT));
  rig.thread.join();
  rig.thread = std::thread([] {});
  EXPECT_EQ(rig.outFront.GetPageCount(), 3u);
}

// A continuous feed sends its release unit once, at its end: each page is
// decoded at its own end packet and moves on there.
TEST(JpegDecodeThread, ContinuousPagesCloseAtTheirEnds) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  qvtest::TempDir dir;
  const DevicePage pages[] = {MakePage(dir, 96, 48, 3, "2x2", 0, true, 31), MakePage(dir, 96, 48, 3, "2x2", 1, true, 32)};
  JobGeometry g{96, 48, 24, 0x3000004u};
  g.ctrlMode = 4;
  DecodeRig rig(g, true, {});
  for (const DevicePage &p : pages) {
    rig.Put(rig.front, PACKET_IMAGE, p.data.data(), p.data.size());
    rig.Put(rig.front, PACKET_JPEG_INFO, &p.info, sizeof p.info);
    rig.Put(rig.front, PACKET_EOP);
  }
  rig.Put(rig.front, PACKET_RELEASE_UNIT, nullptr, 0, 0, true);
  // The lines of each page before its information and end.
  std::vector<Bytes> lines(1);
  std::vector<DWORD> types;
  for (DWORD type = 0; type != PACKET_RELEASE_UNIT;) {
    PIPE_PACKET_HEADER h{};
    ASSERT_TRUE(ReadPacketHeader(&rig.outFront, &h));
    Bytes data(h.dwSize);
    if (h.dwSize) {
      ASSERT_TRUE(rig.outFront.Read(h.dwSize, data.data()));
    }
    type = h.type;
    if (type == PACKET_IMAGE) {
      lines.back().insert(lines.back().end(), data.begin(), data.end());
    } else {
      types.push_back(type);
      if (IsEndPacket(h)) lines.emplace_back();
    }
  }
  EXPECT_EQ(types, (std::vector<DWORD>{PACKET_JPEG_INFO, PACKET_EOP, PACKET_JPEG_INFO, PACKET_EOP, PACKET_RELEASE_UNIT}));
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_EQ(Worst(lines[0], pages[0].reference.data), 0);
  EXPECT_EQ(Worst(lines[1], pages[1].reference.data), 0);
  EXPECT_TRUE(lines[2].empty());
  rig.thread.join();
  rig.thread = std::thread([] {});
  EXPECT_EQ(rig.front.GetPageCount(), 0u);
  EXPECT_EQ(rig.outFront.GetPageCount(), 2u);
}

TEST(JpegDecodeThread, DuplexSidesInTurn) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  qvtest::TempDir dir;
  const DevicePage front = MakePage(dir, 96, 48, 3, "2x2", 0, true, 11);
  const DevicePage back = MakePage(dir, 96, 48, 3, "2x2", 1, true, 12);
  DecodeRig rig({96, 48, 24, 0x3000004u}, true, {}, true);
  for (bool last : {false, true}) {
    rig.PutPage(rig.front, front, last);  // the job end reaches both sides
    rig.PutPage(rig.rear, back, last);
  }
  for (int sheet = 0; sheet < 2; ++sheet) {
    DecodeRig::Page f = rig.Take(rig.outFront);
    DecodeRig::Page r = rig.Take(rig.outRear);
    EXPECT_EQ(Worst(f.lines, front.reference.data), 0);
    EXPECT_EQ(Worst(r.lines, back.reference.data), 0);
  }
  // The front's finished mark did not end the thread: only the rear's does.
  rig.thread.join();
  rig.thread = std::thread([] {});
  EXPECT_EQ(rig.outFront.GetPageCount(), 2u);
  EXPECT_EQ(rig.outRear.GetPageCount(), 2u);
}

// The device thread cuts the rear input short (its pipe could not grow) and
// ends the job on the front: the rear output is cut short too, so nobody waits
// on it, and the front's status and end still reach the reader.
TEST(JpegDecodeThread, DuplexRearInputCutShort) {
  if (!HaveTools()) GTEST_SKIP() << "cjpeg/djpeg missing";
  qvtest::TempDir dir;
  const DevicePage front = MakePage(dir, 96, 48, 3, "2x2", 0, true, 21);
  const DevicePage back = MakePage(dir, 96, 48, 3, "2x2", 0, true, 22);
  DecodeRig rig({96, 48, 24, 0x3000004u}, true, {}, true);
  rig.PutPage(rig.front, front, false);
  rig.Put(rig.rear, PACKET_IMAGE, back.data.data(), std::min<size_t>(1000, back.data.size()));
  EXPECT_EQ(Worst(rig.Take(rig.outFront).lines, front.reference.data), 0);
  rig.rear.Shutdown();
  rig.Put(rig.front, PACKET_IMAGE, nullptr, 0, -VORL_ALLOCATE_MEMORY_FAILED);
  rig.Put(rig.front, PACKET_EOP);
  rig.Put(rig.front, PACKET_RELEASE_UNIT, nullptr, 0, 0, true);
  rig.thread.join();
  rig.thread = std::thread([] {});
  rig.outFront.SetNoWait(true);  // what the thread left is all there is
  DecodeRig::Page out = rig.Take(rig.outFront);
  EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_IMAGE, PACKET_EOP, PACKET_RELEASE_UNIT}));
  if (!out.statuses.empty()) {
    EXPECT_EQ(out.statuses[0], -VORL_ALLOCATE_MEMORY_FAILED);
  }
  BYTE byte = 0;
  EXPECT_FALSE(rig.outRear.Write(1, &byte));  // shut down: no reader waits on it
}

}  // namespace
