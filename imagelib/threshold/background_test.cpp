/*
 * Checks how a page's background colour, mean and gray levels are found, mostly on planes and
 * histograms built by hand so that the expected numbers can be worked out. Plane, Peaks and
 * BumpHistogram shape the input; Detect and Levels then make one call with a new context and keep
 * its results for the assertions. Several output fields start at recognisable values, so a result
 * left unset shows. The peak walk is also driven directly, without the level search around it.
 */
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <vector>

#include "threshold/DTThreshold.h"
#include "threshold/testing/ThresholdSupport.h"

namespace {

// Plane 1 of 50 x 10 samples: the top and bottom rows carry the backing.
struct Plane {
  static constexpr int kW = 150, kH = 10;
  std::vector<uint8_t> p = std::vector<uint8_t>(kW * kH, 200);
  // Row 0 or kH - 1, fifth f (0..4), alternating two values.
  void Segment(int row, int fifth, int a, int b) {
    // A fifth is 30 samples, so each value gets 15 of them; with 20 and 24 the segment's mean is
    // 22.
    for (int x = 0; x < kW / 5; x++) p[size_t(row * kW + fifth * (kW / 5) + x)] = uint8_t(x & 1 ? b : a);
  }
  // Fills both rows except their middle fifth, which keeps the plane's 200. A second call rewrites
  // the same eight segments and so wipes an earlier Segment among them.
  void Band(int a, int b) {
    for (int f : {0, 1, 3, 4}) {
      Segment(0, f, a, b);
      Segment(kH - 1, f, a, b);
    }
  }
};

struct Detected {
  int background, bkmax, bkmin;
};

Detected Detect(const Plane &pl, int given, uint8_t scanMode = NI_MODE_GRAY, const uint8_t *src = nullptr,
                uint32_t srcWidth = 0) {
  NIDATA ni = dttest::Record(srcWidth ? srcWidth : 100, 20, scanMode == NI_MODE_RGB ? 3 : 1, 300);
  ni.InImage.ScanMode = scanMode;
  ni.InImage.BackgroundColor = uint8_t(given);
  std::vector<uint8_t> blank(size_t(ni.InImage.BytesPerLine) * 20, 200);
  dt::Context ctx;
  dt::SetContrastStep(ctx, 20);
  ctx.bkmax = ctx.bkmin = 99;  // cleared on entry
  dt::DetectBackgroundColor(src ? src : blank.data(), pl.p.data(), &ni, Plane::kW, Plane::kH, 3, 0, ctx);
  return {ni.InImage.BackgroundColor, ctx.bkmax, ctx.bkmin};
}

TEST(DetectBackgroundColor, PartsCases) {
  struct Case {
    int a, b, given;
    // Listed as background, bkmax, bkmin. The fourth case expects bkmax 260, so the limits are
    // ints that may pass 255.
    Detected want;
    const char *what;
  } cases[] = {
      {20, 24, 0, {22, 24, 20}, "dark band 20-24"},
      {8, 12, 0, {16, 26, 8}, "band 8-12 is lifted to 16"},
      {100, 110, 200, {200, 205, 195}, "band far from the caller's value is re-centred"},
      {180, 250, 200, {200, 260, 195}, "wide bright band: caller's value, at least 5 either side"},
      {60, 200, 50, {0, 80, 50}, "wide dark band, wider than 29: background 0"},
  };
  for (const Case &c : cases) {
    Plane pl;
    pl.Band(c.a, c.b);
    const Detected d = Detect(pl, c.given);
    EXPECT_EQ(d.background, c.want.background) << c.what;
    EXPECT_EQ(d.bkmax, c.want.bkmax) << c.what;
    EXPECT_EQ(d.bkmin, c.want.bkmin) << c.what;
  }
}

TEST(DetectBackgroundColor, BlackOrWhiteStripEndsTheDetection) {
  Plane pl;
  pl.Band(20, 24);
  pl.Segment(Plane::kH - 1, 3, 0, 0);
  Detected d = Detect(pl, 0);
  EXPECT_EQ(d.background, 0);
  EXPECT_EQ(d.bkmax, 0);
  pl.Band(20, 24);
  pl.Segment(0, 1, 255, 255);
  d = Detect(pl, 0);
  EXPECT_EQ(d.background, 255);
  EXPECT_EQ(d.bkmin, 0);
}

TEST(DetectBackgroundColor, BestSegmentsOnDifferentRows) {
  Plane pl;
  const int topMins[4] = {10, 30, 50, 70};
  int i = 0;
  for (int f : {0, 1, 3, 4}) {
    pl.Segment(0, f, topMins[i++], 90);    // maxima alike, minima apart
    pl.Segment(Plane::kH - 1, f, 5, 200);  // minima alike
  }
  const Detected d = Detect(pl, 100);
  EXPECT_EQ(d.background, 0);
  EXPECT_EQ(d.bkmax, 0);
  EXPECT_EQ(d.bkmin, 0);
}

TEST(DetectBackgroundColor, ColourTextureInTheStrip) {
  Plane pl;
  pl.Band(20, 24);
  const uint32_t width = 200;
  std::vector<uint8_t> src(size_t(width) * 3 * 20);
  for (size_t i = 0; i < src.size(); i += 3) {
    src[i] = 200;
    src[i + 1] = 100;
    src[i + 2] = 50;
  }
  // The plane is the same in both calls, so the page's colour alone makes the difference: 200,
  // 100, 50 gives background 0, equal samples of 90 give the band's 22.
  Detected d = Detect(pl, 0, NI_MODE_RGB, src.data(), width);
  EXPECT_EQ(d.background, 0);
  EXPECT_EQ(d.bkmax, 24);  // the band stays published
  EXPECT_EQ(d.bkmin, 20);
  for (size_t i = 0; i < src.size(); i++) src[i] = 90;  // neutral
  d = Detect(pl, 0, NI_MODE_RGB, src.data(), width);
  EXPECT_EQ(d.background, 22);
}

TEST(GetMean, FactorByResolution) {
  const struct {
    uint16_t xres;
    int k;
  } cases[] = {{199, 1}, {200, 2}, {249, 2}, {250, 3}, {449, 3}, {450, 4}};
  for (const auto &c : cases) EXPECT_EQ(dt::MeanFactor(c.xres), c.k) << c.xres;
}

TEST(GetMean, DarkSampleFlag) {
  // 1,000 counted samples (10 rows of 100, plus the uncounted one past the end).
  for (int dark : {10, 11}) {
    std::vector<uint8_t> plane(101 * 11, 200);
    // Dark samples fill column 0 first; the eleventh goes to row 0 of column 1. With 10 of 1,000
    // dark the flag is 1, with 11 it is 0. The mean is 198 either way, rounded down from 198.5 and
    // 198.35.
    for (int i = 0; i < dark; i++) plane[size_t((i % 10) * 101 + i / 10)] = 50;
    uint8_t mean = 0, flag = 9;
    dt::MeanOfArea(plane.data(), 101, dt::Rect{0, 0, 100, 10}, &mean, &flag);
    EXPECT_EQ(flag, dark == 10 ? 1 : 0) << dark;
    EXPECT_EQ(mean, (200 * (1000 - dark) + 50 * dark) / 1000) << dark;
  }
  uint8_t mean = 9, flag = 9;
  std::vector<uint8_t> plane(16, 200);
  // Top and bottom are both 2, so no sample is counted: the mean is then 0 and the flag 1.
  dt::MeanOfArea(plane.data(), 4, dt::Rect{0, 2, 4, 2}, &mean, &flag);
  EXPECT_EQ(mean, 0);
  EXPECT_EQ(flag, 1);
}

TEST(GetMean, PaperOnADarkBacking) {
  // 300 dpi page: dark backing of 30 around a paper of 220 with some text.
  qvpnm::Image page = dttest::Generate(
      "text",
      {{"width", "900"}, {"height", "1200"}, {"dpi", "300"}, {"border", "60"}, {"backing", "30"}, {"noise", "2"}});
  ASSERT_GT(page.width, 0);
  NIDATA ni = dttest::Record(900, 1200, 1, 300);
  dt::Context ctx;
  dt::SetContrastStep(ctx, 20);
  uint8_t mean = 0, flag = 0;
  ASSERT_EQ(dt::GetMean(page.data.data(), 900, 1200, 900, &mean, &flag, &ni, ctx), 0);
  EXPECT_GE(ni.InImage.BackgroundColor, 25);
  EXPECT_LE(ni.InImage.BackgroundColor, 35);
  // The backing does not pull the mean down: paper 246 less some ink.
  EXPECT_GT(mean, 200);
  EXPECT_EQ(flag, 0);
}

// Histogram of triangular peaks (centre, half-width, height).
std::vector<uint32_t> Peaks(std::initializer_list<std::array<int, 3>> peaks) {
  // Bins 256 and 257 stay empty; peaks are cut off at 0 and 255 and add up where they overlap.
  // Peak {20, 39, 400} is 400 at 20 and 400 * 1 / 40 = 10 at 59.
  std::vector<uint32_t> h(258, 0);
  for (const auto &p : peaks)
    for (int v = p[0] - p[1]; v <= p[0] + p[1]; v++)
      if (v >= 0 && v < 256) h[size_t(v)] += uint32_t(p[2] * (p[1] + 1 - std::abs(v - p[0])) / (p[1] + 1));
  return h;
}

uint32_t Sum(const std::vector<uint32_t> &h) {
  uint32_t n = 0;
  for (uint32_t v : h) n += v;
  return n;
}

struct Levels {
  int peaks[12], levels[12];
  uint8_t absBlack = 0, gray;
  uint32_t ret;
  Levels(const std::vector<uint32_t> &h, int background, uint8_t grayThreshold = 120) : gray(grayThreshold) {
    for (int i = 0; i < 12; i++) peaks[i] = levels[i] = 300;
    dt::Context ctx;
    dt::SetContrastStep(ctx, 20);
    ret = dt::FindGrayLevels(h.data(), Sum(h), peaks, levels, 9, &gray, nullptr, uint8_t(background), &absBlack, ctx);
  }
};

TEST(FindGrayLevels, BrightBackgroundFirstPeak) {
  // The expected black levels fit the peak less 30, held to 127: 140 gives 110, while 170 would
  // give 140.
  for (const auto &c : {std::array<int, 2>{140, 110}, std::array<int, 2>{170, 127}}) {
    Levels l(Peaks({{c[0], 12, 2000}, {230, 8, 300}}), 200);
    EXPECT_EQ(l.ret, 0x80000000u);
    EXPECT_EQ(l.peaks[0], c[0]);
    EXPECT_EQ(l.absBlack, c[1]) << c[0];
  }
}

TEST(FindGrayLevels, BlackLevelFarAboveTheFirstPeakIsHalved) {
  // Peak 20 ending in a valley at 60, the biggest peak at 100.
  Levels l(Peaks({{20, 39, 400}, {100, 39, 2000}, {200, 29, 300}}), 0);
  EXPECT_EQ(l.peaks[0], 20);
  EXPECT_EQ(l.levels[0], 60);
  EXPECT_EQ(l.absBlack, 40);
}

// Peak A at 50, valley 400 at 60, an empty gap, bump B at 70, lower valley 100
// at 80, peak C at 150; B stands `above` over g + the first valley.
std::vector<uint32_t> BumpHistogram(int above) {
  std::vector<uint32_t> h(258, 0);
  const uint32_t a[7] = {5000, 10000, 20000, 30000, 20000, 10000, 5000};
  for (int i = 0; i < 7; i++) h[size_t(47 + i)] = h[size_t(147 + i)] = a[i];
  const uint32_t fall[6] = {3000, 2000, 1500, 1000, 700, 500};
  for (int i = 0; i < 6; i++) h[size_t(54 + i)] = fall[i];
  h[60] = 400;
  h[61] = 410;
  h[62] = 420;
  for (int v = 71; v < 80; v++) h[size_t(v)] = uint32_t(150 - (v - 71) * 5);
  h[80] = 100;
  for (int v = 81; v < 147; v++) h[size_t(v)] = uint32_t(20 + v);
  // The 500 allows for the bump, whose height depends on the total. The other bins sum to 220,011,
  // so n / 2000 is 110 and the bump 510 + above; with the bump counted, g in the test is 110 too.
  const uint32_t n = Sum(h) + 500;
  h[70] = uint32_t(400 + int(n / 2000) + above);
  return h;
}

TEST(PeakWalk, BumpJustAboveTheValleyMerges) {
  for (int above : {-1, 60}) {
    const std::vector<uint32_t> h = BumpHistogram(above);
    int peaks[12] = {0}, levels[12] = {0};
    levels[0] = 1;
    dt::PeakWalkParams p;
    p.f = Sum(h) / 1000;
    p.g = Sum(h) / 2000;
    p.slots = 8;
    p.page = true;
    const int m = dt::PeakWalk(h.data(), peaks, levels, p);
    ASSERT_GE(m, 2) << above;
    EXPECT_EQ(peaks[0], 50);
    // A bump of 509 is under 510, the valley's 400 plus g, so it joins the first peak and the
    // level moves on to the valley at 80. At 570 it stays a peak of its own.
    if (above < 0) {
      EXPECT_GE(levels[0], 79);  // the lower valley remains
      EXPECT_EQ(peaks[1], 150);
    } else {
      EXPECT_LE(levels[0], 61);
      EXPECT_EQ(peaks[1], 70);
      EXPECT_EQ(peaks[2], 150);
    }
  }
}

}  // namespace
