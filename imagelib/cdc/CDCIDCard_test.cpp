// ID-card detection: the mask tools, the argument and window rules, and
// generated fronts and rears in the four orientations.
#include <gtest/gtest.h>

#include <cstring>

#include "cdc/CDCFixedSize.h"
#include "cdc/CDCMaskTools.h"
#include "cdc/CDCOutMask.h"
#include "cdc/CDCRead.h"
#include "testing/CdcSupport.h"

namespace {

using cdctest::EngineTest;

// Each row is one pixel under one rule; the mask starts at 0x01, so a hit must add 0x10 without
// losing that bit. For modes 1 to 3 the rows fit twice the chosen channel less the other two, held
// against a threshold of 80: 120,120,40 gives 240 - 160 = 80 and is marked, 120,121,40 gives 79
// and is not, and 100,140,100 in mode 2 gives 280 - 200 = 80.
TEST(MaskToolsTest, RGBChannelMarks) {
  struct Case {
    uint8_t c0, c1, c2;
    int mode, threshold;
    // The gray rows of mode 0 have no channel difference, so the level limits decide: with high at
    // 56 a gray of 56 is marked and a gray of 40 is not.
    uint8_t low, high;
    bool marked;
  } cases[] = {
      {200, 100, 100, 1, 80, 0, 255, true},  {120, 120, 40, 1, 80, 0, 255, true},
      {120, 121, 40, 1, 80, 0, 255, false},  {40, 40, 40, 0, 60, 0, 56, false},
      {56, 56, 56, 0, 60, 0, 56, true},      {100, 130, 100, 0, 60, 0, 255, true},
      {100, 140, 100, 2, 80, 0, 255, true},  {100, 100, 140, 3, 80, 0, 255, true},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << int(c.c0) << "," << int(c.c1) << "," << int(c.c2) << " mode " << c.mode);
    const uint8_t px[4] = {c.c0, c.c1, c.c2, 0};
    uint8_t mask = 0x01;
    const CdcChannelRule rule{c.mode, 0x10, c.threshold, c.low, c.high};
    ASSERT_EQ(cdcGetRGBChEdges(px, &mask, 3, 1, 1, 3, 1, &rule), 1);
    EXPECT_EQ(mask, c.marked ? 0x11 : 0x01);
  }
  uint8_t px[3] = {200, 0, 0}, mask = 0;
  // colourful differs from lowAboveHigh only in a low limit of 0, so the -2 it gets below comes
  // from the null pixel pointer and not from the rule.
  const CdcChannelRule firstAhead{1, 0x10, 80, 0, 255}, badMode{4, 0x10, 80, 0, 255},
      lowAboveHigh{0, 0x10, 80, 60, 50}, colourful{0, 0x10, 80, 0, 50};
  EXPECT_EQ(cdcGetRGBChEdges(px, &mask, 1, 1, 1, 1, 1, &firstAhead), 1);  // gray: warning only
  EXPECT_EQ(mask, 0);
  EXPECT_EQ(cdcGetRGBChEdges(px, &mask, 3, 1, 1, 3, 1, &badMode), -2);
  EXPECT_EQ(cdcGetRGBChEdges(px, &mask, 3, 1, 1, 3, 1, &lowAboveHigh), -2);
  EXPECT_EQ(cdcGetRGBChEdges(nullptr, &mask, 3, 1, 1, 3, 1, &colourful), -2);
  EXPECT_EQ(cdcGetRGBChEdges(px, &mask, 3, 1, 1, 3, 1, nullptr), -2);
}

TEST(MaskToolsTest, ErodeDilateAndBorderRuns) {
  // The line step exceeds the width by 4, so code that steps lines by the width lands on the wrong
  // pixel. Buffers are therefore sized S * H.
  constexpr int W = 20, H = 16, S = 24;
  std::vector<uint8_t> plane(S * H, 0), out(S * H, 0);
  // The extra 0x01 shows what dilation of 0x40 does to bits it was not asked about.
  plane[8 * S + 3] = 0x40 | 0x01;
  ASSERT_EQ(cdcDilateMask(plane.data(), out.data(), W, H, S, S, 0x40, 5), 1);
  int marked = 0;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++)
      if (out[y * S + x] & 0x40) {
        marked++;
        EXPECT_LE(std::abs(y - 8), 5);
        EXPECT_LE(x, 8);
      }
  // Five passes from row 8 reach rows 3 to 13, which is 11. Columns would run from -2 to 8, and
  // the 9 from 0 to 8 remain.
  EXPECT_EQ(marked, 11 * 9);  // cut at the left edge
  EXPECT_EQ(out[8 * S + 3], 0x41);  // other bits kept
  // Zero passes in place change nothing.
  std::vector<uint8_t> copy = out;
  EXPECT_EQ(cdcErodeMask(out.data(), out.data(), W, H, S, S, 0x40, 0), 1);
  EXPECT_EQ(out, copy);
  // Erosion of a full plane keeps it (edge pixels repeat beyond the image).
  std::vector<uint8_t> full(S * H, 0x40);
  ASSERT_EQ(cdcErodeMask(full.data(), full.data(), W, H, S, S, 0x40, 3), 1);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) EXPECT_EQ(full[y * S + x], 0x40);
  // Border runs: a full plane is all set; an island keeps its value.
  ASSERT_EQ(cdcRemoveImageBorder(full.data(), full.data(), W, H, S, S, 0x40, 7), 1);
  // The last argument replaces the whole byte: 0x40 turns into 7, not 0x47.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) EXPECT_EQ(full[y * S + x], 7);
  std::vector<uint8_t> island(S * H, 0);
  island[5 * S + 5] = 0x40;
  for (int x = 0; x < 4; x++) island[10 * S + x] = 0x40;  // a run from the left edge
  // With 0 as the replacement the run in columns 0 to 3 is erased, while the pixel at 5,5 has
  // clear pixels between it and the edges and stays.
  ASSERT_EQ(cdcRemoveImageBorder(island.data(), island.data(), W, H, S, S, 0x40, 0), 1);
  EXPECT_EQ(island[5 * S + 5], 0x40);
  for (int x = 0; x < 4; x++) EXPECT_EQ(island[10 * S + x], 0);
  EXPECT_EQ(cdcErodeMask(nullptr, out.data(), W, H, S, S, 0x40, 1), -2);
  EXPECT_EQ(cdcRemoveImageBorder(out.data(), out.data(), 0, H, S, S, 0x40, 0), -2);
}

TEST(MaskToolsTest, DataLineCountsOnlyMaxCount) {
  const uint8_t mask[2][6] = {{1, 0, 1, 1, 1, 1}, {1, 1, 0, 1, 1, 1}};
  int prof[6] = {0, 0, 0, 0, 0, 100};
  ASSERT_EQ(cdcGetDataLine(prof, 5, &mask[0][0], 0, 6, 2, 1, 6, 1), 1);
  // Columns 0, 3 and 4 are set in both lines and give 2. Columns 1 and 2 are set in one line only
  // and give 0, not 1. Column 5 is set in both, but the max count of 5 ends before it, so its 100
  // must survive.
  const int want[6] = {2, 0, 0, 2, 2, 100};
  for (int i = 0; i < 6; i++) EXPECT_EQ(prof[i], want[i]) << i;
  // A max count of 0 or a negative width is no error: the call returns 1 and leaves the earlier
  // sums alone. Only the null profile below gives -2.
  EXPECT_EQ(cdcGetDataLine(prof, 0, &mask[0][0], 0, 6, 2, 1, 6, 1), 1);
  EXPECT_EQ(cdcGetDataLine(prof, 6, &mask[0][0], 0, -1, 2, 1, 6, 1), 1);
  for (int i = 0; i < 6; i++) EXPECT_EQ(prof[i], want[i]) << i;
  EXPECT_EQ(cdcGetDataLine(nullptr, 6, &mask[0][0], 0, 6, 2, 1, 6, 1), -2);
  // Backwards from the last byte of the second line.
  int back[3] = {0, 0, 0};
  ASSERT_EQ(cdcGetDataLine(back, 3, &mask[1][5], 0, 3, 1, -1, -6, 1), 1);
  // Bytes 5, 4 and 3 of that line are all 1, and one line is read, so the first entry is 1.
  EXPECT_EQ(back[0], 1);
}

struct Detected {
  int r = 0, found = -1, type = -1, x = 0, y = 0, w = 0, h = 0;
};

// Runs the detector on a packed 8-bit page and flattens the return code and the box into one
// value. The box is copied whatever the code is, so a caller must check r or found before it
// trusts the position.
Detected Detect(const cdctest::Packed &pk, int seq, int xRes, int yRes, int withBorder) {
  Detected d;
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = pk.bpp,
                                    .channelSeq = seq,
                                    .width = pk.width,
                                    .height = pk.height,
                                    .stride = pk.stride},
                         .xResolution = xRes,
                         .yResolution = yRes};
  CdcFixedSizeFound box{};
  d.r = cdcTaiwanIDCard(pk.data.data(), &view, withBorder, &box);
  d.found = box.doGetDoc, d.type = box.docType, d.x = box.x, d.y = box.y, d.w = box.sizeX, d.h = box.sizeY;
  return d;
}

// EXPECT is used because ASSERT needs a void function. A failed generation is recorded, but the
// page is still returned and the caller goes on with it. Expected values travel in the page's
// truth entries as text.
pagegen::Page Card(std::map<std::string, std::string> keys) {
  pagegen::Page p;
  std::string err;
  EXPECT_TRUE(pagegen::Generate("cdc_idcard", pagegen::Args(std::move(keys)), &p, &err)) << err;
  return p;
}

using IDCardTest = EngineTest;

// Page windows in working pixels (pages at 200 dpi: 330 × 200 working pixels
// and the window's limits), arguments, and the whole page on refusal.
TEST_F(IDCardTest, WindowAndArguments) {
  // Working pixels correspond to 100 dpi: 660 at 200 dpi and 165 at 50 dpi are both 330. With the
  // border, widths of 309 and 418 working pixels are refused with 106; without it 406 is refused.
  // One sample per pixel, or sequence 0 on three, also gives 106.
  struct Case {
    int w, h, samples, seq, xRes, border, want;
  } cases[] = {
      {660, 400, 3, 1, 200, 0, 1},   {660, 400, 3, 1, 200, 1, 1},   {618, 400, 3, 1, 200, 1, 106},
      {836, 400, 3, 1, 200, 1, 106}, {812, 400, 3, 1, 200, 0, 106}, {660, 400, 1, 0, 200, 0, 106},
      {660, 400, 3, 0, 200, 0, 106}, {660, 400, 3, 1, 49, 0, -4},   {165, 100, 3, 1, 50, 0, 1},
      {660, 400, 3, 5, 200, 0, -2},  // ARGB order on three-byte pixels: blue would lie past the pixel
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << "x" << c.h << " samples " << c.samples << " seq " << c.seq << " res "
                                    << c.xRes);
    // A uniform page holds no card, so even the accepted rows must report the whole page. The
    // buffer has three bytes per pixel also for the one-sample row.
    std::vector<uint8_t> page(size_t(c.w) * c.h * 3, 180);
    // The sevens prove that the call writes all six fields, on refusal too.
    CdcFixedSizeFound box{7, 7, 7, 7, 7, 7};
    // Keeps the vertical resolution valid in the 49 dpi row, so the -4 can only come from the
    // horizontal one. The 50 dpi row shows the lowest value tried that passes.
    const int yRes = c.xRes == 49 ? 200 : c.xRes;
    const CdcScanView view{.layout = {.bits = 8,
                                      .bytesPerPixel = c.samples,
                                      .channelSeq = c.seq,
                                      .width = c.w,
                                      .height = c.h,
                                      .stride = c.w * c.samples},
                           .xResolution = c.xRes,
                           .yResolution = yRes};
    EXPECT_EQ(cdcTaiwanIDCard(page.data(), &view, c.border, &box), c.want);
    EXPECT_EQ(box.doGetDoc, 0);
    EXPECT_EQ(box.docType, 0);
    EXPECT_EQ(box.x, 0);
    EXPECT_EQ(box.y, 0);
    // The size is in page pixels, not in working pixels.
    EXPECT_EQ(box.sizeX, c.w);
    EXPECT_EQ(box.sizeY, c.h);
  }
  std::vector<uint8_t> page(330 * 200 * 3, 180);
  const CdcScanView view{
      .layout = {.bits = 8, .bytesPerPixel = 3, .channelSeq = 1, .width = 330, .height = 200, .stride = 990},
      .xResolution = 100,
      .yResolution = 100};
  EXPECT_EQ(cdcTaiwanIDCard(page.data(), &view, 0, nullptr), -2);
  CdcFixedSizeFound box{7, 7, 7, 7, 7, 7};
  // Without a view there is no page size to report, so only the cleared found flag is checked.
  EXPECT_EQ(cdcTaiwanIDCard(page.data(), nullptr, 0, &box), -2);
  EXPECT_EQ(box.doGetDoc, 0);
}

// Generated fronts and rears in the four orientations: type and box.
TEST_F(IDCardTest, GeneratedCardsInFourOrientations) {
  for (const char *side : {"front", "rear"})
    for (int orient = 0; orient < 4; orient++) {
      SCOPED_TRACE(testing::Message() << side << " orientation " << orient);
      auto p = Card({{"dpi", "100"}, {"side", side}, {"orient", std::to_string(orient)}});
      auto pk = cdctest::Pack(p.image, 3, 1);
      Detected d = Detect(pk, 1, 100, 100, 0);
      ASSERT_EQ(d.r, 1);
      EXPECT_EQ(d.found, 1);
      EXPECT_EQ(d.type, std::stoi(p.truth["type"]));
      EXPECT_NEAR(d.x, std::stoi(p.truth["card_x"]), 3);
      EXPECT_NEAR(d.y, std::stoi(p.truth["card_y"]), 3);
      // Right and bottom ends are compared instead of sizes, so each edge has its own tolerance of
      // 3 and errors at two edges do not add up.
      EXPECT_NEAR(d.x + d.w, std::stoi(p.truth["card_x"]) + std::stoi(p.truth["card_w"]), 3);
      EXPECT_NEAR(d.y + d.h, std::stoi(p.truth["card_y"]) + std::stoi(p.truth["card_h"]), 3);
    }
}

// A card skewed by up to 2 degrees is still recognised.
TEST_F(IDCardTest, SkewedCardsKeepTheirType) {
  for (const char *side : {"front", "rear"})
    for (const char *angle : {"-2", "1.5"}) {
      SCOPED_TRACE(testing::Message() << side << " at " << angle << " degrees");
      auto p = Card({{"dpi", "100"}, {"side", side}, {"angle", angle}, {"orient", "2"}});
      auto pk = cdctest::Pack(p.image, 3, 1);
      Detected d = Detect(pk, 1, 100, 100, 0);
      ASSERT_EQ(d.r, 1);
      // Only the type is compared for a skewed card; the box is left out.
      EXPECT_EQ(d.type, std::stoi(p.truth["type"]));
    }
}

// A return of 1 means that the detection ran, not that it found a card. The found flag tells the
// two apart, and the box then covers the page.
TEST_F(IDCardTest, PlainCardIsNoCard) {
  auto p = Card({{"dpi", "100"}, {"side", "plain"}});
  auto pk = cdctest::Pack(p.image, 3, 1);
  Detected d = Detect(pk, 1, 100, 100, 0);
  EXPECT_EQ(d.r, 1);
  EXPECT_EQ(d.found, 0);
  EXPECT_EQ(d.type, 0);
  EXPECT_EQ(d.x, 0);
  EXPECT_EQ(d.w, pk.width);
  EXPECT_EQ(d.h, pk.height);
}

// With the border, at 300 dpi the box grows by 30 pixels a side and is not
// clipped: a card 12 pixels from the left edge starts at -18.
TEST_F(IDCardTest, BorderModeGrowsTheBoxUnclipped) {
  // A margin of 0.04 inch at 300 dpi is the 12 pixels that the position check expects.
  auto p = Card({{"dpi", "300"}, {"side", "front"}, {"margin_x_in", "0.04"}, {"noise", "0"}});
  auto pk = cdctest::Pack(p.image, 3, 1);
  Detected plain = Detect(pk, 1, 300, 300, 0);
  Detected border = Detect(pk, 1, 300, 300, 1);
  // Both runs must find the card, since the whole-page box of a miss would make the differences
  // below meaningless.
  ASSERT_EQ(plain.found, 1);
  ASSERT_EQ(border.found, 1);
  EXPECT_EQ(border.type, 1);
  EXPECT_NEAR(plain.x, 12, 9);  // three working pixels
  // The growth is exact because both runs start from the same detection. Even at the far end of
  // the tolerance, 21 - 30 = -9, the left edge stays negative, as the last check needs.
  EXPECT_EQ(border.x, plain.x - 30);
  EXPECT_EQ(border.y, plain.y - 30);
  EXPECT_EQ(border.w, plain.w + 60);
  EXPECT_EQ(border.h, plain.h + 60);
  EXPECT_LT(border.x, 0);
  // The read's card crop keeps the part of that box inside the page: its left
  // end is the page's, its right end stays where the box ends.
  CDCInfo *info = cdcGetCDCInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  in->nIsRearSide = 0, in->nXResolution = in->nYResolution = 300;
  // With the extra margin at 0, the size that comes back is set by the card box alone.
  info->DetectDocType = 3, info->dExtraMargin[0] = 0, info->DoCropReferFront = 0;
  long w = pk.width, h = pk.height;
  int type = 0;
  CdcOutputPlanes planes{};
  // The output plane is the page itself, so the crop works in place; w and h carry the page size
  // in and the cropped size out.
  planes.pDst = pk.data.data(), planes.lDstChannels = 3, planes.lDstChannelSeq = 1, planes.lDstBytesPerLine = pk.stride;
  cdcReadFitOutput(cdcGetBackgroundInfo(), in, info, cdcGetOutputInfo(), 1, &planes, &w, &h, &type);
  EXPECT_EQ(type, 1);
  // A box from -18 loses the 18 columns left of the page: a card of width C has a box of C + 60
  // and leaves C + 42.
  EXPECT_EQ(w, border.x + border.w);
  EXPECT_EQ(h, border.y < 0 ? border.y + border.h : border.h);
}

// The extra margin shrinks the output by moving its window to the buffer's
// start; the output mask must follow, or the erosion and the cut-corner test
// read the mask of pixels that are no longer there.
TEST_F(IDCardTest, TheOutputMaskFollowsTheMovedWindow) {
  const int W = 200, H = 150;
  std::vector<uint8_t> img(size_t(W) * H);
  // Moving by 10 in both directions changes the code by 70 + 30 = 100, and by one direction alone
  // by 70 or 30, so a mask left behind or moved halfway differs at every pixel.
  auto code = [](int x, int y) { return uint8_t((7 * y + 3 * x) & 0xFF); };
  CDCOutputInfo *out = cdcGetOutputInfo();
  // The record owns this buffer and cdcDeleteOutputInfo releases it with CDC_FREE, so it has to
  // come from the engine's own allocator.
  out->pbyOutMaskROI = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(W * H)));
  ASSERT_NE(out->pbyOutMaskROI, nullptr);
  out->nOutMaskROIStep = W;
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) img[size_t(y) * W + x] = out->pbyOutMaskROI[y * W + x] = code(x, y);
  CDCInfo *info = cdcGetCDCInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  in->nIsRearSide = 0, in->nXResolution = in->nYResolution = 100;
  info->DetectDocType = 0, info->DetectDocLong = info->DetectDocShort = 0, info->DoCropReferFront = 0;
  // At 100 dpi, 0.1 inch takes 10 pixels from each side, so 200 x 150 becomes 180 x 130 and the
  // window starts at 10,10.
  info->dExtraMargin[0] = 0.1;
  long w = W, h = H;
  int type = 0;
  CdcOutputPlanes planes{};
  planes.pDst = img.data(), planes.lDstChannels = 1, planes.lDstChannelSeq = 0, planes.lDstBytesPerLine = W;
  cdcReadFitOutput(cdcGetBackgroundInfo(), in, info, out, 1, &planes, &w, &h, &type);
  ASSERT_EQ(w, W - 20);
  ASSERT_EQ(h, H - 20);
  // Pointer and step are read again after the call, so the test holds whether the mask is moved in
  // place or gets a new step.
  const uint8_t *mask = out->pbyOutMaskROI;
  const int step = out->nOutMaskROIStep;
  ASSERT_GE(step, w);
  // Mismatches are counted to give one failure instead of up to 23400.
  int wrong = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) {
      // The image keeps its old line step of W although only w pixels of each line are now valid.
      EXPECT_EQ(img[size_t(y) * W + x], code(x + 10, y + 10));
      wrong += mask[size_t(y) * step + x] != code(x + 10, y + 10);
    }
  EXPECT_EQ(wrong, 0);
}

// A packed mask moves with the window too, pixel by pixel across its bytes.
TEST_F(IDCardTest, ThePackedOutputMaskFollowsTheMovedWindow) {
  // An odd width leaves the last byte of a line partly filled when a byte holds an even number of
  // pixels.
  const int W = 203, H = 150;
  const int64_t step = cdcPackedMaskStep(W);
  std::vector<uint8_t> img(size_t(W) * H, 128);
  auto code = [](int x, int y) {
    const int k = (7 * y + 3 * x + x / 5) % 3;
    return uint8_t(k == 2 ? 255 : k);
  };
  CDCOutputInfo *out = cdcGetOutputInfo();
  out->pbyOutMaskROI = static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(step * H)));
  ASSERT_NE(out->pbyOutMaskROI, nullptr);
  out->nOutMaskROIStep = int(step);
  out->nOutMaskROIPacked = 1;
  // Pixels go in through the packed accessor, as the layout within a byte belongs to it; plain
  // indexing as in the test above would not address single pixels.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) cdcPackedMaskPut(out->pbyOutMaskROI, step, x, y, code(x, y));
  CDCInfo *info = cdcGetCDCInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  in->nIsRearSide = 0, in->nXResolution = in->nYResolution = 100;
  info->DetectDocType = 0, info->DetectDocLong = info->DetectDocShort = 0, info->DoCropReferFront = 0;
  info->dExtraMargin[0] = 0.1;
  long w = W, h = H;
  int type = 0;
  CdcOutputPlanes planes{};
  planes.pDst = img.data(), planes.lDstChannels = 1, planes.lDstChannelSeq = 0, planes.lDstBytesPerLine = W;
  cdcReadFitOutput(cdcGetBackgroundInfo(), in, info, out, 1, &planes, &w, &h, &type);
  ASSERT_EQ(w, W - 20);
  ASSERT_EQ(h, H - 20);
  // The step must stay that of 203 pixels although the width drops to 183, since the reads below
  // still use it.
  ASSERT_EQ(out->nOutMaskROIStep, step);
  int wrong = 0;
  for (int y = 0; y < h; y++)
    for (int x = 0; x < w; x++) wrong += cdcPackedMaskAt(out->pbyOutMaskROI, step, x, y) != code(x + 10, y + 10);
  EXPECT_EQ(wrong, 0);
}

}  // namespace
