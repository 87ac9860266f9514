/*
 * Checks the pixel routines against slow, plain reference versions and against values worked out
 * by hand. The bilevel and gray tests feed pseudo-random rows from fixed seeds, so a failure
 * repeats on the next run. Outputs are often filled with a marker beforehand, which makes a byte
 * that was skipped or wrongly written show up. The tone table is compared with a reference only at
 * neutral contrast; other contrasts are pinned by single entries.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/PMPixel.h"

namespace {

// Plain reference of the bilevel converters: pixel i of a row reads byte
// step*i + channel; bits past the row's pixels in its last byte take the
// background's bit, whole bytes past it the background value.
std::vector<uint8_t> referenceToBits(const std::vector<uint8_t> &src, uint32_t lines, uint32_t inBytes,
                                     uint32_t outBytes, uint8_t threshold, uint8_t background, int step,
                                     int channel) {
  // Starts as zeros, which the OR of single bits below depends on.
  std::vector<uint8_t> out(static_cast<size_t>(lines) * outBytes);
  const uint32_t pixels = inBytes / step;
  // A row always gets one byte built from bits after its last whole group: 10 pixels use 2 bytes,
  // 16 pixels use 3 and no pixels use 1. Only bytes after these hold the background value itself.
  const uint32_t usedBytes = (pixels + 7) / 8 + (pixels % 8 == 0 ? 1 : 0);  // a background-only byte follows
  for (uint32_t y = 0; y < lines; ++y) {
    for (uint32_t o = 0; o < outBytes; ++o) {
      uint8_t &b = out[y * outBytes + o];
      if (o >= usedBytes) {
        b = background;
        continue;
      }
      for (int k = 0; k < 8; ++k) {
        const uint32_t i = o * 8 + k;
        // A padding pixel is treated as one with the background's value, so it goes through the
        // same threshold.
        const uint8_t v = i < pixels ? src[y * inBytes + step * i + channel] : background;
        b = static_cast<uint8_t>(b | ((v >= threshold ? 1 : 0) << (7 - k)));
      }
    }
  }
  return out;
}

// Pixels 6 and 7 are 127 and 128, on either side of the threshold 128, and give the last 01 of
// 0x55. Pixels 8 and 9 set the top two bits of the next byte; background 0 leaves it at 0xC0,
// while 200 reaches the threshold and fills it to 0xFF. The remaining two bytes are the plain
// background value.
TEST(Gray2BW, RowEndAndPadding) {
  struct Case {
    uint8_t background;
    uint8_t byte1, byte2;
  } cases[] = {{255, 0xFF, 255}, {0, 0xC0, 0}, {200, 0xFF, 200}};
  // Pixels 0..7 alternate dark and light; pixels 8 and 9 are light.
  const uint8_t row[10] = {0, 255, 0, 255, 0, 255, 127, 128, 200, 130};
  for (const auto &c : cases) {
    uint8_t out[4] = {1, 2, 3, 4};
    EXPECT_EQ(Gray2BW(out, row, 1, 10, 4, 128, c.background), 0);
    EXPECT_EQ(out[0], 0x55);
    EXPECT_EQ(out[1], c.byte1) << int(c.background);
    EXPECT_EQ(out[2], c.byte2);
    EXPECT_EQ(out[3], c.byte2);
  }
}

TEST(Gray2BW, MatchesReference) {
  std::mt19937 gen(7);
  struct Case {
    uint32_t lines, inBytes, outBytes;
  } cases[] = {{3, 16, 2}, {4, 16, 4}, {2, 10, 2}, {5, 3, 2}, {2, 40, 3}, {7, 13, 9}, {1, 0, 2}};
  // The sizes cover an output that fits exactly, one with spare bytes, rows of fewer than 8
  // pixels, an output narrower than its pixels (40 into 3 bytes) and a row of no pixels.
  for (const auto &c : cases) {
    // The extra byte keeps the vector from being empty for the row of no pixels. An empty vector
    // may return a null data(), and Gray2BW would then leave the output untouched.
    std::vector<uint8_t> src(static_cast<size_t>(c.lines) * c.inBytes + 1);
    for (auto &v : src) v = static_cast<uint8_t>(gen());
    // At threshold 1 only the value 0 is dark, at 255 only 255 is light.
    for (uint8_t threshold : {1, 100, 128, 255}) {
      const uint8_t background = static_cast<uint8_t>(gen());
      std::vector<uint8_t> out(static_cast<size_t>(c.lines) * c.outBytes, 0x5A);
      Gray2BW(out.data(), src.data(), c.lines, c.inBytes, c.outBytes, threshold, background);
      EXPECT_EQ(out, referenceToBits(src, c.lines, c.inBytes, c.outBytes, threshold, background, 1, 0))
          << c.inBytes << "/" << c.outBytes << " t" << int(threshold);
    }
  }
}

TEST(Color2BW, FilterChoosesChannel) {
  // Only green is below the threshold of 100, so the first pixel's bit is 0 just for filter 2.
  // Filter 5 shows that an unlisted value reads red.
  const uint8_t pixel[24] = {255, 50, 255};  // first pixel; the rest 0
  struct Case {
    uint8_t filter;
    int bit;
  } cases[] = {{2, 0}, {1, 1}, {0, 1}, {3, 1}, {5, 1}};
  for (const auto &c : cases) {
    uint8_t out[1] = {0};
    Color2BW(out, pixel, 1, 24, 1, 100, 0, c.filter);
    EXPECT_EQ(out[0] >> 7, c.bit) << int(c.filter);
  }
}

TEST(Color2BW, MatchesReference) {
  std::mt19937 gen(11);
  struct Case {
    uint32_t lines, inBytes, outBytes;
  } cases[] = {{3, 48, 2}, {2, 30, 2}, {2, 31, 4}, {4, 6, 1}, {3, 75, 5}, {2, 24, 1}};
  // 31 bytes hold 10 pixels and one byte left over, which must not count as a pixel. 75 bytes hold
  // 25 pixels, which fill 4 of the 5 output bytes and leave the last to the background.
  for (const auto &c : cases) {
    std::vector<uint8_t> src(static_cast<size_t>(c.lines) * c.inBytes + 2);
    for (auto &v : src) v = static_cast<uint8_t>(gen());
    for (uint8_t filter : {0, 1, 2, 3}) {
      const int channel = filter == 2 ? 1 : filter == 3 ? 2 : 0;
      const uint8_t background = static_cast<uint8_t>(gen());
      std::vector<uint8_t> out(static_cast<size_t>(c.lines) * c.outBytes, 0x5A);
      Color2BW(out.data(), src.data(), c.lines, c.inBytes, c.outBytes, 128, background, filter);
      EXPECT_EQ(out, referenceToBits(src, c.lines, c.inBytes, c.outBytes, 128, background, 3, channel))
          << c.inBytes << "/" << c.outBytes << " f" << int(filter);
    }
  }
}

TEST(Color2Gray, WeightsAndFilters) {
  std::mt19937 gen(3);
  const uint32_t pixels = 7, lines = 3;
  std::vector<uint8_t> rgb(pixels * lines * 3);
  for (auto &v : rgb) v = static_cast<uint8_t>(gen());
  // Two pixels are fixed for the weighted sum: (3 x 10 + 6 x 20 + 30) / 10 = 18, and white must
  // stay at 255 without overflowing.
  rgb[0] = 10;
  rgb[1] = 20;
  rgb[2] = 30;
  rgb[3] = rgb[4] = rgb[5] = 255;
  for (uint8_t filter : {0, 1, 2, 3, 4}) {
    NIDATA ni{};
    ni.InImage.Pixel = pixels;
    ni.InImage.Line = lines;
    ni.InImage.BitsPerPixel = 24;
    ni.OutImage.Gray.ColorFilter = filter;
    std::vector<uint8_t> gray(pixels * lines, 0x5A);
    EXPECT_EQ(Color2Gray(gray.data(), rgb.data(), &ni), 0);
    for (uint32_t i = 0; i < pixels * lines; ++i) {
      const uint8_t *p = &rgb[3 * i];
      // Filters 1 and 4 both fall through to red.
      const int want = filter == 0 ? (3 * p[0] + 6 * p[1] + p[2]) / 10 : filter == 2 ? p[1] : filter == 3 ? p[2] : p[0];
      ASSERT_EQ(gray[i], want) << "filter " << int(filter) << " pixel " << i;
    }
    if (filter == 0) {
      EXPECT_EQ(gray[0], 18);
      EXPECT_EQ(gray[1], 255);
    }
    EXPECT_EQ(uint32_t{ni.OutImage.ImageWidth}, pixels);
    EXPECT_EQ(uint32_t{ni.OutImage.ImageHeight}, lines);
  }
}

TEST(Color2Gray, EightBitCopiedOtherDepthsRefused) {
  NIDATA ni{};
  ni.InImage.Pixel = 4;
  ni.InImage.Line = 2;
  ni.InImage.BitsPerPixel = 8;
  const uint8_t src[8] = {1, 2, 3, 4, 5, 6, 7, 8};
  uint8_t dst[8] = {};
  EXPECT_EQ(Color2Gray(dst, src, &ni), 0);
  EXPECT_EQ(memcmp(dst, src, 8), 0);
  EXPECT_EQ(uint32_t{ni.OutImage.ImageWidth}, 4u);

  // A refused depth must leave the destination alone, so its marker value 9 has to survive.
  for (uint8_t bits : {1, 32}) {
    ni.InImage.BitsPerPixel = bits;
    uint8_t untouched[8] = {9, 9, 9, 9, 9, 9, 9, 9};
    EXPECT_EQ(Color2Gray(untouched, src, &ni), ERR_NOTSUPPORT);
    EXPECT_EQ(untouched[0], 9);
  }
  // A missing dst is only reached with a supported depth, because the depth is checked first.
  ni.InImage.BitsPerPixel = 24;
  EXPECT_EQ(Color2Gray(nullptr, src, &ni), ERR_ILLEGALINPUTBUFFER);
  EXPECT_EQ(Color2Gray(dst, src, nullptr), ERR_BADVALUE);
}

// Plain reference for settings without contrast change: shadow maps to 0,
// highlight to 255, linear between; then the brightness shift and the gamma curve.
std::vector<int> referenceTone(int brightness, int highlight, int shadow, int gamma, bool invert) {
  std::vector<int> t(256);
  const int r = highlight - shadow;
  for (int i = 0; i < 256; ++i) {
    // With shadow 50 and highlight 200 the ramp spans 150 steps, so input 125 gives 255 x 75 / 150
    // = 127 after truncation.
    int v = i < shadow ? 0 : i >= highlight ? 255 : (255 * (i - shadow)) / r;
    v = std::min(255, std::max(0, v + (brightness * 127 - 12700) / 100));
    // Gamma 0 yields 0 whether or not the table is inverted.
    if (gamma == 0) {
      t[i] = 0;
      continue;
    }
    const float p = 100.0f / gamma;
    // Repeats the float and double steps of BuildToneTable, since a different precision could
    // round an entry the other way.
    const int out = static_cast<int>(std::pow(static_cast<double>(static_cast<float>(v) / 255.0f), double(p)) * 255.0 + 0.5);
    t[i] = invert ? 255 - out : out;
  }
  return t;
}

TEST(BuildToneTable, NeutralContrastAgainstReference) {
  struct Case {
    int brightness, highlight, shadow, gamma, invert;
  } cases[] = {{100, 255, 0, 100, 0}, {100, 255, 0, 100, 1}, {100, 255, 0, 0, 0},   {100, 200, 50, 100, 0},
               {200, 255, 0, 100, 0}, {0, 255, 0, 100, 0},   {100, 255, 0, 180, 0}, {150, 230, 20, 60, 1}};
  // Contrast is fixed at 100, which makes its shift 0; the reference knows no other setting.
  for (const auto &c : cases) {
    uint8_t table[256];
    BuildToneTable(table, c.brightness, 100, static_cast<uint8_t>(c.highlight), static_cast<uint8_t>(c.shadow),
                   static_cast<uint16_t>(c.gamma), c.invert);
    const auto want = referenceTone(c.brightness, c.highlight, c.shadow, c.gamma, c.invert != 0);
    for (int i = 0; i < 256; ++i)
      ASSERT_EQ(table[i], want[i]) << "b" << c.brightness << " h" << c.highlight << " s" << c.shadow << " g"
                                   << c.gamma << " i" << c.invert << " entry " << i;
  }
}

TEST(BuildToneTable, KnownEntries) {
  uint8_t t[256];
  BuildToneTable(t, 100, 100, 255, 0, 100, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  BuildToneTable(t, 100, 100, 255, 0, 100, 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], 255 - i);
  BuildToneTable(t, 100, 100, 200, 50, 100, 0);
  EXPECT_EQ(t[49], 0);
  EXPECT_EQ(t[125], 127);
  EXPECT_EQ(t[200], 255);
  // Brightness 200 adds 127 to every entry, and the sum stops at 255.
  BuildToneTable(t, 200, 100, 255, 0, 100, 0);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], std::min(i + 127, 255));
  // Contrast 150 (Co 63): the ramp runs from 63 to 191.
  BuildToneTable(t, 100, 150, 255, 0, 100, 0);
  // The ramp divides by 129: entry 64 is 255 / 129 = 1, entry 191 is 255 x 128 / 129 = 253, and
  // the white run starts at 192.
  EXPECT_EQ(t[62], 0);
  EXPECT_EQ(t[63], 0);
  EXPECT_EQ(t[64], 1);
  EXPECT_EQ(t[191], 253);
  EXPECT_EQ(t[192], 255);
  // Contrast 0 (Co -127): everything lands near the middle.
  BuildToneTable(t, 100, 0, 255, 0, 100, 0);
  EXPECT_EQ(t[0], 127);
  EXPECT_EQ(t[255], 128);
  // Even when squeezed into two levels, the table must not fall from one entry to the next.
  for (int i = 1; i < 256; ++i) ASSERT_GE(t[i], t[i - 1]);
  // Highlight below shadow and strong contrast stay within the table.
  BuildToneTable(t, 100, 200, 10, 250, 100, 0);
  // Drives lo and top to -126618 each, the branch for a ramp that starts before the table. The
  // result is not compared.
  BuildToneTable(t, -100000, 100000, 0, 255, 1, 1);
}

TEST(SmallEntries, ReverseAndNotice) {
  char text[] = "abcdef";
  ReverseString(text, 4);
  EXPECT_STREQ(text, "dcbaef");
  ReverseString(text, 1);
  EXPECT_STREQ(text, "dcbaef");
  char notice[64];
  // The filler shows where the copy ends: byte 47 is the terminator and byte 48 must still be 'x'.
  memset(notice, 'x', sizeof notice);
  long status = 0;
  EXPECT_EQ(ReportNotSupported(notice, nullptr, &status), 0);
  EXPECT_EQ(status, SS_NOTSUPPORT);
  EXPECT_STREQ(notice, "This code does not support this not Windows OS.");
  EXPECT_EQ(notice[48], 'x');
  EXPECT_EQ(ReportNotSupported(notice, nullptr, nullptr), 0);
  SetAndroidAssetManager();
}

}  // namespace
