/*
 * Runs the gray resize on small images and compares whole output buffers. Reference recomputes
 * each pixel directly from its position, without the lookup tables and separate edge loops of the
 * real routine, and a random-image test demands byte equality between the two. The other tests pin
 * hand-computable results: exact halving, a plain copy, refused sizes, and the one-bit conversion.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/Pixmend.h"
#include "toolkit/GrayResize.h"

namespace {

using Image = std::vector<uint8_t>;

// Plain reading of the resize rules, positions k * step in 1/1024.
Image Reference(const Image &s, int sw, int sh, int dw, int dh) {
  // The step comes from the widths alone and serves rows too, so 30 x 20 to 9 x 6 uses 30720 / 9 =
  // 3413 on both axes.
  const long long step = 1024LL * sw / dw;
  auto P = [&](long long r, long long c) {
    // Clamping both coordinates lets the formulas below ask for qy + 1 or qx + 1 at the last
    // source row or column.
    return static_cast<long long>(s[std::min<long long>(r, sh - 1) * sw + std::min<long long>(c, sw - 1)]);
  };
  Image d(static_cast<size_t>(dw) * dh);
  for (int y = 0; y < dh; ++y)
    for (int x = 0; x < dw; ++x) {
      long long qy = (y * step) >> 10, fy = (y * step) % 1024, qx = (x * step) >> 10, fx = (x * step) % 1024;
      long long v;
      // The corner test must come first, because those pixels also satisfy both edge tests after
      // it.
      if (y >= dh - 2 && x >= dw - 2)
        v = s[sw * sh - 1];
      else if (y >= dh - 2)
        v = (P(qy, qx) * (1024 - fx) + P(qy, qx + 1) * fx) >> 10;
      else if (x >= dw - 2)
        v = (P(qy, qx) * (1024 - fy) + P(qy + 1, qx) * fy) >> 10;
      else
        v = ((P(qy, qx) * (1024 - fx) + P(qy, qx + 1) * fx) * (1024 - fy) +
             (P(qy + 1, qx) * (1024 - fx) + P(qy + 1, qx + 1) * fx) * fy) >>
            20;
      d[y * dw + x] = static_cast<uint8_t>(v);
    }
  return d;
}

TEST(ResizeGray, HalvingSamplesEverySecondPixel) {
  Image src(64);
  for (int i = 0; i < 64; ++i) src[i] = static_cast<uint8_t>(i * 3);
  Image out(16, 0);
  uint8_t *p = out.data();
  // The step is 2048, so every fraction is 0 and pixel (x, y) is source (2x, 2y) outside the
  // corner block.
  ASSERT_EQ(ResizeGrayBilinear(src.data(), 8, 8, &p, 4, 4, 1), 0);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 4; ++x)
      EXPECT_EQ(out[y * 4 + x], (x >= 2 && y >= 2) ? src[63] : src[(2 * y) * 8 + 2 * x]) << x << "," << y;
}

TEST(ResizeGray, MatchesPlainReading) {
  std::mt19937 rng(8);
  const int sizes[][4] = {{8, 6, 4, 3}, {30, 20, 9, 6}, {4, 4, 10, 10}, {5, 3, 17, 10}, {100, 50, 33, 16},
                          {7, 7, 3, 3}};
  for (auto &sz : sizes) {
    Image src(sz[0] * sz[1]);
    for (auto &v : src) v = static_cast<uint8_t>(rng());
    Image out(sz[2] * sz[3], 0);
    uint8_t *p = out.data();
    ASSERT_EQ(ResizeGrayBilinear(src.data(), sz[0], sz[1], &p, sz[2], sz[3], 1), 0) << sz[0] << "->" << sz[2];
    EXPECT_EQ(out, Reference(src, sz[0], sz[1], sz[2], sz[3])) << sz[0] << "x" << sz[1] << "->" << sz[2];
  }
}

TEST(ResizeGray, ModesAndRefusals) {
  Image src(12);
  for (int i = 0; i < 12; ++i) src[i] = static_cast<uint8_t>(i);
  Image out(12, 9);
  uint8_t *p = out.data();
  ASSERT_EQ(ResizeGrayBilinear(src.data(), 4, 3, &p, 4, 3, 1), 0);
  EXPECT_EQ(out, src);
  out.assign(12, 9);
  // Mode 0 with unequal sizes returns before the size checks, so even a height of 2 gives 0 here.
  EXPECT_EQ(ResizeGrayBilinear(src.data(), 4, 3, &p, 6, 2, 0), 0);
  EXPECT_EQ(out, Image(12, 9)) << "another mode writes nothing";
  EXPECT_EQ(ResizeGrayBilinear(src.data(), 4, 3, &p, 2, 2, 1), ERR_BADVALUE) << "below 3 x 3";
  // The step is 4096 / 3 = 1365 and row 3 lands at 4095 >> 10 = 3, past the last source row, 2.
  EXPECT_EQ(ResizeGrayBilinear(src.data(), 4, 3, &p, 3, 4, 1), ERR_BADVALUE) << "rows beyond the source";
  uint8_t *none = nullptr;
  EXPECT_EQ(ResizeGrayBilinear(src.data(), 4, 3, &none, 3, 3, 1), ERR_BADVALUE);
  EXPECT_EQ(out, Image(12, 9));
}

TEST(ResizeGray, EqualSizesInAnotherModeGiveOneBitRows) {
  // 10 x 2 gray: row 0 alternates dark and light, row 1 is all light; threshold 128,
  // first pixel in the top bit, 1 = light, the bits after the row's end are white.
  Image src = {0, 200, 0, 200, 127, 128, 0, 255, 0, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255, 255};
  // The 0xAA fill makes an unwritten padding bit show up in the comparison.
  Image out(4, 0xAA);
  uint8_t *p = out.data();
  ASSERT_EQ(ResizeGrayBilinear(src.data(), 10, 2, &p, 10, 2, 0), 0);
  EXPECT_EQ(out, (Image{0x55, 0x7F, 0xFF, 0xFF}));
}

}  // namespace
