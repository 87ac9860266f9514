// Halftoning: the device's patterns, the worked pixels and the coverage of flat pages.
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "NorvexImageOps.h"

namespace {

// The tests check the threshold patterns in HTTABLE and the one-bit pages DoHalftone writes over
// its 8-bit input. The checksum pins the first two patterns byte for byte, and pixel() reads
// single output bits, where a set bit is white. DoHalftone also updates the Image_Info it gets, so
// pixel() needs that record as it stands after the call.
uint32_t crc32(const unsigned char *p, size_t n) {
  uint32_t c = 0xFFFFFFFFu;
  for (size_t i = 0; i < n; ++i) {
    c ^= p[i];
    // 0u - (c & 1) is all ones when the low bit is set and 0 otherwise, so the polynomial goes in
    // only for a set bit.
    for (int k = 0; k < 8; ++k) c = (c >> 1) ^ (0xEDB88320u & (0u - (c & 1)));
  }
  return ~c;
}

bool pixel(const std::vector<unsigned char> &page, const Image_Info &info, unsigned x, unsigned y) {
  // The leftmost pixel is the top bit: x = 9 is bit 6 of the row's second byte.
  return (page[y * info.BytesPerLine + x / 8] >> (7 - x % 8)) & 1;
}

TEST(Halftone, DevicePatternsAndTheTransposedOne) {
  EXPECT_EQ(crc32(&HTTABLE[0][0][0], 64), 0xC5925B1Au);
  EXPECT_EQ(crc32(&HTTABLE[1][0][0], 64), 0x07D288B7u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(HTTABLE[2][y][x], HTTABLE[1][x][y]);
  for (int p = 3; p < 16; ++p)
    for (int y = 0; y < 8; ++y)
      for (int x = 0; x < 8; ++x) {
        // A pixel is white only above its threshold, so 2 to 254 keeps level 0 all black and 255
        // all white.
        EXPECT_GE(HTTABLE[p][y][x], 2);
        EXPECT_LE(HTTABLE[p][y][x], 254);
      }
}

TEST(Halftone, WorkedPixels) {
  std::vector<unsigned char> page(16 * 2, 128);
  Image_Info info{16, 2, 16, 8, 300};
  ASSERT_EQ(DoHalftone(page.data(), &info, 0), 0);
  EXPECT_EQ(info.BitsPerPixel, 1);
  EXPECT_EQ(info.BytesPerLine, 2u);
  EXPECT_TRUE(pixel(page, info, 0, 0)) << "128 > 127";
  EXPECT_FALSE(pixel(page, info, 1, 0)) << "128 <= 201";
  // Error diffusion: the first pixel is white and pushes -127; its right neighbour gets
  // 128 - 55 = 73 and turns black.
  std::vector<unsigned char> flat(3, 128);
  Image_Info fi{3, 1, 3, 8, 300};
  ASSERT_EQ(DoHalftone(flat.data(), &fi, 16), 0);
  EXPECT_EQ(flat[0] & 0xC0, 0x80);
}

TEST(Halftone, CoverageFollowsTheLevel) {
  for (int number : {-1, 0, 1, 2, 3, 7, 10, 15, 16}) {
    double last = -1;
    for (int level : {0, 32, 96, 160, 224, 255}) {
      const unsigned w = 64, h = 64;
      std::vector<unsigned char> page(w * h, static_cast<unsigned char>(level));
      Image_Info info{w, h, w, 8, 300};
      ASSERT_EQ(DoHalftone(page.data(), &info, number), 0);
      unsigned white = 0;
      for (unsigned y = 0; y < h; ++y)
        for (unsigned x = 0; x < w; ++x) white += pixel(page, info, x, y);
      const double cover = double(white) / (w * h);
      // The device's patterns span 16..228, ours 2..254 evenly.
      EXPECT_NEAR(cover, level / 255.0, number <= 2 ? 0.1 : 0.04) << "pattern " << number << " level " << level;
      // A lighter level may never give fewer white pixels; -1 lets the first level pass.
      EXPECT_GE(cover, last) << "pattern " << number;
      last = cover;
    }
  }
}

}  // namespace
