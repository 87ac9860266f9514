// Side croppings on generated 100-dpi edge planes: document outlines at known
// places, with the thresholds the per-strip crop passes on a light plate.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "cdc/CDCCrop.h"
#include "cdc/CDCCropDeskew.h"

namespace {

constexpr int kW = 300, kH = 400, kR = 100;
constexpr uint8_t kStrong = 0x40;
// In inches, since the croppings multiply it by the resolution: about 3.3 rows at 100 dpi.
constexpr double kEOPGap = 1.0 / 30.0;

// One strip with its planes, evidence arrays and results. info points into the vectors of this
// same object, so a copied Plane would still refer to the buffers of the first one.
struct Plane {
  std::vector<uint8_t> edge = std::vector<uint8_t>(kW * kH, 0);
  std::vector<uint8_t> lum = std::vector<uint8_t>(kW * kH, 240);
  std::vector<int> compT = std::vector<int>(kW, 0), compL = std::vector<int>(kH, 0),
                   compR = std::vector<int>(kH, 0), compB = std::vector<int>(kW, 0);
  CDCInfo info;
  // Entries are ordered top, left, right, bottom. The shadows start at 9 so that a zero in a check
  // proves the cropping wrote it.
  int found[4] = {0, 0, 0, 0}, shadow[4] = {9, 9, 9, 9};

  Plane() {
    // Fields not set below stay zero, among them nHasKeptLines, so kept lines play no part unless
    // a test turns them on.
    std::memset(&info, 0, sizeof info);
    info.pEdgeOrigin = edge.data();
    info.nEdgeStep = kW;
    info.pSmpImageLum = lum.data();
    info.nSmpStep = kW;
    info.SampleWidth = kW;
    info.SampleHeight = kH;
    info.SampleResolution = kR;
    info.fScaleY = 1.0f;
    // The document region covers the whole plane, with right and bottom one past the last pixel.
    info.nDocPos_Top = 0;
    info.nDocPos_Left = 0;
    info.nDocPos_Right = kW;
    info.nDocPos_Bottom = kH;
  }
  void Set(int x, int y) {
    // Points outside the plane are dropped, which lets a test draw an outline that runs over the
    // image side.
    if (x >= 0 && y >= 0 && x < kW && y < kH) edge[y * kW + x] = kStrong;
  }
  // A straight outline, two pixels thick, inside x0..x1, y0..y1.
  void Outline(int x0, int y0, int x1, int y1) {
    // Both end coordinates belong to the outline and the second pixel lies inward, so the expected
    // positions are the coordinates passed in.
    for (int y = y0; y <= y1; y++)
      for (int t = 0; t < 2; t++) {
        Set(x0 + t, y);
        Set(x1 - t, y);
      }
    for (int x = x0; x <= x1; x++)
      for (int t = 0; t < 2; t++) {
        Set(x, y0 + t);
        Set(x, y1 - t);
      }
  }
  // A whole page at 100 dpi on a light plate: the strip crop's searches.
  const cdccrop::DeskewLengths L =
      cdccrop::MakeDeskewLengths({.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
                                  .backing = {.measured = 0, .level = 0},
                                  .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}});
  // The result keeps the comp pointer, so the array must live as long as the search is used. A
  // null comp means no border evidence.
  CdcSideSearch Side(double angle, const int *comp) const {
    CdcSideSearch s = cdccrop::MakeSideSearch(L);
    s.dAngle = angle;
    // Derived from the same angle, so dTan and dAngle agree in sign; CropSide picks its pivot by
    // the angle but shifts its rows by the tangent.
    s.dTan = std::tan(angle * M_PI / 180.0);
    s.dEOPGap = kEOPGap;
    s.pnCompBorder = comp;
    return s;
  }
  // With trackCorners at 0 the top and bottom croppings leave the left and right entries alone. A
  // cosine of 1 stands for a level page.
  CdcCornerSearch Corners(int trackCorners) const {
    CdcCornerSearch c = cdccrop::MakeCornerSearch(L);
    c.nTrackCorners = trackCorners;
    c.nDoDetectSide = 1;
    c.dCos = 1.0;
    return c;
  }
  // The side croppings take pointers to their single entries, here entry 1 for the left and entry
  // 2 for the right.
  int Left(double angle = 0.0) {
    const CdcSideSearch s = Side(angle, compL.data());
    return cdcCroppingLeft(&info, &found[1], &shadow[1], &s);
  }
  int Right(double angle = 0.0) {
    const CdcSideSearch s = Side(angle, compR.data());
    return cdcCroppingRight(&info, &found[2], &shadow[2], &s);
  }
  // Takes the whole arrays, because corner tracking can write the left and right entries as well
  // as the top one.
  int Top(int trackCorners = 0) {
    CdcEdgeSearch s = cdccrop::MakeEdgeSearch(L, L.topMinHits);
    s.pnCompBorder = compT.data();
    const CdcCornerSearch c = Corners(trackCorners);
    return cdcCroppingTop(&info, found, shadow, &s, &c);
  }
  // Run it after Top when a bottom is expected, since the bottom is measured against the top point
  // stored in info.
  int Bottom() {
    CdcEdgeSearch s = cdccrop::MakeEdgeSearch(L, L.tbMinHits);
    s.dEOPGap = kEOPGap;
    s.pnCompBorder = compB.data();
    const CdcCornerSearch c = Corners(0);
    return cdcCroppingBottom(&info, found, shadow, &s, &c);
  }
};

TEST(CDCCropping, StraightPageFiveFromTheBorder) {
  Plane p;
  p.Outline(5, 40, 280, 330);
  EXPECT_EQ(p.Left(), 1);
  EXPECT_EQ(p.found[1], 1);
  EXPECT_EQ(p.info.nBorderPos_L_X, 5);
  EXPECT_EQ(p.Right(), 1);
  EXPECT_EQ(p.found[2], 1);
  EXPECT_EQ(p.info.nBorderPos_R_X, 280);
  // The points are 275 columns apart, far over the limit of 80, so the right side stays found.
  EXPECT_EQ(cdcCheckRightCloseness(&p.info, &p.found[2], &p.shadow[2]), 1);
  EXPECT_EQ(p.found[2], 1);
  EXPECT_EQ(p.Top(), 1);
  EXPECT_EQ(p.found[0], 1);
  EXPECT_EQ(p.info.nBorderPos_T_Y, 40);
  EXPECT_EQ(p.Bottom(), 1);
  EXPECT_EQ(p.found[3], 1);
  EXPECT_EQ(p.info.nBorderPos_B_Y, 330);
  // Each shadow has changed from 9 to 0.
  for (int k = 0; k < 4; k++) EXPECT_EQ(p.shadow[k], 0) << k;
}

// A left edge leaning by 2 degrees: the scan follows the tilt, and the point
// lies on the edge at its row.
TEST(CDCCropping, SkewedLeftEdge) {
  for (double angle : {2.0, -2.0}) {
    Plane p;
    const double t = std::tan(angle * M_PI / 180.0);
    // The same pivot CropSide picks for a left side: the last row for a positive angle, row 0 for
    // a negative one.
    const int pivot = angle > 0 ? kH - 1 : 0;
    for (int y = 40; y <= 330; y++) {
      // For 2 degrees the tangent is about 0.0349, so row 199 gets 40 + 200 * 0.0349, rounded to
      // column 47.
      const int x = int(std::lround(40 + (pivot - y) * t));
      p.Set(x, y), p.Set(x + 1, y);
    }
    EXPECT_EQ(p.Left(angle), 1);
    EXPECT_EQ(p.found[1], 1);
    // The true column is worked out at the row the cropping reported, as any row on the edge is a
    // valid answer. Two pixels of tolerance cover rounding and the line's thickness.
    const double truth = 40 + (pivot - p.info.nBorderPos_L_Y) * t;
    EXPECT_NEAR(p.info.nBorderPos_L_X, truth, 2.0) << angle;
    // The row is the middle one of those with edge pixels, so it must stay well away from the
    // edge's ends at 40 and 330.
    EXPECT_GT(p.info.nBorderPos_L_Y, 100);
    EXPECT_LT(p.info.nBorderPos_L_Y, 300);
  }
}

// Edge pixels all down the first columns: the border test puts the point on
// column 0, its row from the rotated-border array when skewed.
TEST(CDCCropping, DocumentWiderThanTheScanArea) {
  // A positive angle searches the left evidence from the bottom and a negative one from the top.
  // At 0.05 degrees the page counts as level and the evidence is ignored; -1 marks that no exact
  // row is expected.
  struct Case {
    double angle;
    int compRow;
    int expectY;
  } cases[] = {{0.5, 250, 250}, {-0.5, 120, 120}, {0.05, 250, -1}};
  for (const auto &c : cases) {
    Plane p;
    // The outline's left line falls outside the plane, so the border hits come mainly from the
    // columns filled below.
    p.Outline(-2, 20, 280, 360);
    for (int y = 20; y <= 360; y++)
      for (int x = 0; x < 4; x++) p.Set(x, y);
    // The border test asks only for a value above zero, so the size of the entry does not matter.
    p.compL[size_t(c.compRow)] = 7;
    EXPECT_EQ(p.Left(c.angle), 1);
    EXPECT_EQ(p.found[1], 1);
    EXPECT_EQ(p.info.nBorderPos_L_X, 0);
    if (c.expectY >= 0) EXPECT_EQ(p.info.nBorderPos_L_Y, c.expectY) << c.angle;
    else EXPECT_NE(p.info.nBorderPos_L_Y, c.compRow) << c.angle;  // level page: middle of the hit rows
  }
}

// The edge plane is empty, so each cropping reports success with found at 0 and takes its point
// from the document region.
TEST(CDCCropping, NoEdgeGivesTheRegionPoint) {
  Plane p;
  p.info.nDocPos_Top = 30;
  p.info.nDocPos_Bottom = 300;
  p.info.nDocPos_Left = 12;
  p.info.nDocPos_Right = 250;
  p.info.nHasKeptLines = 1;
  p.info.nKeptLines = 44;
  EXPECT_EQ(p.Left(), 1);
  EXPECT_EQ(p.Right(), 1);
  EXPECT_EQ(p.Top(), 1);
  EXPECT_EQ(p.Bottom(), 1);
  for (int k = 0; k < 4; k++) {
    EXPECT_EQ(p.found[k], 0) << k;
    EXPECT_EQ(p.shadow[k], 0) << k;
  }
  EXPECT_EQ(p.info.nBorderPos_L_X, 12);
  // The middle row of the region: (30 + 300) / 2.
  EXPECT_EQ(p.info.nBorderPos_L_Y, 165);
  EXPECT_EQ(p.info.nBorderPos_R_X, 250);
  // The middle column of the region: (12 + 250) / 2.
  EXPECT_EQ(p.info.nBorderPos_T_X, 131);
  EXPECT_EQ(p.info.nBorderPos_T_Y, 44);  // the region's top lies inside the kept lines
  EXPECT_EQ(p.info.nBorderPos_B_Y, 300);
}

// The page heights lie on both sides of the 0.8 inch limit: 60 rows are too few, 110 are enough.
TEST(CDCCropping, BottomCloseToTheTopIsRejected) {
  for (int bottom : {110, 160}) {
    Plane p;
    p.Outline(20, 50, 280, bottom);
    p.info.nDocPos_Bottom = 390;
    EXPECT_EQ(p.Top(), 1);
    EXPECT_EQ(p.Bottom(), 1);
    const bool accepted = bottom - 50 > 80;
    EXPECT_EQ(p.found[3], accepted ? 1 : 0) << bottom;
    // A rejected bottom goes back to the region's bottom, not to the line that was seen.
    EXPECT_EQ(p.info.nBorderPos_B_Y, accepted ? bottom : 390) << bottom;
  }
}

// The points are 50 columns and 40 rows apart: 2500 + 1600 = 4100, below 80 * 80 = 6400.
TEST(CDCCropping, RightTooCloseToTheLeftIsRejected) {
  Plane p;
  p.info.nDocPos_Right = 200;
  p.info.nBorderPos_L_X = 100;
  p.info.nBorderPos_L_Y = 200;
  p.info.nBorderPos_R_X = 150;
  p.info.nBorderPos_R_Y = 240;
  p.found[2] = 1;
  EXPECT_EQ(cdcCheckRightCloseness(&p.info, &p.found[2], &p.shadow[2]), 1);
  EXPECT_EQ(p.found[2], 0);
  EXPECT_EQ(p.info.nBorderPos_R_X, 200);
}

TEST(CDCCropping, RotatedBorderCompensation) {
  Plane p;
  // Filled with 5 so that the zeros counted below can only come from the clearing.
  for (auto *v : {&p.compT, &p.compB}) std::fill(v->begin(), v->end(), 5);
  for (auto *v : {&p.compL, &p.compR}) std::fill(v->begin(), v->end(), 5);
  auto run = [&](double angle) {
    const CdcBorderEvidence evidence{p.compT.data(), p.compL.data(), p.compR.data(), p.compB.data()};
    return cdcCompensateRotatedBorder(angle, p.edge.data(), kW, kH, kW, &evidence, 3, 10, 60);
  };
  // The run covers columns 50 to 199 on two rows. The third row of the border depth is empty and
  // adds nothing.
  for (int x = 50; x < 200; x++) p.Set(x, 0), p.Set(x, 1);
  EXPECT_EQ(run(0.05), 1);  // below 0.1 degree: only cleared
  for (auto *v : {&p.compT, &p.compB}) EXPECT_EQ(std::count(v->begin(), v->end(), 0), kW);
  for (auto *v : {&p.compL, &p.compR}) EXPECT_EQ(std::count(v->begin(), v->end(), 0), kH);
  EXPECT_EQ(run(1.0), 1);
  EXPECT_EQ(p.compT[50], 300);  // first pixel of the run: two lines of 150 strong pixels
  EXPECT_EQ(run(-1.0), 1);
  // A negative angle marks the last pixel of the top run instead of the first.
  EXPECT_EQ(p.compT[199], 300);
  // The mark of the call before is gone, since every call starts by clearing the arrays.
  EXPECT_EQ(p.compT[50], 0);
  const CdcBorderEvidence noTop{nullptr, p.compL.data(), p.compR.data(), p.compB.data()};
  EXPECT_EQ(cdcCompensateRotatedBorder(1.0, p.edge.data(), kW, kH, kW, &noTop, 3, 10, 60), -10);
  EXPECT_EQ(run(1.0) , 1);
  // Complete arrays with a null edge plane give -2, while a missing array gives -10.
  const CdcBorderEvidence all{p.compT.data(), p.compL.data(), p.compR.data(), p.compB.data()};
  EXPECT_EQ(cdcCompensateRotatedBorder(1.0, nullptr, kW, kH, kW, &all, 3, 10, 60), -2);
}

// The bottom line runs from column 30 to 269 and the side lines at 60 and 200 lie inside it, so
// both move out.
TEST(CDCCropping, BottomCornerMovesTheSideLines) {
  Plane p;
  for (int x = 30; x < 270; x++) p.Set(x, 300);
  p.info.nBorderPos_B_X = 150;
  p.info.nBorderPos_B_Y = 300;
  p.info.nBorderPos_L_X = 60;
  p.info.nBorderPos_L_Y = 200;
  p.info.nBorderPos_R_X = 200;
  p.info.nBorderPos_R_Y = 200;
  int found[4] = {1, 1, 1, 1};
  const CdcBottomCornerRule rule{0.0, 12, 3, 16};
  EXPECT_EQ(cdcDetectBottomCorner(0xF0, &p.info, found, p.edge.data(), kW, kH, kW, &rule), 1);
  EXPECT_EQ(p.info.nBorderPos_L_X, 30);
  // The right corner is the first column after the run, not its last pixel.
  EXPECT_EQ(p.info.nBorderPos_R_X, 270);
}

// The top edge's corners move the side lines that lie inside them, set an
// unfound side, and leave a side line that already lies outside.
TEST(CDCCropping, TopCornersMoveTheSides) {
  // A left line that was found keeps its row 200 and can change its column only; one that was not
  // found takes both from the corner at row 40.
  struct Case {
    const char *name;
    int leftFound, leftX;
    int expectLeftX, expectLeftY;
  } cases[] = {
      {"left side not found: the corner is the point", 0, 0, 30, 40},
      {"left line inside the corner moves out", 1, 50, 30, 200},
      {"left line outside the corner stays", 1, 20, 20, 200},
  };
  for (const auto &c : cases) {
    Plane p;
    for (int x = 30; x <= 270; x++) p.Set(x, 40), p.Set(x, 41);
    p.found[1] = c.leftFound;
    p.info.nBorderPos_L_X = c.leftX;
    p.info.nBorderPos_L_Y = 200;
    // The right side starts unfound in each case, so it takes the corner whatever column it held.
    p.found[2] = 0;
    EXPECT_EQ(p.Top(1), 1) << c.name;
    EXPECT_EQ(p.found[0], 1) << c.name;
    EXPECT_EQ(p.found[1], 1) << c.name;
    EXPECT_EQ(p.info.nBorderPos_L_X, c.expectLeftX) << c.name;
    EXPECT_EQ(p.info.nBorderPos_L_Y, c.expectLeftY) << c.name;
    EXPECT_EQ(p.found[2], 1) << c.name;
    EXPECT_EQ(p.info.nBorderPos_R_X, 271) << c.name;  // the first column after the run
  }
}

TEST(CDCCropping, WrongParameters) {
  Plane p;
  CdcSideSearch noWindow = p.Side(0.0, nullptr);
  // A window under one column is refused before found or the record is touched.
  noWindow.nColWindow = 0;
  EXPECT_EQ(cdcCroppingLeft(&p.info, &p.found[1], &p.shadow[1], &noWindow), -2);
  EXPECT_EQ(cdcCroppingLeft(&p.info, &p.found[1], &p.shadow[1], nullptr), -2);
  p.info.pEdgeOrigin = nullptr;
  EXPECT_EQ(p.Top(), -2);
  EXPECT_EQ(p.found[0], 0);
}

}  // namespace
