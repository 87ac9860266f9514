// The fixed edge fill for 1, 8, 24 and 32 bits against a per-unit model: a
// unit (bit or pixel) of the row is painted when it lies in a margin, the
// right margin counted back from the row's end; other bytes keep the copy.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "color/FCleanup.h"
#include "core/Pixmend.h"

namespace {

struct Case {
  int bits, scanMode;
  uint32_t pixels, lines;
  uint16_t left, top, right, bottom;
  uint8_t fill;  // BW, gray or the red value (green and blue follow)
};

NIDATA Record(const Case &c) {
  NIDATA ni;
  std::memset(&ni, 0, sizeof ni);
  ni.InImage.Pixel = c.pixels;
  ni.InImage.Line = c.lines;
  ni.InImage.BitsPerPixel = uint8_t(c.bits);
  ni.InImage.ScanMode = uint8_t(c.scanMode);
  ni.InImage.BytesPerLine = (c.pixels * c.bits + 7) / 8;
  ni.OutImage.Edge = {c.left, c.top, c.right, c.bottom};
  ni.OutImage.BW.BackgroundColor = c.fill;
  ni.OutImage.Gray.BackgroundColor = c.fill;
  ni.OutImage.Color.BackgroundColorR = c.fill;
  ni.OutImage.Color.BackgroundColorG = uint8_t(c.fill + 1);
  ni.OutImage.Color.BackgroundColorB = uint8_t(c.fill + 2);
  return ni;
}

std::vector<uint8_t> Expected(const Case &c, const std::vector<uint8_t> &src) {
  const int64_t bpl = (int64_t(c.pixels) * c.bits + 7) / 8;
  std::vector<uint8_t> out = src;
  if (c.bits != 1 && c.bits != 8 && c.bits != 24 && c.bits != 32) return out;
  int64_t left = c.left, right = c.right, top = c.top, bottom = c.bottom;
  if (left + right > c.pixels) left = c.pixels / 2, right = c.pixels - left;
  if (top + bottom > c.lines) top = c.lines / 2, bottom = c.lines - top;
  const int size = c.bits / 8;
  const int64_t units = c.bits == 1 ? bpl * 8 : bpl / size;
  const int offset = c.bits == 32 && c.scanMode == 16 ? 1 : 0;
  for (int64_t y = 0; y < c.lines; ++y)
    for (int64_t u = 0; u < units; ++u) {
      const bool paint = y < top || y >= int64_t(c.lines) - bottom || u < left || u >= units - right;
      if (!paint) continue;
      uint8_t *row = out.data() + y * bpl;
      if (c.bits == 1) {
        const uint8_t mask = uint8_t(0x80 >> (u % 8));
        row[u / 8] = c.fill >= 128 ? uint8_t(row[u / 8] | mask) : uint8_t(row[u / 8] & ~mask);
      } else if (c.bits == 8) {
        row[u] = c.fill;
      } else {
        for (int k = 0; k < 3; ++k) row[u * size + offset + k] = uint8_t(c.fill + k);
      }
    }
  return out;
}

TEST(EdgeCleanup, MarginsForEveryDepth) {
  const Case cases[] = {
      {8, 2, 9, 7, 0, 0, 0, 0, 40},          // no margins: a copy
      {8, 2, 500, 4, 300, 1, 300, 1, 250},   // left and right share the width
      {1, 1, 21, 5, 3, 0, 0, 0, 255},        // three bits of the first byte set
      {1, 1, 21, 5, 3, 1, 5, 1, 0},          // black fill
      {1, 1, 100, 3, 0, 0, 8, 0, 200},       // the last byte: 4 pixels and 4 bits past the row
      {1, 1, 100, 3, 9, 0, 11, 0, 10},       // partial bytes at both ends
      {24, 4, 7, 6, 0, 0, 0, 2, 90},         // top 0: bottom rows filled
      {24, 4, 7, 6, 2, 1, 3, 1, 90},         //
      {32, 8, 6, 5, 1, 1, 2, 1, 30},         // RGBA: byte 3 kept
      {32, 16, 6, 5, 1, 1, 2, 1, 30},        // ARGB: byte 0 kept, colour in 1..3
      {16, 2, 6, 5, 1, 1, 1, 1, 30},         // unsupported depth: copy only
      {8, 2, 5, 9, 1, 6, 1, 6, 77},          // top and bottom share the height
      {1, 1, 1, 1, 65535, 65535, 65535, 65535, 255},
      {8, 2, 1, 1, 65535, 65535, 65535, 65535, 1},
      {24, 4, 1, 1, 65535, 65535, 65535, 65535, 1},
      {32, 16, 1, 1, 65535, 65535, 65535, 65535, 1},
  };
  int n = 0;
  for (const Case &c : cases) {
    ++n;
    NIDATA ni = Record(c);
    const size_t bytes = size_t(ni.InImage.BytesPerLine) * c.lines;
    std::vector<uint8_t> src(bytes);
    for (size_t i = 0; i < bytes; ++i) src[i] = uint8_t(i * 53 + 11);
    const std::vector<uint8_t> want = Expected(c, src);
    std::vector<uint8_t> dst(bytes, 0);
    long status = 5;
    ASSERT_EQ(DoEdgeCleanup(src.data(), dst.data(), &ni, &status), 0) << "case " << n;
    EXPECT_EQ(status, 5) << "status written on success";
    EXPECT_EQ(dst, want) << "case " << n;
    EXPECT_EQ(uint32_t(ni.OutImage.ImageWidth), c.pixels);
    EXPECT_EQ(uint32_t(ni.OutImage.ImageHeight), c.lines);
    if (c.bits == 1) {
      EXPECT_EQ(uint32_t(ni.OutImage.BW.BytesPerLine), uint32_t(ni.InImage.BytesPerLine));
    }
    // In place gives the same.
    std::vector<uint8_t> same = src;
    ASSERT_EQ(DoEdgeCleanup(same.data(), same.data(), &ni, &status), 0);
    EXPECT_EQ(same, want) << "case " << n << " in place";
  }
  // Spot checks of the model's reading: Left 3 white sets the top three bits.
  const Case c{1, 1, 21, 5, 3, 0, 0, 0, 255};
  std::vector<uint8_t> src(15, 0), dst(15);
  NIDATA ni = Record(c);
  ASSERT_EQ(DoEdgeCleanup(src.data(), dst.data(), &ni, nullptr), 0);
  EXPECT_EQ(dst[3], 0xE0);
  EXPECT_EQ(dst[4], 0x00);
}

TEST(EdgeCleanup, NullOutput) {
  NIDATA ni = Record({8, 2, 4, 4, 1, 1, 1, 1, 0});
  uint8_t src[16] = {};
  long status = 0;
  EXPECT_EQ(DoEdgeCleanup(src, nullptr, &ni, &status), ERR_LOWMEMORY);
  EXPECT_EQ(status, -1013);
}

}  // namespace
