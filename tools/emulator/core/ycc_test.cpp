// YCC pages: the colour matrix words, the two subsampled layouts and the
// bytes of known colours.
#include <gtest/gtest.h>

#include <string>

#include "ycc_out.h"

namespace qvemu {
namespace {

TEST(YccOut, MatrixWordsDecode) {
  struct Case {
    uint16_t word;
    double value;
  };
  static const Case kCases[] = {{0x0400, 1.0}, {0x012B, 0.299}, {0x11F4, -0.5}, {0x0000, 0.0}, {0x03E7, 0.999}};
  for (const Case& c : kCases) EXPECT_DOUBLE_EQ(ycc_matrix_value(c.word), c.value) << std::hex << c.word;
}

// The matrix of the YCC rows with weights 0.299, 0.587, 0.114 (as the host sends it).
Bytes HostMatrix() {
  const uint16_t w[9] = {0x012B, 0x024B, 0x0072, 0x01F4, 0x11A2, 0x1051, 0x10A8, 0x114B, 0x01F4};
  Bytes m;
  for (uint16_t v : w) {
    m.push_back(uint8_t(v >> 8));
    m.push_back(uint8_t(v));
  }
  return m;
}

TEST(YccOut, LayoutsOfKnownColours) {
  // Two lines of two pixels: gray 100 and red above, gray 100 and blue below.
  const Bytes rgb = {100, 100, 100, 255, 0, 0, 100, 100, 100, 0, 0, 255};
  Bytes out;
  std::string err;
  // Line pairs: two luma lines, then Cb and Cr lines (the column's mean).
  ASSERT_TRUE(encode_ycc(rgb, 2, 2, 1, HostMatrix(), &out, &err)) << err;
  // Red: Y 76.2, Cr 127.5, Cb -42.8; blue: Y 29.1, Cr -20.7, Cb 127.5; gray 100: Y 100, Cr and Cb 0.1.
  EXPECT_EQ(out, (Bytes{100, 76, 100, 29, 128, 170, 128, 181}));
  // 2 x 2 groups: four lumas (top-left, bottom-left, top-right, bottom-right), Cr, Cb.
  ASSERT_TRUE(encode_ycc(rgb, 2, 2, 2, HostMatrix(), &out, &err)) << err;
  EXPECT_EQ(out, (Bytes{100, 100, 76, 29, 155, 149}));
  // An odd last line is dropped; variants other than 1 and 2 and odd widths in 2 x 2 groups are refused.
  ASSERT_TRUE(encode_ycc(Bytes(3 * 2 * 3, 0), 2, 3, 1, HostMatrix(), &out, &err));
  EXPECT_EQ(out.size(), 8u);
  EXPECT_FALSE(encode_ycc(rgb, 2, 2, 3, HostMatrix(), &out, &err));
  EXPECT_FALSE(encode_ycc(Bytes(9, 0), 3, 1, 2, HostMatrix(), &out, &err));
  EXPECT_EQ(ycc_bits(1), 16);
  EXPECT_EQ(ycc_bits(2), 12);
}

}  // namespace
}  // namespace qvemu
