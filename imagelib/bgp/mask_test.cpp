/*
 * Checks two ways of turning a page into a mask of light and dark bytes: bgpThreshold, which
 * compares pixels with a given threshold, and bgpExtractForegroundDT, which binarizes text pages.
 * A test describes its pixels in a BGPPageIn and the mask geometry in a BGPMapGrid, calls the
 * routine, then compares the status and the mask bytes with values worked out by hand or
 * recomputed from the page. Masks are filled beforehand with a number that is neither the light
 * nor the dark value, so a skipped byte shows after an accepted call and a stray write shows after
 * a refused one.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "PageGen.h"
#include "bgp/BGPCommon.h"
#include "testing/BgpSupport.h"

namespace {

// Thresholds an 8-bit page with one sample per pixel, writing light as 255 and dark as 0. Rows are
// taken as packed, since bytesPerLine and the mask's bpl are simply the two widths, so both
// buffers must hold width times height bytes. The status goes straight back for the caller to
// assert on.
int32_t Gray(const uint8_t *page, uint8_t *mask, int32_t w, int32_t h, int32_t xres, int32_t yres, int32_t mw,
             int32_t mh, int32_t mres, int32_t myres, uint8_t thr) {
  return bgpThreshold(BGPPageIn{.pixels = page,
                                .bitsPerSample = 8,
                                .samplesPerPixel = 1,
                                .channelSeq = 0,
                                .width = w,
                                .height = h,
                                .bytesPerLine = w,
                                .xRes = xres,
                                .yRes = yres},
                      mask, BGPMapGrid{.width = mw, .height = mh, .bpl = mw, .xRes = mres, .yRes = myres}, 255, 0, thr);
}

// The decision is strict: a pixel is dark below the threshold and light when equal or above. Gray
// compares the byte itself. Colour compares first + 2 * middle + last with four times the
// threshold, which keeps the quarter steps that a division by four would drop.
TEST(BgpThreshold, GrayAndColourDecisions) {
  const uint8_t gray[2] = {127, 128};
  uint8_t m[2] = {9, 9};
  ASSERT_EQ(Gray(gray, m, 2, 1, 100, 100, 2, 1, 100, 100, 128), BGP_OK);
  EXPECT_EQ(m[0], 0);    // below: dark value
  EXPECT_EQ(m[1], 255);  // at: light value
  // (100, 101, 100) at 101: 402 < 404 is dark. BGR order must find the same green.
  const uint8_t rgb[6] = {100, 101, 100, 101, 101, 101};
  // The second pixel sums to 101 + 202 + 101 = 404, which is not below 4 * 101, so it lies exactly
  // on the light side of the limit.
  uint8_t c[2] = {9, 9};
  ASSERT_EQ(bgpThreshold(BGPPageIn{.pixels = rgb,
                                   .bitsPerSample = 8,
                                   .samplesPerPixel = 3,
                                   .channelSeq = 3,
                                   .width = 2,
                                   .height = 1,
                                   .bytesPerLine = 6,
                                   .xRes = 100,
                                   .yRes = 100},
                         c, BGPMapGrid{.width = 2, .height = 1, .bpl = 2, .xRes = 100, .yRes = 100}, 7, 200, 101),
            BGP_OK);
  // Light is passed as 7 and dark as 200, so dark is the larger number here. This shows that the
  // two values are written as given and not assumed to be 255 and 0.
  EXPECT_EQ(c[0], 200);
  EXPECT_EQ(c[1], 7);
  // Four samples, ARGB: colour bytes 1..3.
  const uint8_t argb[4] = {0, 100, 101, 100};
  uint8_t a = 9;
  // The mask is a single byte, hence the address of a plain variable with a 1 x 1 grid. Bytes 1 to
  // 3 give 100 + 202 + 100 = 402 against 404, so the dark value 200 is expected.
  ASSERT_EQ(bgpThreshold(BGPPageIn{.pixels = argb,
                                   .bitsPerSample = 8,
                                   .samplesPerPixel = 4,
                                   .channelSeq = 5,
                                   .width = 1,
                                   .height = 1,
                                   .bytesPerLine = 4,
                                   .xRes = 100,
                                   .yRes = 100},
                         &a, BGPMapGrid{.width = 1, .height = 1, .bpl = 1, .xRes = 100, .yRes = 100}, 7, 200, 101),
            BGP_OK);
  EXPECT_EQ(a, 200);
}

TEST(BgpThreshold, MaskAtTwiceTheResolutionStartsHalfAPixelIn) {
  // Page columns and rows alternate dark, light.
  const int w = 4;
  std::vector<uint8_t> page(size_t(w * w));
  // On a checkerboard, reading the neighbouring column or row flips the result, so a mapping that
  // is off by one cannot go unnoticed as it could on flat areas.
  for (int y = 0; y < w; ++y)
    for (int x = 0; x < w; ++x) page[size_t(y * w + x)] = ((x ^ y) & 1) ? 200 : 10;
  std::vector<uint8_t> mask(8 * 8, 9);
  ASSERT_EQ(Gray(page.data(), mask.data(), w, w, 100, 100, 8, 8, 200, 200, 128), BGP_OK);
  // Mask column x reads page column (x + 1) / 2, held at the last column: column 0 reads 0,
  // columns 1 and 2 read 1, and column 7 would read 4 but stays at 3. Rows use the same table.
  const int map[8] = {0, 1, 1, 2, 2, 3, 3, 3};
  // A page pixel is light when its column and row differ in parity, so the same test on the mapped
  // indices gives the mask value. At x = 3, y = 1 the page pixel is column 2, row 1, which is
  // light, so 255 is expected.
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) EXPECT_EQ(mask[size_t(y * 8 + x)], ((map[x] ^ map[y]) & 1) ? 255 : 0) << x << "," << y;
}

TEST(BgpThreshold, OneBitPages) {
  // 12 pixels in 2 bytes a row: 1010 1010 0011 ....
  const uint8_t bits[2] = {0xAA, 0x30};
  // The mask may be wider than the page: 20 columns against 12. The surplus columns must still be
  // written, as a leftover 9 would fail the comparison.
  std::vector<uint8_t> m(20, 9);
  // Same resolution: bytes unpacked, the mask's extra columns repeat the last pixel.
  ASSERT_EQ(
      bgpThreshold(BGPPageIn{.pixels = bits,
                             .bitsPerSample = 1,
                             .samplesPerPixel = 1,
                             .channelSeq = 0,
                             .width = 12,
                             .height = 1,
                             .bytesPerLine = 2,
                             .xRes = 100,
                             .yRes = 100},
                   m.data(), BGPMapGrid{.width = 20, .height = 1, .bpl = 20, .xRes = 100, .yRes = 100}, 255, 0, 127),
      BGP_OK);
  // Bits are read from the high end of the byte, a set bit giving the light value and a clear one
  // the dark. 0xAA gives the first eight entries and the upper half of 0x30 the next four. The
  // eight columns from 12 on are expected dark, which agrees with the clear low bits of 0x30.
  const uint8_t want[20] = {255, 0, 255, 0, 255, 0, 255, 0, 0, 0, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(std::vector<uint8_t>(m.begin(), m.end()), std::vector<uint8_t>(want, want + 20));
  // Half resolution: columns 0, 2, 4, ... of the page.
  std::vector<uint8_t> half(6, 9);
  ASSERT_EQ(
      bgpThreshold(BGPPageIn{.pixels = bits,
                             .bitsPerSample = 1,
                             .samplesPerPixel = 1,
                             .channelSeq = 0,
                             .width = 12,
                             .height = 1,
                             .bytesPerLine = 2,
                             .xRes = 100,
                             .yRes = 100},
                   half.data(), BGPMapGrid{.width = 6, .height = 1, .bpl = 6, .xRes = 50, .yRes = 50}, 255, 0, 127),
      BGP_OK);
  // Page columns 0, 2, 4 and 6 are set, 8 is clear and 10 is set, which puts the single dark entry
  // at index 4. Mask column x reads page column 2 * x, with no half-pixel shift in this direction.
  EXPECT_EQ(half, (std::vector<uint8_t>{255, 255, 255, 255, 0, 255}));
}

// Bad layouts, sizes and pointers must come back as BGP_BADPARAM before anything is written. The
// table and the null-pointer calls share one mask description size and one buffer, so a single
// check at the end is enough.
TEST(BgpThreshold, Refusals) {
  // Four bytes suit a 2 x 2 gray page but fall short of what some table rows describe, such as 2
  // rows of 6 bytes in the one named code. The routine must therefore reject the description
  // before it reads pixels.
  const uint8_t p[4] = {0};
  uint8_t m[4] = {9, 9, 9, 9};
  // One refused call per entry. The fields before mw describe the page and those from mw on
  // describe the mask, in the order of the two initialisers in the loop. The text in what is
  // printed on failure to tell the entries apart.
  struct Case {
    const char *what;
    int32_t bits, spp, seq, w, h, bpl, x, y, mw, mh, mbpl, mres, myres;
  };
  // A resolution of 49 is refused in either direction, for page and mask alike, while the one-bit
  // test gets a mask of 50 x 50 accepted. The last three entries have rows too short for their
  // width: 3 gray pixels in 2 bytes, 2 colour pixels in 5 bytes instead of 6, and 9 one-bit pixels
  // in 1 byte instead of 2.
  const Case cases[] = {
      {"bits", 4, 1, 0, 2, 2, 2, 100, 100, 2, 2, 2, 100, 100},
      {"samples", 8, 2, 0, 2, 2, 2, 100, 100, 2, 2, 2, 100, 100},
      {"code", 8, 3, 6, 2, 2, 6, 100, 100, 2, 2, 2, 100, 100},
      {"height", 8, 1, 0, 2, 0, 2, 100, 100, 2, 2, 2, 100, 100},
      {"x", 8, 1, 0, 2, 2, 2, 49, 100, 2, 2, 2, 100, 100},
      {"bpl", 8, 1, 0, 2, 2, 0, 100, 100, 2, 2, 2, 100, 100},
      {"y", 8, 1, 0, 2, 2, 2, 100, 49, 2, 2, 2, 100, 100},
      {"mask width", 8, 1, 0, 2, 2, 2, 100, 100, 0, 2, 2, 100, 100},
      {"mask res", 8, 1, 0, 2, 2, 2, 100, 100, 2, 2, 2, 49, 100},
      {"mask y res", 8, 1, 0, 2, 2, 2, 100, 100, 2, 2, 2, 100, 49},
      {"mask bpl", 8, 1, 0, 2, 2, 2, 100, 100, 2, 2, 0, 100, 100},
      {"short gray rows", 8, 1, 0, 3, 1, 2, 100, 100, 2, 1, 2, 100, 100},
      {"short colour rows", 8, 3, 1, 2, 1, 5, 100, 100, 2, 1, 2, 100, 100},
      {"short bit rows", 1, 1, 0, 9, 1, 1, 100, 100, 2, 1, 2, 100, 100},
  };
  for (const Case &c : cases)
    EXPECT_EQ(bgpThreshold(BGPPageIn{.pixels = p,
                                     .bitsPerSample = c.bits,
                                     .samplesPerPixel = c.spp,
                                     .channelSeq = uint32_t(c.seq),
                                     .width = c.w,
                                     .height = c.h,
                                     .bytesPerLine = c.bpl,
                                     .xRes = c.x,
                                     .yRes = c.y},
                           m, BGPMapGrid{.width = c.mw, .height = c.mh, .bpl = c.mbpl, .xRes = c.mres, .yRes = c.myres},
                           255, 0, 128),
              BGP_BADPARAM)
        << c.what;
  // The description is consistent in this call and the next, so what gets refused is the null page
  // pointer here and the null mask pointer there.
  EXPECT_EQ(bgpThreshold(BGPPageIn{.pixels = nullptr,
                                   .bitsPerSample = 8,
                                   .samplesPerPixel = 1,
                                   .channelSeq = 0,
                                   .width = 2,
                                   .height = 2,
                                   .bytesPerLine = 2,
                                   .xRes = 100,
                                   .yRes = 100},
                         m, BGPMapGrid{.width = 2, .height = 2, .bpl = 2, .xRes = 100, .yRes = 100}, 255, 0, 128),
            BGP_BADPARAM);
  EXPECT_EQ(bgpThreshold(BGPPageIn{.pixels = p,
                                   .bitsPerSample = 8,
                                   .samplesPerPixel = 1,
                                   .channelSeq = 0,
                                   .width = 2,
                                   .height = 2,
                                   .bytesPerLine = 2,
                                   .xRes = 100,
                                   .yRes = 100},
                         nullptr, BGPMapGrid{.width = 2, .height = 2, .bpl = 2, .xRes = 100, .yRes = 100}, 255, 0, 128),
            BGP_BADPARAM);
  // The mask still holds its initial 9s, so none of the refused calls wrote to it.
  EXPECT_EQ(std::vector<uint8_t>(m, m + 4), std::vector<uint8_t>(4, 9));
}

// A page of 300 x 150 dpi: the page-size mask meets page rows and equals the
// per-pixel decision. Also the same on one and four threads.
TEST(BgpThreshold, AnisotropicPageMaskEqualsPixelDecision) {
  pagegen::Page page;
  ASSERT_TRUE(pagegen::Generate("background",
                                pagegen::Args({{"width", "330"},
                                               {"height", "170"},
                                               {"channels", "3"},
                                               {"coverage", "0.2"},
                                               {"patches", "3"},
                                               {"seed", "7"}}),
                                &page));
  const qvpnm::Image &img = page.image;
  // The mask stride is 16 more than the width, and the buffer gets 16 extra rows, which leaves 8
  // pixels free on each of the four sides.
  const int32_t w = img.width, h = img.height, mbpl = w + 16;
  std::vector<uint8_t> got[2];
  int k = 0;
  // The same call runs under both thread settings, each time into a fresh mask, and k files the
  // results for the comparison below. Page and mask share one size and one pair of resolutions, so
  // their pixels correspond one to one although x and y resolution differ.
  for (int threads : {1, 4})
    bgptest::WithThreads(threads, [&] {
      std::vector<uint8_t> mask(size_t(mbpl) * size_t(h + 16), 77);
      // The masks carry an 8-pixel border: write at (8, 8).
      ASSERT_EQ(bgpThreshold(BGPPageIn{.pixels = img.data.data(),
                                       .bitsPerSample = 8,
                                       .samplesPerPixel = 3,
                                       .channelSeq = 1,
                                       .width = w,
                                       .height = h,
                                       .bytesPerLine = w * 3,
                                       .xRes = 300,
                                       .yRes = 150},
                             mask.data() + 8 * mbpl + 8,
                             BGPMapGrid{.width = w, .height = h, .bpl = mbpl, .xRes = 300, .yRes = 150}, 255, 0, 160),
                BGP_OK);
      got[k++] = mask;
    });
  // This compares the whole buffers, border included. Once it passes, checking got[0] against the
  // page covers both runs.
  ASSERT_EQ(got[0], got[1]);
  // Mismatches are counted rather than reported one by one, so a broken mapping gives one failure
  // with a total instead of thousands of messages.
  int wrong = 0;
  for (int y = 0; y < h + 16; ++y)
    for (int x = 0; x < mbpl; ++x) {
      const uint8_t m = got[0][size_t(y) * mbpl + x];
      if (x < 8 || y < 8 || x >= w + 8 || y >= h + 8) {
        wrong += m != 77;  // border untouched
        continue;
      }
      // Taking the border off leads back to the page pixel: mask (8, 8) belongs to page (0, 0).
      const uint8_t *px = img.row(y - 8) + size_t(x - 8) * 3;
      // With a threshold of 160 the limit is 640. A pixel of 159, 160, 160 gives 159 + 320 + 160 =
      // 639 and must be dark, while 160 in all three gives 640 and must be light.
      wrong += m != ((px[0] + 2 * px[1] + px[2] < 4 * 160) ? 0 : 255);
    }
  EXPECT_EQ(wrong, 0);
}

// ---- Dynamic-threshold masks -----------------------------------------------

pagegen::Page TextPage(int w, int h, int channels) {
  // Size and channel count vary while coverage and seed stay fixed, so calls with equal arguments
  // ask for the same page. The tests describe the result with packed rows of w * channels bytes.
  pagegen::Page p;
  pagegen::Generate("background",
                    pagegen::Args({{"width", std::to_string(w)},
                                   {"height", std::to_string(h)},
                                   {"channels", std::to_string(channels)},
                                   {"coverage", "0.1"},
                                   {"seed", "3"}}),
                    &p);
  return p;
}

// The columns past the last whole byte are paper, light for every light value
// (also light 1 with dark 0, where the filled byte's bits would read as ink).
TEST(BgpForegroundDT, RowsSpreadToFullBytesAndTheTailStaysLight) {
  // 1001 is 125 * 8 + 1, so exactly one column, number 1000, lies past the last whole byte.
  const pagegen::Page p = TextPage(1001, 240, 1);
  const int32_t w = 1001, h = 240;
  // The second pair makes the smaller number the light one, so a routine that took light to mean
  // nonzero would fail there.
  for (const std::pair<uint8_t, uint8_t> &lightDark : {std::pair<uint8_t, uint8_t>{255, 0}, {0, 255}, {1, 0}}) {
    const uint8_t light = lightDark.first, dark = lightDark.second;
    std::vector<uint8_t> mask(size_t(w) * h, 9);
    ASSERT_EQ(
        bgpExtractForegroundDT(BGPPageIn{.pixels = p.image.data.data(),
                                         .bitsPerSample = 8,
                                         .samplesPerPixel = 1,
                                         .channelSeq = 0,
                                         .width = w,
                                         .height = h,
                                         .bytesPerLine = w,
                                         .xRes = 200,
                                         .yRes = 200},
                               mask.data(), BGPMapGrid{.width = w, .height = h, .bpl = w, .xRes = 200, .yRes = 200},
                               light, dark, 0, 127),
        BGP_OK);
    // Two things are measured per run: the rows whose last column is light, and how much of the
    // page's ink came out dark. Ink is judged from the page, as gray below 100, and not from the
    // mask. Column 1000 is left out of that count because it has to be light whatever the page
    // holds there.
    int tail = 0, inkDark = 0, ink = 0;
    for (int y = 0; y < h; ++y) {
      tail += mask[size_t(y) * w + 1000] == light;
      for (int x = 0; x < 1000; ++x)
        if (p.image.row(y)[x] < 100) ++ink, inkDark += mask[size_t(y) * w + x] == dark;
    }
    EXPECT_EQ(tail, h);
    // A share means little on a nearly empty page, so at least 1001 ink pixels are required first.
    // For 1001 the limit is 1001 * 9 / 10 = 900 in whole numbers, so 901 of them must be dark.
    ASSERT_GT(ink, 1000);
    EXPECT_GT(inkDark, ink * 9 / 10);  // the binarization found the ink
  }
}

// Two kinds of refusal are kept apart. Resolutions, row padding and channel orders that this
// routine does not take give BGP_NOTSUPPORT, while a one-bit depth or a null page gives
// BGP_BADPARAM.
TEST(BgpForegroundDT, Refusals) {
  const pagegen::Page g = TextPage(64, 64, 1);
  const pagegen::Page c = TextPage(64, 64, 3);
  std::vector<uint8_t> m(64 * 64, 9);
  // The page has 300 by 200 dpi against a mask of 300 by 300. bgpThreshold, in contrast, accepts a
  // page whose x and y resolutions differ.
  EXPECT_EQ(bgpExtractForegroundDT(BGPPageIn{.pixels = g.image.data.data(),
                                             .bitsPerSample = 8,
                                             .samplesPerPixel = 1,
                                             .channelSeq = 0,
                                             .width = 64,
                                             .height = 64,
                                             .bytesPerLine = 64,
                                             .xRes = 300,
                                             .yRes = 200},
                                   m.data(), BGPMapGrid{.width = 64, .height = 64, .bpl = 64, .xRes = 300, .yRes = 300},
                                   255, 0, 0, 127),
            BGP_NOTSUPPORT);
  // Sixty pixels in rows of 64 bytes leave 4 spare bytes per row, and that is enough for a
  // refusal.
  EXPECT_EQ(bgpExtractForegroundDT(BGPPageIn{.pixels = g.image.data.data(),
                                             .bitsPerSample = 8,
                                             .samplesPerPixel = 1,
                                             .channelSeq = 0,
                                             .width = 60,
                                             .height = 64,
                                             .bytesPerLine = 64,
                                             .xRes = 300,
                                             .yRes = 300},
                                   m.data(), BGPMapGrid{.width = 60, .height = 64, .bpl = 64, .xRes = 300, .yRes = 300},
                                   255, 0, 0, 127),
            BGP_NOTSUPPORT);  // padded rows
  // These codes are turned down for three samples, although bgpThreshold accepts code 3 in its
  // colour test. Code 1 is the one that runs at the end of this test.
  for (uint32_t code : {0u, 3u, 4u})
    EXPECT_EQ(bgpExtractForegroundDT(
                  BGPPageIn{.pixels = c.image.data.data(),
                            .bitsPerSample = 8,
                            .samplesPerPixel = 3,
                            .channelSeq = code,
                            .width = 64,
                            .height = 64,
                            .bytesPerLine = 192,
                            .xRes = 300,
                            .yRes = 300},
                  m.data(), BGPMapGrid{.width = 64, .height = 64, .bpl = 64, .xRes = 300, .yRes = 300}, 255, 0, 0, 127),
              BGP_NOTSUPPORT)
        << code;
  // One-bit pages are refused here even though bgpThreshold takes them, and the status is the one
  // for a bad parameter.
  EXPECT_EQ(bgpExtractForegroundDT(BGPPageIn{.pixels = g.image.data.data(),
                                             .bitsPerSample = 1,
                                             .samplesPerPixel = 1,
                                             .channelSeq = 0,
                                             .width = 64,
                                             .height = 64,
                                             .bytesPerLine = 64,
                                             .xRes = 300,
                                             .yRes = 300},
                                   m.data(), BGPMapGrid{.width = 64, .height = 64, .bpl = 64, .xRes = 300, .yRes = 300},
                                   255, 0, 0, 127),
            BGP_BADPARAM);
  EXPECT_EQ(bgpExtractForegroundDT(BGPPageIn{.pixels = nullptr,
                                             .bitsPerSample = 8,
                                             .samplesPerPixel = 1,
                                             .channelSeq = 0,
                                             .width = 64,
                                             .height = 64,
                                             .bytesPerLine = 64,
                                             .xRes = 300,
                                             .yRes = 300},
                                   m.data(), BGPMapGrid{.width = 64, .height = 64, .bpl = 64, .xRes = 300, .yRes = 300},
                                   255, 0, 0, 127),
            BGP_BADPARAM);
  // This check has to stay ahead of the last call, which is accepted and works on the same mask.
  EXPECT_EQ(m, std::vector<uint8_t>(64 * 64, 9));
  // Colour in R G B order runs.
  EXPECT_EQ(bgpExtractForegroundDT(BGPPageIn{.pixels = c.image.data.data(),
                                             .bitsPerSample = 8,
                                             .samplesPerPixel = 3,
                                             .channelSeq = 1,
                                             .width = 64,
                                             .height = 64,
                                             .bytesPerLine = 192,
                                             .xRes = 300,
                                             .yRes = 300},
                                   m.data(), BGPMapGrid{.width = 64, .height = 64, .bpl = 64, .xRes = 300, .yRes = 300},
                                   255, 0, 0, 127),
            BGP_OK);
}

}  // namespace
