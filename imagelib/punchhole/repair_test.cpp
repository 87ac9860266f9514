// The interpolation's rules on small windows, the repair's windows and the
// entries' answers to bad input.
#include <gtest/gtest.h>

#include <vector>

#include "core/Pixmend.h"
#include "testing/PunchHoleSupport.h"

using namespace phrtest;

namespace {

// One hole pixel at the centre of a 3 x 3 window with the given neighbours
// (up, down, left, right), each `bpp` bytes at channel offset `first`.
std::vector<uint8_t> centreHole(int mode, const std::vector<std::vector<uint8_t>> &nb) {
  const int bpp = mode == 2 ? 1 : mode == 4 ? 3 : 4, first = mode == 16 ? 1 : 0, ch = mode == 2 ? 1 : 3;
  std::vector<uint8_t> img(9 * size_t(bpp), 0xEE);
  const int at[4] = {1, 7, 3, 5};  // up, down, left, right
  for (int k = 0; k < 4; ++k)
    for (int c = 0; c < ch; ++c) img[size_t(at[k] * bpp + first + c)] = nb[size_t(k)][size_t(c)];
  uint8_t mask[9] = {1, 1, 1, 1, 0, 1, 1, 1, 1};
  int32_t planes[4][9];
  PHRInterpolateHole({img.data(), 3, 3, 200, uint8_t(mode)}, {mask, 3, 0, 0, 2, 2, 3, 3},
                     {planes[0], planes[1], planes[2], planes[3], 9});
  return std::vector<uint8_t>(img.begin() + 4 * bpp, img.begin() + 5 * bpp);
}

TEST(PunchInterpolate, AgreementDecidesTheDirections) {
  struct {
    uint8_t up, down, left, right, want;
  } const cases[] = {
      {100, 119, 0, 255, 109},  // up and down agree (19): only they count
      {100, 120, 0, 255, 118},  // 20 does not agree: all four, equal weights
      {100, 110, 200, 205, 153},  // two agreeing pairs, no cross pair: all four
      {10, 90, 170, 250, 130},  // nothing agrees: every present direction
  };
  for (const auto &c : cases)
    EXPECT_EQ(c.want, centreHole(2, {{c.up}, {c.down}, {c.left}, {c.right}})[0])
        << int(c.up) << " " << int(c.down) << " " << int(c.left) << " " << int(c.right);
}

TEST(PunchInterpolate, ColourAgreementAndAlpha) {
  // (19, 5, 30) apart: no agreement, so all four directions.
  const std::vector<uint8_t> up = {100, 100, 100}, down = {119, 105, 130}, left = {0, 0, 0}, right = {255, 255, 255};
  for (int mode : {4, 8, 16}) {
    const std::vector<uint8_t> px = centreHole(mode, {up, down, left, right});
    const int first = mode == 16 ? 1 : 0;
    EXPECT_EQ((100 + 119 + 0 + 255) / 4, px[size_t(first)]) << mode;
    EXPECT_EQ((100 + 105 + 0 + 255) / 4, px[size_t(first + 1)]) << mode;
    if (mode != 4) {
      EXPECT_EQ(0xEE, px[mode == 16 ? 0 : 3]) << "alpha of mode " << mode;
    }
  }
  // (19, 5, 19) agree: only up and down.
  const std::vector<uint8_t> px = centreHole(4, {up, {119, 105, 119}, left, right});
  EXPECT_EQ((100 + 119) / 2, px[0]);
  EXPECT_EQ((100 + 119) / 2, px[2]);
}

TEST(PunchInterpolate, DistancesWeighLinearly) {
  // A row of 6: known 0 at x = 0 and 250 at x = 5, holes between.
  uint8_t img[6] = {0, 9, 9, 9, 9, 250};
  uint8_t mask[6] = {1, 0, 0, 0, 0, 1};
  int32_t planes[4][6];
  PHRInterpolateHole({img, 6, 1, 200, 2}, {mask, 6, 0, 0, 5, 0, 6, 1}, {planes[0], planes[1], planes[2], planes[3], 6});
  EXPECT_EQ(50, img[1]);
  EXPECT_EQ(100, img[2]);
  EXPECT_EQ(150, img[3]);
  EXPECT_EQ(200, img[4]);
}

TEST(PunchInterpolate, OneOrNoKnownNeighbour) {
  // One direction only: that neighbour's value, not a black spot.
  uint8_t row[3] = {180, 0, 0};
  uint8_t m1[3] = {1, 0, 0};
  int32_t p1[4][3];
  PHRInterpolateHole({row, 3, 1, 200, 2}, {m1, 3, 0, 0, 2, 0, 3, 1}, {p1[0], p1[1], p1[2], p1[3], 3});
  EXPECT_EQ(180, row[1]);
  EXPECT_EQ(180, row[2]);
  // No direction: the mean of the window's known pixels.
  uint8_t sq[4] = {200, 0, 0, 0};
  uint8_t m2[4] = {1, 0, 0, 0};
  int32_t p2[4][4];
  PHRInterpolateHole({sq, 2, 2, 200, 2}, {m2, 2, 0, 0, 1, 1, 2, 2}, {p2[0], p2[1], p2[2], p2[3], 4});
  EXPECT_EQ(200, sq[1]);
  EXPECT_EQ(200, sq[3]);
  // No known pixel at all: unchanged.
  uint8_t none[2] = {7, 8};
  uint8_t m3[2] = {0, 0};
  int32_t p3[4][2];
  PHRInterpolateHole({none, 2, 1, 200, 2}, {m3, 2, 0, 0, 1, 0, 2, 1}, {p3[0], p3[1], p3[2], p3[3], 2});
  EXPECT_EQ(7, none[0]);
  EXPECT_EQ(8, none[1]);
}

// A gray page of paper 200 with bed-coloured discs.
struct Page {
  uint32_t w, h;
  std::vector<uint8_t> px;
  Page(uint32_t w_, uint32_t h_) : w(w_), h(h_), px(size_t(w_) * h_, 200) {}
  // The disc of a d x d box at (l, t), in the repair's own doubled coordinates.
  void Disc(int l, int t, int d) {
    const int r = l + d - 1, b = t + d - 1;
    for (int y = 0; y < int(h); ++y)
      for (int x = 0; x < int(w); ++x)
        if ((2 * x - l - r) * (2 * x - l - r) + (2 * y - t - b) * (2 * y - t - b) <= d * d) px[size_t(y) * w + x] = 20;
  }
  int Dark() const { return int(std::count(px.begin(), px.end(), 20)); }
};

TEST(PunchRepairHoles, EmptyListsAndDoublePunchWindowOrder) {
  Page p(120, 80);
  const std::vector<uint8_t> before = p.px;
  EXPECT_EQ(0, PHRRepairHoles({p.px.data(), p.w, p.h, 200, 2}, 20, PHRHoleSet{}));
  EXPECT_EQ(before, p.px);
  // Second hole left of the first: the window runs from its left - 2 to the first's right + 2.
  p.Disc(55, 25, 30);
  p.Disc(35, 25, 30);
  ASSERT_GT(p.Dark(), 0);
  const DoublePunchRecord d = {55, 25, 84, 54, 35, 25, 64, 54, 0};
  EXPECT_EQ(0, PHRRepairHoles({p.px.data(), p.w, p.h, 200, 2}, 20, {nullptr, 0, nullptr, 0, &d, 1}));
  EXPECT_EQ(0, p.Dark());
  EXPECT_EQ(200, p.px[size_t(40) * p.w + 60]);
}

TEST(PunchRepairHoles, BoxesAtTheEdgeAndTooLarge) {
  Page p(100, 100);
  p.Disc(-15, -15, 30);
  p.Disc(84, 84, 30);
  const HoleRecord edge[2] = {{-15, -15, 14, 14, 0}, {84, 84, 113, 113, 0}};
  EXPECT_EQ(0, PHRRepairHoles({p.px.data(), p.w, p.h, 200, 2}, 20, {edge, 2}));
  EXPECT_EQ(0, p.Dark());
  // 40 mm at 200 dpi (315 pixels) is larger than the 30 mm window: skipped, nothing written.
  Page big(400, 400);
  big.Disc(43, 43, 315);
  const std::vector<uint8_t> before = big.px;
  const HoleRecord huge[1] = {{43, 43, 357, 357, 0}};
  const HoleRecord outside[1] = {{500, 500, 520, 520, 0}};
  EXPECT_EQ(0, PHRRepairHoles({big.px.data(), big.w, big.h, 200, 2}, 20, {huge, 1, outside, 1, nullptr, 0, huge, 1}));
  EXPECT_EQ(before, big.px);
}

TEST(PunchEntries, BadInput) {
  std::vector<uint8_t> page(64 * 64 * 4, 200);
  // Memory accounting on: refused calls allocate nothing.
  nDebugLevel = PM_DBG_MEMORY;
  MemoryUsage_Reset();
  for (uint8_t mode : {uint8_t(1), uint8_t(32)}) {
    PunchHoleBoxBuffer b{};
    uint8_t *out = nullptr;
    EXPECT_EQ(-4003, PHRPunchHoleDetection(page.data(), 64, 64, 200, mode, 255, 255, 255, 50, &b));
    EXPECT_EQ(-4003, PHRPunchHoleRemoval(page.data(), 64, 64, 200, mode, 255, 255, 255, 50, &out));
    EXPECT_EQ(-4003, PHRPunchHoleDetection(page.data(), 64, 64, 0, 2, 255, 255, 255, 50, &b));
    EXPECT_EQ(0u, MemoryUsage_Max()) << "mode " << int(mode);
  }
  nDebugLevel = 0;
  MemoryUsage_Reset();
  for (uint8_t mode : {uint8_t(1), uint8_t(32)}) {
    PunchHoleBoxBuffer b;
    std::memset(&b, 0x5C, sizeof b);
    const PunchHoleBoxBuffer untouched = b;
    EXPECT_EQ(-4003, PHRPunchHoleDetection(page.data(), 64, 64, 200, mode, 255, 255, 255, 50, &b));
    EXPECT_EQ(0, std::memcmp(&b, &untouched, sizeof b));
    uint8_t *out = nullptr;
    EXPECT_EQ(-4003, PHRPunchHoleRemoval(page.data(), 64, 64, 200, mode, 255, 255, 255, 50, &out));
    EXPECT_EQ(nullptr, out);
    PunchHoleBoxBuffer r = NewBoxes();
    EXPECT_EQ(-4003, PHRPunchHoleRepair(page.data(), 64, 64, 200, mode, PHRFillColor{255, 255, 255}, 50, &r, &out));
    EXPECT_EQ(nullptr, out);
    FreeBoxes(&r);
  }
  PunchHoleBoxBuffer b{};
  EXPECT_EQ(-4003, PHRPunchHoleDetection(page.data(), 64, 64, 0, 2, 255, 255, 255, 50, &b));
  EXPECT_EQ(-4003, PHRPunchHoleDetection(page.data(), 0, 64, 200, 2, 255, 255, 255, 50, &b));
  EXPECT_EQ(-4003, PHRPunchHoleDetection(nullptr, 64, 64, 200, 2, 255, 255, 255, 50, &b));
  EXPECT_EQ(-4003, PHRPunchHoleDetection(page.data(), 64, 64, 200, 2, 255, 255, 255, 50, nullptr));
  uint8_t *out = nullptr;
  EXPECT_EQ(-4003, PHRPunchHoleRemoval(page.data(), 64, 64, 0, 2, 255, 255, 255, 50, &out));
  EXPECT_EQ(nullptr, out);

  // Counts outside 0..384: refused before anything is written; the arrays stay with the caller.
  for (int32_t bad : {385, -1}) {
    PunchHoleBoxBuffer r = NewBoxes();
    r.circleCount = bad;
    EXPECT_EQ(-4003, PHRPunchHoleRepair(page.data(), 64, 64, 200, 2, PHRFillColor{255, 255, 255}, 50, &r, &out));
    EXPECT_EQ(nullptr, out);
    EXPECT_TRUE(PMIsLibraryBlock(r.circle));
    FreeBoxes(&r);
  }
  // The repair's own buffers cannot be had (30 mm at 65535 dpi): no output image is handed out.
  {
    PunchHoleBoxBuffer big = NewBoxes();
    EXPECT_EQ(ERR_LOWMEMORY,
              PHRPunchHoleRepair(page.data(), 64, 64, 65535, 2, PHRFillColor{255, 255, 255}, 50, &big, &out));
    EXPECT_EQ(nullptr, out);
  }
  // A NULL list pointer, even with its count 0.
  PunchHoleBoxBuffer r = NewBoxes();
  FreeMemory(r.ellipse);
  r.ellipse = nullptr;
  EXPECT_EQ(-4005, PHRPunchHoleRepair(page.data(), 64, 64, 200, 2, PHRFillColor{255, 255, 255}, 50, &r, &out));
  EXPECT_EQ(nullptr, out);
  FreeBoxes(&r);
}

TEST(PunchEntries, HoleFreePageRoundTrip) {
  // A small page: the detection still hands out four arrays, and their repair copies the page.
  std::vector<uint8_t> page(80 * 60 * 3);
  for (size_t i = 0; i < page.size(); ++i) page[i] = uint8_t(i * 7);
  PunchHoleBoxBuffer b{};
  ASSERT_EQ(0, PHRPunchHoleDetection(page.data(), 80, 60, 100, 4, 20, 20, 20, 50, &b));
  EXPECT_TRUE(b.square && b.circle && b.ellipse && b.doublePunch);
  EXPECT_EQ(0, b.squareCount + b.circleCount + b.ellipseCount + b.doubleCount);
  std::vector<uint8_t> out(page.size(), 0);
  uint8_t *des = out.data();
  ASSERT_EQ(0, PHRPunchHoleRepair(page.data(), 80, 60, 100, 4, PHRFillColor{20, 20, 20}, 50, &b, &des));
  EXPECT_EQ(page, out);
  // Repaired boxes of a caller at the page edge, in every mode (ASan watches the writes).
  for (uint8_t mode : {uint8_t(2), uint8_t(4), uint8_t(8), uint8_t(16)}) {
    PunchHoleBoxBuffer e = NewBoxes();
    e.circle[0] = {-20, -20, 10, 10};
    e.square[0] = {70, 50, 95, 75};
    e.ellipse[0] = {-5, 20, 20, 70};
    e.doublePunch[0] = {{60, -10, 85, 15}, {60, 5, 85, 30}};
    e.circleCount = e.squareCount = e.ellipseCount = e.doubleCount = 1;
    uint8_t *o = nullptr;
    EXPECT_EQ(0, PHRPunchHoleRepair(page.data(), 40, 30, 100, mode, PHRFillColor{20, 20, 20}, 50, &e, &o));
    FreeMemory(o);
  }
}

}  // namespace
