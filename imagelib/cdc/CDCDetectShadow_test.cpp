// Shadow widths on small luminance planes with a known profile across the edge.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "cdc/CDCCrop.h"

namespace {

// Checks the shadow detectors on 40 by 40 planes that are built from a function of the distance to
// the edge. ShadowPlane paints the plane and supplies straight hit lines, LR and TB wrap it into
// the detector's records, and the tables compare return code and signed width. A found shadow is
// reported as a negative width.
constexpr int kShadowW = 40, kShadowH = 40;

// Every row (LR) or column (TB) carries profile(i) at position edge + i.
struct ShadowPlane {
  std::vector<uint8_t> lum = std::vector<uint8_t>(kShadowW * kShadowH, 0);
  std::vector<int> lines, offsets;
  // The profile is called with the column or row number minus edge, so for edge 10 it must answer
  // for -10 to 29.
  ShadowPlane(bool rows, int edge, const std::function<int(int)> &profile) {
    for (int y = 0; y < kShadowH; y++)
      for (int x = 0; x < kShadowW; x++) lum[y * kShadowW + x] = uint8_t(profile((rows ? x : y) - edge));
    for (int k = 0; k < (rows ? kShadowH : kShadowW); k++) {
      lines.push_back(k);
      // Zero offsets keep the edge straight, so all hit lines show the same profile and averaging
      // them changes nothing.
      offsets.push_back(0);
    }
  }
};

// The side and top/bottom reads of the strip crop at 100 dpi.
const CdcShadowWalk kWalk{4, 4, 18, 16, 40, 6, 10, 3};
const CdcShadowRead kSideRead{24, 8, 8, 2, kWalk};
const CdcShadowRead kTopRead{8, 8, 8, 5, kWalk};

// The step stays 40 whatever width is passed, which lets a test hand in a bad width alone.
CdcLumPlane LumPlane(const ShadowPlane &p, int width = kShadowW) { return {p.lum.data(), width, kShadowH, kShadowW}; }

int LR(const ShadowPlane &p, int edge, int nLines, int *shadow, int corner = 0) {
  const CdcLumPlane plane = LumPlane(p);
  // The record only points into the vectors of p, so p has to outlive the call.
  const CdcShadowEdge e{1, edge, nLines, p.lines.data(), p.offsets.data()};
  return cdcDetectShadowLR(corner, shadow, &plane, &e, &kSideRead);
}
int TB(const ShadowPlane &p, int edge, int nLines, int *shadow) {
  const CdcLumPlane plane = LumPlane(p);
  const CdcShadowEdge e{1, edge, nLines, p.lines.data(), p.offsets.data()};
  return cdcDetectShadowTB(shadow, &plane, &e, &kTopRead);
}

struct ShadowCase {
  const char *name;
  int edge;
  int lines;
  std::function<int(int)> profile;
  int result, shadow;
};


TEST(CDCShadow, LeftRightCases) {
  // In the strong drop case the level falls by 70 at position 0, and the walk closes the width one
  // position later, at 1, hence -1. With edge 1 the drop sits at position 2 and the answer is -3.
  // With edge -5 the first position inside the plane is 5, beyond the edge, hence 105.
  const ShadowCase cases[] = {
      {"flat profile", 10, kShadowH, [](int) { return 200; }, 1, 0},
      {"strong drop then flat band", 10, kShadowH, [](int i) { return i < 0 ? 220 : 150; }, 1, -1},
      {"strong drop to a dark band", 10, kShadowH, [](int i) { return i < 0 ? 230 : i < 4 ? 60 : 200; }, 1, -1},
      {"fewer hit lines than used", 10, 20, [](int i) { return i < 0 ? 220 : 150; }, 105, 0},
      {"nothing up to the edge inside", -5, kShadowH, [](int i) { return i < 0 ? 220 : 150; }, 105, 0},
      {"outside positions not counted", 1, kShadowH, [](int i) { return i < 2 ? 220 : 150; }, 1, -3},
  };
  for (const auto &c : cases) {
    ShadowPlane p(true, c.edge, c.profile);
    // The odd start value shows that the detector writes 0 itself when it answers 105.
    int shadow = 77;
    EXPECT_EQ(LR(p, c.edge, c.lines, &shadow), c.result) << c.name;
    EXPECT_EQ(shadow, c.shadow) << c.name;
  }
}

TEST(CDCShadow, CornerModeGivesNoWidthForADrop) {
  // This is the strong drop plane of the table above; with corner mode on, the same drop must give
  // 0 instead of -1.
  ShadowPlane p(true, 10, [](int i) { return i < 0 ? 220 : 150; });
  int shadow = 1;
  EXPECT_EQ(LR(p, 10, kShadowH, &shadow, 1), 1);
  EXPECT_EQ(shadow, 0);
}

TEST(CDCShadow, TopBottomCases) {
  const ShadowCase cases[] = {
      {"flat profile", 10, kShadowW, [](int) { return 200; }, 1, 0},
      {"strong drop then flat band", 10, kShadowW, [](int i) { return i < 0 ? 220 : 150; }, 1, -1},
      {"fewer hit lines than used", 10, 6, [](int i) { return i < 0 ? 220 : 150; }, 105, 0},
      {"nothing up to the edge inside", -8, kShadowW, [](int) { return 200; }, 105, 0},
      // Plate, then flat paper that one level of noise ends: no shadow.
      {"flat paper after the edge", 10, kShadowW,
       [](int i) { return i < 0 ? (i == -3 ? 235 : 234) : i == 0 ? 236 : i < 7 ? 249 : 250; }, 1, 0},
      // A dark flat band that a small rise ends is a shadow up to the rise.
      {"dark flat band", 10, kShadowW, [](int i) { return i < 0 ? 86 + (i & 1) : i == 0 ? 72 : i < 6 ? 70 : 71; }, 1, -6},
  };
  for (const auto &c : cases) {
    ShadowPlane p(false, c.edge, c.profile);
    int shadow = 77;
    EXPECT_EQ(TB(p, c.edge, c.lines, &shadow), c.result) << c.name;
    EXPECT_EQ(shadow, c.shadow) << c.name;
  }
}

TEST(CDCShadow, WrongParameters) {
  ShadowPlane p(true, 10, [](int) { return 200; });
  int shadow = 5;
  const CdcShadowEdge e{1, 10, kShadowH, p.lines.data(), p.offsets.data()};
  const CdcLumPlane noLum{nullptr, kShadowW, kShadowH, kShadowW};
  const CdcLumPlane noWidth = LumPlane(p, 0);
  const CdcLumPlane plane = LumPlane(p);
  EXPECT_EQ(cdcDetectShadowLR(0, &shadow, &noLum, &e, &kSideRead), -2);
  // A null result pointer has to be refused without being written to.
  EXPECT_EQ(cdcDetectShadowLR(0, nullptr, &plane, &e, &kSideRead), -2);
  EXPECT_EQ(cdcDetectShadowLR(0, &shadow, &plane, nullptr, &kSideRead), -2);
  EXPECT_EQ(cdcDetectShadowTB(&shadow, &noWidth, &e, &kTopRead), -2);
}

}  // namespace
