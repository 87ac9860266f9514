// Region-of-interest mask on small planes: a document body marked in the
// edge plane, crop lines around it, and the cleared area they leave.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "cdc/CDCCrop.h"

namespace {

constexpr int kRoiW = 60, kRoiH = 50, kRoiR = 100;
constexpr uint8_t kBody = 0x20;

struct RoiTestPlanes {
  std::vector<uint8_t> edge = std::vector<uint8_t>(kRoiW * kRoiH, 0);
  std::vector<uint8_t> roi = std::vector<uint8_t>(kRoiW * kRoiH, 255);
  std::vector<uint8_t> lum = std::vector<uint8_t>(kRoiW * kRoiH, 200);
  // Document body x0..x1, y0..y1 (exclusive ends) in the edge plane.
  void Body(int x0, int y0, int x1, int y1) {
    for (int y = y0; y < y1; y++)
      for (int x = x0; x < x1; x++) edge[y * kRoiW + x] = kBody;
  }
  bool Clear(int x, int y) const { return roi[y * kRoiW + x] == 0; }
  int ClearedInColumn(int x) const {
    int n = 0;
    for (int y = 0; y < kRoiH; y++) n += Clear(x, y);
    return n;
  }
  int Set(const int found[4], const int X[4], const int Y[4], bool withEdges = true, double margin = 0.02,
          int res = kRoiR, double tan = 0.0) {
    const CdcRoiPlanes planes = RoiPlanes(withEdges ? edge.data() : nullptr, margin, res);
    return cdcSetROIBorders(&planes, tan, found, X, Y);
  }
  int Fill(int darkLimit = 206, int shadowT = 0, int res = kRoiR) {
    const CdcRoiPlanes planes = RoiPlanes(edge.data(), 0.02, res);
    CdcRoiShadows shadows{};
    shadows.pLum = lum.data(), shadows.nLumStep = kRoiW, shadows.nNoIR = 1, shadows.nDarkLimit = darkLimit;
    shadows.nShadowT = shadowT;
    return cdcFillROIBorders(&planes, &shadows);
  }
  CdcRoiPlanes RoiPlanes(const uint8_t *edgePlane, double margin, int res) {
    CdcRoiPlanes planes{};
    planes.edgeMask = 0xF0, planes.fill = 0, planes.pEdgeOrigin = edgePlane, planes.nEdgeStep = kRoiW;
    planes.pROIOrigin = roi.data(), planes.nROIStep = kRoiW;
    planes.nWidth = kRoiW, planes.nHeight = kRoiH, planes.nResolution = res, planes.dMargin = margin;
    return planes;
  }
};

const int kAll[4] = {1, 1, 1, 1};
const int kX[4] = {30, 10, 49, 30};
const int kY[4] = {10, 25, 25, 39};

TEST(CDCROIBorders, LinesWithoutEdgePlane) {
  RoiTestPlanes p;
  EXPECT_EQ(p.Set(kAll, kX, kY, false), 1);
  for (int y = 0; y < kRoiH; y++)
    for (int x = 0; x < kRoiW; x++) {
      const bool inside = x >= 10 && x <= 49 && y >= 10 && y <= 39;
      ASSERT_EQ(p.Clear(x, y), !inside) << x << "," << y;
    }
}

// The top line above the body and the top line inside it both clear down to
// the body's first row (the cleared area follows the document's edge).
TEST(CDCROIBorders, TopFollowsTheEdge) {
  for (int lineRow : {8, 20}) {
    RoiTestPlanes p;
    p.Body(5, 15, 55, 45);
    const int found[4] = {1, 0, 0, 0};
    const int Y[4] = {lineRow, 0, 0, 0};
    EXPECT_EQ(p.Set(found, kX, Y), 1);
    EXPECT_EQ(p.ClearedInColumn(30), 16) << "line " << lineRow;
    EXPECT_TRUE(p.Clear(30, 15));
    EXPECT_FALSE(p.Clear(30, 16));
  }
}

TEST(CDCROIBorders, SkewedLineAndSidesNotFound) {
  RoiTestPlanes p;
  const int none[4] = {0, 0, 0, 0};
  EXPECT_EQ(p.Set(none, kX, kY, false), 1);
  EXPECT_EQ(p.ClearedInColumn(30), 0);
  const int top[4] = {1, 0, 0, 0};
  const int Y[4] = {20, 0, 0, 0};
  EXPECT_EQ(p.Set(top, kX, Y, false, 0.02, kRoiR, 0.1), 1);  // rises by one row every ten columns
  EXPECT_EQ(p.ClearedInColumn(30), 20);
  EXPECT_EQ(p.ClearedInColumn(50), 22);
  EXPECT_EQ(p.ClearedInColumn(10), 18);
}

TEST(CDCROIBorders, LowResolutionSkipsBoth) {
  RoiTestPlanes p;
  EXPECT_EQ(p.Set(kAll, kX, kY, false, 0.02, 49), 2);
  EXPECT_EQ(p.Fill(206, 0, 49), 2);
  EXPECT_EQ(p.ClearedInColumn(30), 0);
  const CdcRoiPlanes planes = p.RoiPlanes(nullptr, 0.02, kRoiR);
  EXPECT_EQ(cdcSetROIBorders(&planes, 0, nullptr, kX, kY), -2);
  EXPECT_EQ(cdcSetROIBorders(nullptr, 0, kAll, kX, kY), -2);
  EXPECT_EQ(cdcFillROIBorders(&planes, nullptr), -2);
  EXPECT_EQ(cdcFillROIBorders(nullptr, nullptr), -2);
}

// A single edge pixel in the body's outline gap: with the 0.02-inch margin its
// neighbours count as near an edge; without (infrared page) they do not.
TEST(CDCROIBorders, NeighbourhoodOffWithoutMargin) {
  for (double margin : {0.02, 0.0}) {
    RoiTestPlanes p;
    p.edge[12 * kRoiW + 30] = 0x40;
    const int found[4] = {1, 0, 0, 0};
    const int Y[4] = {12, 0, 0, 0};
    EXPECT_EQ(p.Set(found, kX, Y, true, margin), 1);
    // Column 31 has no edge of its own; only the neighbourhood stops it at row 12.
    EXPECT_EQ(p.ClearedInColumn(31), margin > 0 ? 13 : kRoiH) << margin;
  }
}

TEST(CDCROIBorders, FloodFillStopsAtEdges) {
  RoiTestPlanes p;
  p.Body(20, 20, 40, 30);
  // An edge ring enclosing an open pocket at x 5..9, y 5..9.
  for (int i = 3; i <= 11; i++) {
    p.edge[3 * kRoiW + i] = p.edge[11 * kRoiW + i] = 0x40;
    p.edge[i * kRoiW + 3] = p.edge[i * kRoiW + 11] = 0x40;
  }
  p.roi[0] = 0;  // one cleared seed in the corner
  EXPECT_EQ(p.Fill(), 1);
  EXPECT_TRUE(p.Clear(kRoiW - 1, kRoiH - 1));
  EXPECT_TRUE(p.Clear(50, 25));
  EXPECT_FALSE(p.Clear(7, 7));    // inside the ring
  EXPECT_FALSE(p.Clear(30, 25));  // the body
  EXPECT_FALSE(p.Clear(19, 25));  // next to the body: near an edge
  EXPECT_TRUE(p.Clear(18, 25));
}

// A dark band under a cleared dark row (behind edges the flood fill cannot
// pass) is cleared by at most the top shadow's width, only on a light background.
TEST(CDCROIBorders, ShadowFilling) {
  struct Case {
    int darkLimit, shadowT, expectCleared;
  } cases[] = {{206, -3, 4}, {206, -10, 6}, {206, 0, 1}, {23, -3, 1}};
  for (const auto &c : cases) {
    RoiTestPlanes p;
    p.Body(0, 1, kRoiW, kRoiH);
    for (int x = 0; x < kRoiW; x++) {
      p.roi[x] = 0;  // row 0 cleared
      for (int y = 0; y < kRoiH; y++) p.lum[y * kRoiW + x] = y < 6 ? 20 : 250;
    }
    EXPECT_EQ(p.Fill(c.darkLimit, c.shadowT), 1);
    EXPECT_EQ(p.ClearedInColumn(30), c.expectCleared) << c.darkLimit << " " << c.shadowT;
  }
}

}  // namespace
