#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "threshold/DTThreshold.h"

namespace {

using dt::Position;
using dt::RuleSet;

// A 6 x 6 window at the origin of an 8 x 8 work page (p at (2, 2)) and a
// 3 x 3 reduced page whose cross mean is seed.
struct Window {
  std::vector<uint8_t> g = std::vector<uint8_t>(64, 0);
  uint8_t q[9];
  explicit Window(int seed) { memset(q, seed, sizeof q); }
  void Fill(const std::vector<int> &values) {
    for (int i = 0; i < 36; i++) g[size_t((i / 6) * 8 + i % 6)] = uint8_t(values[size_t(i) % values.size()]);
  }
  int Run(uint8_t slots[5]) { return dt::CrossWindowThreshold(g.data() + 2 * 8 + 2, q + 4, 3, 8, slots); }
};

TEST(CrossWindowThreshold, TwoClassesOrNothing) {
  struct Case {
    int seed;
    std::vector<int> values;  // repeated over the 36 pixels
    int result, T;
  } cases[] = {
      {72, {40, 200}, 1, 120},  // lo 40, hi 200: 120, then 120 again
      {150, {200}, 0, 0},       // n(t) = 0
      {200, {200}, 0, 0},       // n(t) = 36
      {72, {0, 200}, 0, 0},     // lo = 0
      {102, {100, 104}, 0, 0},  // hi - lo = 4
      {60, {10, 20, 200, 210}, 1, 110},
  };
  for (const Case &c : cases) {
    Window w(c.seed);
    w.Fill(c.values);
    uint8_t slots[5] = {1, 1, 1, 1, 1};
    EXPECT_EQ(w.Run(slots), c.result) << c.seed;
    if (c.result) {
      for (uint8_t s : slots) EXPECT_EQ(s, c.T) << c.seed;
    }
  }
}

TEST(BandThreshold, PartsNumbers) {
  EXPECT_EQ(dt::BandThreshold(0, 255), 15);  // nothing marked, all 255
  EXPECT_EQ(dt::BandThreshold(100, 200), 180);
  EXPECT_EQ(dt::BandThreshold(30, 60), 45);
  EXPECT_EQ(dt::BandThreshold(250, 255), 9);  // 8-bit sum
  EXPECT_EQ(dt::BandThreshold(0, 10), 15);    // wmin - 20 below zero
}

TEST(RuleSetOf, EdgeClassRanges) {
  EXPECT_EQ(dt::RuleSetOf(1), RuleSet::Class1);
  EXPECT_EQ(dt::RuleSetOf(5), RuleSet::Class1);
  EXPECT_EQ(dt::RuleSetOf(6), RuleSet::Class30);
  EXPECT_EQ(dt::RuleSetOf(30), RuleSet::Class30);
  EXPECT_EQ(dt::RuleSetOf(36), RuleSet::Class30);
  EXPECT_EQ(dt::RuleSetOf(37), RuleSet::Class40);
  EXPECT_EQ(dt::RuleSetOf(40), RuleSet::Class40);
}

// A 9 x 9 block page (k = 2, 18 x 18 pixels); the block under test is (4, 4).
struct Blocks {
  static constexpr int kW = 9, kK = 2, kPixel = kW * kK;
  std::vector<uint8_t> g, o, r, e;
  Blocks() : g(kPixel * kPixel), o(kPixel * kPixel, 255), r(kW * kW, 72), e(kW * kW, 0) {
    // Work pixels alternate 40 and 200: the window splits at 120.
    for (size_t i = 0; i < g.size(); i++) g[i] = ((i / kPixel + i % kPixel) & 1) ? 200 : 40;
  }
  uint8_t &E(int dy, int dx) { return e[size_t((4 + dy) * kW + 4 + dx)]; }
  int Run(RuleSet rules, Position pos) {
    uint8_t slots[5];
    const size_t pi = size_t(4 * kK * kPixel + 4 * kK);
    return dt::EdgeBlockKernel(g.data() + pi, o.data() + pi, r.data() + 40, e.data() + 40, kW, kPixel, rules, pos, kK,
                               slots);
  }
  // Marked pixels of block (4 + dy, 4 + dx).
  int Marked(int dy, int dx) const {
    int n = 0;
    for (int y = 0; y < kK; y++)
      for (int x = 0; x < kK; x++) n += o[size_t(((4 + dy) * kK + y) * kPixel + (4 + dx) * kK + x)] == 0;
    return n;
  }
  int MarkedTotal() const {
    int n = 0;
    for (uint8_t v : o) n += v == 0;
    return n;
  }
};

TEST(EdgeBlockKernel, StrongBlockMarksThePlusAreaWithTheCrossMean) {
  Blocks b;
  b.E(0, 0) = 0xE0;
  b.r[40] = 100;
  b.r[39] = 90;
  b.r[41] = 110;
  b.r[31] = 80;
  b.r[49] = 120;
  for (size_t i = 0; i < b.g.size(); i++) b.g[i] = uint8_t(98 + i % 5);  // 98..102
  EXPECT_EQ(b.Run(RuleSet::Class40, Position::Left), 1);
  for (int y = 0; y < Blocks::kPixel; y++)
    for (int x = 0; x < Blocks::kPixel; x++) {
      const int by = y / 2 - 4, bx = x / 2 - 4;
      const bool plus = (by == 0 && bx >= -1 && bx <= 1) || (bx == 0 && (by == -1 || by == 1));
      const size_t i = size_t(y * Blocks::kPixel + x);
      EXPECT_EQ(b.o[i] == 0, plus && b.g[i] <= 100) << x << "," << y;
    }
}

TEST(EdgeBlockKernel, WeakBlockQualification) {
  struct Cell {
    int dy, dx;
    uint8_t mark;
  };
  struct Case {
    RuleSet rules;
    Position pos;
    std::vector<Cell> cells;
    int result;
    bool area3x3;  // marks reach the diagonal blocks
    const char *what;
  } cases[] = {
      {RuleSet::Class30,
       Position::Middle,
       {{-1, -1, 0x80}, {-1, 1, 0x80}, {1, -1, 0x80}, {1, 1, 0x80}},
       0,
       false,
       "class 30: 4 weak cells"},
      {RuleSet::Class30,
       Position::Middle,
       {{-1, -1, 0x80}, {-1, 1, 0x80}, {1, -1, 0x80}, {1, 1, 0x80}, {2, 2, 0x08}},
       1,
       false,
       "class 30: 5 weak cells"},
      {RuleSet::Class1, Position::Middle, {{2, 2, 0x80}}, 0, false, "class 1: 1 weak cell"},
      {RuleSet::Class1, Position::Middle, {{2, 2, 0x80}, {-3, 3, 0xA0}}, 1, true, "class 1: 2 weak cells"},
      {RuleSet::Class40, Position::Left, {{-3, -2, 0xE0}}, 0, false, "class 40 left: strong at (-3, -2)"},
      {RuleSet::Class40, Position::Middle, {{-3, -2, 0xE0}}, 1, false, "class 40 middle: strong at (-3, -2)"},
      {RuleSet::Class40,
       Position::Middle,
       {{1, 1, 0x80}, {2, 2, 0x80}, {3, 3, 0x80}},
       0,
       false,
       "class 40: weak cells never qualify"},
      {RuleSet::Class30, Position::Middle, {{-3, 0, 0x0E}}, 0, false, "class 30: strong straight 3 above"},
      {RuleSet::Class30, Position::Middle, {{-2, 0, 0x0E}}, 1, false, "class 30: strong 2 above"},
      {RuleSet::Class1, Position::Right, {{3, 2, 0x44}}, 0, false, "class 1 right: strong at (3, 2)"},
      {RuleSet::Class1, Position::Left, {{3, 2, 0x44}}, 1, true, "class 1 left: strong at (3, 2)"},
  };
  for (const Case &c : cases) {
    Blocks b;
    b.E(0, 0) = 0xA0;
    for (const Cell &cell : c.cells) b.E(cell.dy, cell.dx) = cell.mark;
    EXPECT_EQ(b.Run(c.rules, c.pos), c.result) << c.what;
    if (c.result) {
      EXPECT_EQ(b.Marked(0, 0), 2) << c.what;  // the two 40s of the block
      EXPECT_EQ(b.Marked(-1, 0), 2) << c.what;
      EXPECT_EQ(b.Marked(1, 1), c.area3x3 ? 2 : 0) << c.what;
      EXPECT_EQ(b.MarkedTotal(), c.area3x3 ? 18 : 10) << c.what;
    } else {
      EXPECT_EQ(b.MarkedTotal(), 0) << c.what;
    }
  }
}

// Work, result, reduced and edge images of one page for the block threshold.
struct Page {
  uint32_t pixel, line;
  int k;
  int64_t w, h;
  std::vector<uint8_t> g, o, r, e;
  NIDATA ni{};
  Page(uint32_t pixel_, uint32_t line_, int k_, uint8_t work, uint8_t mean)
      : pixel(pixel_),
        line(line_),
        k(k_),
        w(pixel_ / k_),
        h(line_ / k_),
        g(size_t(pixel_) * line_, work),
        o(size_t(pixel_) * line_, 255),
        r(size_t(w * (h + 1)), mean),
        e(size_t(w * (h + 1)), 0) {
    ni.InImage.Pixel = pixel;
    ni.InImage.Line = line;
    ni.OutImage.BW.DyThreshold = 20;
  }
  void Run(int64_t T, int c = 30, int mode = 0) {
    dt::ThresholdNdpiBlocks({r.data(), e.data(), o.data(), g.data(), w, h}, &ni, T, c, k, mode);
  }
  bool RowMarked(uint32_t y) const {
    for (uint32_t x = 0; x < pixel; x++)
      if (o[size_t(y) * pixel + x] != 0) return false;
    return true;
  }
  bool RowUntouched(uint32_t y) const {
    for (uint32_t x = 0; x < pixel; x++)
      if (o[size_t(y) * pixel + x] != 255) return false;
    return true;
  }
};

TEST(BlockThreshold, HighStepSkipsTheWalkAndOnlyTheBandsDecide) {
  Page p(200, 200, 2, 10, 10);
  p.ni.OutImage.BW.DyThreshold = 200;
  p.Run(128);
  // Bottom band rows 6-11 from the unmarked row 5 (t 15), top band rows 0-5
  // from row 6, now marked (t 25); the rest stays 255.
  for (uint32_t y = 0; y < 12; y++) EXPECT_TRUE(p.RowMarked(y)) << y;
  for (uint32_t y = 12; y < 200; y++) ASSERT_TRUE(p.RowUntouched(y)) << y;
}

TEST(BlockThreshold, ComparisonsWithTAreStrict) {
  Page p(20, 20, 2, 100, 99);  // blocks below T, pixels equal to T
  p.Run(100);
  for (uint8_t v : p.o) ASSERT_EQ(v, 255);
}

TEST(BlockThreshold, SixBlockRowsRunWithoutAWalk) {
  // Line 12 at k 2: h = 6, bands only; Line 13 adds a row to both bands.
  for (uint32_t line : {12u, 13u}) {
    Page p(9, line, 2, 10, 10);
    p.Run(128);
    for (uint32_t y = 0; y < line; y++) EXPECT_TRUE(p.RowMarked(y)) << line << ":" << y;
  }
}

TEST(BlockThreshold, TailColumnsFollowTheirRows) {
  // Odd width at k 2: the last column is decided with T in the walk and with
  // the last group's threshold in the bands.
  Page p(41, 40, 2, 60, 60);
  p.Run(100);
  for (uint32_t y = 0; y < 40; y++) EXPECT_EQ(p.o[size_t(y) * 41 + 40], 0) << y;
}

TEST(BlockThreshold, NegativeModeLeavesUnmarkedBlocks) {
  Page p(40, 40, 2, 60, 60);
  p.Run(100, 30, -1);
  for (uint32_t y = 6; y < 34; y++)
    for (uint32_t x = 0; x < 40; x++) ASSERT_EQ(p.o[size_t(y) * 40 + x], 255) << x << "," << y;
}

TEST(BlockThreshold, EdgeClassSelectsTheRuleSet) {
  // One weak block with two weak neighbours: class-1 rules mark its 3 x 3
  // area, class-30 rules need five weak cells, class-40 rules a strong one.
  struct Case {
    int c;
    int marked;
  } cases[] = {{1, 18}, {5, 18}, {30, 0}, {36, 0}, {37, 0}, {40, 0}};
  for (const Case &cs : cases) {
    Page p(40, 40, 2, 0, 200);
    for (size_t i = 0; i < p.g.size(); i++) p.g[i] = ((i / 40 + i % 40) & 1) ? 200 : 40;
    std::fill(p.r.begin(), p.r.end(), 72);
    p.e[size_t(10 * 20 + 10)] = 0xA0;
    p.e[size_t(11 * 20 + 11)] = 0x80;
    p.e[size_t(12 * 20 + 12)] = 0x80;
    p.ni.OutImage.BW.DyThreshold = 20;
    p.Run(30, cs.c);
    int marked = 0;
    for (uint32_t y = 18; y < 24; y++)
      for (uint32_t x = 18; x < 24; x++) marked += p.o[size_t(y) * 40 + x] == 0;
    EXPECT_GE(marked, cs.marked) << cs.c;
    if (cs.marked == 0) {
      EXPECT_EQ(marked, 0) << cs.c;
    }
  }
}

}  // namespace
