/*
 * Checks the 3x3 erode and dilate calls and the rectangle copy. Random two-level masks go through
 * both this library and ImageMagick, and the two results must agree byte for byte. Small hand-made
 * images then pin what those masks cannot show: values between the levels, reads past the right
 * border, and refused arguments together with the state they leave the output in.
 */
#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "core/Pixmend.h"
#include "toolkit/testing/MagickCheck.h"
#include "toolkit/PMBinaryMorph.h"

namespace {

using Image = std::vector<uint8_t>;

// Blobs and speckles of 255 on 0.
Image RandomMask(std::mt19937 &rng, int w, int h) {
  Image m(static_cast<size_t>(w) * h, 0);
  for (auto &p : m) p = (rng() % 7 == 0) ? 255 : 0;
  for (int n = 0; n < 3; ++n) {
    // A rectangle may start at any pixel and is cut at the right and bottom edges, so blobs can
    // touch the borders as well as the inside.
    int x0 = rng() % w, y0 = rng() % h, bw = 1 + rng() % 6, bh = 1 + rng() % 6;
    for (int y = y0; y < std::min(h, y0 + bh); ++y)
      for (int x = x0; x < std::min(w, x0 + bw); ++x) m[y * w + x] = 255;
  }
  return m;
}

TEST(BinaryMorphology, MatchesImageMagick) {
  REQUIRE_CONVERT(convert);
  std::mt19937 rng(4242);
  // 2x2, 1x5 and 7x1 have no inner pixels, so the border code produces the whole result; 3x3 has
  // exactly one inner pixel.
  const int sizes[][2] = {{2, 2}, {1, 5}, {7, 1}, {3, 3}, {37, 23}, {64, 41}};
  for (auto &s : sizes) {
    const int w = s[0], h = s[1];
    Image in = RandomMask(rng, w, h);
    Image imDilate, imErode;
    // Edge mode repeats the nearest border pixel outside the image. That pixel already lies in the
    // 3x3 window, so the maximum or minimum equals one taken over in-image neighbours alone.
    ASSERT_TRUE(magick_check::ConvertGray(convert, in, w, h,
                                          {"-virtual-pixel", "edge", "-morphology", "Dilate", "Square:1"}, imDilate));
    ASSERT_TRUE(magick_check::ConvertGray(convert, in, w, h,
                                          {"-virtual-pixel", "edge", "-morphology", "Erode", "Square:1"}, imErode));
    // Growing the 0 foreground is the same as shrinking the 255 one, so two ImageMagick results
    // serve four calls.
    struct {
      int32_t (*op)(const uint8_t *, int32_t, int32_t, uint8_t *, int32_t, int32_t, int32_t);
      int fg;
      const Image &want;
      const char *name;
    } runs[] = {{BinaryDilate3x3, 255, imDilate, "dilate 255"},
                {BinaryErode3x3, 255, imErode, "erode 255"},
                {BinaryDilate3x3, 0, imErode, "dilate 0"},
                {BinaryErode3x3, 0, imDilate, "erode 0"}};
    for (auto &r : runs) {
      Image out(in.size(), 77);
      ASSERT_EQ(r.op(in.data(), w, h, out.data(), w, h, r.fg), 0);
      EXPECT_EQ(out, r.want) << r.name << " " << w << "x" << h;
    }
  }
}

TEST(BinaryMorphology, SinglePixelAndOtherValues) {
  const int w = 5, h = 5;
  Image dot(w * h, 0);
  dot[12] = 255;
  Image out(w * h);
  ASSERT_EQ(BinaryErode3x3(dot.data(), w, h, out.data(), w, h, 255), 0);
  EXPECT_EQ(out, Image(w * h, 0));
  ASSERT_EQ(BinaryDilate3x3(dot.data(), w, h, out.data(), w, h, 255), 0);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      EXPECT_EQ(out[y * w + x], (x >= 1 && x <= 3 && y >= 1 && y <= 3) ? 255 : 0) << x << "," << y;

  // 128 is neither level: it stays, and it neither lowers nor raises a neighbour.
  Image mid = {128, 0, 255, 128, 128, 255, 0, 128, 128};
  // The 0 has three neighbours of 128. A test for "not 0" instead of "equal to 255" would raise
  // it.
  const Image zeroNearMid = {0, 128, 128, 128};
  for (auto op : {BinaryErode3x3, BinaryDilate3x3})
    for (int fg : {0, 255}) {
      ASSERT_EQ(op(mid.data(), 3, 3, out.data(), 3, 3, fg), 0);
      EXPECT_EQ(out[0], 128);
      EXPECT_EQ(out[4], 128);
      EXPECT_EQ(out[8], 128);
      Image o4(4);
      ASSERT_EQ(op(zeroNearMid.data(), 2, 2, o4.data(), 2, 2, fg), 0);
      EXPECT_EQ(o4, zeroNearMid);
    }
}

TEST(BinaryMorphology, RightColumnLooksOnlyInside) {
  // 4x3 image: the right column pixel (3,1) is 0; each of its five neighbours
  // alone raises it under dilation with fg 255.
  const int neighbours[][2] = {{2, 1}, {2, 0}, {3, 0}, {2, 2}, {3, 2}};
  for (auto &n : neighbours) {
    Image in(12, 0), out(12);
    in[n[1] * 4 + n[0]] = 255;
    ASSERT_EQ(BinaryDilate3x3(in.data(), 4, 3, out.data(), 4, 3, 255), 0);
    EXPECT_EQ(out[1 * 4 + 3], 255) << n[0] << "," << n[1];
  }
  // In memory (0,1) is byte 4, directly after row 0. A neighbour test at (3,1) without the x <
  // width bound would read it as (4,0) and wrongly raise the pixel.
  Image in(12, 0), out(12);
  in[1 * 4 + 0] = 255;  // two columns away
  ASSERT_EQ(BinaryDilate3x3(in.data(), 4, 3, out.data(), 4, 3, 255), 0);
  EXPECT_EQ(out[1 * 4 + 3], 0);
}

TEST(BinaryMorphology, Refusals) {
  Image in(16, 255), out(16, 9);
  // The fill comes before the foreground check, so this refusal leaves 1 in each output byte,
  // unlike the size and buffer refusals below.
  EXPECT_EQ(BinaryErode3x3(in.data(), 4, 4, out.data(), 4, 4, 1), ERR_NOTSUPPORT);
  EXPECT_EQ(out, Image(16, 1)) << "the output keeps the fill";
  out.assign(16, 9);
  EXPECT_EQ(BinaryDilate3x3(in.data(), 4, 4, out.data(), 2, 4, 255), ERR_BADVALUE);
  EXPECT_EQ(BinaryDilate3x3(in.data(), 0, 4, out.data(), 0, 4, 255), ERR_BADVALUE);
  EXPECT_EQ(BinaryDilate3x3(in.data(), 4, 4, in.data(), 4, 4, 255), ERR_BADVALUE);
  EXPECT_EQ(out, Image(16, 9)) << "nothing written";
}

TEST(CopyImageRect, CopiesAndBounds) {
  Image src(6 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  Image dst(6, 0);
  // Row 1, offset 2 starts at byte 1 * 6 + 2 = 8; the next row starts at 14.
  ASSERT_EQ(CopyImageRect(src.data(), 6, 4, dst.data(), 3, 2, 2, 1), 0);
  EXPECT_EQ(dst, (Image{8, 9, 10, 14, 15, 16}));
  // Offset 4 plus 3 bytes passes the stride of 6; in the next call row 3 plus 2 rows passes the
  // height of 4.
  EXPECT_EQ(CopyImageRect(src.data(), 6, 4, dst.data(), 3, 2, 4, 1), ERR_BADVALUE);
  EXPECT_EQ(CopyImageRect(src.data(), 6, 4, dst.data(), 3, 2, 0, 3), ERR_BADVALUE);
  EXPECT_EQ(CopyImageRect(src.data(), 6, 4, dst.data(), 3, 2, -1, 0), ERR_BADVALUE);
}

}  // namespace
