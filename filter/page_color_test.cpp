/*
 * Checks the page conversions on tiny pages whose results can be worked out by hand. RgbRow sets
 * up a one-row colour page with the job fields that steer red separation; the tests then run a
 * conversion and compare the job's buffer and size fields with the expected bytes.
 */
#include "page_color.h"

#include <gtest/gtest.h>

#include "testing/PageSupport.h"

namespace {

using pagetest::Slot;

// One row of RGB pixels, 24 bits per pixel.
void RgbRow(Slot* s, const std::vector<std::array<BYTE, 3>>& px, int level, bool halftoneRed, int quality) {
  // The pixels are packed without row padding, so the stride is three bytes per pixel.
  std::vector<BYTE> row;
  for (const auto& p : px) row.insert(row.end(), p.begin(), p.end());
  s->SetPage(row, static_cast<DWORD>(px.size()), 1, static_cast<DWORD>(row.size()));
  s->job.inheader.cupsBitsPerPixel = 24;
  s->job.inheader.cupsInteger[5] = level;
  s->job.inheader.cupsInteger[10] = quality;
  s->job.DriverFeature = halftoneRed ? DF_HALFTONE_RED : 0;
}

TEST(RedSeparation, RedTestAndPlanes) {
  // Both limits are strict: red 150 fails where 151 passes, and at level 60 a red of 255 leaves
  // 195, which beats 194 but not 200.
  struct Case {
    std::array<BYTE, 3> px;
    int level;
    bool red;
  } cases[] = {
      {{255, 0, 0}, 0, true},     {{255, 200, 0}, 60, false}, {{150, 0, 0}, 0, false},
      {{151, 0, 0}, 0, true},     {{255, 194, 0}, 60, true},  {{200, 10, 20}, 200, false},
      {{255, 0, 0}, 0x100, true},  // only the low byte of the colour level counts
      {{40, 40, 40}, 0, false},
  };
  for (const Case& c : cases)
    for (bool halftoneRed : {false, true}) {
      Slot s;
      RgbRow(&s, {c.px}, c.level, halftoneRed, 0);
      ASSERT_TRUE(Page_24BitProcessRedColor(&s.job));
      // The single input row has become two, black plane first, so bytes 0 to 2 are black and 3 to
      // 5 red.
      ASSERT_EQ(s.job.page_height, 2u);
      ASSERT_EQ(s.job.linebyte, 3u);
      const auto page = s.Page();
      const std::vector<BYTE> black(page.begin(), page.begin() + 3), red(page.begin() + 3, page.end());
      const std::vector<BYTE> white = {255, 255, 255}, orig(c.px.begin(), c.px.end());
      if (c.red) {
        EXPECT_EQ(black, white);
        EXPECT_EQ(red, halftoneRed ? orig : std::vector<BYTE>({0, 0, 0}));
      } else {
        EXPECT_EQ(black, orig);
        EXPECT_EQ(red, white);
      }
    }
  // A quality mode keeps the red pixel's colour too.
  Slot q;
  RgbRow(&q, {{{255, 0, 0}}}, 0, false, 1);
  ASSERT_TRUE(Page_24BitProcessRedColor(&q.job));
  EXPECT_EQ(q.Page(), (std::vector<BYTE>{255, 255, 255, 255, 0, 0}));
}

TEST(ImageToGray, WeightsAndWhiteRightColumns) {
  Slot s;
  RgbRow(&s, {{{255, 255, 255}}, {{0, 0, 0}}, {{255, 0, 0}}, {{0, 255, 0}}, {{0, 0, 255}}, {{1, 2, 3}}}, 0,
         false, 0);
  s.job.linebyteLeft = 2;  // the last two columns lie beyond the raster
  ImageToGray(&s.job);
  // Six gray pixels take a row of 8 bytes.
  EXPECT_EQ(s.job.linebyte, 8u);
  const auto g = s.Page();
  EXPECT_EQ(g[0], 255);
  EXPECT_EQ(g[1], 0);
  EXPECT_EQ(g[2], 76);  // (7650 + 1) / 100
  // 53 * 255 + 1 is 13516, which gives 135 after the division by 100.
  EXPECT_EQ(g[3], 135);
  // Blue alone would give 43; 255 shows that the column was whitened and not converted.
  EXPECT_EQ(g[4], 255);
  EXPECT_EQ(g[5], 255);

  // 32 bits per pixel: the fourth byte is ignored.
  Slot t;
  t.SetPage({10, 20, 30, 99, 200, 100, 50, 0}, 2, 1, 8);
  t.job.inheader.cupsBitsPerPixel = 32;
  ImageToGray(&t.job);
  // The sums are 1871 and 12151, so the two pixels become 18 and 121.
  EXPECT_EQ(t.job.lpbuf[0], (30 * 10 + 53 * 20 + 17 * 30 + 1) / 100);
  EXPECT_EQ(t.job.lpbuf[1], (30 * 200 + 53 * 100 + 17 * 50 + 1) / 100);
}

TEST(DoNegative, WholePageOrBlackPlane) {
  for (DWORD width : {8u, 40u}) {  // 1 and 5 bytes a row: lengths not a multiple of 4
    const DWORD lb = width / 8;
    std::vector<BYTE> page(lb * 6);
    for (size_t i = 0; i < page.size(); ++i) page[i] = static_cast<BYTE>(i * 37);
    Slot s;
    s.SetPage(page, width, 6, lb);
    DoNegative(&s.job, 0);
    for (size_t i = 0; i < page.size(); ++i) ASSERT_EQ(s.job.lpbuf[i], static_cast<BYTE>(~page[i]));
    // The first call inverted the slot's page in place, so the page is loaded afresh before the
    // half inversion.
    s.SetPage(page, width, 6, lb);
    DoNegative(&s.job, 1);
    // Half of the 6 or 30 bytes is 3 or 15; the bytes after that must keep their values.
    for (size_t i = 0; i < page.size(); ++i)
      ASSERT_EQ(s.job.lpbuf[i], i < page.size() / 2 ? static_cast<BYTE>(~page[i]) : page[i]);
  }
  std::vector<BYTE> b = {0, 1, 2, 3, 4, 5, 6};
  // Seven bytes take one whole word and three single bytes.
  ReverseBuf(b.data(), 7);
  EXPECT_EQ(b, (std::vector<BYTE>{255, 254, 253, 252, 251, 250, 249}));
}

}  // namespace
