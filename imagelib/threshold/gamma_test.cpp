/*
 * Checks the conversion of gray or colour rows into a work plane and block means, from its curve
 * table and dark-level search up to whole binarized pages. Converter tests build a page in Src,
 * pass its record to a Convert function and read back the work pixels, means and level. That level
 * is both input and output, so it is set again before a further call. The Stripe tests count black
 * pixels in the final bitmap.
 */
#include <gtest/gtest.h>

#include <numeric>
#include <vector>

#include "threshold/DTThreshold.h"
#include "threshold/testing/ThresholdSupport.h"

namespace {

// The samples fit 255 * (i / 255)^e, with e chosen so that the given level maps to 165. At level
// 100 e is about 0.465 and 128 rises to 185; at 200 it is about 1.79 and 128 falls to 74. Level
// 165 gives the identity.
TEST(GammaTable, CurveSamples) {
  uint8_t t[256];
  dt::BuildGammaTable(100, t);
  EXPECT_EQ(t[64], 134);
  EXPECT_EQ(t[128], 185);
  EXPECT_EQ(t[100], 165);
  EXPECT_EQ(t[0], 0);
  EXPECT_EQ(t[255], 255);
  dt::BuildGammaTable(200, t);
  EXPECT_EQ(t[128], 74);
  EXPECT_EQ(t[200], 165);
  dt::BuildGammaTable(165, t);
  for (int i = 0; i < 256; i++) EXPECT_EQ(t[i], i);
  dt::BuildGammaTable(0, t);
  for (int i = 0; i < 256; i++) EXPECT_EQ(t[i], 255);
  dt::BuildGammaTable(255, t);
  for (int i = 0; i < 255; i++) EXPECT_EQ(t[i], 0);
  EXPECT_EQ(t[255], 255);
}

TEST(DarkLevel, LowByteOfTheSearch) {
  uint32_t h[256] = {0};
  EXPECT_EQ(dt::DarkLevel(h, 0), 1);  // never passes: 257
  h[255] = 11;
  EXPECT_EQ(dt::DarkLevel(h, 10), 0);  // passes at 255: 256
  h[40] = 5;
  EXPECT_EQ(dt::DarkLevel(h, 4), 41);
  EXPECT_EQ(dt::DarkLevel(h, 5), 0);  // strictly greater
}

// Page of width x lines with a stride, gray or colour.
struct Src {
  uint32_t width, lines, stride;
  int channels;
  std::vector<uint8_t> data;
  // Members are initialised in declaration order, so stride must stay declared before data, whose
  // size uses it.
  Src(uint32_t w, uint32_t l, int c, uint32_t pad = 0)
      : width(w), lines(l), stride(w * uint32_t(c) + pad), channels(c), data(size_t(stride) * l, 0xEE) {}
  uint8_t *px(uint32_t x, uint32_t y) { return data.data() + size_t(y) * stride + size_t(x) * channels; }
  NIDATA Record() const {
    NIDATA ni = dttest::Record(width, lines, channels, 300);
    ni.InImage.BytesPerLine = stride;
    return ni;
  }
};

TEST(GammaConvert, UncurvedGrayIsACopyWithBlockMeans) {
  // The highest sample is 170 + 6 + 60 = 236, so a padding byte (0xEE, 238) taken for a pixel
  // would show in the work plane.
  Src s(7, 7, 1, 5);  // padded rows
  for (uint32_t y = 0; y < 7; y++)
    for (uint32_t x = 0; x < 7; x++) *s.px(x, y) = uint8_t(170 + x + 10 * y);
  NIDATA ni = s.Record();
  std::vector<uint8_t> work(49, 0), reduced(2 * 3, 0);
  uint8_t level = 166;
  dt::Convert300dpiGamma(work.data(), s.data.data(), reduced.data(), &ni, &level, 100, 0);
  for (uint32_t y = 0; y < 7; y++)
    for (uint32_t x = 0; x < 7; x++) EXPECT_EQ(work[y * 7 + x], *s.px(x, y)) << x << "," << y;
  // Blocks are 3 x 3, and on this linear ramp a block's mean equals its centre sample. Column 6
  // and row 6 belong to no whole block but must still reach the work plane.
  EXPECT_EQ(reduced[0], 170 + 1 + 10);
  EXPECT_EQ(reduced[1], 170 + 4 + 10);
  EXPECT_EQ(reduced[2], 170 + 1 + 40);
  EXPECT_EQ(reduced[3], 170 + 4 + 40);
}

TEST(GammaConvert, ColourSampleByFilter) {
  struct Case {
    // Filter 0 weighs the channels 3:6:1, here 1030 / 10 = 103. Filter 5 is expected to give the
    // third channel, just as 3 does.
    uint8_t filter;
    int expect;
  } cases[] = {{0, (3 * 30 + 6 * 120 + 220) / 10}, {1, 30}, {2, 120}, {3, 220}, {5, 220}};
  for (const Case &c : cases) {
    Src s(4, 4, 3);
    for (uint32_t y = 0; y < 4; y++)
      for (uint32_t x = 0; x < 4; x++) {
        s.px(x, y)[0] = 30;
        s.px(x, y)[1] = 120;
        s.px(x, y)[2] = 220;
      }
    NIDATA ni = s.Record();
    ni.OutImage.BW.ColorFilter = c.filter;
    std::vector<uint8_t> work(16, 0), reduced(4 * 2, 0);
    uint8_t level = 200;  // no curve
    dt::Convert200dpiGamma(work.data(), s.data.data(), reduced.data(), &ni, &level, 100, 0);
    for (uint8_t v : work) EXPECT_EQ(v, c.expect) << int(c.filter);
  }
}

TEST(GammaConvert, ForcedCurveDarkensAndLevelZeroWhitens) {
  Src s(8, 8, 1);
  for (uint32_t y = 0; y < 8; y++)
    for (uint32_t x = 0; x < 8; x++) *s.px(x, y) = x < 4 ? 128 : 200;
  NIDATA ni = s.Record();
  std::vector<uint8_t> work(64, 0), reduced(2 * 3, 0);
  uint8_t level = 200;
  // The final 1 forces the curve at level 200, which otherwise leaves samples unchanged. Means are
  // taken after the curve, hence 74 and not 128 in reduced[0].
  dt::Convert600dpiGamma(work.data(), s.data.data(), reduced.data(), &ni, &level, 100, 1);
  EXPECT_EQ(work[0], 74);
  EXPECT_EQ(work[7], 165);
  EXPECT_EQ(reduced[0], 74);
  level = 0;
  dt::ConvertNdpiGamma(work.data(), s.data.data(), reduced.data(), &ni, &level, 100, 8, 0);
  for (uint8_t v : work) EXPECT_EQ(v, 255);
  EXPECT_EQ(reduced[0], 255);
  EXPECT_EQ(level, 0);  // the only block passes the limit at 255: 256
}

TEST(GammaConvert, MeanZeroBlockHalvesTheDarkLimit) {
  // 20 x 20 gray at k 2: 100 blocks; limit 400 / 100 = 4 blocks, or 2 with a
  // block of mean 0.
  Src s(20, 20, 1);
  for (auto &v : s.data) v = 200;
  for (uint32_t i = 0; i < 3; i++) *s.px(2 * i, 0) = *s.px(2 * i + 1, 0) = *s.px(2 * i, 1) = *s.px(2 * i + 1, 1) = 50;
  NIDATA ni = s.Record();
  std::vector<uint8_t> work(400), reduced(10 * 11);
  uint8_t level = 180;
  dt::Convert200dpiGamma(work.data(), s.data.data(), reduced.data(), &ni, &level, 100, 0);
  EXPECT_EQ(level, 201);  // 3 blocks at 50 do not pass 4
  *s.px(18, 18) = *s.px(19, 18) = *s.px(18, 19) = *s.px(19, 19) = 0;
  level = 180;
  dt::Convert200dpiGamma(work.data(), s.data.data(), reduced.data(), &ni, &level, 100, 0);
  EXPECT_EQ(level, 51);  // 1 + 3 blocks pass 2 at mean 50
}

// No black pixel on white or light-gray pages whatever the width and height
// are modulo the block size: every work pixel is written by its rule.
TEST(Stripe, PlainPagesGiveNoBlackPixel) {
  struct Size {
    uint32_t w, h;
  };
  std::vector<Size> sizes;
  // The heights add 0, 3, 6, 1, 4, 7, 2, 5 to 96, so widths and heights both reach every remainder
  // modulo 8.
  for (uint32_t dw = 0; dw < 8; dw++) sizes.push_back({101 + dw, 96 + (dw * 3) % 8});
  sizes.push_back({24, 48});
  for (uint16_t dpi : {200, 300, 600, 1200})
    for (uint8_t level : {250, 160})
      for (int channels : {1, 3})
        for (const Size &sz : sizes) {
          std::vector<uint8_t> page(size_t(sz.w) * sz.h * channels, level);
          // Run fills the output with 0xA5 first; half of those bits are 0, which means black, so
          // a byte left unwritten would be counted.
          dttest::Result r = dttest::Run(page.data(), sz.w, sz.h, channels, dpi);
          ASSERT_EQ(r.msg, 0);
          const size_t bpl = r.ni.OutImage.BW.BytesPerLine;
          long black = 0;
          for (uint32_t y = 0; y < sz.h; y++)
            for (uint32_t x = 0; x < sz.w; x++) black += dttest::Black(r.bits, bpl, int(x), int(y));
          EXPECT_EQ(black, 0) << dpi << " dpi " << int(level) << " " << channels << "ch " << sz.w << "x" << sz.h;
        }
}

TEST(Stripe, A4At300DpiColourAndGray) {
  // Colour takes the plain sample path, light gray the curve: the two paths
  // that wrote only whole blocks.
  const struct {
    // For blocks of 3, these widths leave 2, 0 and 1 columns over and the heights 1, 2 and 0 rows.
    uint32_t w, h;
    int channels;
    uint8_t level;
  } cases[] = {{2480, 3508, 3, 250}, {2481, 3509, 3, 250}, {2482, 3510, 3, 250}, {2482, 3510, 1, 160}};
  for (const auto &c : cases) {
    std::vector<uint8_t> page(size_t(c.w) * c.h * c.channels, c.level);
    dttest::Result r = dttest::Run(page.data(), c.w, c.h, c.channels, 300);
    ASSERT_EQ(r.msg, 0);
    const size_t bpl = r.ni.OutImage.BW.BytesPerLine;
    long black = 0;
    for (uint32_t y = 0; y < c.h; y++)
      for (uint32_t x = 0; x < c.w; x++) black += dttest::Black(r.bits, bpl, int(x), int(y));
    EXPECT_EQ(black, 0) << c.w << "x" << c.h << " " << c.channels << "ch";
  }
}

}  // namespace
