// Image turns of the stroke path: sample buffers, bilinear turns, row ends.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <vector>

#include "core/PMArray2D.h"
#include "orientation/AOStrokeOps.h"

namespace {

// Checks sample buffers, bilinear turns and row-end painting against values worked out beside each
// call. The functions report through a status code and write pixels into buffers, so the tests
// compare the code first and then the bytes. A turn's window is {rowFrom, rowTo, colFrom, colTo}
// with exclusive ends; its indices may be negative, while the output buffer starts at rowFrom,
// colFrom. No state is shared between the tests.
TEST(AllocSampleImage, RectangleBoundsAndSizes) {
  struct Case {
    int bits, top, bottom, left, right, result, w, h;
  } cases[] = {
      {8, 5, 5, 0, 10, -1002, -1, -1},   // empty height
      {8, 0, 4, 7, 7, -1002, -1, -1},    // empty width
      {8, 6, 2, 0, 3, -1002, -1, -1},    // reversed
      {8, 2, 6, 1, 4, 0, 3, 4},
      {24, -3, 2, -1, 1, 0, 2, 5},
  };
  for (const Case &c : cases) {
    // Address 1 and the sizes -1 are markers: a refused call must leave the pointer and both sizes
    // as they were.
    uint8_t *img = reinterpret_cast<uint8_t *>(1);
    int32_t w = -1, h = -1;
    EXPECT_EQ(AllocSampleImage(&img, &w, &h, c.bits, c.top, c.bottom, c.left, c.right), c.result);
    EXPECT_EQ(w, c.w);
    EXPECT_EQ(h, c.h);
    if (c.result == 0) {
      // Sizes are right - left and bottom - top. For {24, -3, 2, -1, 1} that is 2 x 5 pixels of 3
      // bytes, so 30 bytes are read.
      const size_t n = size_t(w) * h * (c.bits == 8 ? 1 : 3);
      for (size_t i = 0; i < n; ++i) ASSERT_EQ(img[i], 0);  // zero-filled, whole size writable
      FreeByteArray(&img);
    } else {
      EXPECT_EQ(img, reinterpret_cast<uint8_t *>(1));
    }
  }
}

// Steps of 3 across and 5 down make swapped axes or a shift by one pixel visible. Values wrap at
// 256: a 40 x 30 image ends in 117 + 145 = 262, stored as 6.
std::vector<uint8_t> Gradient(int w, int h, int bpp) {
  std::vector<uint8_t> v(size_t(w) * h * bpp);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int k = 0; k < bpp; ++k) v[(size_t(y) * w + x) * bpp + k] = uint8_t(3 * x + 5 * y + 40 * k);
  return v;
}

TEST(RotateImageBilinear, ZeroTurnCopiesAndFillsLastRowAndColumn) {
  for (int bits : {8, 24}) {
    const int bpp = bits / 8, w = 9, h = 7;
    const std::vector<uint8_t> src = Gradient(w, h, bpp);
    // The gradient does not produce 1 and the fill is 77, so a byte that was left unwritten fails
    // the comparison.
    std::vector<uint8_t> dst(size_t(w) * h * bpp, 1);
    ASSERT_EQ(RotateImageBilinear(src.data(), dst.data(), bits, w, h, 0.0, {0, h, 0, w}, 77), 0);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        for (int k = 0; k < bpp; ++k) {
          const size_t o = (size_t(y) * w + x) * bpp + k;
          // The interpolation needs the pixel below and to the right.
          if (y == h - 1 || x == w - 1)
            EXPECT_EQ(dst[o], 77) << bits << " " << x << "," << y;
          else
            EXPECT_EQ(dst[o], src[o]) << bits << " " << x << "," << y;
        }
  }
}

TEST(RotateImageBilinear, QuarterTurnReadsNegativeIndices) {
  // At 90 degrees output (r, c) samples source column -r, row c.
  const int w = 8, h = 6;
  const std::vector<uint8_t> src = Gradient(w, h, 1);
  // Rows -6 to 0 read source columns 6 down to 0, so a right neighbour exists for each of them.
  const int rows = w - 1, cols = h + 1;  // the last columns fall beyond the source
  std::vector<uint8_t> dst(size_t(rows) * cols, 0);
  ASSERT_EQ(RotateImageBilinear(src.data(), dst.data(), 8, w, h, 90.0, {-(w - 2), 1, 0, cols}, 9), 0);
  for (int r = -(w - 2); r < 1; ++r)
    for (int c = 0; c < cols; ++c) {
      // Adding w - 2 turns the signed row into a buffer row: r = -6 lands in row 0.
      const uint8_t got = dst[size_t(r + w - 2) * cols + c];
      // With h = 6, column 4 is the last with a source row below it; columns 5 and 6 take the
      // fill.
      if (c > h - 2)
        EXPECT_EQ(got, 9);
      else
        EXPECT_EQ(got, src[size_t(c) * w + (-r)]) << r << "," << c;
    }
}

TEST(RotateImageBilinear, SmallTurnMatchesBilinearSampling) {
  const int w = 40, h = 30;
  const double angle = 7.5;
  const std::vector<uint8_t> src = Gradient(w, h, 1);
  std::vector<uint8_t> dst(size_t(w) * h);
  ASSERT_EQ(RotateImageBilinear(src.data(), dst.data(), 8, w, h, angle, {0, h, 0, w}, 0), 0);
  // The minus sign gives the mapping from output back to source. At 90 degrees it yields X = -r
  // and Y = c, as in the quarter-turn test.
  const double t = -angle * M_PI / 180;
  int checked = 0;
  for (int r = 0; r < h; ++r)
    for (int c = 0; c < w; ++c) {
      const double X = std::cos(t) * c + std::sin(t) * r, Y = std::cos(t) * r - std::sin(t) * c;
      // X up to 37.5 and Y up to 27.5 keep the neighbours at column 38 and row 28 or less, inside
      // the image and clear of the wrapped gradient values.
      if (X < 0.5 || Y < 0.5 || X > w - 2.5 || Y > h - 2.5) continue;  // away from the fill edge
      const int x = int(X), y = int(Y);
      const double fx = X - x, fy = Y - y;
      auto s = [&](int xx, int yy) { return double(src[size_t(yy) * w + xx]); };
      const double v = (s(x, y) * (1 - fx) + s(x + 1, y) * fx) * (1 - fy) + (s(x, y + 1) * (1 - fx) + s(x + 1, y + 1) * fx) * fy;
      EXPECT_NEAR(dst[size_t(r) * w + c], v, 2.0) << r << "," << c;
      ++checked;
    }
  // Guards against a skip condition that leaves too few of the 1200 pixels compared.
  EXPECT_GT(checked, 500);
}

// The index limit is inclusive on the negative side: for a 10 x 10 source -10 is accepted and -11
// refused. An empty window counts as success.
TEST(RotateImageBilinear, RefusesBadBitsAndIndicesBeyondTheTables) {
  const std::vector<uint8_t> src(100, 5);
  std::vector<uint8_t> dst(4000, 0);
  struct Case {
    int bits, rowFrom, rowTo, colFrom, colTo, result;
  } cases[] = {
      {16, 0, 5, 0, 5, -1},
      {8, -50, 10, 0, 10, -1},  // |-50| beyond max(10, 10)
      {8, 0, 10, -11, 10, -1},
      {8, -10, 10, -10, 10, 0},
      {8, 0, 0, 0, 10, 0},  // nothing to write
  };
  for (const Case &c : cases)
    EXPECT_EQ(
        RotateImageBilinear(src.data(), dst.data(), c.bits, 10, 10, 30.0, {c.rowFrom, c.rowTo, c.colFrom, c.colTo}, 0),
        c.result)
        << c.rowFrom << " " << c.colFrom;
}

TEST(ClearRowEnds, PaintsEndsUpToTheValue) {
  struct Case {
    std::vector<uint8_t> row, want;
  } cases[] = {
      {{1, 2, 3, 4}, {9, 9, 9, 9}},        // no pixel holds the value: the left pass paints all
      {{1, 9, 3, 9, 4}, {9, 9, 3, 9, 9}},  // ends up to the first 9 from each side
      {{9, 1, 1, 9}, {9, 1, 1, 9}},
  };
  for (const Case &c : cases) {
    std::vector<uint8_t> img = c.row;
    EXPECT_EQ(ClearRowEnds(img.data(), 8, int(img.size()), 1, 9), 0);
    EXPECT_EQ(img, c.want);
  }
  // 24-bit: the first byte decides, all three are written.
  std::vector<uint8_t> rgb = {1, 1, 1, 9, 2, 2, 3, 3, 3, 4, 4, 4};
  // Two rows of two pixels. Row 0 stops at its second pixel, which starts with 9 and keeps its 2,
  // 2; row 1 holds no 9 and is painted whole.
  EXPECT_EQ(ClearRowEnds(rgb.data(), 24, 2, 2, 9), 0);
  EXPECT_EQ(rgb, (std::vector<uint8_t>{9, 9, 9, 9, 2, 2, 9, 9, 9, 9, 9, 9}));
  EXPECT_EQ(ClearRowEnds(rgb.data(), 16, 2, 2, 9), -1);
}

}  // namespace
