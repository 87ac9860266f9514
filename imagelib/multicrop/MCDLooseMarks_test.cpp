// The glass rule's bound: a glass of more loose pieces than it groups (a
// lid's noise marked cell by cell) is kept whole, quickly, and none of it
// is taken for dust.
#include <gtest/gtest.h>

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

}  // namespace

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
