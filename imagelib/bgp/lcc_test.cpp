// LCC transform and the reduced RGB and LCC planes.
#include <gtest/gtest.h>

#include <vector>

#include "bgp/BGPCommon.h"

namespace {

// The expected values fit L = (R + G + B) / 3, C1 = (R - B) / 2 + 128 and C2 = (2G - R - B) / 4 +
// 128, with the divisions by 2 and 4 rounded down. Red gives 85, 127 + 128 = 255 and -64 + 128 =
// 64. Grays have 128 in both chroma channels.
TEST(BgpLcc, WorkedValuesAndBack) {
  struct Case {
    int r, g, b, l, c1, c2;
  };
  const Case cases[] = {{255, 255, 255, 255, 128, 128}, {0, 0, 0, 0, 128, 128},   {255, 0, 0, 85, 255, 64},
                        {0, 255, 0, 85, 128, 255},      {0, 0, 255, 85, 0, 64},   {128, 128, 128, 128, 128, 128}};
  for (const Case &c : cases) {
    const uint8_t rgb[3] = {uint8_t(c.r), uint8_t(c.g), uint8_t(c.b)};
    uint8_t lcc[3];
    bgpRGBToLCC(rgb, lcc);
    EXPECT_EQ(lcc[0], c.l);
    EXPECT_EQ(lcc[1], c.c1);
    EXPECT_EQ(lcc[2], c.c2);
    int32_t v[3] = {c.r, c.g, c.b};
    // Input and output are one array, so the function has to read all three channels before it
    // writes the first. The byte and integer forms must agree on these cases.
    bgpRGBToLCCInt(v, v);  // in place
    EXPECT_EQ(v[0], c.l);
    EXPECT_EQ(v[1], c.c1);
    EXPECT_EQ(v[2], c.c2);
    int32_t back[3];
    // The result can leave the 0 to 255 range: blue goes in as (85, 0, 64) and red comes back as
    // 85 - 128 + 42 = -1. A caller that stores bytes has to clamp.
    bgpLCCToRGBInt(v, back);
    // The shifts drop low bits; the inverse lands within a few levels.
    EXPECT_NEAR(back[0], c.r, 3) << c.r << ',' << c.g << ',' << c.b;
    EXPECT_NEAR(back[1], c.g, 3);
    EXPECT_NEAR(back[2], c.b, 3);
  }
  // Exact inverse values of the integer rule (truncation toward zero).
  const int32_t red[3] = {85, 255, 64};
  int32_t rgb[3];
  bgpLCCToRGBInt(red, rgb);
  EXPECT_EQ(rgb[0], 85 + 127 + 42);
  EXPECT_EQ(rgb[1], 85 - 85);
  EXPECT_EQ(rgb[2], 85 - 127 + 42);
  // Signed arithmetic without clamping.
  const int32_t neg[3] = {-3, 100, 10};
  bgpLCCToRGBInt(neg, rgb);
  EXPECT_EQ(rgb[0], -3 - 28 + 78);
}

// Planes of one reduction, each with 8 spare rows and columns.
struct Planes {
  // The stride is the width plus 8 spare columns on each side, and rgb, lcc and mask use the same
  // one.
  int w, h, bpl;
  std::vector<uint8_t> rgbBlock, lccBlock, maskBlock;
  // These point into the vectors above, at pixel (0, 0) of each plane. A copied Planes would still
  // point into the original's blocks, so helpers take it by pointer.
  uint8_t *rgb[3], *lcc[3], *mask;
  // Planes of one set lie one after another in a single block. The fill value 0xEE marks bytes
  // that were not written, so a test can look at the spare area afterwards.
  Planes(int width, int height) : w(width), h(height), bpl(width + 16) {
    const size_t plane = size_t(bpl) * (h + 16);
    rgbBlock.assign(3 * plane, 0xEE);
    lccBlock.assign(3 * plane, 0xEE);
    maskBlock.assign(plane, 0xEE);
    for (int c = 0; c < 3; ++c) {
      // Skips the planes before this one, then 8 rows and 8 columns. For 20 x 15 the stride is 36
      // and a plane takes 36 * 31 = 1116 bytes, so channel 1 starts at 1116 + 288 + 8 = 1412.
      rgb[c] = rgbBlock.data() + c * plane + 8 * bpl + 8;
      lcc[c] = lccBlock.data() + c * plane + 8 * bpl + 8;
    }
    mask = maskBlock.data() + 8 * bpl + 8;
  }
  // There is no bounds check; coordinates past the edges land in the spare area as long as they
  // stay within 8 pixels.
  uint8_t at(uint8_t *const *set, int c, int x, int y) const { return set[c][y * bpl + x]; }
};

// Shortens the call for tests whose page and mask have no row slack. The mask takes the page's
// resolutions unless maskYRes is nonzero. Success is reported as 1, and a strength of 0 leaves the
// sampled colours exact, which the tests with known colours depend on.
int32_t Scale(const std::vector<uint8_t> &src, int spp, int w, int h, int xRes, int yRes, const std::vector<uint8_t> &m,
              int mw, int mh, Planes *p, int target, int fill, int distance, int strength, int32_t *count,
              int maskYRes = 0) {
  return bgpScaleToRGBLCC(
      BGPPageIn{.pixels = src.data(),
                .bitsPerSample = 8,
                .samplesPerPixel = spp,
                .channelSeq = 0,
                .width = w,
                .height = h,
                .bytesPerLine = w * spp,
                .xRes = xRes,
                .yRes = yRes},
      m.data(), BGPMapGrid{.width = mw, .height = mh, .bpl = mw, .xRes = xRes, .yRes = maskYRes ? maskYRes : yRes},
      BGPReducedPlanes{.rgb = p->rgb,
                       .lcc = p->lcc,
                       .mask = p->mask,
                       .width = p->w,
                       .height = p->h,
                       .planeBpl = p->bpl,
                       .maskBpl = p->bpl,
                       .res = target},
      BGPReduceOptions{
          .fillFromBackground = fill, .searchPixels = distance, .blurKind = 2, .blurSize = 1, .blurStrength = strength},
      count);
}

// Blurring is on (strength 80), so the equalities also require that the three channels are
// filtered alike and that L still matches RGB afterwards.
TEST(BgpScaleToRGBLCC, GraySourceGivesEqualRGBAndNeutralChroma) {
  const int w = 40, h = 30;
  std::vector<uint8_t> src(size_t(w) * h), mask(size_t(w) * h, 255);
  for (int i = 0; i < w * h; ++i) src[size_t(i)] = uint8_t((i * 7) % 251);
  // Halving 100 dpi to 50 turns 40 x 30 into 20 x 15.
  Planes p(20, 15);
  int32_t count = -1;
  ASSERT_EQ(Scale(src, 1, w, h, 100, 100, mask, w, h, &p, 50, 0, 1, 80, &count), 1);
  EXPECT_EQ(count, 20 * 15);  // every sampled mask pixel is 255
  for (int y = 0; y < p.h; ++y)
    for (int x = 0; x < p.w; ++x) {
      EXPECT_EQ(p.at(p.rgb, 1, x, y), p.at(p.rgb, 0, x, y));
      EXPECT_EQ(p.at(p.rgb, 2, x, y), p.at(p.rgb, 0, x, y));
      EXPECT_EQ(p.at(p.lcc, 0, x, y), p.at(p.rgb, 0, x, y));
      EXPECT_EQ(p.at(p.lcc, 1, x, y), 128);
      EXPECT_EQ(p.at(p.lcc, 2, x, y), 128);
    }
  // Nothing around the planes is written.
  EXPECT_EQ(p.rgb[0][-1], 0xEE);
  EXPECT_EQ(p.rgb[0][p.w], 0xEE);
  EXPECT_EQ(p.mask[p.h * p.bpl], 0xEE);
}

TEST(BgpScaleToRGBLCC, SamplesColourAndCountsTheMask) {
  // 4 x 2 colour page at 100 dpi sampled at 50: columns 0 and 2 of row 0 (rounded table entries 0, 2).
  const int w = 4, h = 2;
  // The source column is (2048 + x * 8192) >> 12, so x = 1 gives 10240 >> 12 = 2. Columns 1 and 3
  // and the whole second row hold other values that would give away a wrong position or an
  // averaged colour.
  std::vector<uint8_t> src = {255, 0, 0, 1, 1, 1, 0, 0, 255, 2, 2, 2,  // row 0
                              9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9, 9};
  std::vector<uint8_t> mask = {255, 0, 0, 0, 0, 0, 0, 0};
  Planes p(2, 1);
  int32_t count = -1;
  ASSERT_EQ(Scale(src, 3, w, h, 100, 100, mask, w, h, &p, 50, 0, 1, 0, &count), 1);
  // The mask is sampled at the same columns, 0 and 2, and only the first of them is 255.
  EXPECT_EQ(count, 1);
  EXPECT_EQ(p.at(p.rgb, 0, 0, 0), 255);
  // The pure red pixel has the LCC values worked out in the first test; the blue one beside it has
  // C1 = 0.
  EXPECT_EQ(p.at(p.lcc, 1, 0, 0), 255);
  EXPECT_EQ(p.at(p.lcc, 2, 0, 0), 64);
  EXPECT_EQ(p.at(p.rgb, 2, 1, 0), 255);
  EXPECT_EQ(p.at(p.lcc, 1, 1, 0), 0);
  EXPECT_EQ(p.mask[0], 255);
  EXPECT_EQ(p.mask[1], 0);
}

TEST(BgpScaleToRGBLCC, FillTakesTheLeftNeighbourFirst) {
  // Same size: the pixel at (1, 1) is 0 in the mask; left, right, up and down are 255.
  const int w = 3, h = 3;
  std::vector<uint8_t> src(size_t(w) * h * 3);
  auto set = [&](int x, int y, uint8_t r, uint8_t g, uint8_t b) {
    uint8_t *px = &src[(size_t(y) * w + x) * 3];
    px[0] = r, px[1] = g, px[2] = b;
  };
  set(0, 1, 10, 20, 30);    // left
  set(2, 1, 200, 0, 0);     // right
  set(1, 0, 0, 200, 0);     // up
  set(1, 2, 0, 0, 200);     // down
  set(1, 1, 99, 99, 99);    // the pixel itself
  std::vector<uint8_t> mask(size_t(w) * h, 255);
  // Index 4 is the pixel (1, 1), since 1 * 3 + 1 = 4.
  mask[4] = 0;
  Planes p(3, 3);
  int32_t count = 0;
  // With the target equal to the page resolution each pixel maps to itself, and a search distance
  // of 1 reaches just the direct neighbours.
  ASSERT_EQ(Scale(src, 3, w, h, 100, 100, mask, w, h, &p, 100, 1, 1, 0, &count), 1);
  // The count covers the sampled mask values of 255. The filled pixel is not added to it.
  EXPECT_EQ(count, 8);
  EXPECT_EQ(p.at(p.rgb, 0, 1, 1), 10);
  EXPECT_EQ(p.at(p.rgb, 1, 1, 1), 20);
  EXPECT_EQ(p.at(p.rgb, 2, 1, 1), 30);
  // (10 + 20 + 30) / 3 = 20, so the LCC planes are made from the borrowed colour and not from the
  // pixel's own 99.
  EXPECT_EQ(p.at(p.lcc, 0, 1, 1), 20);
  EXPECT_EQ(p.mask[p.bpl + 1], 0);  // the mask keeps its value
  // Only the right neighbour is 255: it is taken.
  mask = {0, 0, 0, 0, 0, 255, 0, 0, 0};
  // Finding nothing on the left, the search goes on to the right neighbour, whose red is 200.
  ASSERT_EQ(Scale(src, 3, w, h, 100, 100, mask, w, h, &p, 100, 1, 1, 0, &count), 1);
  EXPECT_EQ(p.at(p.rgb, 0, 1, 1), 200);
  // Fill off: the pixel keeps its own colour.
  ASSERT_EQ(Scale(src, 3, w, h, 100, 100, mask, w, h, &p, 100, 0, 1, 0, &count), 1);
  EXPECT_EQ(p.at(p.rgb, 0, 1, 1), 99);
  // An all-zero mask counts nothing.
  std::vector<uint8_t> none(size_t(w) * h, 0);
  // With no 255 anywhere there is no neighbour to borrow from, so the pixel keeps its own colour
  // although filling is on, and the call still succeeds.
  ASSERT_EQ(Scale(src, 3, w, h, 100, 100, none, w, h, &p, 100, 1, 1, 0, &count), 1);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(p.at(p.rgb, 0, 1, 1), 99);
}

TEST(BgpScaleToRGBLCC, MaskRowsFollowTheVerticalResolution) {
  // 200 x 100 dpi page, mask of the page's size: mask rows map with the page's Y.
  const int w = 200, h = 100;
  std::vector<uint8_t> src(size_t(w) * h, 50), mask(size_t(w) * h, 0);
  // The marked row is 99, one below the last row that gets sampled, so a mapping that is off by
  // one row at the end would count 50 pixels.
  for (int x = 0; x < w; ++x) mask[size_t(h - 1) * w + x] = 255;  // only the last row
  Planes p(50, 50);  // 50 dpi
  int32_t count = 0;
  // The horizontal step is 200 / 50 = 4 pixels and the vertical step 100 / 50 = 2 rows. Stepping
  // rows by 4 would ask for row 196 of a 100-row mask.
  ASSERT_EQ(Scale(src, 1, w, h, 200, 100, mask, w, h, &p, 50, 1, 8, 0, &count, 100), 1);
  // Output row 49 samples page row 98 (2048 + 49 * 8192) >> 12: not the last row.
  EXPECT_EQ(count, 0);
  EXPECT_EQ(p.mask[49 * p.bpl], 0);
}

TEST(BgpScaleToRGBLCC, RefusesWrongArguments) {
  std::vector<uint8_t> src(64, 0), mask(64, 0);
  Planes p(4, 4);
  // Starting from 7 shows that a refused call resets the count to 0 instead of leaving it alone.
  int32_t count = 7;
  // The largest search distance is 8, the width of the spare border around the planes.
  EXPECT_EQ(Scale(src, 1, 8, 8, 100, 100, mask, 8, 8, &p, 50, 1, 9, 0, &count), BGP_BADPARAM);  // past the pads
  EXPECT_EQ(count, 0);
  // Two samples per pixel are refused; the tests above use 1 and 3.
  EXPECT_EQ(Scale(src, 2, 8, 8, 100, 100, mask, 8, 8, &p, 50, 1, 1, 0, &count), BGP_BADPARAM);
  // A target of 49 dpi is refused where 50 is accepted, and the next call shows the same for the
  // mask's horizontal resolution.
  EXPECT_EQ(Scale(src, 1, 8, 8, 100, 100, mask, 8, 8, &p, 49, 1, 1, 0, &count), BGP_BADPARAM);
  EXPECT_EQ(
      bgpScaleToRGBLCC(
          BGPPageIn{.pixels = src.data(),
                    .bitsPerSample = 8,
                    .samplesPerPixel = 1,
                    .channelSeq = 0,
                    .width = 8,
                    .height = 8,
                    .bytesPerLine = 8,
                    .xRes = 100,
                    .yRes = 100},
          mask.data(), BGPMapGrid{.width = 8, .height = 8, .bpl = 8, .xRes = 49, .yRes = 100},
          BGPReducedPlanes{.rgb = p.rgb,
                           .lcc = p.lcc,
                           .mask = p.mask,
                           .width = 4,
                           .height = 4,
                           .planeBpl = p.bpl,
                           .maskBpl = p.bpl,
                           .res = 50},
          BGPReduceOptions{.fillFromBackground = 0, .searchPixels = 1, .blurKind = 2, .blurSize = 1, .blurStrength = 0},
          &count),
      BGP_BADPARAM);
  // One missing plane in the middle of a set is enough for a refusal, so each of the three
  // pointers has to be checked.
  uint8_t *none[3] = {p.rgb[0], nullptr, p.rgb[2]};
  EXPECT_EQ(
      bgpScaleToRGBLCC(
          BGPPageIn{.pixels = src.data(),
                    .bitsPerSample = 8,
                    .samplesPerPixel = 1,
                    .channelSeq = 0,
                    .width = 8,
                    .height = 8,
                    .bytesPerLine = 8,
                    .xRes = 100,
                    .yRes = 100},
          mask.data(), BGPMapGrid{.width = 8, .height = 8, .bpl = 8, .xRes = 100, .yRes = 100},
          BGPReducedPlanes{.rgb = none,
                           .lcc = p.lcc,
                           .mask = p.mask,
                           .width = 4,
                           .height = 4,
                           .planeBpl = p.bpl,
                           .maskBpl = p.bpl,
                           .res = 50},
          BGPReduceOptions{.fillFromBackground = 0, .searchPixels = 1, .blurKind = 2, .blurSize = 1, .blurStrength = 0},
          &count),
      BGP_BADPARAM);
  // A failing blur (size 8) ends with its code and still writes the count.
  std::vector<uint8_t> full(64, 255);
  // The arguments pass the first checks and the error arises in the blur, whose own code -2 is
  // returned in place of BGP_BADPARAM.
  EXPECT_EQ(bgpScaleToRGBLCC(
                BGPPageIn{.pixels = src.data(),
                          .bitsPerSample = 8,
                          .samplesPerPixel = 1,
                          .channelSeq = 0,
                          .width = 8,
                          .height = 8,
                          .bytesPerLine = 8,
                          .xRes = 100,
                          .yRes = 100},
                full.data(), BGPMapGrid{.width = 8, .height = 8, .bpl = 8, .xRes = 100, .yRes = 100},
                BGPReducedPlanes{.rgb = p.rgb,
                                 .lcc = p.lcc,
                                 .mask = p.mask,
                                 .width = 4,
                                 .height = 4,
                                 .planeBpl = p.bpl,
                                 .maskBpl = p.bpl,
                                 .res = 50},
                BGPReduceOptions{
                    .fillFromBackground = 0, .searchPixels = 1, .blurKind = 2, .blurSize = 8, .blurStrength = 50},
                &count),
            -2);
  // All 4 x 4 sampled mask pixels are 255. A nonzero count therefore does not mean success;
  // callers have to look at the return value.
  EXPECT_EQ(count, 16);
}

}  // namespace
