// Steps of the photo gray correction on small constructed inputs: working
// sizes, sampling, histogram analysis, page checks and the level stretch.
#include <gtest/gtest.h>

#include <algorithm>
#include <numeric>
#include <vector>

#include "color/PGPhotoGray.h"

namespace {

TEST(PhotoGrayWorkingCopy, Sizes) {
  struct Case {
    uint64_t w, h;
    int64_t times;
    uint64_t nw, nh;
    int r, resolutionOption;
  } cases[] = {
      {2480, 3508, 3, 826, 1169, 3, 0},  {600, 800, -3, 1800, 2400, 0, -1}, {1000, 800, 1, 1000, 800, 0, -1},
      {500, 400, -4, 2000, 1600, 0, -1}, {1, 1, -2000, 2000, 2000, 0, -1},   {3, 5000, 5, 0, 1000, 0, -1},
      {2600, 2000, 2, 1300, 1000, 3, 0},
  };
  for (const Case &c : cases) {
    const PGWorkSize s = PGWorkingSize(c.w, c.h);
    EXPECT_EQ(s.times, c.times) << c.w << "x" << c.h;
    EXPECT_EQ(s.newW, c.nw) << c.w << "x" << c.h;
    EXPECT_EQ(s.newH, c.nh) << c.w << "x" << c.h;
    EXPECT_EQ(s.r, c.r) << c.w << "x" << c.h;
    EXPECT_EQ(s.resolutionOption, c.resolutionOption) << c.w << "x" << c.h;
  }
}

TEST(PhotoGrayWorkingCopy, BlendedSamplingAndReplication) {
  // 3 x 3: a ring of 100 around 200; step 1 keeps the size.
  std::vector<uint8_t> src(9, 100), out(9, 0);
  src[4] = 200;
  uint64_t oh = 0, ow = 0;
  ShrinkingOri(src.data(), out.data(), 8, 3, 3, &oh, &ow, 1, 1, 0);
  EXPECT_EQ(oh, 3u);
  EXPECT_EQ(ow, 3u);
  EXPECT_EQ(out[4], 150);
  EXPECT_EQ(out[0], 100);  // borders copied
  // The same per byte of 3-byte pixels.
  std::vector<uint8_t> rgb(27), rgbOut(27, 0);
  for (int i = 0; i < 9; ++i)
    for (int c = 0; c < 3; ++c) rgb[3 * i + c] = uint8_t(i == 4 ? 200 - 10 * c : 100);
  ShrinkingOri(rgb.data(), rgbOut.data(), 24, 3, 3, &oh, &ow, 1, 1, 0);
  EXPECT_EQ(rgbOut[12], 150);
  EXPECT_EQ(rgbOut[13], 145);
  EXPECT_EQ(rgbOut[14], 140);
  // Other depths write nothing.
  std::fill(out.begin(), out.end(), 7);
  ShrinkingOri(src.data(), out.data(), 16, 3, 3, &oh, &ow, 1, 1, 0);
  EXPECT_EQ(out[4], 7);

  // Enlargement of 600 x 800 by 3: output (5, 7) is source (1, 2).
  std::vector<uint8_t> page(600 * 800);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7 + i / 600);
  std::vector<uint8_t> work(1800 * 2400);
  ReduceEnlarge(page.data(), work.data(), 600, 800, 1800, 2400, -3);
  EXPECT_EQ(work[5 * 1800 + 7], page[1 * 600 + 2]);
  EXPECT_EQ(work[2399 * 1800 + 1799], page[799 * 600 + 599]);
  // Reduction of 2600 columns by 2: column 0 copied, others blended, 2599 never sampled.
  std::vector<uint8_t> wide(2600 * 3, 50), half(1300 * 1);
  for (int y = 0; y < 3; ++y) wide[y * 2600 + 2599] = 250;
  ReduceEnlarge(wide.data(), half.data(), 2600, 3, 1300, 1, 2);
  EXPECT_TRUE(std::all_of(half.begin(), half.end(), [](uint8_t v) { return v == 50; }));
}

// Working copy of w x h filled from levels by index.
std::vector<uint8_t> Work(uint64_t w, uint64_t h, uint8_t (*level)(uint64_t i)) {
  std::vector<uint8_t> v(w * h);
  for (uint64_t i = 0; i < v.size(); ++i) v[i] = level(i);
  return v;
}

TEST(PhotoGrayHistogram, InitialTakesTheBrighterOfNearEqualPeaks) {
  // 1000 pixels at 100 and 950 at 120, the other 50 black.
  std::vector<uint8_t> work = Work(50, 40, [](uint64_t i) -> uint8_t {
    if (i < 50) return 0;
    return (i - 50) % 39 < 20 ? 100 : 120;
  });
  uint8_t table[256];
  PGHist H;
  PGPeaks pk;
  Initial(table, H, work.data(), 50, 40, &pk, 0);
  EXPECT_EQ(pk.top, 120);
  EXPECT_EQ(pk.oriTop, 120);
  EXPECT_EQ(pk.levelBeg, 100);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
  // Only 0 and 255: nothing counted, bounds 0 and 255, top unchanged.
  std::vector<uint8_t> bw = Work(50, 40, [](uint64_t i) -> uint8_t { return i % 3 ? 0 : 255; });
  PGPeaks pk2;
  Initial(table, H, bw.data(), 50, 40, &pk2, 0);
  EXPECT_EQ(pk2.levelBeg, 0);
  EXPECT_EQ(pk2.levelEnd, 255);
  EXPECT_EQ(pk2.top, 0);
}

TEST(PhotoGrayHistogram, FindMaxAndScaleSum) {
  PGHist H = {};
  H[255] = 50;
  uint8_t top = 7, th = 9;
  FindMax(H, &top, &th);  // only level 255 counted: both kept
  EXPECT_EQ(top, 7);
  EXPECT_EQ(th, 9);
  H[60] = 10;
  H[200] = 30;
  H[210] = 30;
  FindMax(H, &top, &th);
  EXPECT_EQ(top, 200);
  EXPECT_EQ(th, 200);
  uint64_t dark = 0, total = 0;
  ScaleSum(H, &dark, &total);
  EXPECT_EQ(dark, 10u);
  EXPECT_EQ(total, 120u);
}

TEST(PhotoGrayHistogram, HighlightUpMovesTableAndHistogram) {
  uint8_t table[256];
  PGHist H;
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i), H[i] = uint64_t(i + 1);
  highlight_up(table, H, 200, 0);
  EXPECT_EQ(table[0], 55);
  EXPECT_EQ(table[200], 255);
  EXPECT_EQ(table[201], 255);
  EXPECT_EQ(table[255], 255);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(H[55 + i], uint64_t(i + 1)) << i;
  uint64_t rest = 0;
  for (int i = 200; i < 256; ++i) rest += uint64_t(i + 1);
  EXPECT_EQ(H[255], rest);
  // Mode 1 without a valley of the required shape: the table stays.
  for (int i = 0; i < 256; ++i) table[i] = uint8_t(i), H[i] = 1000;
  highlight_up(table, H, 180, 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(table[i], i);
  // Out-of-range levels stay inside the table.
  highlight_up(table, H, 1000, 0);
  highlight_up(table, H, -5, 0);
}

TEST(PhotoGrayHistogram, MarkOnItAtTheTop) {
  PGHist H = {};
  for (int i = 0; i < 256; ++i) H[i] = uint64_t(10 + i);
  int low = 9, topMark = 9, white = 0;
  EXPECT_EQ(MarkOnIt(H, &low, &topMark, &white, 255, 255), 0);
  EXPECT_EQ(low, 0);
  EXPECT_EQ(topMark, 0);
  // A clear peak at 250, in the upper half above the highlight 230, over a main peak at 100.
  PGHist P = {};
  for (int i = 60; i <= 140; ++i) P[i] = uint64_t(2000 - 20 * std::abs(i - 100));
  for (int i = 215; i <= 255; ++i) P[i] = uint64_t(1200 - 30 * std::abs(i - 250));
  low = topMark = 0;
  EXPECT_EQ(MarkOnIt(P, &low, &topMark, &white, 230, 100), 250);
  EXPECT_EQ(topMark, 1);
  EXPECT_EQ(low, 0);
}

TEST(PhotoGrayToneTable, ScaleAndBounds) {
  const PGScale a = PGScaleOf(1000000, 1);
  EXPECT_EQ(a.P, 250000u);
  EXPECT_DOUBLE_EQ(a.thr, 25.0);
  EXPECT_EQ(a.A, 25);
  EXPECT_EQ(a.Q, 10u);
  const PGScale b = PGScaleOf(826 * 1169, 3);
  EXPECT_EQ(b.P, 15087u);
  EXPECT_NEAR(b.thr, 1.5087, 1e-12);
  EXPECT_EQ(b.A, 1);
  EXPECT_EQ(b.Q, 10u);
  struct Case {
    int run;
    int beg;
  } cases[] = {{140, 0}, {120, 120}};
  for (const Case &c : cases) {
    PGHist H = {};
    H[0] = 5;
    for (int i = c.run; i <= 200; ++i) H[i] = 10;
    int beg = -1, end = -1;
    PGLevelBounds(H, &beg, &end);
    EXPECT_EQ(beg, c.beg) << c.run;
    EXPECT_EQ(end, 200);
  }
}

TEST(PhotoGrayToneTable, Stretches) {
  uint8_t t[256];
  std::iota(t, t + 256, 0);
  PGStretch(t, 20, 235, true);
  const struct {
    int i, v;
  } full[] = {{0, 0}, {20, 0}, {21, 1}, {128, 128}, {234, 253}, {235, 255}, {255, 255}};
  for (auto e : full) EXPECT_EQ(t[e.i], e.v) << e.i;
  std::iota(t, t + 256, 0);
  PGStretch(t, 20, 235, false);
  EXPECT_EQ(t[20], 0);
  EXPECT_EQ(t[128], 118);
  EXPECT_EQ(t[235], 235);
  EXPECT_EQ(t[254], 254);
}

// A histogram occupied from 20 to 235, heavy at both ends.
void Spread(PGHist H) {
  for (int i = 0; i < 256; ++i) H[i] = (i >= 20 && i <= 235) ? 4000 : 0;
  H[235] = 5000;
}

TEST(PhotoGrayToneTable, AutoLevelOptions) {
  PGHist H;
  Spread(H);
  uint8_t t[256];
  std::iota(t, t + 256, 0);
  EXPECT_EQ(auto_level(965594, t, H, 100, 200, 10, 200, 0, 3), 1);  // top 10: no change
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
  EXPECT_EQ(auto_level(965594, t, H, 100, 200, 11, 200, 0, 3), 0);  // top 11 goes on
  EXPECT_EQ(t[20], 0);
  EXPECT_EQ(t[255], 255);
  // Option -5000: 200 x 5000 already reaches the size, so B stays at 20; E is
  // refined to 235 (5000 pixels there) and the stretch is partial.
  std::iota(t, t + 256, 0);
  EXPECT_EQ(auto_level(965594, t, H, 100, 200, 100, 200, -5000, 3), 0);
  EXPECT_EQ(t[20], 0);
  EXPECT_EQ(t[128], 118);
  EXPECT_EQ(t[240], 240);
  // Options 3 and above leave the table.
  std::iota(t, t + 256, 0);
  EXPECT_EQ(auto_level(965594, t, H, 100, 200, 100, 200, 3, 3), 1);
  for (int i = 0; i < 256; ++i) ASSERT_EQ(t[i], i);
}

TEST(PhotoGrayChecks, WordGridAndUniformPage) {
  const PGWordGrid g = PGWordGridOf(826, 1169);
  EXPECT_EQ(g.block, 10u);
  EXPECT_EQ(g.s1, 129u);
  EXPECT_EQ(g.cw, 91u);
  EXPECT_EQ(PGWordGridOf(4000, 3000).block, 20u);
  EXPECT_EQ(PGWordGridOf(5, 3).block, 3u);
  std::vector<uint8_t> flat(826 * 1169, 128);
  EXPECT_EQ(CheckWord(flat.data(), 826, 1169, 0, 200, 0), 0);
  // Dark text strokes over the whole page: words.
  std::vector<uint8_t> text = Work(826, 1169, [](uint64_t i) -> uint8_t {
    const uint64_t x = i % 826, y = i / 826;
    return (y % 14 < 9 && x % 6 < 2) ? 30 : 235;
  });
  EXPECT_EQ(CheckWord(text.data(), 826, 1169, 0, 235, 0), 1);
}

TEST(PhotoGrayChecks, EdgeBands) {
  // Light page with a dark band of 20 rows at the bottom.
  const uint64_t w = 200, h = 300;
  std::vector<uint8_t> page(w * h, 220);
  for (uint64_t i = (h - 20) * w; i < w * h; ++i) page[i] = 40;
  PGEdges e;
  CheckEdge(page.data(), h, w, &e);
  EXPECT_EQ(e.down, 20u);
  EXPECT_EQ(e.top, 0u);
  EXPECT_EQ(e.left, 0u);
  EXPECT_EQ(e.right, 0u);
  // Initial whitens the band before counting.
  uint8_t table[256];
  PGHist H;
  PGPeaks pk;
  Initial(table, H, page.data(), w, h, &pk, 0);
  EXPECT_EQ(page[(h - 1) * w], 255);
  EXPECT_EQ(page[(h - 21) * w], 220);
  // Narrower than 16 pixels: no side shifts.
  std::vector<uint8_t> narrow(15 * 300, 220);
  for (uint64_t i = 280 * 15; i < narrow.size(); ++i) narrow[i] = 40;
  for (uint64_t y = 0; y < 300; ++y) narrow[y * 15] = 10;
  CheckEdge(narrow.data(), 300, 15, &e);
  EXPECT_EQ(e.left, 0u);
  EXPECT_EQ(e.right, 0u);
}

TEST(PhotoGrayChecks, Corners) {
  std::vector<uint8_t> page(40 * 30, 128);
  for (int x = 0; x < 5; ++x) page[x] = page[39 - x] = page[29 * 40 + x] = page[29 * 40 + 39 - x] = 255;
  uint64_t c[8];
  EXPECT_EQ(CutCorner(page.data(), c, 30, 40), 15);
  EXPECT_EQ(c[0], 5u);
  EXPECT_EQ(c[1], 1u);
  EXPECT_EQ(CutCornerBlack(page.data(), c, 30, 40), 0);
  for (uint64_t v : c) EXPECT_EQ(v, 0u);
  page[0] = 0;
  EXPECT_EQ(CutCornerBlack(page.data(), c, 30, 40), 1);
}

}  // namespace
