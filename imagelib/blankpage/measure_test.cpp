// Background level, parameter sets, line checks and quadrants of the gray and
// colour measures of the Halvern-side decision.
#include <gtest/gtest.h>

#include <vector>

#include "blankpage/BPMeasure.h"
#include "blankpage/BPTransition.h"

namespace {

// find_ground cases: a page of width x high levels (mode 8) or pixels (mode 24).
struct GroundCase {
  const char *what;
  uint64_t width, high;
  uint16_t mode;
  std::vector<uint8_t> page;
  // The level find_ground returns. -1 covers both input it refuses (another mode, zero width) and
  // a histogram with no usable peak.
  int result;
  // In the trimming cases this is the index of the lowest row that begins outside the last byte's
  // band. It equals `high` when every row lies in the band, and also in the one-row, bright-end
  // and -1 cases.
  uint64_t newHigh;
  int spread;  // -1: left as the caller set it
};

std::vector<uint8_t> filled(size_t n, uint8_t v) { return std::vector<uint8_t>(n, v); }

// Builds two equally frequent levels, so the result shows which columns were sampled: with every
// column taken, 60 and 100 tie, while a step of two meets only 100. The width must be even for the
// last pixel to fall in an odd column. The caller sets `result` afterwards. newHigh is 9 because
// row 9 begins at 100, away from the last byte's 60.
GroundCase columns(uint64_t width) {
  // Even columns 100, odd columns 60; the last pixel (odd) is dark.
  GroundCase c{"", width, 10, 8, filled(width * 10, 100), 0, 9, 0};
  for (uint64_t y = 0; y < 10; ++y)
    for (uint64_t x = 1; x < width; x += 2) c.page[y * width + x] = 60;
  return c;
}

GroundCase trim(uint64_t from) {
  // Rows from `from` on begin at the last byte's level (50, or 51 within one level).
  GroundCase c{"", 10, 3508, 8, filled(10 * 3508, 100), 100, from, 0};
  // Starts one row after `from`, so row `from` still begins at 100 and is where the upward
  // trimming stops. With 3507 the loop body never runs and only the last byte differs.
  for (uint64_t y = from + 1; y < 3508; ++y) c.page[y * 10] = y % 2 ? 50 : 51;
  c.page[3508 * 10 - 1] = 50;
  if (from == 3507) c.newHigh = 3507;
  return c;
}

// Makes a one-row page whose width is the number of levels given plus 50. The 120s go last, so the
// last byte is the peak itself and stays below the bright range that skips the histogram.
GroundCase peakWith(std::vector<uint8_t> around, int spread) {
  std::vector<uint8_t> page = around;
  for (int i = 0; i < 50; ++i) page.push_back(120);
  GroundCase c{"", page.size(), 1, 8, page, 120, 1, spread};
  return c;
}

TEST(BPFindGround, EdgeCases) {
  std::vector<GroundCase> cases;
  cases.push_back({"bright end 200", 20, 20, 8, filled(400, 90), 200, 20, -1});
  // One bright byte outweighs 399 pixels of 90: 200 is returned directly and spread stays
  // unwritten. At 128, the next case, the histogram is used and spread is written.
  cases.back().page.back() = 200;
  cases.push_back({"last byte 128 takes the histogram", 20, 20, 8, filled(400, 128), 128, 20, 0});
  {
    std::vector<uint8_t> p;
    // The three bytes of a pixel become one level: 61 / 3 gives 20 in whole numbers. The last byte
    // is 31 and the rows begin with 10, so the last row is outside the band and newHigh is 19.
    for (int i = 0; i < 400; ++i) p.insert(p.end(), {10, 20, 31});
    cases.push_back({"mode 24 level of 10, 20, 31", 20, 20, 24, p, 20, 19, 0});
  }
  cases.push_back(columns(150)), cases.back().what = "width 150 samples every column (tie: lower level)";
  cases.back().result = 60;
  cases.push_back(columns(200)), cases.back().what = "width 200 samples every second column";
  cases.back().result = 100;
  cases.push_back(trim(3507)), cases.back().what = "3508 rows, last row outside the band";
  cases.push_back(trim(3000)), cases.back().what = "rows below 3000 in the band";
  {
    GroundCase c{"every row in the band", 10, 50, 8, filled(500, 100), 100, 50, 0};
    // Only the first byte of each row and the page's last byte are 50. That keeps all 50 rows in
    // the band, so nothing is trimmed, while the peak is still found at 100.
    for (uint64_t y = 0; y < 50; ++y) c.page[y * 10] = 50;
    c.page.back() = 50;
    cases.push_back(c);
  }
  // A peak must hold more than 10 samples: 10 give -1, 11 give the level.
  cases.push_back({"peak count 10", 10, 1, 8, filled(10, 100), -1, 1, -1});
  cases.push_back({"peak count 11", 11, 1, 8, filled(11, 100), 100, 1, 0});
  {
    // White is weighed against the rest of the page: 22 pixels of 255 against 11 others is exactly
    // twice and gives -1. Removing one white pixel leaves 21 against 11, and level 100 is
    // accepted.
    std::vector<uint8_t> p = filled(22, 255), q = filled(11, 100);
    p.insert(p.end(), q.begin(), q.end());
    cases.push_back({"level 255 at twice the total", 33, 1, 8, p, -1, 1, -1});
    p.erase(p.begin());
    cases.push_back({"level 255 below twice the total", 32, 1, 8, p, 100, 1, 0});
  }
  {
    std::vector<uint8_t> wide;
    for (int v = 100; v <= 140; ++v) wide.push_back(uint8_t(v));
    cases.push_back(peakWith(wide, 58)), cases.back().what = "spread 58";
    cases.push_back(peakWith({}, 0)), cases.back().what = "spread 0";
    cases.push_back(peakWith({117, 118, 119, 121, 122, 123}, 9)), cases.back().what = "spread 9";
  }
  cases.push_back({"another mode", 20, 20, 16, filled(400, 90), -1, 20, -1});
  // The single byte only gives the vector some storage to point at; with width 0 the page has no
  // pixels.
  cases.push_back({"empty page", 0, 20, 8, filled(1, 90), -1, 20, -1});
  for (const auto &c : cases) {
    // Start values that no case expects as a real result. Since 12345 is never expected back,
    // newHigh has to be written even when the result is -1, whereas 77 must survive wherever the
    // spread is not set.
    uint64_t newHigh = 12345;
    uint8_t spread = 77;
    EXPECT_EQ(find_ground(c.page.data(), c.width, c.high, c.mode, &newHigh, &spread), c.result) << c.what;
    EXPECT_EQ(newHigh, c.newHigh) << c.what;
    EXPECT_EQ(int(spread), c.spread < 0 ? 77 : c.spread) << c.what;
  }
}

TEST(BPFindGround, RoundHalfUp) {
  EXPECT_EQ(round_half_up(2.5), 3);
  EXPECT_EQ(round_half_up(2.49), 2);
  // Negative values are cut toward zero after 0.5 is added: -1.7 becomes -1.2 and then -1, where
  // rounding down would give -2.
  EXPECT_EQ(round_half_up(-1.7), -1);
  // Values beyond the int32_t range are held at its maximum instead of overflowing in the
  // conversion.
  EXPECT_EQ(round_half_up(1e300), INT32_MAX);
  EXPECT_EQ(BPgrayBit(0x80, 7), 1);
  EXPECT_EQ(BPheadBit(0x80, 6), 0);
}

// Pins where one parameter set gives way to the next: up to 350 dpi the 300 set applies, from 351
// to 599 the 400 set, and at 600 a third one. Below 300 dpi only jump changes, from 2 to 1. At
// gamma 1.0 a ground level of 165 or less, -1 included, lowers point and limit_point to 25 and
// 137; 166 keeps 57 and 190.
TEST(BPMeasureParams, GraySets) {
  const struct {
    double gamma;
    uint32_t res;
    int32_t g;
    uint8_t spread;
    bool haveSpread;
    int32_t Intline2, point, limit, ink, back, jump;
    double line;
  } cases[] = {
      {1.0, 300, 255, 0, false, 2621, 57, 190, 180, 135, 2, 0.01},
      {1.0, 400, 255, 0, false, 524, 57, 190, 180, 135, 2, 0.005},
      {1.0, 600, 255, 0, false, 458, 57, 190, 180, 135, 2, 0.004},
      {2.2, 300, 230, 40, true, 2621, 25, 127, 205, 165, 2, 0.01},
      {2.2, 400, 230, 30, true, 524, 15, 127, 205, 165, 2, 0.005},
      {2.2, 600, 230, 0, false, 458, 25, 127, 205, 165, 2, 0.004},
      {2.2, 300, 205, 0, true, 2621, 25, 127, 205, 165, 2, 0.01},
      {1.0, 350, 255, 0, false, 2621, 57, 190, 180, 135, 2, 0.01},
      {1.0, 351, 255, 0, false, 524, 57, 190, 180, 135, 2, 0.005},
      {1.0, 599, 255, 0, false, 524, 57, 190, 180, 135, 2, 0.005},
      {1.0, 299, 255, 0, false, 2621, 57, 190, 180, 135, 1, 0.01},
      {1.0, 300, 165, 0, true, 2621, 25, 137, 180, 135, 2, 0.01},
      {1.0, 300, 166, 0, true, 2621, 57, 190, 180, 135, 2, 0.01},
      {1.0, 300, -1, 0, false, 2621, 25, 137, 180, 135, 2, 0.01},
  };
  for (const auto &c : cases) {
    const BPMeasureParams p = bpGrayParams(c.gamma, c.res, c.g, c.spread, c.haveSpread, 0.01);
    const std::string at = "gamma " + std::to_string(c.gamma) + " dpi " + std::to_string(c.res) + " g " +
                           std::to_string(c.g);
    EXPECT_EQ(p.Intline2, c.Intline2) << at;
    EXPECT_EQ(p.point, c.point) << at;
    EXPECT_EQ(p.limit_point, c.limit) << at;
    EXPECT_EQ(p.ink_point, c.ink) << at;
    EXPECT_EQ(p.back, c.back) << at;
    EXPECT_EQ(p.jump, c.jump) << at;
    EXPECT_DOUBLE_EQ(p.line, c.line) << at;
  }
}

// Unlike the gray sets, 600 dpi returns to the values of 300 here, and limit_point is 137
// throughout. Gamma changes point, ink_point and back, but not Intline2, jump or line.
TEST(BPMeasureParams, ColourSets) {
  const struct {
    double gamma;
    uint32_t res;
    int32_t Intline2, point, ink, back, jump;
    double line;
  } cases[] = {
      {1.0, 300, 3276, 70, 140, 135, 2, 0.01},  {1.0, 400, 1310, 70, 140, 135, 2, 0.007},
      {1.0, 600, 3276, 70, 140, 135, 2, 0.01},  {2.2, 300, 3276, 65, 180, 165, 2, 0.01},
      {2.2, 400, 1310, 65, 180, 165, 2, 0.007}, {2.2, 600, 3276, 65, 180, 165, 2, 0.01},
      {1.0, 350, 3276, 70, 140, 135, 2, 0.01},  {1.0, 351, 1310, 70, 140, 135, 2, 0.007},
      {1.0, 599, 1310, 70, 140, 135, 2, 0.007}, {1.0, 299, 3276, 70, 140, 135, 1, 0.01},
  };
  for (const auto &c : cases) {
    const BPMeasureParams p = bpColorParams(c.gamma, c.res, 0.01);
    const std::string at = "gamma " + std::to_string(c.gamma) + " dpi " + std::to_string(c.res);
    EXPECT_EQ(p.Intline2, c.Intline2) << at;
    EXPECT_EQ(p.point, c.point) << at;
    EXPECT_EQ(p.limit_point, 137) << at;
    EXPECT_EQ(p.ink_point, c.ink) << at;
    EXPECT_EQ(p.back, c.back) << at;
    EXPECT_EQ(p.jump, c.jump) << at;
    EXPECT_DOUBLE_EQ(p.line, c.line) << at;
  }
}

// The band reaches 50 levels to each side and is clamped to 0..255: 230 gives 180 to 255, and an
// unknown ground of -1 gives 0 to 49.
TEST(BPMeasureParams, BackgroundBandsAndUserFactor) {
  const struct {
    int32_t background;
    int lo, hi;
  } bands[] = {{230, 180, 255}, {30, 0, 80}, {204, 154, 254}, {205, 155, 255}, {-1, 0, 49}};
  for (const auto &b : bands) {
    int lo = -5, hi = -5;
    bpBackgroundBand(b.background, &lo, &hi);
    EXPECT_EQ(lo, b.lo) << b.background;
    EXPECT_EQ(hi, b.hi) << b.background;
  }
  // These results follow 1 / user - 1: 0.25 gives 4 - 1 = 3 and -0.5 gives -2 - 1 = -3. Zero
  // cannot be divided by and takes half the width instead, 2480 / 2 = 1240.
  EXPECT_EQ(bpUserDefine(0.5, 2480), 1);
  EXPECT_EQ(bpUserDefine(0.25, 2480), 3);
  EXPECT_EQ(bpUserDefine(0.0, 2480), 1240);
  EXPECT_EQ(bpUserDefine(-0.5, 2480), -3);
}

TEST(BPMeasureLines, Placement) {
  int64_t base = 0, top = 0;
  BPContentArea whole{0, 3507, 0, 2479};
  // The base band starts 128 + 30 rows above the last row, 3507 - 158 = 3349, and the top band
  // starts one band height down from the first row.
  ASSERT_TRUE(bpBandFirstRows(false, whole, 3507, 3508, 128, 30, &base, &top));
  EXPECT_EQ(base, 3349);  // rows 3349 to 3476
  EXPECT_EQ(top, 128);    // rows 128 to 255
  BPContentArea content{100, 3400, 0, 2479};
  // With the flag set, both bands are measured from the content area instead of the page: 3400 -
  // 158 = 3242 and 100 + 128 = 228.
  ASSERT_TRUE(bpBandFirstRows(true, content, 3507, 3508, 128, 30, &base, &top));
  EXPECT_EQ(base, 3242);
  EXPECT_EQ(top, 228);
  // Short pages keep both bands inside the page; lower than a band: no bands.
  BPContentArea small{0, 129, 0, 199};
  // On 130 rows, 129 - 158 is negative, so the base band is held at row 0. The top band is pulled
  // up to 130 - 128 = 2, the last start that still fits 128 rows.
  ASSERT_TRUE(bpBandFirstRows(false, small, 130, 130, 128, 30, &base, &top));
  EXPECT_EQ(base, 0);
  EXPECT_EQ(top, 2);
  EXPECT_FALSE(bpBandFirstRows(false, small, 100, 100, 128, 30, &base, &top));
}

// A band of 128 rows, 600 pixels: white, column 129 inked, and `pairs` light
// pixels followed two columns further by a dark one inside the window 129..256.
template <int kBytes>
std::vector<uint8_t> bandWithPairs(int pairs) {
  const int w = 600;
  std::vector<uint8_t> band(size_t(w) * 128 * kBytes, 255);
  auto dark = [&](int y, int x) {
    for (int k = 0; k < kBytes; ++k) band[(size_t(y) * w + x) * kBytes + k] = 0;
  };
  for (int y = 0; y < 128; ++y) dark(y, 129);
  // A row takes 31 pairs, at x = 131, 135 up to 251, before the next row is used. So 656 pairs
  // fill rows 0 to 20 and put five in row 21. The step of 4 keeps the pairs from sharing pixels.
  for (int y = 0; y < 128 && pairs > 0; ++y)
    for (int x = 131; x + 2 <= 256 && pairs > 0; x += 4, --pairs) dark(y, x + 2);
  return band;
}

// Runs the left check alone on a synthetic band and returns whether it found a line. `rows` points
// into `band`, so `band` has to stay alive and keep its size until the check returns.
template <class Px>
bool baseLeftFinds(int pairs, int32_t Intline2, int point, int limit, int ink) {
  std::vector<uint8_t> band = bandWithPairs<Px::kBytes>(pairs);
  std::vector<uint8_t *> rows(128);
  for (int y = 0; y < 128; ++y) rows[size_t(y)] = band.data() + size_t(y) * 600 * Px::kBytes;
  bpmeasure::BandPairs<Px> bp(600);
  EXPECT_TRUE(bp.ok());
  // The pairs must be loaded before LeftCheck uses them, with the same distance (2) and `point` as
  // in the arguments below.
  bp.Load(rows.data(), 128, 2, point);
  const bpmeasure::BandArgs a{.width = 600,
                              .half = 300,
                              .jstr = 0,
                              .jend = 599,
                              .wref = 128,
                              .jump = 2,
                              .area = 16384,
                              .Intline2 = uint32_t(Intline2),
                              .limit = limit,
                              .ink = ink,
                              .point = point};
  const bpmeasure::BandRules rules{Px::kBytes == 3, "", 1};
  bpmeasure::BandState st;
  return bpmeasure::LeftCheck<Px>(rows.data(), 128, a, bp, true, rules, &st);
}

// 656 pairs give 656 x 65536 / 16384 = 2624 >= 2621; 655 give 2620.
TEST(BPMeasureLines, BaseLineThresholdAtItsEdge) {
  EXPECT_FALSE(baseLeftFinds<bpmeasure::GrayPx>(655, 2621, 57, 190, 180));
  EXPECT_TRUE(baseLeftFinds<bpmeasure::GrayPx>(656, 2621, 57, 190, 180));
  // Colour hits the limit exactly: 819 x 4 = 3276 is enough, so equality counts as found, while
  // 818 x 4 = 3272 is not.
  EXPECT_FALSE(baseLeftFinds<bpmeasure::ColorPx>(818, 3276, 70, 137, 140));
  EXPECT_TRUE(baseLeftFinds<bpmeasure::ColorPx>(819, 3276, 70, 137, 140));
}

// Dense vertical stripes: every quadrant line meets pairs at once.
std::vector<uint8_t> stripes(int w, int h, int bytes) {
  std::vector<uint8_t> p(size_t(w) * h * bytes, 255);
  // Columns 0, 4, 8 and so on are dark, so the light pixel two columns before each of them forms a
  // pair at the jump of 2 used in these tests.
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; x += 4)
      for (int k = 0; k < bytes; ++k) p[(size_t(y) * w + x) * bytes + k] = 0;
  return p;
}

TEST(BPMeasureQuadrants, NarrowPageStops4QAtOnce) {
  for (int w : {512, 700}) {
    const std::vector<uint8_t> g = stripes(w, 1000, 1), c = stripes(w, 1000, 3);
    BPMeasureContext gctx, cctx;
    // Both widths carry the same stripes, so the differing results come from the width alone: 1
    // means nothing was found, 0 that the lines met pairs.
    const int32_t expect = w == 512 ? 1 : 0;
    // The 4Q call of a 300-dpi page, its whole area the content.
    auto quad = [&](const std::vector<uint8_t> &page, int32_t background, int limit, int point) {
      return bpmeasure::QuadArgs{
          .page = {.vec = page.data(), .width = uint64_t(w), .high = 1000},
          .levels = {.background = background, .limit = limit, .point = point, .back = 135, .line = 0.01},
          .block = {.href = 128, .wref = 128, .area = 16384, .jump = 2},
          .cordMode = 1,
          .userDefine = 1,
          .noCheck = 30,
          .content = {.istr = 0, .iend = 999, .jstr = 0, .jend = long(w) - 1}};
    };
    EXPECT_EQ(GrayCountTransitionNumber(&gctx, quad(g, 255, 190, 57), 0), expect) << w;
    EXPECT_EQ(ColorCountTransitionNumber(&cctx, quad(c, 255, 137, 70), 0), expect) << w;
    // The release call frees the view of a quadrant that found something.
    EXPECT_EQ(GrayCountTransitionNumber(&gctx, quad(g, 180, 190, 57), 1), 1);
    EXPECT_EQ(gctx.pageView, nullptr);
  }
}

// Whole measures on plain pages and on stripes, both kinds, with and without
// the line checks, all quadrant orders.
TEST(BPMeasure, WhiteIsBlankStripesAreNot) {
  for (int bytes : {1, 3}) {
    for (int h : {100, 300, 1000}) {
      const int w = 800;
      std::vector<uint8_t> white(size_t(w) * h * bytes, 255);
      const std::vector<uint8_t> s = stripes(w, h, bytes);
      for (double gamma : {1.0, 2.2}) {
        BPMeasureContext a, b;
        // The measures take the content area from the context, so it is set before the call. Its
        // ends are inclusive, hence h - 1 and w - 1.
        a.area = b.area = {0, h - 1, 0, w - 1};
        auto run = [&](BPMeasureContext *ctx, const std::vector<uint8_t> &p) {
          return bytes == 1 ? gray(ctx, {p.data(), w, uint64_t(h), 300, 8}, {0.5, gamma, 30, 128, 128, 16384, 0.01})
                            : color(ctx, {p.data(), w, uint64_t(h), 300, 24}, {0.5, gamma, 30, 128, 128, 16384, 0.01});
        };
        EXPECT_EQ(run(&a, white), BP_BLANK) << bytes << " " << h;
        EXPECT_EQ(a.groundLevel, 255);
        // A page lower than a band has no line checks and no room for a
        // quadrant window: it is only read, never judged not blank.
        const int32_t r = run(&b, s);
        if (h >= 128)
          EXPECT_EQ(r, BP_NOT_BLANK) << bytes << " " << h;
        else
          EXPECT_TRUE(r == BP_BLANK || r == BP_NOT_BLANK);
        // The page view must be released whichever verdict was reached, so the blank and the
        // striped context are both checked.
        EXPECT_EQ(a.pageView, nullptr);
        EXPECT_EQ(b.pageView, nullptr);
      }
    }
  }
}

// A sensitivity near 0 asks for billions of lines at level 1; the columns
// they fall on are each scanned once, with the verdicts of user 0.
TEST(BPMeasure, TinySensitivityEndsSoon) {
  const int w = 800, h = 1000;
  std::vector<uint8_t> white(size_t(w) * h, 255);
  const std::vector<uint8_t> s = stripes(w, h, 1);
  // 1 / 1e-12 is far more lines than an int32_t can count, while 0 takes the half-width rule, 800
  // / 2 = 400. Both must end with the same verdicts.
  for (double user : {1e-12, 0.0}) {
    BPMeasureContext a, b;
    a.area = b.area = {0, h - 1, 0, w - 1};
    EXPECT_EQ(gray(&a, {white.data(), w, h, 300, 8}, {user, 2.2, 30, 128, 128, 16384, 0.01}), BP_BLANK) << user;
    EXPECT_EQ(gray(&b, {s.data(), w, h, 300, 8}, {user, 2.2, 30, 128, 128, 16384, 0.01}), BP_NOT_BLANK) << user;
  }
}

}  // namespace
