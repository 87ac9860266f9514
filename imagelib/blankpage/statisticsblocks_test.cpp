// Block-wise G4 code statistics of the Halvern-side decision: block sides,
// block thresholds, the bit count with its own rules and the size limits.
#include <gtest/gtest.h>

#include <vector>

#include "blankpage/BPMeasure.h"
#include "blankpage/testing/BlankPageSupport.h"

namespace {

TEST(BPBlockStatistics, WhitePages) {
  for (const auto &wh : {std::pair<long, long>{2000, 3000}, {400, 400}}) {
    const long w = wh.first, h = wh.second;
    std::vector<uint8_t> page(size_t(w * h), 255), plane(size_t(w * h), 7);
    bpStatisticsThreshold(page.data(), int32_t(w), int32_t(h), 230, plane.data());
    for (auto &v : plane) ASSERT_EQ(v, 255);
    std::vector<uint8_t> inverted(size_t(w * h), 0);
    EXPECT_EQ(bpStatisticsCount(inverted.data(), int32_t(w), int32_t(h)), uint32_t(h - 1));
    EXPECT_EQ(statistics(page.data(), &w, &h, 300, 8, 230), BP_BLANK) << w;
  }
}

TEST(BPBlockStatistics, BlockSides) {
  const struct {
    long w, h;
    int32_t side;
  } cases[] = {{1000, 2000, 10}, {1001, 2000, 6}, {3000, 1499, 9}, {3000, 4000, 20}, {57, 25, 10}};
  for (const auto &c : cases) EXPECT_EQ(bpStatisticsBlockSide(c.w, c.h), c.side) << c.w << "x" << c.h;
}

TEST(BPBlockStatistics, BlockThresholds) {
  // h 991: the block row at 990 is the last row alone and becomes light.
  {
    const int w = 20, h = 991;
    std::vector<uint8_t> page(size_t(w) * h, 255), plane(page.size());
    for (int x = 0; x < w; ++x) page[size_t(990) * w + x] = 0;
    bpStatisticsThreshold(page.data(), w, h, 230, plane.data());
    for (int x = 0; x < w; ++x) EXPECT_EQ(plane[size_t(990) * w + x], 255);
  }
  // 57 x 25: the edge block at row 20, column 50 repeats row 24 and column 56;
  // rows above 20 keep what their own block row made.
  {
    const int w = 57, h = 25;
    std::vector<uint8_t> page(size_t(w) * h, 255), plane(page.size(), 9);
    for (int x = 50; x < 57; ++x) page[size_t(24) * w + x] = 0;
    bpStatisticsThreshold(page.data(), w, h, 230, plane.data());
    for (int x = 50; x < 57; ++x) EXPECT_EQ(plane[size_t(24) * w + x], 0) << x;
    for (int y = 0; y < 24; ++y)
      for (int x = 0; x < w; ++x) EXPECT_EQ(plane[size_t(y) * w + x], 255) << y << "," << x;
  }
  // A block half 0 and half 255 (with 117 and 118 for two of them) has its
  // threshold at 127 - 9 = 118.
  {
    std::vector<uint8_t> page(100, 255), plane(100);
    for (int i = 0; i < 49; ++i) page[size_t(i)] = 0;
    page[49] = 117, page[50] = 118;
    bpStatisticsThreshold(page.data(), 10, 10, 230, plane.data());
    EXPECT_EQ(plane[0], 0);
    EXPECT_EQ(plane[49], 0);
    EXPECT_EQ(plane[50], 255);
    EXPECT_EQ(plane[99], 255);
  }
  // Second deviation limit: a soft block (mean 150, S 15, range 50) holds
  // content only when the background level is 159 or less.
  {
    std::vector<uint8_t> page(100, 155), plane(100);
    for (int i = 0; i < 100; i += 10) page[size_t(i)] = 105;
    bpStatisticsThreshold(page.data(), 10, 10, 159, plane.data());
    EXPECT_EQ(plane[0], 0);
    EXPECT_EQ(plane[1], 255);
    bpStatisticsThreshold(page.data(), 10, 10, 160, plane.data());
    EXPECT_EQ(plane[0], 255);
  }
}

// Rows of an inverted plane (1 dark) and what they cost.
TEST(BPBlockStatistics, RowCosts) {
  const int w = 400;
  auto plane = [&](int h) { return std::vector<uint8_t>(size_t(w) * h, 0); };
  auto run = [&](std::vector<uint8_t> &p, int y, int x0, int x1) {
    for (int x = x0; x <= x1; ++x) p[size_t(y) * w + x] = 1;
  };
  {
    // One dark pixel in row 5: 4 bits (nothing above to refer to), every other row 1.
    auto p = plane(8);
    p[size_t(5) * w + 30] = 1;
    EXPECT_EQ(bpStatisticsCount(p.data(), w, 8), 6u + 4u);
  }
  {
    auto p = plane(2);
    run(p, 0, 100, 109), run(p, 1, 100, 109);
    EXPECT_EQ(bpStatisticsCount(p.data(), w, 2), 4u);  // pass: b2 = 110 right of a1 = 100
  }
  {
    auto p = plane(2);
    run(p, 0, 100, 104), run(p, 1, 200, 209);
    EXPECT_EQ(bpStatisticsCount(p.data(), w, 2), 21u);  // 3 + white 201 (11) + black 10 (7)
  }
  {
    auto p = plane(2);
    run(p, 0, 100, 104), run(p, 1, 200, 299);
    EXPECT_EQ(bpStatisticsCount(p.data(), w, 2), 36u);  // 3 + 11 + black 100 (10 + 12)
  }
  {
    // V0 (1 bit) where the reference has no b2; VR3 (7) then VR2 (6).
    auto p = plane(2);
    run(p, 0, 100, 399), run(p, 1, 100, 399);
    EXPECT_EQ(bpStatisticsCount(p.data(), w, 2), 1u);
    auto q = plane(2);
    run(q, 0, 100, 102), run(q, 1, 103, 105);
    EXPECT_EQ(bpStatisticsCount(q.data(), w, 2), 13u);
  }
}

TEST(BPBlockStatistics, SizeLimits) {
  const struct {
    uint32_t code;
    long w, h;
    bool blank;
  } cases[] = {{24575, 1000, 999, true}, {24576, 1000, 999, false}, {16383, 999, 999, true},
               {16384, 999, 999, false}, {24999, 500, 500, true},   {25000, 500, 500, false},
               {16383, 501, 10, true},   {24575, 10, 1000, true}};
  for (const auto &c : cases) EXPECT_EQ(bpStatisticsBlank(c.code, c.w, c.h), c.blank) << c.code << " " << c.w;
}

TEST(BPBlockStatistics, DarkTextAndAllocationFailure) {
  const pagegen::Page text = [] {
    pagegen::Page p;
    EXPECT_TRUE(pagegen::Generate("bp_scan", pagegen::Args({{"kind", "d"}, {"dpi", "150"}, {"bits", "8"}}), &p));
    return p;
  }();
  const long w = text.image.width, h = text.image.height;
  EXPECT_EQ(statistics(text.image.data.data(), &w, &h, 150, 8, 225), BP_NOT_BLANK);
  bptest::Hooks::install();
  bptest::Hooks::failAt = 1;
  const int32_t r = statistics(text.image.data.data(), &w, &h, 150, 8, 225);
  bptest::Hooks::remove();
  EXPECT_EQ(r, BP_LOWMEMORY);
  const long zero = 0;
  EXPECT_EQ(statistics(text.image.data.data(), &zero, &h, 150, 8, 225), ERR_BADVALUE);
}

// DoG4Coding over the content area counts like the encoder's coder.
TEST(BPBlockStatistics, DoG4Coding) {
  const int w = 64, h = 16;
  std::vector<uint8_t> data(size_t(w) * h, 1);
  std::vector<uint8_t *> rows(h);
  for (int y = 0; y < h; ++y) rows[size_t(y)] = data.data() + size_t(y) * w;
  const BPContentArea area{0, h, 0, w};
  bool ok = false;
  EXPECT_TRUE(DoG4Coding(rows.data(), w, h, 1000, area, &ok));
  EXPECT_TRUE(ok);
  for (int y = 0; y < h; ++y)
    for (int x = y % 2; x < w; x += 2) data[size_t(y) * w + x] = 0;
  EXPECT_FALSE(DoG4Coding(rows.data(), w, h, 1000, area, &ok));
  EXPECT_TRUE(ok);
  EXPECT_TRUE(DoG4Coding(rows.data(), w, h, 1000, BPContentArea{0, 0, 0, w}, &ok));
}

}  // namespace
