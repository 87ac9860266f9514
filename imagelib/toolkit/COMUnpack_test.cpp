/*
 * Checks the unpacking routines on tiny images whose expected pixels can be worked out by hand.
 * The main concerns are bit order within a byte, which corner a stepped grid is anchored to, the
 * automatic threshold and the gray weights. Each successful call allocates its output, which the
 * test releases before the pointer is used again. The last test confirms that zero steps are
 * refused.
 */
#include "toolkit/COMUnpack.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/PMArray2D.h"
#include "core/PMMemory.h"

namespace {

TEST(Unpack, BitOrderAndBottomAnchoring) {
  // Position 0 is the lowest bit, while the image lines below start at the highest bit.
  EXPECT_EQ(GetBit(0, 0x01), 1);
  EXPECT_EQ(GetBit(7, 0x01), 0);
  // Width 10: two bytes per line; column 9 is bit 6 of byte 1.
  std::vector<uint8_t> img = {0x80, 0x40, 0x00, 0x00};
  uint8_t **a = nullptr;
  ASSERT_EQ(BitsToBinaryArray2D(img.data(), 0, &a, 10, 2, 1, 1), 1);
  EXPECT_EQ(a[0][0], 1);
  EXPECT_EQ(a[0][9], 1);
  EXPECT_EQ(a[0][8], 0);
  EXPECT_EQ(a[1][0], 0);
  FreeByteArray2D(&a);
  // Width 16: column 15 is bit 0 of byte 1, column 0 bit 7 of byte 0.
  img = {0x80, 0x01};
  ASSERT_EQ(BitsToBinaryArray2D(img.data(), 0, &a, 16, 1, 1, 1), 1);
  EXPECT_EQ(a[0][0], 1);
  EXPECT_EQ(a[0][15], 1);
  EXPECT_EQ(a[0][14], 0);
  FreeByteArray2D(&a);
}

TEST(Unpack, BilevelIsBottomAnchoredGrayIsTopAnchored) {
  // Height 5, steps 2: bilevel takes lines 2 and 4, gray lines 0 and 2.
  std::vector<uint8_t> bits(5, 0), gray(5 * 2, 0);
  bits[2] = bits[4] = 0xC0;
  gray[0] = gray[1] = gray[4] = gray[5] = 200;
  uint8_t **a = nullptr;
  ASSERT_EQ(BitsToBinaryArray2D(bits.data(), 0, &a, 2, 5, 2, 1), 1);
  // A sum of 4 means that all four output cells are 1.
  EXPECT_EQ(a[0][0] + a[0][1] + a[1][0] + a[1][1], 4);
  FreeByteArray2D(&a);
  ASSERT_EQ(GrayToBinaryArray2D(gray.data(), &a, 2, 5, 128, 2, 1), 1);
  EXPECT_EQ(a[0][0] + a[0][1] + a[1][0] + a[1][1], 4);
  FreeByteArray2D(&a);
}

TEST(Unpack, ThresholdIsStrictlyAbove) {
  // A sample equal to the threshold stays 0; one level more gives 1.
  std::vector<uint8_t> gray = {128, 129};
  uint8_t **a = nullptr;
  ASSERT_EQ(GrayToBinaryArray2D(gray.data(), &a, 2, 1, 128, 1, 1), 1);
  EXPECT_EQ(a[0][0], 0);
  EXPECT_EQ(a[0][1], 1);
  FreeByteArray2D(&a);
  // The second pixel averages (130 + 129 + 128) / 3 = 129, just above the threshold.
  std::vector<uint8_t> rgb = {128, 128, 128, 130, 129, 128};
  ASSERT_EQ(RGBToBinaryArray2D(rgb.data(), &a, 2, 1, 0x180, 1, 1), 1);  // low byte 0x80
  EXPECT_EQ(a[0][0], 0);
  EXPECT_EQ(a[0][1], 1);
  FreeByteArray2D(&a);
}

TEST(Unpack, AutomaticThresholds) {
  struct Case {
    uint8_t fill;
    int expected;
  } cases[] = {{10, 11}, {200, 199}, {0, 1}, {255, 254}, {100, 99}};
  for (const auto &c : cases) {
    std::vector<uint8_t> gray(40 * 30, c.fill), rgb(40 * 30 * 3, c.fill);
    EXPECT_EQ(AutoThresholdGray(gray.data(), 40, 30, 1, 1), c.expected) << int(c.fill);
    // Other steps leave the result alone, because a uniform image has the same shares on any grid.
    EXPECT_EQ(AutoThresholdRGB(rgb.data(), 40, 30, 3, 2), c.expected) << int(c.fill);
  }
  // Half dark, half light: the lower band wins a tie; its walk stops above the dark level.
  std::vector<uint8_t> gray(100);
  for (int i = 0; i < 100; ++i) gray[i] = i < 50 ? 20 : 220;
  EXPECT_EQ(AutoThresholdGray(gray.data(), 100, 1, 1, 1), 21);
  // Threshold 0 chooses automatically: all-10 image splits at 11, so nothing is set.
  std::vector<uint8_t> flat(16, 10);
  uint8_t **a = nullptr;
  ASSERT_EQ(GrayToBinaryArray2D(flat.data(), &a, 4, 4, 0, 1, 1), 1);
  // 10 is not above the automatic threshold 11.
  EXPECT_EQ(a[3][3], 0);
  FreeByteArray2D(&a);
}

TEST(Gray, WeightsAndModes) {
  struct Case {
    // The pure colours give 76 + 149 + 29 = 254 but white gives 255, so the weighted parts are
    // added before the fraction is cut off.
    uint8_t r, g, b, gray;
  } cases[] = {{255, 255, 255, 255}, {255, 0, 0, 76}, {0, 255, 0, 149}, {0, 0, 255, 29}, {0, 0, 0, 0}};
  for (const auto &c : cases) {
    uint8_t rgb[3] = {c.r, c.g, c.b};
    uint8_t *g = nullptr;
    ASSERT_EQ(RGBToGray(rgb, &g, 1, 1), 1);
    EXPECT_EQ(g[0], c.gray);
    FreeByteArray(&g);
    NIDATA ni;
    memset(&ni, 0, sizeof ni);
    // The extra byte 7 sits first in one layout and last in the other; reading it as a colour
    // would change the gray value.
    uint8_t argb[4] = {7, c.r, c.g, c.b}, rgba[4] = {c.r, c.g, c.b, 7};
    uint64_t w = 0, h = 0;
    ni.InImage.ScanMode = NI_MODE_ARGB;
    ASSERT_EQ(ColorToGrayScaled(argb, &g, 1, 1, &w, &h, 1, &ni), 1);
    EXPECT_EQ(g[0], c.gray);
    FreeByteArray(&g);
    ni.InImage.ScanMode = NI_MODE_RGBA;
    ASSERT_EQ(ColorToGrayScaled(rgba, &g, 1, 1, &w, &h, 1, &ni), 1);
    EXPECT_EQ(g[0], c.gray);
    FreeByteArray(&g);
  }
  NIDATA ni;
  memset(&ni, 0, sizeof ni);
  ni.InImage.ScanMode = NI_MODE_GRAY;
  uint8_t *g = nullptr;
  uint8_t px[3] = {};
  // Gray input is refused, and the null size pointers are accepted.
  EXPECT_EQ(ColorToGrayScaled(px, &g, 1, 1, nullptr, nullptr, 1, &ni), ERR_NOTSUPPORT);
  EXPECT_EQ(g, nullptr);
}

TEST(Gray, ScaledColourIsBottomAnchored) {
  // 3x3 RGB, step 2: one output pixel, taken from (2, 2).
  std::vector<uint8_t> rgb(27, 0);
  // Only the last pixel is red. A grid starting at the top left would read (0, 0) and give 0.
  rgb[(2 * 3 + 2) * 3] = 255;
  uint8_t *g = nullptr;
  uint64_t w = 0, h = 0;
  ASSERT_EQ(RGBToGrayScaled(rgb.data(), &g, 3, 3, &w, &h, 2), 1);
  EXPECT_EQ(w, 1u);
  EXPECT_EQ(h, 1u);
  EXPECT_EQ(g[0], 76);
  FreeByteArray(&g);
}

TEST(Gray, BitsToGrayVariants) {
  // Width 13, step 1: output width 8.
  std::vector<uint8_t> bits = {0x81, 0xFF, 0x00, 0x00};
  uint8_t *g = nullptr;
  uint64_t w = 0, h = 0;
  // The input has 2 bytes per line, so the second line is the two zero bytes.
  ASSERT_EQ(BitsToGrayScaled(bits.data(), &g, 13, 2, 2, &w, &h, 1), 1);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(h, 2u);
  // 0x81 sets pixels 0 and 7. Index 8 is the first pixel of the second, clear line.
  EXPECT_EQ(g[0], 255);
  EXPECT_EQ(g[1], 0);
  EXPECT_EQ(g[7], 255);
  EXPECT_EQ(g[8], 0);
  FreeByteArray(&g);

  // Step 2 reads pixels 0, 2, ... 14, so output 4 is pixel 8, the first bit of 0xFF.
  ASSERT_EQ(BitsToGrayInvScaled(bits.data(), 2, &g, 16, 2, &w, &h, 2), 1);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(g[0], 0);    // pixel 0 set
  EXPECT_EQ(g[1], 255);  // pixel 2 clear
  EXPECT_EQ(g[4], 0);    // pixel 8 set
  FreeByteArray(&g);

  // Output wider than the line's bytes: the excess is 0 (255 inverted).
  ASSERT_EQ(BitsToGray(bits.data(), 2, &g, 20, 2), 1);
  EXPECT_EQ(g[0], 255);
  EXPECT_EQ(g[15], 255);
  // Two bytes supply 16 pixels, so columns 16 to 19 are filler. Index 20 opens the second row,
  // which is clear.
  EXPECT_EQ(g[16], 0);
  EXPECT_EQ(g[19], 0);
  EXPECT_EQ(g[20], 0);
  FreeByteArray(&g);
  ASSERT_EQ(BitsToGrayInv(bits.data(), 2, &g, 20, 2), 1);
  EXPECT_EQ(g[0], 0);
  EXPECT_EQ(g[1], 255);
  // The filler is inverted as well, matching a clear pixel.
  EXPECT_EQ(g[19], 255);
  FreeByteArray(&g);
}

TEST(Decimate, GrayRepeatsTheSecondPixel) {
  std::vector<uint8_t> gray = {1, 2, 3, 4, 5, 6};
  uint8_t *d = nullptr;
  uint64_t w = 0, h = 0;
  ASSERT_EQ(DecimateGray(gray.data(), 2, 3, &d, &h, &w, 1), 1);
  ASSERT_EQ(w * h, 6u);
  // The source pixel is 1, but the first output repeats its neighbour 2; the rest is copied
  // unchanged at step 1.
  EXPECT_EQ(d[0], 2);
  EXPECT_EQ(d[1], 2);
  EXPECT_EQ(d[5], 6);
  FreeMemory(d);
  std::vector<uint8_t> rgb(5 * 5 * 3);
  // Each byte holds its own index, up to 74, so a value identifies the place it came from.
  for (size_t i = 0; i < rgb.size(); ++i) rgb[i] = static_cast<uint8_t>(i);
  ASSERT_EQ(DecimateRGB(rgb.data(), 5, 5, &d, &h, &w, 2), 1);
  ASSERT_EQ(w, 2u);
  EXPECT_EQ(d[0], rgb[(2 * 5 + 2) * 3]);  // (2, 2): bottom-right anchored
  // Byte 9 starts the fourth output pixel, taken from the last input pixel (4, 4).
  EXPECT_EQ(d[9], rgb[(4 * 5 + 4) * 3]);
  FreeMemory(d);
}

TEST(Decimate, ZeroStepIsRefused) {
  std::vector<uint8_t> gray(4);
  uint8_t *d = nullptr;
  // These can stay unset, because a refused call writes no sizes.
  uint64_t w, h;
  EXPECT_EQ(DecimateGray(gray.data(), 2, 2, &d, &h, &w, 0), 0);
  EXPECT_EQ(BitsToGrayScaled(gray.data(), &d, 8, 2, 1, &w, &h, 0), 0);
  uint8_t **a = nullptr;
  EXPECT_EQ(BitsToBinaryArray2D(gray.data(), 0, &a, 8, 2, 0, 1), 0);
  // The pointer must still be null after the refusals, so nothing was handed out that would need
  // releasing.
  EXPECT_EQ(d, nullptr);
}

}  // namespace
