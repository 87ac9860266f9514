// Side croppings on generated pages after the real preprocessing and skew
// measurement: every point lies on its true document edge.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <vector>

#include "cdc/CDCCrop.h"
#include "cdc/CDCCropDeskew.h"
#include "core/PMAngle.h"
#include "testing/CdcStripSupport.h"

namespace {
using namespace cdctest;

// The angle is in degrees, and the plate name goes to the page generator unchanged.
struct PageCase {
  const char *paper;
  int dpi, channels;
  const char *plate;
  double angle;
};

class CropPageTest : public EngineTest, public ::testing::WithParamInterface<PageCase> {};

// Held as doubles because the true corners stay fractional after scaling to working pixels.
struct Pt {
  double x, y;
};

// Distance of p from the line through a and b.
double LineDistance(Pt p, Pt a, Pt b) {
  // The cross product of the line's direction with p - a, divided by the line's length. With a =
  // (0,0), b = (3,4) and p = (5,0) it gives |4*5 - 3*0| / 5 = 4. The points a and b must differ,
  // or the length is zero.
  const double dx = b.x - a.x, dy = b.y - a.y;
  return std::fabs(dy * (p.x - a.x) - dx * (p.y - a.y)) / std::hypot(dx, dy);
}

// The four croppings as the per-strip crop runs them on a light plate.
void CropAll(CDCInfo *I, double angle, int found[4], int shadow[4]) {
  const int W = I->SampleWidth, H = I->SampleHeight;
  // The angle is negated for both, which flips the sign of the tangent but leaves the cosine
  // unchanged.
  const double tan = std::tan(-kTruncatedRadiansPerDegree * angle), cos = std::cos(-kTruncatedRadiansPerDegree * angle);
  // Top and bottom have one entry per column, left and right one per row. The searches below keep
  // raw pointers into these vectors, so they must outlive every search call.
  std::vector<int> compT(static_cast<size_t>(W)), compL(static_cast<size_t>(H)), compR(static_cast<size_t>(H)),
      compB(static_cast<size_t>(W));
  const CdcBorderEvidence evidence{compT.data(), compL.data(), compR.data(), compB.data()};
  ASSERT_EQ(cdcCompensateRotatedBorder(angle, I->pEdgeOrigin, W, H, I->nEdgeStep, &evidence, 3, 10, 60), 1);
  const double gap = 1.0 / 30.0;
  // A whole page at 100 dpi on a found light plate: the strip crop's searches.
  const cdccrop::DeskewLengths L =
      cdccrop::MakeDeskewLengths({.image = {.dpi = 100, .heightPx = 1200, .docTopRow = 50, .docBottomRow = 1100},
                                  .backing = {.measured = 1, .level = 200},
                                  .mode = {.carrierSheet = 0, .detectHorizontal = 1, .pageMode = 0, .firstStrip = 1}});
  CdcSideSearch left = cdccrop::MakeSideSearch(L);
  left.dAngle = angle;
  left.dTan = tan;
  left.dEOPGap = gap;
  // Copied after the shared fields are set and before the border arrays are attached, so each side
  // gets its own array. A field set on left below this line does not reach right.
  CdcSideSearch right = left;
  left.pnCompBorder = compL.data();
  right.pnCompBorder = compR.data();
  CdcCornerSearch corners = cdccrop::MakeCornerSearch(L);
  corners.nTrackCorners = 1;
  corners.nDoDetectHorizontal = 1;
  corners.nDoDetectSide = 1;
  corners.dCos = cos;
  CdcEdgeSearch top = cdccrop::MakeEdgeSearch(L, L.topMinHits);
  top.dTan = tan;
  top.pnCompBorder = compT.data();
  CdcEdgeSearch bottom = cdccrop::MakeEdgeSearch(L, L.tbMinHits);
  bottom.dTan = tan;
  bottom.dEOPGap = gap;
  bottom.pnCompBorder = compB.data();
  // Index 1 is left and 2 is right, each passed as a single element. Top and bottom take the whole
  // arrays and run last, when the side results are already in them.
  ASSERT_EQ(cdcCroppingLeft(I, &found[1], &shadow[1], &left), 1);
  ASSERT_EQ(cdcCroppingRight(I, &found[2], &shadow[2], &right), 1);
  ASSERT_EQ(cdcCheckRightCloseness(I, &found[2], &shadow[2]), 1);
  ASSERT_EQ(cdcCroppingTop(I, found, shadow, &top, &corners), 1);
  ASSERT_EQ(cdcCroppingBottom(I, found, shadow, &bottom, &corners), 1);
}

// Generates a page, runs the strip preprocessing, then crops with the measured angle rather than
// the generated one, so an error in the skew measurement also shows up in the distances.
TEST_P(CropPageTest, PointsLieOnTheTrueEdges) {
  const PageCase c = GetParam();
  char a[32];
  std::snprintf(a, sizeof a, "%.2f", c.angle);
  pagegen::Page p = Doc({{"paper", c.paper},
                         {"dpi", std::to_string(c.dpi)},
                         {"channels", std::to_string(c.channels)},
                         {"plate", c.plate},
                         {"angle", a}});
  Packed s = Pack(p.image, c.channels, 0);
  MeasureBackground(s, c.dpi, c.channels, int(0.4 * c.dpi));
  StripResult r = RunStrip(s, c.dpi, true);
  ASSERT_EQ(r.pre, CDC_OK);
  ASSERT_EQ(r.got, 1);
  CDCInfo *I = cdcGetCDCInfo();
  // CropAll builds its lengths for 100 dpi, and the tolerance below counts pixels of that size.
  ASSERT_EQ(I->SampleResolution, 100);
  int found[4] = {0, 0, 0, 0}, shadow[4] = {0, 0, 0, 0};
  CropAll(I, r.angle, found, shadow);
  for (int k = 0; k < 4; k++) EXPECT_EQ(found[k], 1) << k;
  Pt tl, tr, br, bl;
  for (auto [name, pt] : {std::pair<const char *, Pt *>{"corner_tl", &tl}, {"corner_tr", &tr}, {"corner_br", &br},
                          {"corner_bl", &bl}}) {
    // A missing corner name yields an empty string here, so the scan does not return 2 and the
    // assertion fails.
    ASSERT_EQ(std::sscanf(p.truth[name].c_str(), "%lf,%lf", &pt->x, &pt->y), 2);
    // Truth corners are in page pixels and the found points in working pixels; with a scale of 2,
    // x = 400 becomes 200.
    pt->x /= I->fScaleX;
    pt->y /= I->fScaleY;
  }
  // At 100 dpi this is 0.02 inch. The distance is to the endless line, so a point beyond a corner
  // can still pass.
  const double tol = 2.0;  // working pixels
  EXPECT_LE(LineDistance({double(I->nBorderPos_T_X), double(I->nBorderPos_T_Y)}, tl, tr), tol) << "top";
  EXPECT_LE(LineDistance({double(I->nBorderPos_L_X), double(I->nBorderPos_L_Y)}, tl, bl), tol) << "left";
  EXPECT_LE(LineDistance({double(I->nBorderPos_R_X), double(I->nBorderPos_R_Y)}, tr, br), tol) << "right";
  EXPECT_LE(LineDistance({double(I->nBorderPos_B_X), double(I->nBorderPos_B_Y)}, bl, br), tol) << "bottom";
}

INSTANTIATE_TEST_SUITE_P(Pages, CropPageTest,
                         ::testing::Values(PageCase{"A5", 200, 1, "white", 0.0}, PageCase{"A5", 200, 3, "gray", 2.34},
                                           PageCase{"A5", 200, 1, "black", -4.5},
                                           PageCase{"A4", 300, 1, "white", -1.2}));

// A dark border of known depth inside the edges: the cut measured from the
// found points is the depth plus the counted row, within a working pixel or
// two (the points lie on the outer edge); deeper than 0.12 inch is capped.
class DarkBorderPageTest : public EngineTest {};

TEST_F(DarkBorderPageTest, CutOnGeneratedPages) {
  const struct {
    double depth, angle;
    // Bounds in working pixels: 0.06 inch at 100 dpi is 6 rows, plus the counted row gives 7, with
    // up to 2 more allowed. A depth of 0.2 inch would be 20 but is held at the cap of 12.
    int lo, hi;
  } cases[] = {{0.0, 0.0, 0, 0}, {0.06, 0.0, 7, 9}, {0.06, 2.34, 7, 9}, {0.2, -1.2, 12, 12}};
  for (const auto &c : cases) {
    char a[32], d[32];
    std::snprintf(a, sizeof a, "%.2f", c.angle);
    std::snprintf(d, sizeof d, "%.2f", c.depth);
    pagegen::Page p =
        Doc({{"paper", "A5"}, {"dpi", "200"}, {"channels", "1"}, {"plate", "white"}, {"angle", a}, {"dark_border_in", d}});
    Packed s = Pack(p.image, 1, 0);
    MeasureBackground(s, 200, 1, 80);
    StripResult r = RunStrip(s, 200, true);
    ASSERT_EQ(r.got, 1);
    CDCInfo *I = cdcGetCDCInfo();
    int found[4] = {0, 0, 0, 0}, shadow[4] = {0, 0, 0, 0};
    CropAll(I, r.angle, found, shadow);
    // Starting at -1 makes a side that is never written fail even the lower bound of 0.
    int cut[4] = {-1, -1, -1, -1};
    // Works from the border points CropAll left in I, so it must follow that call.
    ASSERT_EQ(cdcCutDarkBorder(0, I, nullptr, cut, 12, r.angle), 1);
    for (int k = 0; k < 4; k++) {
      EXPECT_GE(cut[k], c.lo) << c.depth << " " << c.angle << " side " << k;
      EXPECT_LE(cut[k], c.hi) << c.depth << " " << c.angle << " side " << k;
    }
    // The engine's info is shared between cases, so it is reset before the next page is measured.
    cdcResetCDC();
  }
}

}  // namespace
