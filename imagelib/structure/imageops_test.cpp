/*
 * Checks the image operations on small inputs whose results can be worked out by hand, and the
 * range dilation also against a direct reference on random images. Most operations allocate their
 * result under kOps, so a test may drop its pointers and let TearDown release the blocks. QLThin
 * takes no owner, and its result is freed by hand. Bad arguments are tried next to good ones to
 * pin down the status codes.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <random>
#include <vector>

#include "structure/QLImageProcess.h"
#include "structure/QLMemory.h"
#include "core/PMMemory.h"

namespace {

QL_OWNER_KEY(kOps);

class Ops : public ::testing::Test {
 protected:
  void TearDown() override { QLFreeOwner(1, kOps); }
};

TEST_F(Ops, RotatePoints) {
  const ContourPoint p[] = {{1, 0}, {0, 2}};
  double *out = nullptr;
  // A quarter turn maps (x, y) to (-y, x): (1, 0) becomes (0, 1) and (0, 2) becomes (-2, 0). The
  // output holds x and y in turn. A small tolerance is needed because the cosine of 90 degrees is
  // not exactly 0 in floating point.
  ASSERT_EQ(QLRotatePoints(1, p, 2, &out, kOps, 90), 0);
  EXPECT_NEAR(out[0], 0, 1e-15);
  EXPECT_NEAR(out[1], 1, 1e-15);
  EXPECT_NEAR(out[2], -2, 1e-15);
  EXPECT_NEAR(out[3], 0, 1e-15);
  EXPECT_EQ(QLOwnerBlockCount(1, kOps), 1);
  double *none = nullptr;
  // No points is not an error: the call answers QL_NOTHING and allocates nothing, so the block
  // count stays at 1. A negative count is an error.
  EXPECT_EQ(QLRotatePoints(1, p, 0, &none, kOps, 90), QL_NOTHING);
  EXPECT_EQ(none, nullptr);
  EXPECT_EQ(QLOwnerBlockCount(1, kOps), 1);
  EXPECT_EQ(QLRotatePoints(1, p, -1, &none, kOps, 90), QL_PARAERROR);
  EXPECT_EQ(QLRotatePoints(1, p, 2, nullptr, kOps, 90), QL_PARAERROR);
}

TEST_F(Ops, GrayRangeToBW) {
  const uint8_t row[10] = {0, 5, 0, 9, 9, 9, 9, 9, 0, 3};
  uint8_t *out = nullptr;
  int32_t bpl = 0;
  // Pixels inside the range become 1 bits, highest bit first. The zeros at positions 0, 2 and 8
  // give 1010 0000 and 1000 0000, and ten pixels need two bytes per line.
  ASSERT_EQ(QLGrayRangeToBW(1, &out, &bpl, row, 10, 1, 0, 0, kOps), 0);
  EXPECT_EQ(bpl, 2);
  EXPECT_EQ(out[0], 0xA0);
  EXPECT_EQ(out[1], 0x80);  // the last byte carries two pixels in its top bits
  uint8_t *none = nullptr;
  bpl = 0;
  EXPECT_EQ(QLGrayRangeToBW(1, nullptr, &bpl, row, 10, 1, 0, 0, kOps), QL_PARAERROR);
  EXPECT_EQ(bpl, 2);  // written before the check
  // Both ends of the range belong to it: 5, the five 9s and the final 3 are set, giving 0101 1111
  // and 0100 0000.
  ASSERT_EQ(QLGrayRangeToBW(1, &none, &bpl, row, 10, 1, 3, 9, kOps), 0);
  EXPECT_EQ(none[0], 0x5F);
  EXPECT_EQ(none[1], 0x40);
}

// Reference: every inner pixel in range or with an in-range neighbour (3 x 3 ones).
TEST_F(Ops, DilateRangeWithAFullMask) {
  // The fixed seed makes a failing round repeatable.
  std::mt19937 rng(9);
  const int w = 9, h = 7;
  const int32_t mask[9] = {1, 1, 1, 1, 1, 1, 1, 1, 1};
  for (int round = 0; round < 50; ++round) {
    std::vector<uint8_t> img(w * h);
    for (auto &v : img) v = rng() % 7 == 0 ? 40 : 200;
    uint8_t *out = nullptr;
    ASSERT_EQ(QLDilateRange(1, img.data(), &out, w, h, {30, 50}, 9, mask, 3, kOps), 0);
    // Positions outside the image count as not in range, so the reference needs no special case
    // for the edges.
    auto in = [&](int r, int c) { return r >= 0 && r < h && c >= 0 && c < w && img[r * w + c] == 40; };
    for (int r = 0; r < h; ++r)
      for (int c = 0; c < w; ++c) {
        bool want = false;
        for (int dr = -1; dr <= 1; ++dr)
          for (int dc = -1; dc <= 1; ++dc) want = want || in(r + dr, c + dc);
        const bool corner = (r == 0 || r == h - 1) && (c == 0 || c == w - 1);
        if (corner) {  // corners look only at their three neighbours
          want = false;
          for (int dr = -1; dr <= 1; ++dr)
            for (int dc = -1; dc <= 1; ++dc) want = want || ((dr || dc) && in(r + dr, c + dc));
        }
        EXPECT_EQ(out[r * w + c], want ? 9 : 0) << r << "," << c;
      }
  }
  std::vector<uint8_t> lone(w * h, 200);
  lone[0] = 40;  // a corner in range without in-range neighbours
  uint8_t *out = nullptr;
  ASSERT_EQ(QLDilateRange(1, lone.data(), &out, w, h, {30, 50}, 9, mask, 3, kOps), 0);
  // The corner does not count itself and stays 0, but its neighbour sees it and is marked.
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[1], 9);
  EXPECT_EQ(QLDilateRange(1, lone.data(), &out, 1, h, {30, 50}, 9, mask, 3, kOps), QL_PARAERROR);
}

TEST_F(Ops, OtherOperations) {
  // Thinning a 3-pixel-thick bar leaves a one-pixel line.
  const int w = 12, h = 7;
  std::vector<uint8_t> img(w * h, 255);
  for (int y = 2; y <= 4; ++y)
    for (int x = 1; x <= 10; ++x) img[y * w + x] = 0;
  uint8_t *thin = nullptr;
  ASSERT_EQ(QLThin(img.data(), w, h, &thin), 0);
  // The bar covers columns 1 to 10; its two outermost columns on each side are left out, since
  // thinning may shorten the ends.
  for (int x = 3; x <= 8; ++x) {
    int black = 0;
    for (int y = 0; y < h; ++y) black += thin[y * w + x] == 0;
    EXPECT_EQ(black, 1) << x;
  }
  FreeMemory(thin);

  int32_t *cols = nullptr, *rows = nullptr;
  // The range -1 to 0 catches the black pixels, so the profiles count the bar: 3 in a column it
  // crosses, 10 in a row. A range with its ends reversed, 5 to 4, is refused below.
  ASSERT_EQ(QLProjectRange(1, img.data(), w, h, -1, 0, 3, &cols, &rows, kOps), 0);
  EXPECT_EQ(cols[0], 0);
  EXPECT_EQ(cols[1], 3);
  EXPECT_EQ(rows[3], 10);
  EXPECT_EQ(QLProjectRange(1, img.data(), w, h, 5, 4, 3, &cols, &rows, kOps), QL_PARAERROR);

  uint8_t *sobel = nullptr;
  ASSERT_EQ(QLSobelEdges(1, img.data(), &sobel, w, h, 100, kOps), 0);
  // Row 1 has white above and black below, a strong edge. Around row 3 the whole 3 x 3
  // neighbourhood is black, so there is no gradient.
  EXPECT_EQ(sobel[1 * w + 5], 255);  // above the bar
  EXPECT_EQ(sobel[3 * w + 5], 0);    // inside it

  int32_t counts[256];
  int32_t *pc = counts;
  // The caller supplies the memory here, and 256 counters of 4 bytes need 1024; 1000 is refused.
  EXPECT_EQ(QLHistogram256(1, img.data(), w * h, &pc, 1000, 2, kOps), QL_TOOSMALL);
  ASSERT_EQ(QLHistogram256(1, img.data(), w * h, &pc, 1024, 2, kOps), 0);
  EXPECT_EQ(counts[0], 30);

  const uint8_t rgb[6] = {10, 20, 30, 255, 255, 255};
  uint8_t *gray = nullptr;
  int32_t size = 0;
  // Equal weights give the plain mean: (10 + 20 + 30) / 3 = 20. The size is one byte per pixel.
  ASSERT_EQ(QLRGBToGrayWeighted(1, rgb, 2, 1, {1, 1, 1}, &gray, &size, 1, kOps), 0);
  EXPECT_EQ(size, 2);
  EXPECT_EQ(gray[0], 20);
  EXPECT_EQ(QLRGBToGrayWeighted(1, rgb, 2, 1, {-1, 1, 1}, &gray, &size, 1, kOps), QL_PARAERROR);

  uint8_t bw[1] = {0x80};
  QLImage src{bw, 2, 1, 100, 100, 1, 1, nullptr, 0};
  QLImage dst{};
  // The destination starts empty, so its mode and owner must be set before the call for the result
  // to be released with kOps.
  dst.mode = QL_MODE_TRACKED;
  dst.owner = kOps;
  ASSERT_EQ(QLBWToRGB(1, &src, &dst, 6, 1), 0);
  // The set bit becomes 128 and the clear bit 0. At three bytes per pixel, index 3 is where the
  // second pixel starts.
  EXPECT_EQ(dst.data[0], 128);
  EXPECT_EQ(dst.data[3], 0);
  EXPECT_EQ(dst.bitsPerPixel, 24);
}

}  // namespace
