// The backend's own page operations: the worked values and the page-size rules.
#include <gtest/gtest.h>

#include <cstdlib>
#include <vector>

#include "NorvexImageOps.h"

namespace {

using Bytes = std::vector<unsigned char>;

// The worked values show truncation: pure red gives 765 / 10 = 76 and pure blue 255 / 10 = 25.
TEST(ImageOps, ColorToGrayWeights) {
  Bytes page{255, 0, 0, 0, 255, 0, 0, 0, 255, 10, 20, 30};
  Image_Info info{4, 1, 12, 24, 300};
  ASSERT_EQ(ColorToGray(page.data(), &info), 0);
  EXPECT_EQ(info.BitsPerPixel, 8);
  EXPECT_EQ(info.BytesPerLine, 4u);
  EXPECT_EQ(Bytes(page.begin(), page.begin() + 4), (Bytes{76, 153, 25, (30 + 120 + 30) / 10}));
}

TEST(ImageOps, GrayToBWThresholdAndWhitePadding) {
  // Two rows of 10 pixels (stride 12: the bytes past the width are not pixels).
  Bytes page{127, 128, 0, 255, 0, 0, 0, 0, 200, 0, 9, 9, 0, 0, 0, 0, 0, 0, 0, 0, 0, 128, 9, 9};
  Image_Info info{10, 2, 12, 8, 300};
  // The pixel equal to the threshold, 128, must turn white. The second row is found at page[2], as
  // packed rows are 2 bytes long; its last byte is black, white and six padding bits, 0x7F.
  ASSERT_EQ(GrayToBW(page.data(), &info, 128), 0);
  EXPECT_EQ(info.BitsPerPixel, 1);
  EXPECT_EQ(info.BytesPerLine, 2u);
  EXPECT_EQ(page[0], 0x50);  // 127 128 0 255 0 0 0 0
  EXPECT_EQ(page[1], 0xBF);  // 200 0, then white padding
  EXPECT_EQ(page[2], 0x00);
  EXPECT_EQ(page[3], 0x7F);
}

TEST(ImageOps, DropColorKeepsOneChannelOnlyForRedGreenBlue) {
  // Modes 0, 4 and 5 lie outside the range and must leave both the bytes and the depth alone.
  for (int mode = 0; mode <= 5; ++mode) {
    Bytes page{1, 2, 3, 4, 5, 6};
    Image_Info info{2, 1, 6, 24, 300};
    ASSERT_EQ(DropColorToGray(page.data(), &info, mode), 0);
    if (mode >= 1 && mode <= 3) {
      EXPECT_EQ(info.BitsPerPixel, 8);
      EXPECT_EQ(page[0], mode) << mode;
      EXPECT_EQ(page[1], 3 + mode) << mode;
    } else {
      EXPECT_EQ(info.BitsPerPixel, 24) << mode;
      EXPECT_EQ(page, (Bytes{1, 2, 3, 4, 5, 6}));
    }
  }
}

TEST(ImageOps, BWToGraySetIsWhite) {
  const Bytes bw{0xA0, 0x80, 0x40, 0x00};  // 9 pixels, 2 rows
  // The filler 7 is neither 0 nor 255, so a checked pixel that was not written would show.
  Bytes gray(18, 7);
  ASSERT_EQ(BWToGray(gray.data(), bw.data(), 9, 2), 0);
  EXPECT_EQ(gray[0], 255);
  EXPECT_EQ(gray[1], 0);
  EXPECT_EQ(gray[2], 255);
  EXPECT_EQ(gray[8], 255);
  EXPECT_EQ(gray[9 + 1], 255);
  EXPECT_EQ(gray[9 + 8], 0);
}

TEST(ImageOps, QuarterTurnsOfASmallGrayPage) {
  Bytes page{'a', 'b'};
  Image_Info info{2, 1, 2, 8, 300};
  ASSERT_EQ(RotateCW90Image(page.data(), &info), 0);
  // A row of two turned clockwise is a column read in the same order, so the bytes match and the
  // turn shows in the record alone.
  EXPECT_EQ(page, (Bytes{'a', 'b'}));
  EXPECT_EQ(info.Width, 1u);
  EXPECT_EQ(info.Height, 2u);
  EXPECT_EQ(info.BytesPerLine, 1u);
  Bytes page2{'a', 'b'};
  Image_Info info2{2, 1, 2, 8, 300};
  ASSERT_EQ(RotateCCW90Image(page2.data(), &info2), 0);
  // Counter-clockwise the right-hand column becomes the top row, which puts b first.
  EXPECT_EQ(page2, (Bytes{'b', 'a'}));
}

TEST(ImageOps, MirrorKeepsPixelBytesAndBilevelWidth) {
  Bytes colour{1, 2, 3, 4, 5, 6, 7, 8, 9};
  Image_Info ci{3, 1, 9, 24, 300};
  MirrorImage(colour.data(), &ci);
  EXPECT_EQ(colour, (Bytes{7, 8, 9, 4, 5, 6, 1, 2, 3}));
  Bytes bw{0x80, 0x00};
  Image_Info bi{16, 1, 2, 1, 300};
  MirrorImage(bw.data(), &bi);
  EXPECT_EQ(bw, (Bytes{0x00, 0x01}));
  // 12 pixels: the first pixel goes to pixel 11, not to the stride's last bit.
  Bytes odd{0x80, 0x00};
  Image_Info oi{12, 1, 2, 1, 300};
  MirrorImage(odd.data(), &oi);
  // Pixel 11 is bit 0x10 of byte 1, and the white padding adds 0x0F.
  EXPECT_EQ(odd, (Bytes{0x00, 0x1F}));
}

TEST(ImageOps, EdgeExtendSizes) {
  Bytes bw(200 * 3, 0x00);
  Image_Info bi{1600, 3, 200, 1, 300};
  unsigned char *out = nullptr;
  // The band of 10 rounds up to 16, or 2 bytes a side: 1600 + 32 pixels, 3 + 32 lines, 200 + 4
  // bytes.
  ASSERT_EQ(EdgeExtend(bw.data(), &out, &bi, 0xFF, 0, 0, 10), 0);
  EXPECT_EQ(bi.Width, 1632u);
  EXPECT_EQ(bi.Height, 35u);
  EXPECT_EQ(bi.BytesPerLine, 204u);
  EXPECT_EQ(out[16 * 204 + 1], 0xFF);
  EXPECT_EQ(out[16 * 204 + 2], 0x00);
  EXPECT_EQ(out[16 * 204 + 202], 0xFF);
  std::free(out);
  Bytes gray(7 * 2, 50);
  Image_Info gi{7, 2, 7, 8, 300};
  ASSERT_EQ(EdgeExtend(gray.data(), &out, &gi, 9, 0, 0, 3), 0);
  EXPECT_EQ(gi.Width, 13u);
  EXPECT_EQ(gi.Height, 8u);
  EXPECT_EQ(gi.BytesPerLine, 13u);
  EXPECT_EQ(out[3 * 13 + 2], 9);
  EXPECT_EQ(out[3 * 13 + 3], 50);
  EXPECT_EQ(out[4 * 13 + 9], 50);
  EXPECT_EQ(out[4 * 13 + 10], 9);
  std::free(out);
}

}  // namespace
