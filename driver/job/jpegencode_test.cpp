// The JPEG encode thread between the decoder's (or the chain's) output and its
// own, fed with raw lines; the JPEG it writes is checked with jpeginfo,
// ImageMagick and djpeg.
#include <gtest/gtest.h>

#include <cstring>
#include <fstream>
#include <random>
#include <thread>
#include <vector>

#include "device/CScannerManagerScannerItem.h"
#include "device/QvDriverState.h"
#include "base/QvStatus.h"
#include "job/CExtPipe.h"
#include "job/CPixmend.h"
#include "job/CScanner.h"
#include "job/JpegEncodeThread.h"
#include "job/PipePacket.h"
#include "PnmImage.h"
#include "support/FailingNewControl.h"
#include "support/RunTool.h"
#include "support/TestFiles.h"

namespace {

using Bytes = std::vector<BYTE>;

// Runs JpegEncodeThread on a real thread over a hand-built item, while the test's own thread plays
// both neighbours: Put and PutPage fill the inputs and Take drains an output. The constructor sets
// the global pPixmend and the destructor clears it, so only one rig may live at a time.
struct EncodeRig {
  CExtPipe front{CExtPipeLimits(), 0, 64 * CExtPipe::kBlockSize};
  CExtPipe rear{CExtPipeLimits(), 0, 64 * CExtPipe::kBlockSize};
  CExtPipe outFront{CExtPipeLimits(), 0, 64 * CExtPipe::kBlockSize};
  CExtPipe outRear{CExtPipeLimits(), 0, 64 * CExtPipe::kBlockSize};
  CScannerManagerScannerItem item;
  CPixmend adapter;
  CScanner model{nullptr};
  std::thread thread;

  EncodeRig(DWORD width, DWORD bits, DWORD scanMode, bool duplex = false, bool continuous = false) {
    // Fields not set below stay zero. The clearing has to come before the critical section is
    // created, or it would wipe it.
    memset(static_cast<void *>(&item), 0, sizeof(item));
    CreateQvCriticalSection(&item.csCancel);
    SCANPARAMETER_UNION u{};
    u.Ver200.PixelNum = width;
    u.Ver200.BitsPerPixel = bits;
    // Lines are packed without padding: 200 pixels of 24 bits make 600 bytes.
    u.Ver200.BytesPerLine = width * bits / 8;
    u.Ver200.ScanMode = scanMode;
    u.Ver200.XRes = u.Ver200.YRes = 200;
    model.SetAPScanParameter(&u);
    item.pScanner = &model;
    item.blDuplex = duplex;
    item.blContinuousScan = continuous;
    item.blJpegReencode = 1;
    item.pJpegDecodeOutFront = &front;
    item.pJpegDecodeOutRear = &rear;
    item.pJpegEncodeOutFront = &outFront;
    item.pJpegEncodeOutRear = &outRear;
    item.dwTransferSize = 4096;
    EXPECT_TRUE(adapter.Initialize());
    pPixmend = &adapter;
    // Started last, because the thread may use item, the pipes and pPixmend at once.
    thread = std::thread([this] { JpegEncodeThread(&item); });
  }
  // The pipes are shut down first so that a thread still waiting on one can return and the join
  // can end; only then may the adapter and the critical section go. The join needs a joinable
  // thread, or std::thread throws here, so a test that joins by itself leaves an empty thread in
  // its place.
  ~EncodeRig() {
    for (CExtPipe *p : {&front, &rear, &outFront, &outRear}) p->Shutdown();
    thread.join();
    pPixmend = nullptr;
    adapter.Terminate();
    DestroyQvCriticalSection(&item.csCancel);
  }
  void Put(CExtPipe &in, DWORD type, const void *data = nullptr, size_t size = 0, bool finished = false) {
    PIPE_PACKET_HEADER h = MakePacketHeader(type, 1);
    h.dwSize = h.dwEffectiveSize = DWORD(size);
    h.blJobFinished = finished;
    // The page is counted before its end packet is written, so a reader cannot meet an end that is
    // not counted yet.
    if (IsEndPacket(h)) in.IncreasePageCount();
    ASSERT_TRUE(WritePacket(&in, h, data));
  }
  // Sends the page in strips of 16 lines, the last one shorter: 150 lines make nine full strips
  // and one of 6. The height follows in the information packet, after the lines. A page of height
  // zero sends no image packet, and only the release unit carries the finished flag.
  void PutPage(CExtPipe &in, const qvpnm::Image &img, bool finished) {
    const size_t strip = img.stride() * 16;
    for (size_t at = 0; at < img.data.size(); at += strip)
      Put(in, PACKET_IMAGE, img.data.data() + at, std::min(strip, img.data.size() - at));
    JPEG_INFO_PAYLOAD info{};
    info.dwImageWidth = DWORD(img.width);
    info.dwImageHeight = DWORD(img.height);
    Put(in, PACKET_JPEG_INFO, &info, sizeof info);
    Put(in, PACKET_EOP);
    Put(in, PACKET_RELEASE_UNIT, nullptr, 0, finished);
  }
  struct Page {
    Bytes jpeg;
    JPEG_INFO_PAYLOAD info{};
    // Kept in order of arrival, so a test can compare the whole packet sequence.
    std::vector<DWORD> types;
    size_t largestPiece = 0;
  };
  // Reads up to and including the next release unit, not the next page end. The JPEGs of a
  // continuous feed therefore lie end to end in jpeg, and info keeps the values of the last page.
  // If the pipe ends first, the test fails and what was read so far is returned.
  Page Take(CExtPipe &out) {
    Page page;
    for (;;) {
      PIPE_PACKET_HEADER h{};
      if (!ReadPacketHeader(&out, &h)) {
        ADD_FAILURE() << "pipe ended";
        return page;
      }
      Bytes data(h.dwSize);
      // The payload is read for every packet type, wanted or not, because the next header starts
      // right behind it.
      if (h.dwSize) {
        EXPECT_TRUE(out.Read(h.dwSize, data.data()));
      }
      page.types.push_back(h.type);
      if (h.type == PACKET_IMAGE) {
        page.jpeg.insert(page.jpeg.end(), data.begin(), data.end());
        page.largestPiece = std::max(page.largestPiece, data.size());
      }
      if (h.type == PACKET_JPEG_INFO && data.size() == sizeof page.info) memcpy(&page.info, data.data(), data.size());
      if (h.type == PACKET_RELEASE_UNIT) return page;
    }
  }
};

// Draws 8x8 squares of 60 and 200, raised by 20 per channel and lowered by a noise of 0 to 7.
// Values run from 60 - 7 = 53 to 200 + 40 = 240, so no byte wraps. The same seed gives the same
// page.
qvpnm::Image EncodeTestPage(int width, int height, int channels, uint32_t seed) {
  qvpnm::Image img = qvpnm::Make(width, height, channels);
  std::mt19937 rng(seed);
  for (int y = 0; y < height; ++y)
    for (int x = 0; x < width; ++x)
      for (int c = 0; c < channels; ++c)
        img.row(y)[x * channels + c] = BYTE(((x / 8 + y / 8) % 2 ? 200 : 60) + c * 20 - (rng() & 7));
  return img;
}

// ImageMagick's compare prints the metric on its error stream, hence r.err. Output that is no
// number becomes 0 and fails the callers' lower bound.
double Psnr(const std::string &a, const std::string &b) {
  auto r = qvtest::runTool({"compare", "-metric", "PSNR", a, b, "null:"});
  return atof(r.err.c_str());
}

TEST(JpegEncodeThread, PageBecomesOneJpegWithTheRequestedSampling) {
  for (const char *t : {"jpeginfo", "identify", "compare", "djpeg"})
    if (!qvtest::haveTool(t)) GTEST_SKIP() << t << " missing";
  struct Case {
    DWORD mode;
    int channels;
    // Horizontal by vertical factors as identify prints them, luma first: 2x2 halves the chroma
    // both ways (4:2:0), 2x1 only across (4:2:2), 1x1 not at all.
    const char *sampling;
  } cases[] = {
      {0x3000004u, 3, "2x2,1x1,1x1"},
      {0x4000004u, 3, "2x1,1x1,1x1"},
      {0x5000004u, 3, "1x1,1x1,1x1"},
      {0x6000002u, 1, "1x1"},
  };
  qvtest::TempDir dir;
  uint32_t seed = 5;
  for (const Case &c : cases) {
    SCOPED_TRACE(c.sampling);
    const qvpnm::Image page = EncodeTestPage(200, 150, c.channels, seed++);
    ASSERT_TRUE(qvpnm::Write(dir.file("in.pnm"), page));
    EncodeRig rig(200, DWORD(8 * c.channels), c.mode);
    rig.PutPage(rig.front, page, true);
    EncodeRig::Page out = rig.Take(rig.outFront);
    EXPECT_EQ(out.types.back(), DWORD(PACKET_RELEASE_UNIT));
    ASSERT_FALSE(out.jpeg.empty());
    EXPECT_LE(out.largestPiece, 4096u);  // pieces of the transfer size
    // PutPage leaves dwImageSize zero, so this value was filled in by the thread, and it must
    // equal the sum of the image packets.
    EXPECT_EQ(size_t(out.info.dwImageSize), out.jpeg.size());
    EXPECT_EQ(DWORD(out.info.dwImageHeight), 150u);
    {
      // The stream closes with this scope, so the tools below read a complete file.
      std::ofstream f(dir.file("out.jpg"), std::ios::binary);
      f.write(reinterpret_cast<const char *>(out.jpeg.data()), std::streamsize(out.jpeg.size()));
    }
    auto info = qvtest::runTool({"jpeginfo", "-c", dir.file("out.jpg")});
    EXPECT_EQ(info.status, 0) << info.out;
    auto id = qvtest::runTool({"identify", "-format", "%[jpeg:sampling-factor] %wx%h", dir.file("out.jpg")});
    EXPECT_EQ(id.out, std::string(c.sampling) + " 200x150");
    EXPECT_GE(Psnr(dir.file("in.pnm"), dir.file("out.jpg")), 30.0);
  }
}

// A continuous feed sends its release unit once, at its end: every page
// becomes a JPEG of its own at its information, and moves on at its end.
TEST(JpegEncodeThread, ContinuousPagesEachBecomeAJpeg) {
  for (const char *t : {"jpeginfo", "compare", "djpeg"})
    if (!qvtest::haveTool(t)) GTEST_SKIP() << t << " missing";
  qvtest::TempDir dir;
  const qvpnm::Image pages[] = {EncodeTestPage(120, 64, 3, 41), EncodeTestPage(120, 80, 3, 42)};
  EncodeRig rig(120, 24, 0x4000004u, false, true);
  for (const qvpnm::Image &img : pages) {
    const size_t strip = img.stride() * 16;
    for (size_t at = 0; at < img.data.size(); at += strip)
      rig.Put(rig.front, PACKET_IMAGE, img.data.data() + at, std::min(strip, img.data.size() - at));
    JPEG_INFO_PAYLOAD info{};
    info.dwImageWidth = DWORD(img.width);
    info.dwImageHeight = DWORD(img.height);
    rig.Put(rig.front, PACKET_JPEG_INFO, &info, sizeof info);
    rig.Put(rig.front, PACKET_EOP);
  }
  rig.Put(rig.front, PACKET_RELEASE_UNIT, nullptr, 0, true);
  EncodeRig::Page out = rig.Take(rig.outFront);
  // The two JPEGs one after the other, each with its information and end.
  std::vector<DWORD> ends;
  // The number of image packets depends on how far the page compresses, so only the other types
  // are compared.
  for (DWORD t : out.types)
    if (t != PACKET_IMAGE) ends.push_back(t);
  EXPECT_EQ(ends, (std::vector<DWORD>{PACKET_JPEG_INFO, PACKET_EOP, PACKET_JPEG_INFO, PACKET_EOP, PACKET_RELEASE_UNIT}));
  size_t at = 0;
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    // Finds the end of the JPEG that starts at at: the search begins behind its two-byte start
    // marker and stops after the end marker FF D9. Inside entropy-coded data an FF byte is
    // followed by a stuffed 00, so compressed pixels cannot look like that marker. Without a
    // marker the rest of the data is taken.
    const size_t end = [&] {
      for (size_t k = at + 2; k + 1 < out.jpeg.size(); ++k)
        if (out.jpeg[k] == 0xFF && out.jpeg[k + 1] == 0xD9) return k + 2;
      return out.jpeg.size();
    }();
    const std::string jpg = dir.file("page" + std::to_string(i) + ".jpg"), pnm = dir.file("in.pnm");
    {
      std::ofstream f(jpg, std::ios::binary);
      f.write(reinterpret_cast<const char *>(out.jpeg.data() + at), std::streamsize(end - at));
    }
    at = end;
    EXPECT_EQ(qvtest::runTool({"jpeginfo", "-c", jpg}).status, 0);
    ASSERT_TRUE(qvpnm::Write(pnm, pages[i]));
    EXPECT_GE(Psnr(pnm, jpg), 30.0);
  }
  // Nothing may follow the end marker of the second JPEG.
  EXPECT_EQ(at, out.jpeg.size());
  // The release unit with the finished flag lets the thread return by itself; joining first makes
  // the counts below final.
  rig.thread.join();
  rig.thread = std::thread([] {});
  // The thread has taken both pages off its input count. Take does not lower the output count, so
  // both pages still stand there.
  EXPECT_EQ(rig.front.GetPageCount(), 0u);
  EXPECT_EQ(rig.outFront.GetPageCount(), 2u);
}

TEST(JpegEncodeThread, ZeroHeightPageAndDuplexSides) {
  if (!qvtest::haveTool("djpeg")) GTEST_SKIP() << "djpeg missing";
  {
    // This rig has its own scope because its destructor clears pPixmend, which would take the
    // adapter from the duplex rig below.
    EncodeRig rig(64, 8, 0x6000002u);
    rig.PutPage(rig.front, qvpnm::Make(64, 0, 1), true);
    EncodeRig::Page out = rig.Take(rig.outFront);
    EXPECT_TRUE(out.jpeg.empty());
    // No image packet went in, yet one comes out; it carries no bytes, as jpeg is empty.
    EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_IMAGE, PACKET_JPEG_INFO, PACKET_EOP, PACKET_RELEASE_UNIT}));
    EXPECT_EQ(DWORD(out.info.dwImageSize), 0u);
  }
  qvtest::TempDir dir;
  EncodeRig rig(96, 24, 0x3000004u, true);
  const qvpnm::Image a = EncodeTestPage(96, 40, 3, 1), b = EncodeTestPage(96, 56, 3, 2);
  // Two sheets, with the finished flag on both sides of the second only.
  for (bool last : {false, true}) {
    rig.PutPage(rig.front, a, last);
    rig.PutPage(rig.rear, b, last);
  }
  for (int sheet = 0; sheet < 2; ++sheet) {
    for (CExtPipe *p : {&rig.outFront, &rig.outRear}) {
      EncodeRig::Page out = rig.Take(*p);
      // The temporary stream is closed at the end of the statement, before djpeg opens the file.
      std::ofstream(dir.file("side.jpg"), std::ios::binary)
          .write(reinterpret_cast<const char *>(out.jpeg.data()), std::streamsize(out.jpeg.size()));
      auto d = qvtest::runTool({"djpeg", "-pnm", dir.file("side.jpg")});
      qvpnm::Image back;
      ASSERT_TRUE(qvpnm::Parse(Bytes(d.out.begin(), d.out.end()), &back));
      // The sides differ in height, 40 and 56 lines, so swapped outputs would show here.
      EXPECT_EQ(back.height, p == &rig.outFront ? 40 : 56);
    }
  }
  rig.thread.join();
  rig.thread = std::thread([] {});
  EXPECT_EQ(rig.outFront.GetPageCount(), 2u);
  EXPECT_EQ(rig.outRear.GetPageCount(), 2u);
}

// The rear input cut short upstream (the device thread's rear pipe could not
// grow; the job ends on the front): the rear output is cut short too, so
// nobody waits on it, and the front's status and end still reach the reader.
TEST(JpegEncodeThread, DuplexRearInputCutShort) {
  EncodeRig rig(96, 24, 0x3000004u, true);
  const qvpnm::Image a = EncodeTestPage(96, 40, 3, 1), b = EncodeTestPage(96, 56, 3, 2);
  rig.PutPage(rig.front, a, false);
  // Only 16 of the 56 lines, with no information or end packet: the rear page stays open.
  rig.Put(rig.rear, PACKET_IMAGE, b.data.data(), b.stride() * 16);
  // Take returns at the front's release unit, so the first front page is through before the rear
  // is shut down.
  EXPECT_FALSE(rig.Take(rig.outFront).jpeg.empty());
  rig.rear.Shutdown();
  // A status travels as an image packet without data.
  PIPE_PACKET_HEADER s = MakePacketHeader(PACKET_IMAGE, 1);
  s.lStatusLong = -VORL_ALLOCATE_MEMORY_FAILED;
  ASSERT_TRUE(WritePacket(&rig.front, s, nullptr));
  rig.Put(rig.front, PACKET_EOP);
  rig.Put(rig.front, PACKET_RELEASE_UNIT, nullptr, 0, true);
  rig.thread.join();
  rig.thread = std::thread([] {});
  rig.outFront.SetNoWait(true);  // what the thread left is all there is
  EncodeRig::Page out = rig.Take(rig.outFront);
  // No information packet was sent for this page, and none is made up for it.
  EXPECT_EQ(out.types, (std::vector<DWORD>{PACKET_IMAGE, PACKET_EOP, PACKET_RELEASE_UNIT}));
  BYTE byte = 0;
  EXPECT_FALSE(rig.outRear.Write(1, &byte));  // shut down: no reader waits on it
}

// A work buffer that cannot grow for the lines of a packet fails the page
// with the memory status; the thread goes on to the page's end and the job's
// (an exception there used to end the process).
TEST(JpegEncodeThread, LinesThatFindNoMemoryFailThePage) {
  constexpr DWORD kWidth = 60000, kLines = 50;  // one gray packet past a pipe block (2 MiB)
  EncodeRig rig(kWidth, 8, 0x6000002u);
  // Allocated before the failing allocator is armed, so the test's own buffer is not the one
  // refused.
  const Bytes lines(size_t(kWidth) * kLines, 128);
  JPEG_INFO_PAYLOAD info{};
  info.dwImageWidth = kWidth;
  info.dwImageHeight = kLines;
  {
    // The thread's buffer is the only block this large; the pipes grow by smaller ones.
    qvtest::FailingNew fail(0, lines.size() - 1);
    rig.Put(rig.front, PACKET_IMAGE, lines.data(), lines.size());
    rig.Put(rig.front, PACKET_JPEG_INFO, &info, sizeof info);
    rig.Put(rig.front, PACKET_EOP);
    rig.Put(rig.front, PACKET_RELEASE_UNIT, nullptr, 0, true);
    std::vector<DWORD> types;
    int32_t status = 0;
    // Take keeps no status from the headers, so the packets are read by hand here.
    for (;;) {
      PIPE_PACKET_HEADER h{};
      ASSERT_TRUE(ReadPacketHeader(&rig.outFront, &h));
      Bytes data(h.dwSize);
      if (h.dwSize) {
        ASSERT_TRUE(rig.outFront.Read(h.dwSize, data.data()));
      }
      types.push_back(h.type);
      // Later packets with a zero status do not overwrite the error.
      if (IsStatusPacket(h) && h.lStatusLong) status = h.lStatusLong;
      if (h.type == PACKET_RELEASE_UNIT) break;
    }
    // Proves that an allocation was really refused, so the status checked next has its cause.
    EXPECT_TRUE(fail.fired());
    EXPECT_EQ(status, -VORL_ALLOCATE_MEMORY_FAILED);
    EXPECT_EQ(types.back(), DWORD(PACKET_RELEASE_UNIT));
  }
  rig.thread.join();  // the job's end ended the thread
  rig.thread = std::thread([] {});
}

}  // namespace
