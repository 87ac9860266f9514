// Multi-stream output: the chain made for each output mode, the fetch order
// and its copies, bilevel rows of Pixel / 8 bytes, gray pages, a G4 node
// decoded by tifftopnm, failures, and chains replaced or reset unfetched.
#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <vector>

#include "support/RunTool.h"
#include "PageGen.h"
#include "PnmImage.h"
#include "color/MSMultiStream.h"
#include "color/testing/ColorSupport.h"
#include "support/FailingHeap.h"
#include "core/PMMemory.h"
#include "core/PMPixel.h"
#include "color/Color.h"
#include "threshold/Threshold.h"

namespace {

// The chain is process-wide, so images left by a test that stops at a failed ASSERT would reach
// the next one. Declared first in a test, this clears the chain and removes the double on every
// way out, after the test's later locals are gone.
struct ChainReset {
  ~ChainReset() {
    MultiStreamReset();
    DTVistrelDouble().set(nullptr);
  }
};

// Describes a page with tightly packed rows, 24-bit colour for three channels and 8-bit gray
// otherwise. The memset matters because the fields not set here, such as BW.Compression and
// BW.Mode, must start at 0; tests change single fields afterwards. Bilevel rows are rounded up to
// whole bytes, so 61 pixels take (61 + 7) / 8 = 8.
NIDATA StreamRecord(const qvpnm::Image &page, uint16_t outMode) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.Size = sizeof ni;
  const bool colour = page.channels == 3;
  ni.InImage.ScanMode = colour ? NI_MODE_RGB : NI_MODE_GRAY;
  ni.InImage.BitsPerPixel = colour ? 24 : 8;
  ni.InImage.SamplePerPixel = colour ? 3 : 1;
  ni.InImage.Pixel = uint32_t(page.width);
  ni.InImage.Line = uint32_t(page.height);
  ni.InImage.BytesPerLine = uint32_t(page.channels * page.width);
  ni.InImage.XRes = ni.InImage.YRes = 300;
  ni.OutImage.OutMode = outMode;
  ni.OutImage.Gray.Mode = 2;  // plain conversion
  ni.OutImage.BW.BWThreshold = 128;
  ni.OutImage.BW.BackgroundColor = 255;
  ni.OutImage.BW.BytesPerLine = uint16_t((page.width + 7) / 8);
  return ni;
}

qvpnm::Image Form(int w, int h) {
  return colortest::Page("colour_form", {{"width", std::to_string(w)}, {"height", std::to_string(h)}});
}

// Expected gray, worked out apart from the library with integer weights 3, 6 and 1 and the
// remainder dropped: (100, 50, 20) gives 620 / 10 = 62. The page must have three channels, since
// three bytes are read per pixel.
std::vector<uint8_t> GrayOf(const qvpnm::Image &page) {
  std::vector<uint8_t> g(size_t(page.width) * page.height);
  for (size_t i = 0; i < g.size(); ++i) {
    const uint8_t *p = &page.data[3 * i];
    g[i] = uint8_t((3 * p[0] + 6 * p[1] + p[2]) / 10);
  }
  return g;
}

// What one fetch returned, with data left empty when no block came back.
struct Fetched {
  long msg = 0, status = 0;
  int served = 0;
  uint16_t outMode = 0;
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> data;
};

// Takes the record by value, so a fetch cannot alter the caller's copy and the same record serves
// for the next one. An outMode of 0 takes the next image in the chain, another value asks for that
// kind. The block is copied and freed here; expectBytes must not exceed its size, because it alone
// sets how much is read.
Fetched Fetch(NIDATA ni, uint16_t outMode, uint64_t expectBytes) {
  Fetched f;
  ni.OutImage.OutMode = outMode;
  void *des = nullptr;
  f.msg = MultiStreamFetch(&des, &ni, &f.status, &f.served);
  f.outMode = ni.OutImage.OutMode;
  f.width = ni.OutImage.ImageWidth;
  f.height = ni.OutImage.ImageHeight;
  if (des) {
    f.data.assign(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + expectBytes);
    FreeMemory(des);
  }
  return f;
}

// Mode 3 queues gray before bilevel, modes 1 and 2 queue one image, and mode 0 queues none yet
// still succeeds.
TEST(MultiStream, OutputModes) {
  ChainReset reset;
  const qvpnm::Image page = Form(61, 20);
  const std::vector<uint8_t> gray = GrayOf(page);
  const uint32_t bpl = 8;
  std::vector<uint8_t> bw(bpl * 20);
  Gray2BW(bw.data(), gray.data(), 20, 61, bpl, 128, 255);
  struct Case {
    uint16_t outMode;
    long count;
    std::vector<int> kinds;  // fetch order with OutMode 0
  } cases[] = {{3, 2, {2, 1}}, {1, 1, {1}}, {2, 1, {2}}, {0, 0, {}}};
  for (const Case &c : cases) {
    NIDATA ni = StreamRecord(page, c.outMode);
    // A start value that matches no expected count, so a status that was not written cannot pass.
    long status = -7;
    ASSERT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), 0) << c.outMode;
    EXPECT_EQ(status, c.count) << c.outMode;
    EXPECT_EQ(mstream::Pending(), c.count) << c.outMode;
    for (size_t k = 0; k < c.kinds.size(); ++k) {
      const bool isGray = c.kinds[k] == 2;
      const Fetched f = Fetch(ni, 0, isGray ? gray.size() : bw.size());
      EXPECT_EQ(f.msg, 0);
      EXPECT_EQ(f.served, 1);
      EXPECT_EQ(f.outMode, c.kinds[k]) << c.outMode;
      // The status of a fetch is the number of images still waiting: 1 after the first of two, 0
      // after the last.
      EXPECT_EQ(f.status, long(c.kinds.size() - k - 1)) << c.outMode;
      // Bilevel width is counted from the row bytes, 8 * 8 = 64, and so includes 3 padding pixels
      // beyond the page's 61.
      EXPECT_EQ(f.width, isGray ? 61u : 64u);
      EXPECT_EQ(f.height, 20u);
      EXPECT_EQ(f.data, isGray ? gray : bw) << c.outMode << " image " << k;
    }
    // With the chain used up, a further fetch reports nothing served.
    EXPECT_EQ(Fetch(ni, 0, 0).served, 0) << c.outMode;
  }
}

// Asking for a kind takes that image out of turn: the bilevel one goes first although gray is
// ahead of it. A second request for bilevel is refused and leaves the gray image waiting.
TEST(MultiStream, FetchByKind) {
  ChainReset reset;
  const qvpnm::Image page = Form(32, 12);
  NIDATA ni = StreamRecord(page, 3);
  long status = 0;
  ASSERT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), 0);
  const Fetched bw = Fetch(ni, NI_MODE_BW, 4 * 12);
  EXPECT_EQ(bw.msg, 0);
  EXPECT_EQ(bw.outMode, NI_MODE_BW);
  EXPECT_EQ(bw.status, 1);
  const Fetched none = Fetch(ni, NI_MODE_BW, 0);
  EXPECT_EQ(none.msg, ERR_BADVALUE);
  EXPECT_EQ(none.status, SS_ILLEGALPARAM);
  EXPECT_EQ(mstream::Pending(), 1);
  // A caller's buffer that is not a library block is left alone.
  uint8_t mine[4] = {1, 2, 3, 4};
  void *des = mine;
  int served = 0;
  ni.OutImage.OutMode = 0;
  ASSERT_EQ(MultiStreamFetch(&des, &ni, &status, &served), 0);
  // The pointer now holds a new block, which the test has to free.
  EXPECT_NE(des, static_cast<void *>(mine));
  EXPECT_EQ(mine[0], 1);
  EXPECT_EQ(status, 0);
  FreeMemory(des);
}

// With BytesPerLine at 0 the row size comes from Pixel / 8 rounded down: 1003 / 8 = 125 bytes, or
// 1000 pixels, and the last 3 pixels of each row are dropped. The value is also written back to
// the record.
TEST(MultiStream, RowBytesFromPixel) {
  ChainReset reset;
  qvpnm::Image page = Form(1003, 4);
  NIDATA ni = StreamRecord(page, NI_MODE_BW);
  ni.OutImage.BW.BytesPerLine = 0;
  long status = 0;
  ASSERT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), 0);
  EXPECT_EQ(+ni.OutImage.BW.BytesPerLine, 125);
  const Fetched f = Fetch(ni, 0, 125 * 4);
  EXPECT_EQ(f.width, 1000u);
  std::vector<uint8_t> expect(125 * 4);
  // Source rows keep their full 3 * 1003 = 3009 bytes even though fewer pixels are converted; a
  // shorter step would skew each following row.
  Color2BW(expect.data(), page.data.data(), 4, 3 * 1003, 125, 128, 255, 0);
  EXPECT_EQ(f.data, expect);
}

// A gray source yields one bilevel image even when the record asks for gray output. Its rows are
// (50 + 7) / 8 = 7 bytes.
TEST(MultiStream, GrayPageGivesOneBilevelImage) {
  ChainReset reset;
  const qvpnm::Image page = colortest::Page("graydoc", {{"width", "50"}, {"height", "16"}});
  NIDATA ni = StreamRecord(page, NI_MODE_GRAY);
  long status = 0;
  ASSERT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), 0);
  EXPECT_EQ(status, 1);
  std::vector<uint8_t> expect(7 * 16);
  Gray2BW(expect.data(), page.data.data(), 16, 50, 7, 128, 255);
  const Fetched f = Fetch(ni, 0, expect.size());
  EXPECT_EQ(f.outMode, NI_MODE_BW);
  EXPECT_EQ(f.data, expect);
}

TEST(MultiStream, G4NodeDecodesWithTifftopnm) {
  if (!qvtest::haveTool("tifftopnm")) GTEST_SKIP() << "netpbm missing";
  ChainReset reset;
  const qvpnm::Image page = Form(203, 48);
  NIDATA ni = StreamRecord(page, 3);
  ni.OutImage.BW.Compression = 1;
  long status = 0;
  ASSERT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), 0);
  ASSERT_EQ(status, 2);
  // The coded size is spread over three fields of 8 bits each; high 0, median 2 and low 10 would
  // give 512 + 10 = 522.
  const uint64_t size = (uint64_t(ni.OutImage.BW.G4SizeHighByte) << 16) |
                        (uint64_t(ni.OutImage.BW.G4SizeMedianByte) << 8) | ni.OutImage.BW.G4SizeLowByte;
  ASSERT_GT(size, 168u);
  // 203 pixels need 26 bytes, which makes the reported width 208.
  EXPECT_EQ(+ni.OutImage.ImageWidth, 208u);
  EXPECT_EQ(+ni.OutImage.ImageHeight, 48u);
  // Taking the gray image by kind leaves the bilevel one as the next in the chain, and its data
  // later serves as the source of the expected bits.
  const Fetched g = Fetch(ni, NI_MODE_GRAY, size_t(203) * 48);
  // The bilevel node hands out exactly its coded bytes (ASan sees a longer copy).
  NIDATA f = ni;
  f.OutImage.OutMode = 0;
  void *des = nullptr;
  int served = 0;
  ASSERT_EQ(MultiStreamFetch(&des, &f, &status, &served), 0);
  std::vector<uint8_t> tiff(static_cast<uint8_t *>(des), static_cast<uint8_t *>(des) + size);
  FreeMemory(des);
  colortest::ScratchDir dir;
  const std::string tif = dir.File("bw.tif");
  FILE *fp = fopen(tif.c_str(), "wb");
  ASSERT_NE(fp, nullptr);
  fwrite(tiff.data(), 1, tiff.size(), fp);
  fclose(fp);
  const qvtest::ToolResult t = qvtest::runTool({"tifftopnm", tif});
  ASSERT_EQ(t.status, 0) << t.err;
  qvpnm::Image decoded;
  ASSERT_TRUE(qvpnm::Parse(std::vector<uint8_t>(t.out.begin(), t.out.end()), &decoded));
  ASSERT_EQ(decoded.bits, 1);
  ASSERT_EQ(decoded.height, 48);
  // PBM black is 1; our bilevel rows have white as 1.
  std::vector<uint8_t> bw(26 * 48);
  // Thresholds the fetched gray again without coding, to give the bits the decoded picture is held
  // against.
  Gray2BW(bw.data(), g.data.data(), 48, 203, 26, 128, 255);
  int wrong = 0;
  for (int y = 0; y < 48; ++y)
    for (int x = 0; x < 203 && x < decoded.width; ++x) {
      // The leftmost pixel sits in the top bit: x = 10 is byte 1, shifted right by 5. The loop
      // stops at 203, so the padding pixels are not compared.
      const int ours = (bw[y * 26 + x / 8] >> (7 - x % 8)) & 1;
      const int theirs = (decoded.row(y)[x / 8] >> (7 - x % 8)) & 1;
      wrong += ours == theirs;  // one says white where the other says black
    }
  EXPECT_EQ(wrong, 0);
}

// The second call drops both images of the first, so 1 is pending and not 3; the reset then
// discards that one unfetched.
TEST(MultiStream, ReplacedAndResetChainsLeakNothing) {
  ChainReset reset;
  const qvpnm::Image page = Form(40, 10);
  NIDATA ni = StreamRecord(page, 3);
  long status = 0;
  ASSERT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), 0);
  ni.OutImage.OutMode = NI_MODE_BW;
  ASSERT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), 0);
  EXPECT_EQ(mstream::Pending(), 1);
  MultiStreamReset();
  EXPECT_EQ(mstream::Pending(), 0);
}

// Doubles of the binarization: it records the page description it sees.
NIINIMAGE g_vistrelIn;
// Result the double hands back, set by the test before each call.
long g_vistrelResult = 0;
// Stands in for the binarization without touching the output buffer. It sets the status to 5,
// which must not reach the caller on success, where the count of images is expected.
long StreamVistrelDouble(uint8_t *, const uint8_t *, NIDATA *ni, long, long *pStatus, long) {
  g_vistrelIn = ni->InImage;
  if (pStatus) *pStatus = 5;
  return g_vistrelResult;
}

TEST(MultiStream, DynamicThresholdOnTheGrayImage) {
  ChainReset reset;
  DTVistrelDouble().set(StreamVistrelDouble);
  const qvpnm::Image page = Form(30, 10);
  for (long result : {0L, long(ERR_PROCESSFAIL)}) {
    g_vistrelResult = result;
    NIDATA ni = StreamRecord(page, 3);
    ni.OutImage.BW.Mode = 1;
    // Snapshot for the byte comparison below: the page description is switched to gray for the
    // call and has to be restored on success and on failure alike.
    const NIINIMAGE before = ni.InImage;
    long status = 0;
    EXPECT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), result);
    EXPECT_EQ(status, result ? SS_BUFFEROVERWRITE : 2);
    // Gray rows of Pixel bytes for the call, the colour page again after it.
    EXPECT_EQ(+g_vistrelIn.BitsPerPixel, 8);
    // One byte per pixel for the 30-pixel page, in place of the 90 of its colour rows.
    EXPECT_EQ(+g_vistrelIn.BytesPerLine, 30u);
    EXPECT_EQ(memcmp(&ni.InImage, &before, sizeof before), 0);
    // A failed bilevel image is not handed out; the gray one is.
    EXPECT_EQ(mstream::Pending(), result ? 1 : 2);
  }
}

// A failed gray buffer leaves the chain empty, while a failed bilevel buffer leaves the finished
// gray image in it. Both return the same error and status.
TEST(MultiStream, BufferFailures) {
  ChainReset reset;
  const qvpnm::Image page = Form(30, 10);
  for (int failAt : {1, 2}) {  // the gray buffer, the bilevel buffer
    NIDATA ni = StreamRecord(page, 3);
    long status = 0;
    {
      // The inner scope ends the failing heap before the checks and the reset run.
      qvtest::FailingHeap heap(failAt - 1);
      ASSERT_TRUE(heap.installed());
      EXPECT_EQ(DoMultiStream(page.data.data(), nullptr, &ni, &status), ERR_LOWMEMORY) << failAt;
    }
    EXPECT_EQ(status, SS_LOWMEMORY) << failAt;
    EXPECT_EQ(mstream::Pending(), failAt == 1 ? 0 : 1) << failAt;
    MultiStreamReset();
  }
}

}  // namespace
