// Fixed-size crop: the library layer, the reading of a detection result, the
// module entries, and the card crop of the continuous read.
#include <gtest/gtest.h>

#include <cstring>

#include "cdc/CDCFixedSize.h"
#include "testing/CdcExportSupport.h"
#include "testing/CdcSupport.h"
#include "core/Pixmend.h"

namespace {

using cdctest::EngineTest;

pagegen::Page Generate(const char *name, std::map<std::string, std::string> keys) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate(name, pagegen::Args(std::move(keys)), &p, &err)) << err;
  return p;
}

// A 100-dpi page whose strong card edges lie at columns 20 and 1019 and rows
// 30 and 659 (the card covers 22 .. 1018 and 32 .. 658): the detected box is
// (20, 30) and 1000 × 630.
cdctest::Packed KnownBoxPage(int bpp, int seq) {
  auto p = Generate("cdc_laminated", {{"dpi", "100"},
                                       {"area_w_in", "10.4"},
                                       {"area_h_in", "6.9"},
                                       {"x_in", "0.22"},
                                       {"y_in", "0.32"},
                                       {"card_w_in", "9.97"},
                                       {"card_h_in", "6.27"},
                                       {"noise", "0"}});
  return cdctest::Pack(p.image, bpp, seq);
}

struct EntryRun {
  long msg = 0, status = 0, w = -1, h = -1;
  uint8_t *dst = nullptr;
  ~EntryRun() {
    if (dst) FreeMemory(dst);
  }
};

// A packed page at res dots per inch, as the module entries take it.
CdcFixedSizeSource Source(const uint8_t *pixels, long bits, long seq, long width, long height, long stride, long res) {
  return CdcFixedSizeSource{pixels, bits, seq, width, height, stride, res, res};
}

// One entry call as a case states it: a case names what differs from a 10 x 6.3
// inch card searched 0.35 inch beyond, on a 24-bit page, cut to its found size.
struct EntryCall {
  long bits = 24;         // bits a pixel of the page
  long seq = 1;           // channel order of the page
  long dstSeq = 1;        // channel order of the output
  long type = 0;          // size type (1: the ID card)
  double docLong = 10;    // the document's long side, inches
  double docShort = 6.3;  // its short side, inches
  double border = 0.35;   // border searched beyond each side, inches
  long doSetSize = 0;     // 1: the output takes setWidth x setHeight
  long setWidth = 0;      // output width with doSetSize, pixels
  long setHeight = 0;     // output height with doSetSize, rows
};

void RunEntry(const cdctest::Packed &pk, const EntryCall &c, EntryRun *r) {
  const CdcFixedSizeSource src = Source(pk.data.data(), c.bits, c.seq, pk.width, pk.height, pk.stride, 100);
  const CdcFixedSizeDoc doc{
      .docLong = c.docLong, .docShort = c.docShort, .borderLong = c.border, .borderShort = c.border};
  CdcFixedSizeOutput how{};
  how.dstChannelSeq = c.dstSeq;
  how.doSetSize = c.doSetSize, how.setWidth = c.setWidth, how.setHeight = c.setHeight;
  r->msg = cdcLaminatorFixedSize(&src, &doc, c.type, &how, &r->dst, &r->w, &r->h, &r->status);
}

using FixedSizeCropTest = EngineTest;

TEST_F(FixedSizeCropTest, LibraryLayerChecksAndModes) {
  auto pk = KnownBoxPage(3, 1);
  CdcFixedSizeFound box{7, 7, 7, 7, 7, 7};
  const CdcFixedSizeDoc tenBySix{10, 6.3, 0.35, 0.35}, none{};
  struct Case {
    int bits, samples, seq, xRes, mode, want;
  } cases[] = {{16, 3, 1, 100, 0, -4}, {8, 3, 6, 100, 0, -4}, {8, 2, 1, 100, 0, -4},
               {8, 3, 1, 49, 0, -4},   {8, 3, 1, 100, 4, -2}};
  for (const Case &c : cases) {
    CdcScanView view{.layout = {.bits = 8,
                                .bytesPerPixel = c.samples,
                                .channelSeq = c.seq,
                                .width = pk.width,
                                .height = pk.height,
                                .stride = pk.stride},
                     .xResolution = c.xRes,
                     .yResolution = 100};
    view.layout.bits = c.bits;
    EXPECT_EQ(PMLaminatorFixedSize(pk.data.data(), &view, &tenBySix, c.mode, nullptr, &box), c.want);
  }
  const CdcScanView view{
      .layout =
          {.bits = 8, .bytesPerPixel = 3, .channelSeq = 1, .width = pk.width, .height = pk.height, .stride = pk.stride},
      .xResolution = 100,
      .yResolution = 100};
  EXPECT_EQ(PMLaminatorFixedSize(pk.data.data(), &view, &tenBySix, 0, nullptr, nullptr), -2);
  // Mode 2: nothing to detect.
  ASSERT_EQ(PMLaminatorFixedSize(pk.data.data(), &view, &none, 2, nullptr, &box), 1);
  EXPECT_EQ(box.doGetDoc, 0);
  EXPECT_EQ(box.sizeX, pk.width);
  // Mode 0: the known box.
  ASSERT_EQ(PMLaminatorFixedSize(pk.data.data(), &view, &tenBySix, 0, nullptr, &box), 1);
  EXPECT_EQ(box.doGetDoc, 1);
  EXPECT_EQ(box.docType, 0);
  EXPECT_EQ(box.x, 20);
  EXPECT_EQ(box.y, 30);
  EXPECT_EQ(box.sizeX, 1000);
  EXPECT_EQ(box.sizeY, 630);
}

// How the entries read a detection result (the table of the entry's step 3).
TEST(FixedSizeBoxTest, DetectionResultsToBoxAndStatus) {
  struct Case {
    int result, x, y, w, h;
    int taken, wx, wy, ww, wh;
    long status;
  } cases[] = {
      {1, 50, 0, 1000, 600, 1, 50, 0, 950, 600, SS_SUCCESS},     // cut at the right edge
      {1, -10, -5, 100, 50, 1, 0, 0, 90, 45, SS_SUCCESS},        // a negative origin shortens the box
      {1, 10, 10, 0, 50, 1, 0, 0, 1000, 600, SS_NOTFOUND},       // empty box
      {1, 1000, 10, 50, 50, 1, 0, 0, 1000, 600, SS_NOTFOUND},    // beyond the image
      {2, 10, 10, 50, 50, 1, 0, 0, 1000, 600, SS_NOTFOUND},      // not processed
      {102, 10, 10, 50, 50, 1, 0, 0, 1000, 600, SS_NOTFOUND},
      {-102, 10, 10, 50, 50, 1, 0, 0, 1000, 600, SS_NOTFOUND},
      {106, 10, 10, 50, 50, 1, 0, 0, 1000, 600, SS_SUCCESS},     // not card-sized
      {-2, 10, 10, 50, 50, 0, 10, 10, 50, 50, SS_SUCCESS},       // a failure the caller maps
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "result " << c.result << " box " << c.x << "," << c.y << " " << c.w << "x"
                                    << c.h);
    int x = c.x, y = c.y, w = c.w, h = c.h;
    long status = 7;
    EXPECT_EQ(cdcTakeFixedSizeBox(c.result, 1000, 600, &x, &y, &w, &h, &status), c.taken);
    if (!c.taken) continue;
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(x, c.wx);
    EXPECT_EQ(y, c.wy);
    EXPECT_EQ(w, c.ww);
    EXPECT_EQ(h, c.wh);
  }
}

TEST_F(FixedSizeCropTest, EntryCopiesTheBox) {
  auto pk = KnownBoxPage(3, 1);
  EntryRun r;
  RunEntry(pk, {}, &r);
  ASSERT_EQ(r.msg, 0);
  EXPECT_EQ(r.status, 0);
  ASSERT_EQ(r.w, 1000);
  ASSERT_EQ(r.h, 630);
  for (int y : {0, 315, 629})
    EXPECT_EQ(std::memcmp(r.dst + size_t(y) * 3000, pk.data.data() + size_t(30 + y) * pk.stride + 60, 3000), 0) << y;
  // The measuring entry gives the same box.
  long status = 7;
  const CdcFixedSizeSource src = Source(pk.data.data(), 24, 1, pk.width, pk.height, pk.stride, 100);
  const CdcFixedSizeDoc tenBySix{10, 6.3, 0.35, 0.35};
  CdcFixedSizeFound box{};
  EXPECT_EQ(cdcGetLaminatorFixedSize(&src, &tenBySix, 0, nullptr, &box, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(box.doGetDoc, 1);
  EXPECT_EQ(box.x, 20);
  EXPECT_EQ(box.y, 30);
  EXPECT_EQ(box.sizeX, 1000);
  EXPECT_EQ(box.sizeY, 630);
}

// The rear's set size 1012 × 638 centred on the detected 1000 × 630 at (20, 30).
TEST_F(FixedSizeCropTest, SetSizeCentredOnTheBox) {
  auto pk = KnownBoxPage(3, 1);
  EntryRun r;
  RunEntry(pk, {.doSetSize = 1, .setWidth = 1012, .setHeight = 638}, &r);
  ASSERT_EQ(r.msg, 0);
  ASSERT_EQ(r.w, 1012);
  ASSERT_EQ(r.h, 638);
  EXPECT_EQ(std::memcmp(r.dst, pk.data.data() + size_t(26) * pk.stride + 14 * 3, 1012 * 3), 0);
  // Larger than the page: dropped, the detected box comes out unchanged.
  EntryRun big;
  RunEntry(pk, {.doSetSize = 1, .setWidth = 2000, .setHeight = 638}, &big);
  ASSERT_EQ(big.msg, 0);
  EXPECT_EQ(big.w, 1000);
  EXPECT_EQ(big.h, 630);
}

// A 24-bit source with output order 2 gives a 32-bit box; R, G, B land in place.
TEST_F(FixedSizeCropTest, ColourToFourBytes) {
  auto pk = KnownBoxPage(3, 1);
  EntryRun r;
  RunEntry(pk, {.dstSeq = 2}, &r);
  ASSERT_EQ(r.msg, 0);
  ASSERT_EQ(r.w, 1000);
  int off[4];
  cdcGetRGBChannelSequence(4, 2, off);
  for (int x : {0, 500, 999}) {
    const uint8_t *s = pk.data.data() + size_t(330) * pk.stride + size_t(20 + x) * 3;
    const uint8_t *d = r.dst + size_t(300) * 4000 + size_t(x) * 4;
    EXPECT_EQ(d[off[0]], s[0]);
    EXPECT_EQ(d[off[1]], s[1]);
    EXPECT_EQ(d[off[2]], s[2]);
  }
}

TEST_F(FixedSizeCropTest, EntryFailures) {
  auto pk = KnownBoxPage(3, 1);
  uint8_t *dst = nullptr;
  long w = 5, h = 5, status = 0;
  const CdcFixedSizeSource page = Source(pk.data.data(), 24, 1, pk.width, pk.height, pk.stride, 100);
  const CdcFixedSizeDoc tenBySix{10, 6.3, 0.35, 0.35};
  CdcFixedSizeOutput how{};
  how.dstChannelSeq = 1;
  EXPECT_EQ(cdcLaminatorFixedSize(&page, &tenBySix, 0, &how, &dst, &w, &h, nullptr), ERR_BADVALUE);
  struct Case {
    long bits, seq, dstSeq, bpl, doSetBpl, setBpl, xRes;
    bool dst;
    long msg, status;
  } cases[] = {
      {24, 1, 1, pk.stride, 0, 0, 100, false, ERR_BADVALUE, SS_BADVALUE},
      {16, 1, 1, pk.stride, 0, 0, 100, true, ERR_NOTSUPPORT, SS_BADMODE},
      {24, 6, 1, pk.stride, 0, 0, 100, true, ERR_NOTSUPPORT, SS_BADMODE},
      {24, 1, 1, pk.stride - 1, 0, 0, 100, true, ERR_BADVALUE, SS_ILLEGALDATA},
      {24, 1, 1, pk.stride, 0, 0, 0, true, ERR_BADVALUE, SS_ILLEGALDATA},
      {24, 1, 0, pk.stride, 0, 0, 100, true, ERR_NOTSUPPORT, SS_BADMODE},
      {24, 1, 1, pk.stride, 1, pk.stride - 1, 100, true, ERR_BADVALUE, SS_ILLEGALDATA},
      {24, 1, 1, pk.stride, 0, 0, 49, true, ERR_NOTSUPPORT, SS_NOTSUPPORT},
      // A set row length that holds the source row but not the wider output row.
      {24, 1, 2, pk.stride, 1, pk.stride, 100, true, ERR_BADVALUE, SS_ILLEGALDATA},
      // The ARGB order on three-byte pixels would read blue past each pixel.
      {24, 5, 1, pk.stride, 0, 0, 100, true, ERR_NOTSUPPORT, SS_BADMODE},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "bits " << c.bits << " seq " << c.seq << " dst " << c.dstSeq << " bpl "
                                    << c.bpl << " set " << c.setBpl << " res " << c.xRes);
    dst = nullptr, w = h = 5, status = 0;
    const CdcFixedSizeSource src = Source(pk.data.data(), c.bits, c.seq, pk.width, pk.height, c.bpl, c.xRes);
    const CdcFixedSizeDoc card{3.37, 2.13, 0.35, 0.35};
    CdcFixedSizeOutput out{};
    out.dstChannelSeq = c.dstSeq, out.doSetDstBytesPerLine = c.doSetBpl, out.setDstBytesPerLine = c.setBpl;
    EXPECT_EQ(cdcLaminatorFixedSize(&src, &card, 0, &out, c.dst ? &dst : nullptr, &w, &h, &status), c.msg);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(w, 0);
    EXPECT_EQ(h, 0);
    EXPECT_EQ(dst, nullptr);
  }
}

// A three-byte source in a four-byte order (RGBA, BGRA) has no fourth byte to
// read: a four-byte output gets 0 there, and the last pixel reads nothing past
// the source (a page too small for the size: the whole page is copied).
TEST_F(FixedSizeCropTest, ThreeBytePixelsHaveNoFourthByte) {
  constexpr int W = 7, H = 5;
  for (long seq : {2L, 4L}) {
    SCOPED_TRACE(seq);
    std::vector<uint8_t> src(size_t(W) * 3 * H, 9);
    EntryRun r;
    const CdcFixedSizeSource page = Source(src.data(), 24, seq, W, H, W * 3, 100);
    const CdcFixedSizeDoc inch{1, 1, 0, 0};
    CdcFixedSizeOutput how{};
    how.dstChannelSeq = 2;
    r.msg = cdcLaminatorFixedSize(&page, &inch, 0, &how, &r.dst, &r.w, &r.h, &r.status);
    ASSERT_EQ(r.msg, 0);
    ASSERT_EQ(r.w, W);
    ASSERT_EQ(r.h, H);
    int off[4];
    cdcGetRGBChannelSequence(4, 2, off);
    for (int i = 0; i < W * H; i++) {
      EXPECT_EQ(r.dst[4 * i + off[0]], 9);
      EXPECT_EQ(r.dst[4 * i + off[3]], 0) << "pixel " << i;
    }
  }
}

// The ID-card modes: a front in mode 1 gives the card; a page that is not
// card-sized gives the whole page with status 0.
TEST_F(FixedSizeCropTest, IDCardModes) {
  auto p = Generate("cdc_idcard", {{"dpi", "200"}, {"side", "front"}, {"orient", "1"}});
  auto pk = cdctest::Pack(p.image, 3, 1);
  EntryRun r;
  const CdcFixedSizeSource page = Source(pk.data.data(), 24, 1, pk.width, pk.height, pk.stride, 200);
  const CdcFixedSizeDoc cardSize{};  // the ID card modes know the card
  CdcFixedSizeOutput how{};
  how.dstChannelSeq = 1;
  r.msg = cdcLaminatorFixedSize(&page, &cardSize, 1, &how, &r.dst, &r.w, &r.h, &r.status);
  ASSERT_EQ(r.msg, 0);
  EXPECT_EQ(r.status, 0);
  EXPECT_NEAR(r.w, std::stol(p.truth["card_w"]), 12);
  EXPECT_NEAR(r.h, std::stol(p.truth["card_h"]), 12);
  auto big = KnownBoxPage(3, 1);
  EntryRun whole;
  RunEntry(big, {.type = 1, .docLong = 0, .docShort = 0, .border = 0}, &whole);
  ASSERT_EQ(whole.msg, 0);
  EXPECT_EQ(whole.status, 0);
  EXPECT_EQ(whole.w, big.width);
  EXPECT_EQ(whole.h, big.height);
}

}  // namespace

namespace {

// A duplex pair of generated cards through the continuous crop with the card
// crop of the edge clean-up (EDGE_TAIWANIDCARD): the read reports front and
// rear, and with refer-front the rear comes out at the front's size.
struct SideRun {
  long msg = 0, status = 0, w = 0, h = 0;
};

SideRun FeedAndReadSide(const cdctest::Packed &pk, uint16_t page, uint8_t autoCrop) {
  NIDATA ni = cdctest::PageRecord(pk, 200, 0, page);
  ni.InImage.ScanType = 2;
  ni.OutImage.AutoCrop = autoCrop;
  ni.OutImage.EdgeCleanup = 0x04;
  SideRun r;
  void *des = nullptr;
  long request = 0;
  uint8_t *src = const_cast<uint8_t *>(pk.data.data());
  r.msg = DeskewCropCont(src, &des, &ni, nullptr, &r.status, &request);
  if (r.msg != 0) return r;
  r.msg = GetDeskewCropContImage(src, &des, &ni, nullptr, &r.status, 0);
  r.w = ni.OutImage.ImageWidth, r.h = ni.OutImage.ImageHeight;
  if (des) FreeMemory(des);
  return r;
}

TEST_F(FixedSizeCropTest, ContinuousReadCropsTheCardOfBothSides) {
  for (uint8_t autoCrop : {uint8_t(0x11), uint8_t(0x51)}) {
    SCOPED_TRACE(testing::Message() << "AutoCrop " << int(autoCrop));
    long status = 0, request = 0;
    DeskewCropCont(nullptr, nullptr, nullptr, nullptr, &status, &request);
    // Both cards turned: a straight front's crop from its print is the card's
    // whole height, taller than a turned rear's window, and the front's size
    // is then not laid on the rear (it must fit the window).
    auto front = Generate("cdc_idcard", {{"dpi", "200"}, {"side", "front"}, {"orient", "0"}, {"angle", "-0.5"}});
    auto rear = Generate("cdc_idcard", {{"dpi", "200"}, {"side", "rear"}, {"orient", "2"}, {"margin_x_in", "0.2"},
                                        {"margin_y_in", "0.3"}, {"angle", "0.5"}});
    auto pf = cdctest::Pack(front.image, 3, 1), pr = cdctest::Pack(rear.image, 3, 1);
    SideRun f = FeedAndReadSide(pf, 1, autoCrop);
    SideRun r = FeedAndReadSide(pr, 2, autoCrop);
    ASSERT_EQ(f.msg, 0);
    ASSERT_EQ(r.msg, 0);
    EXPECT_EQ(f.status, SS_TAIWANIDCARDFRONT);
    EXPECT_EQ(r.status, SS_TAIWANIDCARDREAR);
    // The crop leaves no background beside the card: the front's end is
    // placed from its print, inside the card.
    EXPECT_LE(f.w, std::stol(front.truth["card_w"]) + 8);
    EXPECT_GE(f.w, std::stol(front.truth["card_w"]) * 9 / 10);
    EXPECT_NEAR(f.h, std::stol(front.truth["card_h"]), 8);
    if (autoCrop == 0x11) {
      EXPECT_EQ(r.w, f.w);
      EXPECT_EQ(r.h, f.h);
    } else {
      EXPECT_NEAR(r.w, std::stol(rear.truth["card_w"]), 8);
      EXPECT_NEAR(r.h, std::stol(rear.truth["card_h"]), 8);
    }
  }
}

}  // namespace
