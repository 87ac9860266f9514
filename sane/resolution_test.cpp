// Resolution change: sizes, flat pages, ramps and the bilinear sample positions.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

#include "NorvexFrameFormat.h"

namespace {

using Bytes = std::vector<unsigned char>;

// Takes info by value and returns it as the call rewrote it, while page is replaced by the
// converted pixels. The input is copied first, so source and destination never overlap.
Image_Info convert(Bytes &page, Image_Info info, int dest) {
  const Bytes src = page;
  const uint64_t w2 = uint64_t(dest) * info.Width / info.Resolution, h2 = uint64_t(dest) * info.Height / info.Resolution;
  // Room for the rounded-up line plus 8 spare bytes a line, and never less than the source. 2401
  // bilevel pixels from 200 to 300 dpi: 3601 pixels, 451 + 8 bytes. Zero filling keeps old pixels
  // from passing as output.
  page.assign(std::max<size_t>(src.size(), size_t(h2 * ((w2 * info.BitsPerPixel + 7) / 8 + 8))), 0);
  AlterImageResolution(src.data(), page.data(), &info, dest);
  return info;
}

TEST(Resolution, Sizes) {
  // Sizes round down: 10 * 200 / 300 gives 6.
  Bytes gray(size_t(10) * 3300, 200);
  Image_Info i = convert(gray, Image_Info{10, 3300, 10, 8, 300}, 200);
  EXPECT_EQ(i.Height, 2200u);
  EXPECT_EQ(i.Width, 6u);
  EXPECT_EQ(i.BytesPerLine, 6u);
  EXPECT_EQ(i.Resolution, 200);
  Bytes bw(size_t(301) * 3, 0xFF);
  i = convert(bw, Image_Info{2401, 3, 301, 1, 200}, 300);
  EXPECT_EQ(i.Width, 3601u);
  EXPECT_EQ(i.BytesPerLine, 451u);
  EXPECT_EQ(i.Height, 4u);
  // Three gray pixels in 6-byte lines: the padding must survive.
  Bytes same(12, 9);
  i = convert(same, Image_Info{3, 2, 6, 8, 300}, 300);
  EXPECT_EQ(i.BytesPerLine, 6u) << "same resolution: line length kept";
}

TEST(Resolution, ReductionKeepsFlatFlatAndRampsMonotone) {
  for (const WORD bits : {WORD(8), WORD(24)}) {
    // Odd sizes leave a remainder when halved: 61 x 47 becomes 30 x 23.
    const DWORD w = 61, h = 47, s = bits / 8;
    Bytes flat(size_t(w) * s * h, 77);
    Image_Info i = convert(flat, Image_Info{w, h, w * s, bits, 300}, 150);
    // Only the converted part is compared; the larger buffer ends in zeros.
    for (size_t k = 0; k < size_t(i.Height) * i.BytesPerLine; ++k) ASSERT_EQ(flat[k], 77) << k;
    Bytes ramp(size_t(w) * s * h);
    // The peak is 2 * 60 + 46 = 166, so no byte wraps and breaks the ramp.
    for (DWORD y = 0; y < h; ++y)
      for (DWORD x = 0; x < w * s; ++x) ramp[y * w * s + x] = static_cast<unsigned char>(2 * (x / s) + y);
    i = convert(ramp, Image_Info{w, h, w * s, bits, 300}, 200);
    for (DWORD y = 0; y < i.Height; ++y)
      for (DWORD x = s; x < i.Width * s; ++x) {
        // Stepping back s bytes compares the same channel of the left neighbour.
        ASSERT_GE(ramp[y * i.BytesPerLine + x], ramp[y * i.BytesPerLine + x - s]) << y << "," << x;
        if (y) {
          ASSERT_GE(ramp[y * i.BytesPerLine + x], ramp[(y - 1) * i.BytesPerLine + x]);
        }
      }
  }
}

TEST(Resolution, EnlargementIsBilinearAtTheSamplePositions) {
  const DWORD w = 5, h = 4;
  Bytes page(w * h);
  // Neighbouring values jump (212, then 14), so a wrong neighbour or weight shows.
  for (DWORD k = 0; k < w * h; ++k) page[k] = static_cast<unsigned char>((k * 53) % 251);
  const Bytes src = page;
  const Image_Info i = convert(page, Image_Info{w, h, w, 8, 100}, 300);
  ASSERT_EQ(i.Width, 15u);
  ASSERT_EQ(i.Height, 12u);
  for (DWORD y = 0; y < i.Height; ++y)
    for (DWORD x = 0; x < i.Width; ++x) {
      // Corners map to corners: x = 7 of 0..14 falls on source column 2.
      const double sy = double(y) / (i.Height - 1) * (h - 1), sx = double(x) / (i.Width - 1) * (w - 1);
      // At the last column sx is 4, but c stays 3 with fx = 1, so c + 1 is still inside the page.
      const int r = std::min<int>(int(sy), h - 2), c = std::min<int>(int(sx), w - 2);
      const double fy = sy - r, fx = sx - c;
      auto P = [&](int yy, int xx) { return double(src[yy * w + xx]); };
      const double v = (1 - fx) * (1 - fy) * P(r, c) + fx * (1 - fy) * P(r, c + 1) + (1 - fx) * fy * P(r + 1, c) +
                       fx * fy * P(r + 1, c + 1);
      EXPECT_NEAR(page[y * i.BytesPerLine + x], v, 1.0) << x << "," << y;
    }
}

}  // namespace
