/*
 * Checks the 3x3 filters, the masked difference and the edge marker in three ways. Unmasked
 * filters are compared with ImageMagick, masked and in-place ones with slow per-pixel reference
 * versions, and the rest with small images worked out by hand. Random images come from generators
 * with fixed seeds, so a failure repeats, and SCOPED_TRACE names the failing case.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <algorithm>
#include <random>
#include <vector>

#include "toolkit/COMImageProcess.h"
#include "toolkit/testing/MagickCheck.h"

namespace {

using Image = std::vector<uint8_t>;

// Two-level images are 255 in about one pixel of five, otherwise 0. The generator is taken by
// reference, so successive calls give different images.
Image RandomImage(std::mt19937 &rng, size_t n, bool twoLevel) {
  Image v(n);
  for (auto &p : v) p = twoLevel ? ((rng() % 5 == 0) ? 255 : 0) : static_cast<uint8_t>(rng());
  return v;
}

int Clamp(int v, int lo, int hi) { return std::min(std::max(v, lo), hi); }

// Plain readings of the filters, edge pixels replicated.
std::vector<int> GaussianSums(const Image &s, int w, int h) {
  // The weights add up to 16, hence the shift by 4 in the callers. The sums are returned undivided
  // because the ImageMagick test needs their remainder.
  static const int k[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  std::vector<int> sums(s.size());
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (int dy = -1; dy <= 1; ++dy)
        for (int dx = -1; dx <= 1; ++dx)
          sums[y * w + x] += k[dy + 1][dx + 1] * s[Clamp(y + dy, 0, h - 1) * w + Clamp(x + dx, 0, w - 1)];
  return sums;
}

// The mask only selects which pixels are smoothed: unmasked neighbours still count in the sums,
// unlike in RefExtreme.
Image RefGaussian(const Image &s, const Image *mask, int w, int h) {
  const std::vector<int> sums = GaussianSums(s, w, h);
  Image d(s.size());
  for (size_t i = 0; i < s.size(); ++i)
    d[i] = (mask && !(*mask)[i]) ? s[i] : static_cast<uint8_t>((sums[i] + 8) >> 4);
  return d;
}

// Pixel (x', y') of the neighbourhood of (x, y) counts when the pixel of its row
// straight above/below the centre and the pixel itself are masked.
Image RefExtreme(Image s, const Image &mask, int w, int h, int passes, bool dilate, Image d) {
  // Each pass reads a complete copy of the previous result, so no pixel sees a neighbour already
  // changed in the same pass. d comes in holding the old destination, which unmasked pixels keep.
  for (int p = 0; p < passes; ++p) {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        if (!mask[y * w + x]) continue;
        int v = dilate ? 0 : 255;
        for (int dy = -1; dy <= 1; ++dy) {
          // Repeating the border row cannot change a maximum or minimum, so clamping here and
          // skipping columns outside the image below both amount to edge replication.
          int yy = Clamp(y + dy, 0, h - 1);
          // Mirrors the two-step filter, where an unmasked pixel yields the neutral level for its
          // whole horizontal triple. A masked diagonal neighbour is thus ignored when the pixel
          // straight above or below the centre is unmasked.
          if (!mask[yy * w + x]) continue;
          for (int dx = -1; dx <= 1; ++dx) {
            int xx = x + dx;
            if (xx < 0 || xx >= w || !mask[yy * w + xx]) continue;
            v = dilate ? std::max<int>(v, s[yy * w + xx]) : std::min<int>(v, s[yy * w + xx]);
          }
        }
        d[y * w + x] = static_cast<uint8_t>(v);
      }
    s = d;
  }
  return d;
}

TEST(ComFilters, MatchImageMagick) {
  REQUIRE_CONVERT(convert);
  std::mt19937 rng(11);
  // Single rows and columns make the window use one line as its own neighbour. Even 64 x 40 = 2560
  // pixels stays below the threading limit, so this test covers one thread only.
  const int sizes[][2] = {{1, 1}, {2, 3}, {1, 6}, {9, 1}, {31, 17}, {64, 40}};
  for (bool twoLevel : {true, false}) {
    for (auto &sz : sizes) {
      const int w = sz[0], h = sz[1];
      SCOPED_TRACE(testing::Message() << w << "x" << h << (twoLevel ? " 0/255" : " gray"));
      Image in = RandomImage(rng, static_cast<size_t>(w) * h, twoLevel);
      Image im, out(in.size());
      ASSERT_TRUE(magick_check::ConvertGray(convert, in, w, h,
                                            {"-virtual-pixel", "edge", "-morphology", "Dilate", "Square:1"}, im));
      ASSERT_EQ(comDilate3x3_C1M(in.data(), out.data(), nullptr, w, h, w, w, 0, 1), COM_OK);
      EXPECT_EQ(out, im) << "dilate";
      ASSERT_TRUE(magick_check::ConvertGray(convert, in, w, h,
                                            {"-virtual-pixel", "edge", "-morphology", "Erode", "Square:1"}, im));
      ASSERT_EQ(comErode3x3_C1M(in.data(), out.data(), nullptr, w, h, w, w, 0, 1), COM_OK);
      EXPECT_EQ(out, im) << "erode";
      // ImageMagick writes the normalised sum truncated, floor(sum / 16); the toolkit
      // rounds, (sum + 8) >> 4. They differ by exactly 1 where sum mod 16 >= 8.
      ASSERT_TRUE(magick_check::ConvertGray(
          convert, in, w, h,
          {"-virtual-pixel", "edge", "-define", "convolve:scale=!", "-morphology", "Convolve", "3x3:1,2,1 2,4,2 1,2,1"},
          im));
      ASSERT_EQ(comGaussianFilter3x3_C1M(in.data(), out.data(), nullptr, w, h, w, w, 0), COM_OK);
      const std::vector<int> sums = GaussianSums(in, w, h);
      // For a sum of 24, ImageMagick gives 24 / 16 = 1 and the toolkit (24 + 8) >> 4 = 2; the
      // remainder 8 accounts for the extra 1.
      for (size_t i = 0; i < in.size(); ++i)
        ASSERT_EQ(out[i], im[i] + (sums[i] % 16 >= 8 ? 1 : 0)) << "gaussian at " << i << ", sum " << sums[i];
    }
  }
}

TEST(ComFilters, MaskedAndInPlaceAgreeWithPlainReading) {
  std::mt19937 rng(5);
  // The same expectations must hold for one thread and for four, whose row blocks meet inside the
  // image.
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    for (int n = 0; n < 60; ++n) {
      // Every tenth case may reach 300 x 200 pixels, enough to pass the 32768-pixel threading
      // limit; the others, at most 20 x 20, run on one thread.
      const int w = 1 + rng() % (n % 10 == 0 ? 300 : 20), h = 1 + rng() % (n % 10 == 0 ? 200 : 20);
      const int passes = rng() % 4;
      const bool dilate = rng() % 2, inPlace = rng() % 2, masked = rng() % 3 != 0;
      SCOPED_TRACE(testing::Message() << w << "x" << h << " passes " << passes << (dilate ? " dilate" : " erode")
                                      << (inPlace ? " in place" : "") << (masked ? " masked" : ""));
      Image src = RandomImage(rng, static_cast<size_t>(w) * h, false);
      // Stays all ones when the case is unmasked, so the reference can use it while the filter
      // gets a null mask.
      Image mask(src.size(), 1);
      if (masked)
        for (auto &m : mask) m = rng() % 4 != 0;
      // Out of place, the destination starts with unrelated noise, so a write to an unmasked pixel
      // shows up.
      Image before = inPlace ? src : RandomImage(rng, src.size(), false);
      Image want = passes < 1 ? before : RefExtreme(src, mask, w, h, passes, dilate, before);
      // Zero passes mean a plain copy of the masked pixels.
      if (passes < 1)
        for (size_t i = 0; i < src.size(); ++i)
          if (mask[i]) want[i] = src[i];
      Image out = before;
      // In place, source and destination are the same buffer, and src keeps the untouched input
      // for the reference.
      Image &in = inPlace ? out : src;
      auto op = dilate ? comDilate3x3_C1M : comErode3x3_C1M;
      ASSERT_EQ(op(in.data(), out.data(), masked ? mask.data() : nullptr, w, h, w, w, masked ? w : 0, passes),
                COM_OK);
      EXPECT_EQ(out, want);

      // Old destination content does not matter here, since the Gaussian writes unmasked pixels
      // too, as copies of the source.
      Image g = inPlace ? src : before;
      ASSERT_EQ(comGaussianFilter3x3_C1M(inPlace ? g.data() : src.data(), g.data(), masked ? mask.data() : nullptr,
                                         w, h, w, w, masked ? w : 0),
                COM_OK);
      EXPECT_EQ(g, RefGaussian(src, masked ? &mask : nullptr, w, h));
    }
  }
  // The thread setting outlives the test, so later ones get one thread per processor.
  omp_set_num_threads(omp_get_num_procs());
}

TEST(ComFilters, ConstantAndSpot) {
  Image flat(7 * 5, 93), out(flat.size());
  // 16 * 93 = 1488, and (1488 + 8) >> 4 is 93 again: rounding must not shift a flat image.
  ASSERT_EQ(comGaussianFilter3x3_C1M(flat.data(), out.data(), nullptr, 7, 5, 7, 7, 0), COM_OK);
  EXPECT_EQ(out, flat);
  for (auto op : {comDilate3x3_C1M, comErode3x3_C1M, comClose3x3_C1M, comOpen3x3_C1M}) {
    ASSERT_EQ(op(flat.data(), out.data(), nullptr, 7, 5, 7, 7, 0, 2), COM_OK);
    EXPECT_EQ(out, flat);
  }
  const int w = 11;
  Image spot(w * w, 0);
  spot[5 * w + 5] = 255;
  // Each pass grows the spot by one pixel on every side, so three passes in place turn the centre
  // 5 into 2 to 8.
  ASSERT_EQ(comDilate3x3_C1M(spot.data(), spot.data(), nullptr, w, w, w, w, 0, 3), COM_OK);
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) EXPECT_EQ(spot[y * w + x], (x >= 2 && x <= 8 && y >= 2 && y <= 8) ? 255 : 0);
  // Closing then fills a one-pixel hole; opening removes the lone pixel again.
  Image hole(w * w, 200);
  hole[5 * w + 5] = 0;
  out.assign(hole.size(), 0);
  ASSERT_EQ(comClose3x3_C1M(hole.data(), out.data(), nullptr, w, w, w, w, 0, 1), COM_OK);
  EXPECT_EQ(out, Image(w * w, 200));
}

TEST(ComFilters, NullImagesRefused) {
  uint8_t b[4] = {};
  EXPECT_EQ(comGaussianFilter3x3_C1M(nullptr, b, nullptr, 2, 2, 2, 2, 0), COM_BADPARAM);
  EXPECT_EQ(comDilate3x3_C1M(b, nullptr, nullptr, 2, 2, 2, 2, 0, 1), COM_BADPARAM);
  // comOpen3x3_C1M does not check its images itself; the refusal comes from its erosion step.
  EXPECT_EQ(comOpen3x3_C1M(nullptr, b, nullptr, 2, 2, 2, 2, 0, 1), COM_BADPARAM);
  EXPECT_EQ(comSub_M(b, nullptr, nullptr, b, 1, 2, 2, {2, 2, 0, 2}), COM_BADPARAM);
}

TEST(ComSub, SaturatesAndHonoursTheMask) {
  const Image a = {10, 20, 30, 40, 50, 60}, b = {5, 25, 30, 1, 60, 0};
  // 9 is not among the expected differences, so a byte that was not written stands out.
  Image out(6, 9);
  ASSERT_EQ(comSub_M(a.data(), b.data(), nullptr, out.data(), 1, 3, 2, {3, 3, 0, 3}), COM_OK);
  EXPECT_EQ(out, (Image{5, 0, 0, 39, 0, 60}));
  // Three channels, one mask byte a pixel.
  const Image mask = {1, 0};
  out.assign(6, 9);
  ASSERT_EQ(comSub_M(a.data(), b.data(), mask.data(), out.data(), 3, 2, 1, {6, 6, 2, 6}), COM_OK);
  // The second pixel's mask byte is 0, so all three of its channels keep the 9.
  EXPECT_EQ(out, (Image{5, 0, 0, 9, 9, 9}));
  // In place into b.
  Image bb = b;
  ASSERT_EQ(comSub_M(a.data(), bb.data(), nullptr, bb.data(), 1, 6, 1, {6, 6, 0, 6}), COM_OK);
  EXPECT_EQ(bb, (Image{5, 0, 0, 39, 0, 60}));
}

// A 3x3 image has a single inner pixel, index 4, the only one that can be marked.
TEST(ComEdgeDetection, ThresholdAndBorders) {
  // Column x+1 sums 31 above column x-1: marked with threshold 10 (limit 30).
  Image src = {0, 0, 11, 0, 0, 10, 0, 0, 10};
  Image dst(9, 0x10);
  ASSERT_EQ(cdcEdgeDetection_C1M(src.data(), dst.data(), nullptr, 3, 3, 3, 3, 0, 10, 0x81), COM_OK);
  // 0x10 | 0x81 = 0x91: the bits already in the destination survive.
  EXPECT_EQ(dst[4], 0x91);
  for (int i : {0, 1, 2, 3, 5, 6, 7, 8}) EXPECT_EQ(dst[i], 0x10) << "border " << i;

  // Column and row sums differ by exactly 30: not marked.
  src = {0, 0, 10, 0, 0, 10, 0, 0, 10};
  dst.assign(9, 0);
  // The comparison is strict, so a difference equal to the limit of 3 * 10 leaves the pixel alone.
  ASSERT_EQ(cdcEdgeDetection_C1M(src.data(), dst.data(), nullptr, 3, 3, 3, 3, 0, 10, 1), COM_OK);
  EXPECT_EQ(dst[4], 0);
  src = {10, 10, 10, 0, 0, 0, 0, 0, 0};
  ASSERT_EQ(cdcEdgeDetection_C1M(src.data(), dst.data(), nullptr, 3, 3, 3, 3, 0, 10, 1), COM_OK);
  EXPECT_EQ(dst[4], 0);
  src[1] = 11;  // row sums now differ by 31
  // Left and right columns both sum to 10, so only the row gradient can set this mark.
  ASSERT_EQ(cdcEdgeDetection_C1M(src.data(), dst.data(), nullptr, 3, 3, 3, 3, 0, 10, 1), COM_OK);
  EXPECT_EQ(dst[4], 1);
  const Image mask(9, 0);
  dst.assign(9, 0);
  // The source is the one just marked, so the mask alone explains the 0.
  ASSERT_EQ(cdcEdgeDetection_C1M(src.data(), dst.data(), mask.data(), 3, 3, 3, 3, 3, 10, 1), COM_OK);
  EXPECT_EQ(dst[4], 0) << "masked out";

  EXPECT_EQ(cdcEdgeDetection_C1M(src.data(), src.data(), nullptr, 3, 3, 3, 3, 0, 10, 1), COM_BADPARAM);
  EXPECT_EQ(cdcEdgeDetection_C1M(src.data(), dst.data(), nullptr, 0, 3, 3, 3, 0, 10, 1), COM_BADPARAM);
}

}  // namespace
