// Region labelling and region levels of the second mode.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "threshold/DTVistrel2.h"

namespace {

dt::Context Steps(int cs) {
  dt::Context c;
  c.ContrastStep = cs;
  c.HalfContrastStep = cs / 2;
  c.DoubleContrastStep = 2 * cs;
  return c;
}

// Labelling areas in a buffer of exactly their size, so that the sanitizer
// tree sees a write past them.
struct Areas {
  std::vector<uint8_t> mem;
  dt::LabelAreas a;
  Areas(int64_t hw, int64_t G, int hists) {
    const size_t size = size_t(8 * G + 32 * (G / 8) + 12 * (G / 8) + 8 * (hw + 2) + 1024 * hists + 32);
    mem.resize(size);
    a = dt::LayOutLabelAreas(mem.data(), mem.data() + size, hw, G);
  }
};

struct RegionPlane {
  int64_t hw, hh, m = 2, tw;
  std::vector<uint8_t> A, gray, region;
  RegionPlane(int64_t w, int64_t h, uint8_t fill) : hw(w), hh(h), tw(2 * w + 4) {
    A.assign(size_t(w * h), fill);
    gray.assign(A.size(), 200);
    region.assign(size_t(tw * (2 * h + 4)), 0);
  }
  uint8_t &at(int64_t x, int64_t y) { return A[size_t(y * hw + x)]; }
  uint8_t map(int64_t x, int64_t y) const { return region[size_t((m + 2 * y) * tw + m + 2 * x)]; }
  bool Label(int64_t n, dt::LabelStats *st, int hists = 64, int cs = 20) {
    Areas ar(hw, hw * hh, hists);
    return dt::LabelRegions(ar.a, dt::LabelPlanes{A.data(), gray.data(), hw, hh}, n, region.data(), tw, int(m),
                            Steps(cs), st);
  }
};

TEST(RegionLabelling, SizesJoinsAndBlankMap) {
  {  // All background: no text label, 128 everywhere.
    RegionPlane p(10, 8, 128);
    dt::LabelStats st;
    ASSERT_TRUE(p.Label(1, &st));
    EXPECT_EQ(st.textLabels, 1);
    for (int64_t y = 0; y < p.hh; y++)
      for (int64_t x = 0; x < p.hw; x++) ASSERT_EQ(p.map(x, y), 128);
  }
  // 36 cells keep their smallest level; 37 cells get a chosen level.
  for (int cells : {36, 37}) {
    SCOPED_TRACE(cells);
    RegionPlane p(40, 6, 128);
    for (int i = 0; i < cells; i++) p.at(1 + i, 2) = 90;
    p.at(5, 2) = 70;
    for (size_t i = 0; i < p.gray.size(); i++) p.gray[i] = 30;
    dt::LabelStats st;
    ASSERT_TRUE(p.Label(10, &st));
    if (cells == 36)
      EXPECT_EQ(p.map(3, 2), 70);
    else
      EXPECT_NE(p.map(3, 2), 70);
    EXPECT_EQ(p.map(0, 2), 128);
  }
  {  // Text cells meeting only up-right are one region (one level for both).
    RegionPlane p(8, 6, 128);
    p.at(2, 3) = 60;
    p.at(3, 2) = 40;
    dt::LabelStats st;
    ASSERT_TRUE(p.Label(10, &st));
    EXPECT_EQ(p.map(2, 3), 40);
    EXPECT_EQ(p.map(3, 2), 40);
  }
  {  // Blank cells meeting only up-left stay apart; white cells outside regions map to 255.
    RegionPlane p(6, 4, 60);
    p.at(1, 1) = 128;
    p.at(2, 2) = 128;
    dt::LabelStats st;
    ASSERT_TRUE(p.Label(10, &st));
    EXPECT_EQ(st.blankLabels, 3);
  }
}

TEST(RegionLabelling, TextLabelLimit) {
  // k separate text cells need k labels: n = k + 1 labels them, n = k does not.
  const int k = 12;
  for (int64_t n : {int64_t(k + 1), int64_t(k)}) {
    RegionPlane p(2 * k + 2, 20, 128);  // records for (2k + 2) * 20 / 8 labels
    for (int i = 0; i < k; i++) p.at(1 + 2 * i, 1) = 50;
    dt::LabelStats st;
    const std::vector<uint8_t> before = p.region;
    const bool done = p.Label(n, &st);
    EXPECT_EQ(done, n == k + 1);
    if (!done) {
      EXPECT_EQ(p.region, before);
    }
  }
}

TEST(RegionLabelling, CheckerboardFallsBackInsideTheAreas) {
  RegionPlane p(64, 48, 128);
  for (int64_t y = 0; y < p.hh; y++)
    for (int64_t x = 0; x < p.hw; x++) p.at(x, y) = ((x / 1 + y) % 2) ? 60 : 128;
  dt::LabelStats st;
  const std::vector<uint8_t> before = p.region;
  EXPECT_FALSE(p.Label(1 << 20, &st, 0));
  EXPECT_EQ(p.region, before);
}

// Two regions of 37 cells need two histogram blocks; room for one is the
// flat-region road, not a write past the area.
TEST(RegionLabelling, HistogramBlocksAreBounded) {
  for (int hists : {2, 1}) {
    RegionPlane p(40, 20, 128);
    for (int i = 0; i < 37; i++) p.at(1 + i, 3) = p.at(1 + i, 9) = 90;
    dt::LabelStats st;
    EXPECT_EQ(p.Label(100, &st, hists), hists == 2) << hists;
  }
}

uint32_t *Hist(std::vector<uint32_t> &h) {
  h.assign(258, 0);
  return h.data();
}

TEST(RegionLevel, DecisionCases) {
  const dt::Context c = Steps(20);
  std::vector<uint32_t> h;
  // A peak with a valley after it, at most 16: P0 + HS (smoothing moves it to 11).
  Hist(h)[10] = 400;
  EXPECT_EQ(dt::RegionLevel(h.data(), 12, 0, 400, c), 21);
  // A peak too near the end for a valley: no pair at all; min(CS, max(P0 + HS, L)).
  Hist(h)[160] = 400;
  EXPECT_EQ(dt::RegionLevel(h.data(), 18, 0, 400, c), 18);
  // The same with a hole of two cells: 16.
  Hist(h)[160] = 400;
  EXPECT_EQ(dt::RegionLevel(h.data(), 18, 2, 400, c), 16);
  // Thin histogram (mean bin + 1 at most 3) of a large region: L unchanged.
  Hist(h);
  for (int k = 1; k <= 150; k += 3) h[k] = 0;
  h[200] = 1;
  EXPECT_EQ(dt::RegionLevel(h.data(), 140, 0, 200, c), 140);
  // Levels above 116 store 116.
  Hist(h)[120] = 900;
  EXPECT_EQ(dt::RegionLevel(h.data(), 127, 0, 900, Steps(60)), 116);
}

TEST(RegionLevel, TenPairsStop) {
  std::vector<uint32_t> h;
  Hist(h);
  for (int p = 0; p < 12; p++) {
    h[8 + 12 * p] = 1000;
    h[8 + 12 * p + 1] = 600;
  }
  const int level = dt::RegionLevel(h.data(), 60, 0, 30000, Steps(20));
  EXPECT_GE(level, 16);
  EXPECT_LE(level, 116);
}

}  // namespace
