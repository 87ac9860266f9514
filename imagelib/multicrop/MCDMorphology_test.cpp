/*
 * Checks the dilation and erosion that close the mark image, against independent results and
 * hand-worked pictures. Dilate and Erode wrap the raw-pointer calls so a test can pass and compare
 * whole images. Random pages from fixed seeds go through both functions: the dilation is held
 * against ImageMagick away from the border, the erosion against a serial reference everywhere.
 * Small drawn cases pin the closing and the frame, and a large page is run with one and with four
 * threads.
 */
#include <gtest/gtest.h>
#include <omp.h>

#include <random>
#include <vector>

#include "multicrop/MCDDetect.h"
#include "toolkit/testing/MagickCheck.h"

namespace {

using Image = std::vector<uint8_t>;

Image Dilate(const Image &src, int w, int h) {
  // The sources hold only 0 and 255, so a pixel left unwritten stays 9 and fails the comparison.
  Image d(src.size(), 9);
  MCDDilation(src.data(), w, h, d.data());
  return d;
}
Image Erode(const Image &src, int w, int h) {
  Image d(src.size(), 9);
  MCDErosion(src.data(), w, h, d.data());
  return d;
}

Image Random(std::mt19937 &rng, int w, int h) {
  Image v(size_t(w) * h);
  for (auto &p : v) p = rng() % 4 == 0 ? 255 : 0;
  return v;
}

// Plain erosion: a 255 pixel becomes 0 next to a 0 in an interior horizontal pair.
Image ErodeReference(const Image &s, int w, int h) {
  Image d = s;
  if (w < 5 || h < 5) return d;
  for (int y = 2; y <= h - 3; ++y)
    for (int x = 2; x <= w - 3; ++x) {
      // Read from the source, not from d, so a cleared pixel does not clear the next: 0 255 255
      // 255 loses only its first 255.
      const uint8_t p = s[y * w + x], q = s[y * w + x + 1];
      if (p == 255 && q == 0) d[y * w + x] = 0;
      if (p == 0 && q == 255) d[y * w + x + 1] = 0;
    }
  return d;
}

}  // namespace

TEST(McdClosing, DilationMatchesImageMagickInside) {
  REQUIRE_CONVERT(convert);
  std::mt19937 rng(11);
  for (auto wh : {std::pair<int, int>{40, 30}, {97, 61}}) {
    const int w = wh.first, h = wh.second;
    const Image src = Random(rng, w, h);
    Image ref;
    ASSERT_TRUE(magick_check::ConvertGray(convert, src, w, h, {"-morphology", "Dilate", "Plus:1"}, ref));
    const Image d = Dilate(src, w, h);
    // Sources count only in columns 2 to w - 3, so a pixel in column 2 misses its left neighbour;
    // from 3 on all four count, as in ImageMagick.
    for (int y = 3; y < h - 3; ++y)
      for (int x = 3; x < w - 3; ++x) ASSERT_EQ(d[y * w + x], ref[y * w + x]) << x << "," << y;
  }
}

TEST(McdClosing, ErosionMatchesThePlainReference) {
  std::mt19937 rng(12);
  for (int n = 0; n < 30; ++n) {
    // Sizes from 1 to 40 reach both the plain copy below 5 and the eroding loop.
    const int w = 1 + rng() % 40, h = 1 + rng() % 40;
    const Image src = Random(rng, w, h);
    EXPECT_EQ(Erode(src, w, h), ErodeReference(src, w, h)) << w << "x" << h;
  }
}

TEST(McdClosing, Cases) {
  const int w = 12, h = 10;
  auto at = [&](Image &im, int x, int y) -> uint8_t & { return im[y * w + x]; };
  // A single pixel: a cross after the dilation, the pixel again after the erosion.
  {
    Image s(w * h, 0);
    at(s, 5, 5) = 255;
    Image d = Dilate(s, w, h);
    int on = 0;
    for (uint8_t v : d) on += v == 255;
    EXPECT_EQ(on, 5);
    EXPECT_EQ(at(d, 4, 5), 255);
    EXPECT_EQ(at(d, 5, 4), 255);
    // Row 5 holds 255 at columns 4 to 6 and loses both ends; the lone pixels above and below go
    // too.
    EXPECT_EQ(Erode(d, w, h), s);
  }
  // A one-pixel gap in a row is filled and stays filled.
  {
    Image s(w * h, 0);
    for (int x = 3; x <= 8; ++x) at(s, x, 5) = 255;
    at(s, 6, 5) = 0;
    const Image c = Erode(Dilate(s, w, h), w, h);
    for (int x = 3; x <= 8; ++x) EXPECT_EQ(at(const_cast<Image &>(c), x, 5), 255) << x;
  }
  // A frame pixel is copied and does not spread; columns 2 and w-3 reach the frame.
  {
    Image s(w * h, 0);
    at(s, 0, 5) = 255;
    at(s, 2, 3) = 255;
    at(s, w - 3, 7) = 255;
    Image d = Dilate(s, w, h);
    EXPECT_EQ(at(d, 0, 5), 255);
    EXPECT_EQ(at(d, 0, 4), 0);
    EXPECT_EQ(at(d, 1, 5), 0);
    EXPECT_EQ(at(d, 1, 3), 255);
    EXPECT_EQ(at(d, w - 2, 7), 255);
    Image e = Erode(s, w, h);
    EXPECT_EQ(at(e, 0, 5), 255);
  }
  // Below 5 x 5 both functions copy.
  for (auto wh : {std::pair<int, int>{4, 9}, {9, 4}, {1, 1}}) {
    std::mt19937 rng(wh.first * 10 + wh.second);
    const Image s = Random(rng, wh.first, wh.second);
    EXPECT_EQ(Dilate(s, wh.first, wh.second), s);
    EXPECT_EQ(Erode(s, wh.first, wh.second), s);
  }
}

TEST(McdClosing, ResultsDoNotDependOnTheThreadCount) {
  std::mt19937 rng(13);
  // 350000 pixels, above the 65536 from which the loops run in parallel.
  const int w = 700, h = 500;
  const Image s = Random(rng, w, h);
  omp_set_num_threads(1);
  const Image d1 = Dilate(s, w, h), e1 = Erode(d1, w, h);
  omp_set_num_threads(4);
  const Image d4 = Dilate(s, w, h), e4 = Erode(d4, w, h);
  omp_set_num_threads(omp_get_num_procs());
  EXPECT_EQ(d1, d4);
  EXPECT_EQ(e1, e4);
}
