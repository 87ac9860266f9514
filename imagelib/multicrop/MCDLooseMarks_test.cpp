// The glass rule: where marks outside the frames go, the dust both crops
// read from it, and its bound (a glass of more loose pieces than it groups,
// a lid's noise marked cell by cell, is kept whole and none of it is dust).
#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "multicrop/MCDLooseMarks.h"

namespace {

// Specks a 1 mm apart in rows, page pixels of 300 dpi: each a group of its own
// at a zero group gap, so the grouping would compare every pair.
std::vector<MCDGlassPiece> Specks(size_t count) {
  std::vector<MCDGlassPiece> pieces;
  for (size_t k = 0; k < count; ++k) {
    const double u = 100 + double(k % 100) * 24, v = 100 + double(k / 100) * 24;
    pieces.push_back(MCDGlassPiece{
        .cells = 1, .frame = -1, .extent = {.u0 = u, .v0 = v, .u1 = u + 6, .v1 = v + 6}, .darkest = 0, .lightest = 0});
  }
  return pieces;
}

MCDGlassPiece LoosePiece(double u0, double v0, double u1, double v1, int frame = -1) {
  return MCDGlassPiece{
      .cells = 1, .frame = frame, .extent = {.u0 = u0, .v0 = v0, .u1 = u1, .v1 = v1}, .darkest = 0, .lightest = 0};
}

// 300 dpi page pixels: a 12.7 mm group gap, the 3 mm margin and speck.
constexpr MCDLooseRule kLooseRule{.slack = 12, .margin = 35, .groupGap = 150, .speck = 35, .pageW = 2550, .pageH = 3508,
                             .mostFrames = 100, .oneFrame = false};

MCDLooseFrame LooseFrame(double u0, double v0, double u1, double v1, bool edgeSeen) {
  return MCDLooseFrame{.box = {.u0 = u0, .v0 = v0, .u1 = u1, .v1 = v1},
                       .angle = 0,
                       .edgeSeen = edgeSeen,
                       .reach = kLooseRule.margin + kLooseRule.groupGap};
}

}  // namespace

// A mark touching a frame whose edge is hidden is that frame's paper, even
// where a second frame's reach holds it too: given a frame of its own, the
// document would come out in two pages.
TEST(McdLooseMarks, AMarkTouchingAHiddenEdgeGoesToItsFrame) {
  const std::vector<MCDLooseFrame> frames{LooseFrame(1000, 1000, 1500, 1400, false), LooseFrame(1600, 1000, 2100, 1400, true)};
  const std::vector<MCDGlassPiece> pieces{LoosePiece(1400, 1400, 1560, 1500, 0)};
  const MCDLooseHandOut h = MCDHandOutLooseMarks(frames, pieces, kLooseRule);
  EXPECT_TRUE(h.added.empty());
  ASSERT_EQ(h.boxes.size(), 2u);
  EXPECT_GE(h.boxes[0].u1, 1560 + kLooseRule.margin - 1);
  EXPECT_GE(h.boxes[0].v1, 1500 + kLooseRule.margin - 1);
  EXPECT_EQ(h.boxes[1], frames[1].box);
  EXPECT_TRUE(h.heldMarks[0]);
}

// The single crop's guard reads dust as the hand-out counts it: a speck
// near a group that becomes a frame of its own is no dust in either.
TEST(McdLooseMarks, BothCropsReadTheSameDust) {
  const std::vector<MCDLooseFrame> frames{LooseFrame(1000, 1000, 1500, 1400, true)};
  struct Case {
    const char *what;
    std::vector<MCDGlassPiece> pieces;
    int dust;
  } const cases[] = {
      {"a speck alone", {LoosePiece(200, 3000, 210, 3010)}, 1},
      {"a speck within the gap of a group's margin, past the gap of its content",
       {LoosePiece(200, 2500, 300, 2600), LoosePiece(460, 2550, 466, 2556)},
       0},
      {"specks in a chain from a group, each within the gap of the one before",
       {LoosePiece(200, 2500, 300, 2600), LoosePiece(460, 2550, 466, 2556), LoosePiece(640, 2550, 646, 2556)},
       0},
      {"the same chain leftwards",
       {LoosePiece(2200, 2500, 2300, 2600), LoosePiece(2034, 2550, 2040, 2556), LoosePiece(1860, 2550, 1866, 2556)},
       0},
      {"a speck within a frame's reach", {LoosePiece(1520, 1100, 1526, 1106)}, 0},
  };
  for (const Case &c : cases) {
    const MCDLooseHandOut h = MCDHandOutLooseMarks(frames, c.pieces, kLooseRule);
    const std::vector<bool> dust = MCDDustPieces(frames, c.pieces, kLooseRule);
    EXPECT_EQ(h.dust, c.dust) << c.what;
    EXPECT_EQ(std::count(dust.begin(), dust.end(), true), long(h.dust)) << c.what;
  }
}

TEST(McdLooseMarks, MorePiecesThanItGroupsKeepTheGlassWhole) {
  const MCDLooseRule rule{.slack = 12, .margin = 35, .groupGap = 0, .speck = 35, .pageW = 2550, .pageH = 3508,
                          .mostFrames = 100000, .oneFrame = false};
  const std::vector<MCDLooseFrame> frames{
      MCDLooseFrame{.box = {.u0 = 1000, .v0 = 1000, .u1 = 1500, .v1 = 1400}, .angle = 0, .edgeSeen = true, .reach = 35}};
  for (const size_t count : {kMCDMostLoosePieces, kMCDMostLoosePieces + 1}) {
    const std::vector<MCDGlassPiece> pieces = Specks(count);
    const MCDLooseHandOut h = MCDHandOutLooseMarks(frames, pieces, rule);
    const std::vector<bool> dust = MCDDustPieces(frames, pieces, rule);
    const bool over = count > kMCDMostLoosePieces;
    EXPECT_EQ(h.tooManyFrames, over) << count;
    ASSERT_EQ(h.boxes.size(), frames.size()) << count;
    EXPECT_EQ(h.boxes[0], frames[0].box) << count;
    EXPECT_EQ(dust.size(), pieces.size()) << count;
    // Each speck alone is dust below the bound; above it nothing is.
    EXPECT_EQ(std::count(dust.begin(), dust.end(), true), over ? 0 : long(count)) << count;
  }
}
