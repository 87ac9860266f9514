/*
 * Feeds hand-built histograms and tiny images to the shape tools and checks widths and decisions
 * that can be worked out on paper. Most histograms are sums of triangles from AddTriangle, with
 * Total supplying the sample count from which the tools derive their foot levels. The last two
 * tests cover the ratio and weight tables, including which results come with tables that must be
 * released. Output variables are often preset to odd values so that an untouched one is
 * recognisable.
 */
#include <gtest/gtest.h>

#include <vector>

#include "toolkit/HistogramShape.h"
#include "toolkit/RatioTables.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

// Histograms live in exactly 256 heap entries so that a stray read shows under ASan.
using Hist = std::vector<int32_t>;

Hist Empty() { return Hist(HIST_BINS, 0); }

// Triangle peak at p: top value, falling by slope per bin on the left and right.
void AddTriangle(Hist &h, int p, int top, int slopeLeft, int slopeRight) {
  // Values are added, so several calls build a histogram with several peaks; bins where the
  // triangle would be zero or negative stay as they were.
  for (int i = 0; i < HIST_BINS; ++i) {
    int d = i - p;
    int v = top - (d < 0 ? -d * slopeLeft : d * slopeRight);
    if (v > 0) h[i] += v;
  }
}

int Total(const Hist &h) {
  int t = 0;
  for (int v : h) t += v;
  return t;
}

TEST(SmoothHistogram, KernelAndEnds) {
  Hist h = Empty();
  // Spikes of 16 cancel the division by 16, so the output shows the kernel weights themselves.
  // They are far enough apart not to overlap.
  h[100] = 16;
  h[0] = 16;
  h[255] = 16;
  ASSERT_EQ(SmoothHistogram5Tap(h.data()), 0);
  EXPECT_EQ(Hist(h.begin() + 98, h.begin() + 103), (Hist{1, 4, 6, 4, 1}));
  EXPECT_EQ(Hist(h.begin(), h.begin() + 4), (Hist{6, 4, 1, 0}));
  EXPECT_EQ(Hist(h.begin() + 252, h.end()), (Hist{0, 1, 4, 6}));
  Hist zero = Empty();
  SmoothHistogram5Tap(zero.data());
  EXPECT_EQ(zero, Empty());
}

TEST(PeakRange, SymmetricTailedAndEmpty) {
  Hist h = Empty();
  // The total is 20000 and the foot level about 54. Bins 81 and 119 hold 50, the first values
  // below it, which gives 19 on the right and 19 + 1 on the left.
  AddTriangle(h, 100, 1000, 50, 50);
  int32_t flag = -1, right = -1, left = -1;
  FindHistogramPeakRange(h.data(), Total(h), &flag, &right, &left);
  EXPECT_EQ(flag, 1);
  EXPECT_EQ(right, 19);
  EXPECT_EQ(left, 20);

  Hist tail = Empty();
  // The gentle right slope raises the total to 72500 and the foot to 195. The right side then runs
  // 101 bins and the left counts 18, far beyond the tolerance of 6.
  AddTriangle(tail, 100, 1000, 50, 8);
  FindHistogramPeakRange(tail.data(), Total(tail), &flag, &right, &left);
  EXPECT_EQ(flag, 0);
  EXPECT_GT(right - left, 6);

  // Empty: the peak is bin 0, so the left extent stays the caller's.
  Hist empty = Empty();
  right = 0;
  // A kept value of 250 against a right extent of 255 differs by 5, which is why the flag is 1
  // below.
  left = 250;
  FindHistogramPeakRange(empty.data(), 0, &flag, &right, &left);
  EXPECT_EQ(right, 255);
  EXPECT_EQ(left, 250);
  EXPECT_EQ(flag, 1);

  // A rise into the last bin is never confirmed (ten descents are needed after a
  // top), so the main peak stays at bin 0.
  Hist top = Empty();
  AddTriangle(top, 255, 1000, 100, 100);
  FindHistogramPeakRange(top.data(), Total(top), &flag, &right, &left);
  EXPECT_EQ(right, 255);  // V = h[0] = 0: no bin lies below it
}

TEST(SinglePeak, Decisions) {
  int32_t flag = -1;
  Hist one = Empty();
  // Extents of 19 and 20 pass the width and symmetry limits, and a peak at 150 skips the extra
  // test for dark peaks.
  AddTriangle(one, 150, 1000, 50, 50);
  IsSinglePeakHistogram(one.data(), Total(one), &flag);
  EXPECT_EQ(flag, 1);

  Hist two = one;
  // The scan lists the peak at 60 first, yet the one at 150 remains the main peak because it is
  // higher; 800 exceeds its rival limit of 350.
  AddTriangle(two, 60, 800, 50, 50);
  IsSinglePeakHistogram(two.data(), Total(two), &flag);
  EXPECT_EQ(flag, 0) << "a rival above 35 % of the peak";

  Hist wide = Empty();
  // The foot level is about 270, reached 74 bins out, so the extents add up to 149 against a limit
  // of 71.
  AddTriangle(wide, 128, 1000, 10, 10);  // feet 100 bins apart
  IsSinglePeakHistogram(wide.data(), Total(wide), &flag);
  EXPECT_EQ(flag, 0);

  Hist empty = Empty();
  // With every bin 0 the peak is bin 0 with height 0, no foot exists, and the right extent of 255
  // is too wide.
  IsSinglePeakHistogram(empty.data(), 0, &flag);
  EXPECT_EQ(flag, 0);
}

TEST(TwoPeaks, Decisions) {
  int32_t flag = -1;
  Hist two = Empty();
  // With a total of 32000 the foot is 118. The extents add up to 18 + 19 = 37 for the first peak
  // and 17 + 18 = 35 for the second, both within 51.
  AddTriangle(two, 60, 1000, 50, 50);
  AddTriangle(two, 180, 600, 30, 30);
  IsTwoPeakHistogram(two.data(), Total(two), &flag);
  EXPECT_EQ(flag, 1);

  Hist three = two;
  // Its height of 400 exceeds half of 600, and it lies 55 bins from the nearer peak. The tenth
  // lower bin after its top is 245, just enough to confirm it.
  AddTriangle(three, 235, 400, 40, 40);
  IsTwoPeakHistogram(three.data(), Total(three), &flag);
  EXPECT_EQ(flag, 0) << "a distant third peak";

  Hist one = Empty();
  // The peak lies between 46 and 139, where a missing second peak fails the 15 percent
  // requirement.
  AddTriangle(one, 60, 1000, 50, 50);
  IsTwoPeakHistogram(one.data(), Total(one), &flag);
  EXPECT_EQ(flag, 0);

  Hist empty = Empty();
  IsTwoPeakHistogram(empty.data(), 0, &flag);
  EXPECT_EQ(flag, 0);
}

TEST(TwoPeakWidths, WalksAndEdges) {
  Hist h = Empty();
  // Flat blocks put the ends at known bins: 44 and 56 around 50, 144 and 153 around 150. Left ends
  // count one extra.
  for (int i = 45; i <= 55; ++i) h[i] = 500;
  for (int i = 145; i <= 152; ++i) h[i] = 500;
  int32_t w1 = -1, w2 = -1;
  MeasureTwoPeakWidths(h.data(), 10000, 50, 100, 150, 100, &w1, &w2);
  EXPECT_EQ(w1, 13);  // left end 7, right end 6
  EXPECT_EQ(w2, 10);  // left end 7, right end 3

  // Peaks against both ends: the bins beyond are empty, never read.
  Hist edge = Empty();
  // The left walk from 2 ends at bin -1 and the right walk from 253 at bin 256, both outside the
  // table and read as 0.
  for (int i = 0; i <= 5; ++i) edge[i] = 500;
  for (int i = 250; i <= 255; ++i) edge[i] = 500;
  MeasureTwoPeakWidths(edge.data(), 10000, 2, 100, 253, 100, &w1, &w2);
  EXPECT_EQ(w1, 8);
  EXPECT_EQ(w2, 8);

  // A limit no bin goes below: nothing stored.
  w1 = w2 = -7;
  // No count is below 0, so the first peak's ends are never found and the second peak's width is
  // withheld too.
  MeasureTwoPeakWidths(h.data(), 10000, 50, 0, 150, 100, &w1, &w2);
  EXPECT_EQ(w1, -7);
  EXPECT_EQ(w2, -7);

  // Peak bins out of range are walked without reading outside the table.
  MeasureTwoPeakWidths(h.data(), 10000, -40, 100, 400, 100, &w1, &w2);
}

TEST(RegionHistogram, PeaksAndFallbacks) {
  // The 3 x 4 rectangle: ten pixels of 20, two of 100.
  std::vector<uint8_t> img = {20, 20, 20, 20, 20, 100, 20, 20, 20, 20, 20, 100, 100, 0, 0, 0};
  Hist h = Empty();
  // Starting at 5 shows that samples accumulates: 5 + 12 pixels = 17.
  int32_t samples = 5;
  RegionHistogramPeaks pk;
  GetRegionHistogramPeaks(img.data(), 4, 0, 0, 3, 2, h.data(), &samples, &pk);
  EXPECT_EQ(samples, 17);
  EXPECT_EQ(h[20], 10);
  EXPECT_EQ(pk.darkLevel, 20);
  EXPECT_EQ(pk.darkCount, 10);
  EXPECT_EQ(pk.brightLevel, 100);  // isolated bin below the dark count
  EXPECT_EQ(pk.brightCount, 2);

  std::vector<uint8_t> bright = {200, 200, 150, 200, 200, 200};
  Hist hb = Empty();
  samples = 0;
  // No pixel is dark, so the upward search runs. Level 200 is excluded because its count equals
  // the limit, which leaves 150.
  GetRegionHistogramPeaks(bright.data(), 3, 0, 0, 2, 1, hb.data(), &samples, &pk);
  EXPECT_EQ(pk.brightLevel, 200);
  EXPECT_EQ(pk.brightCount, 5);
  EXPECT_EQ(pk.darkLevel, 150);
  EXPECT_EQ(pk.darkCount, 1);

  std::vector<uint8_t> tie = {30, 20};  // equal counts: the level seen last
  Hist ht = Empty();
  GetRegionHistogramPeaks(tie.data(), 2, 0, 0, 1, 0, ht.data(), &samples, &pk);
  EXPECT_EQ(pk.darkLevel, 20);
}

TEST(BinarizeWithRatio, BothPolarities) {
  const std::vector<uint8_t> g = {10, 200, 99, 100, 255, 0};
  std::vector<uint8_t> out(6);
  double ratio = 0;
  // The value 99 turns black and 100 white, which fixes the side on which the threshold itself
  // falls.
  BinarizeGrayWithRatio(g.data(), 3, 2, out.data(), 0, 0, 100, 0, &ratio);
  EXPECT_EQ(out, (std::vector<uint8_t>{0, 255, 0, 255, 255, 0}));
  EXPECT_DOUBLE_EQ(ratio, 1.0);
  // Inverted, only 10 and 0 are below 11 and become white; four black over two white give 2.0.
  BinarizeGrayWithRatio(g.data(), 3, 2, out.data(), 0, 0, 11, 1, &ratio);
  EXPECT_EQ(out, (std::vector<uint8_t>{255, 0, 0, 0, 0, 255}));
  EXPECT_DOUBLE_EQ(ratio, 2.0);
  BinarizeGrayWithRatio(g.data(), 3, 2, out.data(), 0, 0, 0, 1, &ratio);
  EXPECT_DOUBLE_EQ(ratio, 1.0) << "no white pixel";
  BinarizeGrayWithRatio(g.data(), 3, 0, out.data(), 0, 0, 100, 0, &ratio);
  EXPECT_DOUBLE_EQ(ratio, 1.0);
}

TEST(FillByBlackShare, Modes) {
  std::vector<uint8_t> img(10 * 10, 255);
  int32_t black = -1, mode = 8;
  // The right and bottom bounds are exclusive, so pixel (3, 3), index 33, keeps its value.
  FillRegionByBlackShare(img.data(), 10, 0, 1, 1, 3, 3, &black, &mode);
  EXPECT_EQ(img[11], 128);
  EXPECT_EQ(img[33], 255);
  EXPECT_EQ(black, 0);

  img.assign(100, 255);
  img[0] = 0;  // 1 % black
  mode = 0;
  FillRegionByBlackShare(img.data(), 10, 0, 0, 0, 10, 10, &black, &mode);
  EXPECT_EQ(img, std::vector<uint8_t>(100, 255));
  EXPECT_EQ(mode, 1);
  EXPECT_EQ(black, 0);

  img.assign(100, 255);
  for (int i = 0; i < 10; ++i) img[i] = 0;  // 10 % black
  mode = 0;
  // Only the first five rows are examined, so the share is 10 of 50 and pixel 50 just below stays
  // white.
  FillRegionByBlackShare(img.data(), 10, 0, 0, 0, 10, 5, &black, &mode);
  EXPECT_EQ(img[49], 0);
  EXPECT_EQ(img[50], 255);
  EXPECT_EQ(black, 1);

  FillRegionByBlackShare(img.data(), 10, 0, 0, 4, 10, 4, &black, &mode);
  EXPECT_EQ(black, 1) << "no rows";
}

TEST(RatioTables, Ratios) {
  // r1 and r2 are reduced to num / den. The rows cover supported ratios, one refused pair that
  // leaves the presets of -1 alone, and pairs that return 0 with 0 / 0.
  struct {
    int r1, r2, rc, num, den;
  } cases[] = {{100, 300, 0, 1, 3},   {200, 300, 0, 2, 3}, {300, 300, 0, 1, 1}, {100, 600, 0, 1, 6},
               {150, 300, ERR_NOTSUPPORT, -1, -1}, {300, 700, 0, 0, 0}, {300, 0, 0, 0, 0}, {600, 300, 0, 0, 0}};
  for (auto &c : cases) {
    int64_t *t[4] = {};
    int32_t num = -1, den = -1;
    EXPECT_EQ(BuildRatioTables(c.r1, c.r2, &t[0], &t[1], &t[2], &t[3], &num, &den), c.rc) << c.r1 << "/" << c.r2;
    EXPECT_EQ(num, c.num);
    EXPECT_EQ(den, c.den);
    for (auto *p : t) {
      // Tables are expected only with a positive denominator. FreeMemory is called in either case,
      // so it also receives null.
      EXPECT_EQ(p == nullptr, c.den <= 0);
      FreeMemory(p);
    }
  }
  int64_t *fx = nullptr, *fy = nullptr, *wx = nullptr, *wy = nullptr;
  int32_t num, den;
  ASSERT_EQ(BuildRatioTables(200, 300, &fx, &fy, &wx, &wy, &num, &den), 0);
  // Entry [i * 3 + j]: j * 2/3 and i * 2/3 in whole parts and sixtieths.
  EXPECT_EQ(fx[1], 40);
  // Column 2 lies at 4/3, so its whole part is 1 and the remaining third becomes the truncated
  // fraction checked next.
  EXPECT_EQ(wx[2], 1);
  EXPECT_EQ(fx[2], 19);  // 0.333... * 60 truncated
  EXPECT_EQ(fy[3], 40);
  EXPECT_EQ(wy[8], 1);
  for (auto *p : {fx, fy, wx, wy}) FreeMemory(p);
}

TEST(RatioTables, WeightProducts) {
  const int32_t w1[4] = {0, 1, 2, 3}, w2[4] = {5, 6, 7, 8};
  int32_t **a = nullptr, **b = nullptr, **c = nullptr;
  // Size 2 goes with four weights, so each table is read with a first index from 0 to 3; the
  // second index is the factor multiplied in.
  ASSERT_EQ(BuildWeightProductTables(w1, w2, 2, &a, &b, &c), 0);
  EXPECT_EQ(a[3][10], 10 * 3 * 60);
  EXPECT_EQ(b[2][255], 7 * 60 * 255);
  EXPECT_EQ(c[1][4], 6 * 1 * 4);
  // The size passed here matches the one used to build the tables.
  FreeWeightProductTables(a, 2);
  FreeWeightProductTables(b, 2);
  FreeWeightProductTables(c, 2);
}

}  // namespace
