/*
 * Checks the expansion of 1-bit pages to gray bytes of 0 and 128 and the packing of gray back to
 * bits, where a value inside the given range becomes 0 and the rest become 1. Small hand-computed
 * rows pin down bit order, padding and range limits; random pages then go through both conversions
 * and are compared with the expected page. Tracked results belong to the fixture's key and are
 * released in TearDown, while heap results must be freed by the test.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "structure/QLImageProcess.h"
#include "structure/QLMemory.h"
#include "core/PMMemory.h"

namespace {

QL_OWNER_KEY(kConv);

class Convert : public ::testing::Test {
 protected:
  void TearDown() override { QLFreeOwner(1, kConv); }
};

TEST_F(Convert, ThreePixelRow) {
  // 0xA0 starts with bits 1, 0, 1, highest bit first, which gives 128, 0, 128.
  uint8_t bw[1] = {0xA0};
  QLImage src{bw, 3, 1, 200, 100, 1, 1, nullptr, 0};
  QLImage gray{};
  gray.owner = kConv;
  gray.mode = QL_MODE_TRACKED;
  ASSERT_EQ(QLBWTo2ValueGray(1, &src, &gray, 3, 1), 0);
  EXPECT_EQ(gray.bitsPerPixel, 8);
  EXPECT_EQ(gray.xResolution, 200);
  EXPECT_EQ(gray.yResolution, 100);
  EXPECT_EQ(gray.data[0], 128);
  EXPECT_EQ(gray.data[1], 0);
  EXPECT_EQ(gray.data[2], 128);
  uint8_t *out = nullptr;
  ASSERT_EQ(QLGrayToBW_V2(1, gray.data, 3, 1, 3, 1, {0, 32}, {&out, 0, 1}, kConv), 0);
  // Only the middle 0 lies in 0..32, so the pixels pack to 1, 0, 1; with five padding bits of 1
  // that is 0xBF.
  EXPECT_EQ(out[0], 0xBF);
  EXPECT_EQ(QLOwnerBlockCount(1, kConv), 2);
}

TEST_F(Convert, RangeIsInclusiveAndShortBlockRefused) {
  const uint8_t gray[4] = {10, 20, 9, 21};
  uint8_t block[2] = {0x11, 0x22};
  // Two rows of one byte need 2 bytes, but the block is declared as 1; the refusal must come
  // before any write.
  EXPECT_EQ(QLGrayToBW_V2(1, gray, 2, 2, 2, 1, {10, 20}, {block, 1, 2}, kConv), QL_TOOSMALL);
  EXPECT_EQ(block[0], 0x11);
  EXPECT_EQ(block[1], 0x22);
  ASSERT_EQ(QLGrayToBW_V2(1, gray, 2, 2, 2, 1, {10, 20}, {block, 2, 4}, kConv), 0);
  // 10 and 20 are the limits themselves and give 0 bits; the six padding bits make 0x3F.
  EXPECT_EQ(block[0], 0x3F);
  EXPECT_EQ(block[1], 0xFF);  // 9 and 21 lie outside
  EXPECT_EQ(QLGrayToBW_V2(1, gray, 2, 2, 2, 1, {10, 20}, {block, 2, 3}, kConv), QL_PARAERROR);
}

// Widths 8k + 3 and random pages: expand and pack back, padding bits 1.
TEST_F(Convert, RandomPagesRoundTrip) {
  std::mt19937 rng(3);
  for (int width : {3, 11, 19, 64, 67, 333}) {
    const int height = 1 + int(rng() % 17);
    // Up to two extra bytes per row test that the stride, not the width, separates rows.
    const int bpl = (width + 7) / 8 + int(rng() % 3);
    std::vector<uint8_t> bw(size_t(bpl) * height);
    for (auto &b : bw) b = uint8_t(rng());
    // The page as it comes back: padding bits of the last byte set, pad bytes 0xFF.
    std::vector<uint8_t> want(bw);
    const int used = (width + 7) / 8;
    for (int y = 0; y < height; ++y) {
      uint8_t *row = &want[size_t(y) * bpl];
      // For width 11 three bits of the last byte are pixels, and 0xFF >> 3 sets the other five.
      if (width % 8) row[used - 1] |= uint8_t(0xFF >> (width % 8));
      for (int i = used; i < bpl; ++i) row[i] = 0xFF;
    }
    QLImage src{bw.data(), width, height, 300, 300, 1, bpl, nullptr, 0};
    QLImage gray{};
    gray.mode = QL_MODE_HEAP;
    ASSERT_EQ(QLBWTo2ValueGray(1, &src, &gray, width, 1), 0);
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x)
        ASSERT_EQ(gray.data[size_t(y) * width + x], (bw[size_t(y) * bpl + x / 8] & (0x80 >> (x % 8))) ? 128 : 0);
    // The block is prefilled with 0x5A so that a byte the packer does not write shows up as a
    // difference.
    std::vector<uint8_t> back(bw.size(), 0x5A);
    ASSERT_EQ(QLGrayToBW_V2(1, gray.data, width, height, uint16_t(width), uint16_t(bpl), {0, 32},
                            {back.data(), int32_t(back.size()), 2}, kConv),
              0);
    EXPECT_EQ(back, want) << width;
    // A heap block is not under kConv, so TearDown would not release it.
    FreeMemory(gray.data);
  }
}

TEST_F(Convert, KeepPolarityZeroInvertsTheCallersPage) {
  uint8_t bw[2] = {0xF0, 0x0F};  // width 12: the second byte's last 4 bits are padding
  QLImage src{bw, 12, 1, 300, 300, 1, 2, nullptr, 0};
  QLImage gray{};
  gray.owner = kConv;
  gray.mode = QL_MODE_TRACKED;
  // A last argument of 0 inverts the source in place before expanding: 0xF0 becomes 0x0F, so pixel
  // 0 reads 0 and pixel 4 reads 128.
  ASSERT_EQ(QLBWTo2ValueGray(1, &src, &gray, 12, 0), 0);
  EXPECT_EQ(bw[0], 0x0F);
  EXPECT_EQ(bw[1], 0xF0);
  EXPECT_EQ(gray.data[0], 0);
  EXPECT_EQ(gray.data[4], 128);
  EXPECT_EQ(gray.data[8], 128);
}

TEST_F(Convert, BadArgumentsAreRefused) {
  uint8_t bw[2] = {};
  QLImage src{bw, 12, 1, 300, 300, 1, 1, nullptr, 0};  // stride shorter than the row
  QLImage gray{};
  gray.mode = QL_MODE_HEAP;
  EXPECT_EQ(QLBWTo2ValueGray(1, &src, &gray, 12, 1), QL_PARAERROR);
  // With the source stride corrected, the output stride of 11 for 12 pixels is the only reason
  // left to refuse.
  src.bytesPerLine = 2;
  EXPECT_EQ(QLBWTo2ValueGray(1, &src, &gray, 11, 1), QL_PARAERROR);  // output row too short
  EXPECT_EQ(gray.data, nullptr);
}

}  // namespace
