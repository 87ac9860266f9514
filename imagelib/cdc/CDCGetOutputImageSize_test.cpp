// Output rectangle and size of a side on hand-set corner points.
#include <gtest/gtest.h>

#include <cmath>

#include "cdc/CDCCrop.h"
#include "core/PMAngle.h"
#include "testing/CdcSupport.h"

namespace {
using namespace cdctest;

// Each test starts from the same upright document, 600 by 900 pixels, set by hand in the engine's
// own records. A test changes a few fields, calls Run, then checks the size returned in w and h
// and what the call wrote back to the records.
class OutputSizeTest : public EngineTest {
 protected:
  CDCInputInfo *in = nullptr;
  CDCInfo *info = nullptr;
  CDCDocInfo *doc = nullptr;
  CDCOutputInfo *out = nullptr;
  int w = 0, h = 0;
  void SetUp() override {
    EngineTest::SetUp();
    // Selected before the pointers below are fetched; the carrier sheet test fetches them again
    // after selecting 1.
    cdcSelectCSInfo(0);
    in = cdcGetInputInfo();
    info = cdcGetCDCInfo();
    doc = cdcGetDocInfo();
    out = cdcGetOutputInfo();
    Resolution(300);
    // A 2 x 3 inch document at 300 dpi: x 100..700, y 50..950.
    info->nBorderPos_T_X = 400, info->nBorderPos_T_Y = 50;
    info->nBorderPos_L_X = 100, info->nBorderPos_L_Y = 500;
    info->nBorderPos_R_X = 700, info->nBorderPos_R_Y = 500;
    info->nBorderPos_B_X = 400, info->nBorderPos_B_Y = 950;
    // With both flags on, the box is the derotated document itself, its edges rounded inward.
    info->DoCrop = info->DoDeskew = 1;
  }
  // The smallest accepted side scales with this: 0.8 inch is 240 pixels at 300 dpi.
  void Resolution(int dpi) { in->nXResolution = in->nYResolution = dpi; }
  // The side argument alone picks the per-side entries here; nIsRearSide in the input record is
  // not read on this path.
  int Run(long rotation = 0, int side = 0, long width = 1000, long height = 1200) {
    return cdcGetOutputImageSize(side, in, info, doc, out, rotation, width, height, &w, &h);
  }
  // Rows come first, then columns.
  void ExpectRect(int y0, int y1, int x0, int x1) {
    EXPECT_EQ(out->CropPosY_Beg, y0);
    EXPECT_EQ(out->CropPosY_End, y1);
    EXPECT_EQ(out->CropPosX_Beg, x0);
    EXPECT_EQ(out->CropPosX_End, x1);
  }
};

TEST_F(OutputSizeTest, RotationQuantisation) {
  // The remainder is made positive and divided by 45 to index a table of eight: -90 becomes 270,
  // index 6, giving 270, while -1 becomes 359, index 7, giving 0.
  const struct {
    long in;
    int out;
  } cases[] = {{-90, 270}, {44, 0}, {45, 90}, {315, 0}, {720, 0}, {134, 90}, {135, 180}, {-1, 0}};
  for (const auto &c : cases) {
    EXPECT_EQ(Run(c.in), 1) << c.in;
    EXPECT_EQ(out->nRotateAngle, c.out) << c.in;
    const bool even = c.out % 180 == 0;
    EXPECT_EQ(w, even ? 600 : 900) << c.in;
    EXPECT_EQ(h, even ? 900 : 600) << c.in;
  }
}

TEST_F(OutputSizeTest, CropAndDeskewAndItsCompensation) {
  EXPECT_EQ(Run(), 1);
  ExpectRect(50, 950, 100, 700);
  EXPECT_EQ(doc->nDocWidth, 600);
  EXPECT_EQ(doc->nDocHeight, 900);
  EXPECT_EQ(doc->nDocOriginX, 100);
  EXPECT_EQ(doc->nDocOriginY, 50);
  // Counted from the strip's end, so an edge inside the strip is negative, here -250.
  EXPECT_EQ(info->nLastImageBottomPos[0], 950 - 1200);
  // The longer side is 900 / 300 = 3 inches, under the 4 inch maximum, so 0.1 inch, or 30 pixels,
  // is added on all four sides.
  info->dExtraCropCompensationDocMax = 4.0;
  info->dExtraCropCompensation = 0.1;
  EXPECT_EQ(Run(), 1);
  ExpectRect(20, 980, 70, 730);
  EXPECT_EQ(w, 660);
  EXPECT_EQ(h, 960);
}

TEST_F(OutputSizeTest, RestartedSideTakesTheWholeStrip) {
  in->nTopKeptLines = 30;
  // A flag already set skips the measuring, and it stays set for the second Run below.
  info->nRestartPage[1] = 1;
  info->dAngleLast[1] = 1.5;
  EXPECT_EQ(Run(0, 1), 102);
  // The 30 kept lines lie above row 0, so the box starts at -30 and is 1230 lines high.
  ExpectRect(-30, 1200, 0, 1000);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 1230);
  EXPECT_EQ(info->dAngleLast[1], 0.0);
  EXPECT_EQ(Run(90, 1), 102);
  EXPECT_EQ(w, 1230);
  EXPECT_EQ(h, 1000);
}

TEST_F(OutputSizeTest, TooSmallDocumentIsNoEdge) {
  // 250 - 50 leaves 200 lines, below the minimum of 240, so measuring sets the restart flag
  // itself.
  info->nBorderPos_B_Y = 250;  // 0.67 inch tall
  EXPECT_EQ(Run(), 102);
  EXPECT_EQ(info->nRestartPage[0], 1);
  ExpectRect(0, 1200, 0, 1000);
}

TEST_F(OutputSizeTest, DeskewOnlyAtZeroIsTheStrip) {
  // The document must still measure as usable, but the box comes from the strip's size and the
  // angle.
  info->DoCrop = 0;
  EXPECT_EQ(Run(), 1);
  ExpectRect(0, 1200, 0, 1000);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 1200);
}

// The derotated edges of a turned page fall between pixels: the deskewed
// rectangle must lie inside them, or its first row or column is backing.
TEST_F(OutputSizeTest, DeskewedRectangleStaysInsideTheEdges) {
  const struct {
    double angle;
    int tx, ty, lx, ly, rx, ry, bx, by;
  } cases[] = {
      {3.0, 400, 71, 121, 500, 679, 487, 412, 929},
      {-3.0, 395, 64, 97, 471, 703, 515, 388, 947},
      {0.5, 400, 53, 103, 500, 697, 498, 401, 947},
      {-1.5, 402, 57, 99, 496, 701, 505, 398, 944},
  };
  for (const auto &c : cases) {
    info->dAngleLast[0] = c.angle;
    info->nBorderPos_T_X = c.tx, info->nBorderPos_T_Y = c.ty;
    info->nBorderPos_L_X = c.lx, info->nBorderPos_L_Y = c.ly;
    info->nBorderPos_R_X = c.rx, info->nBorderPos_R_Y = c.ry;
    info->nBorderPos_B_X = c.bx, info->nBorderPos_B_Y = c.by;
    EXPECT_EQ(Run(), 1) << c.angle;
    const double sn = std::sin(c.angle * -kTruncatedRadiansPerDegree),
                 cs = std::cos(c.angle * -kTruncatedRadiansPerDegree);
    // At 3 degrees the top falls at about 91.84 and the bottom at 949.29, so the rows run from 92
    // to 949.
    const double top = c.ty * cs - c.tx * sn, bottom = c.by * cs - c.bx * sn;
    const double left = c.ly * sn + c.lx * cs, right = c.ry * sn + c.rx * cs;
    EXPECT_GE(out->CropPosY_Beg, top) << c.angle;
    EXPECT_LT(out->CropPosY_Beg, top + 1) << c.angle;
    EXPECT_GE(out->CropPosX_Beg, left) << c.angle;
    EXPECT_LT(out->CropPosX_Beg, left + 1) << c.angle;
    EXPECT_LE(out->CropPosY_End, bottom) << c.angle;
    EXPECT_GT(out->CropPosY_End, bottom - 1) << c.angle;
    EXPECT_LE(out->CropPosX_End, right) << c.angle;
    EXPECT_GT(out->CropPosX_End, right - 1) << c.angle;
    EXPECT_EQ(w, out->CropPosX_End - out->CropPosX_Beg) << c.angle;
    EXPECT_EQ(h, out->CropPosY_End - out->CropPosY_Beg) << c.angle;
  }
}

TEST_F(OutputSizeTest, CropOnlySmallAnglesAndBox) {
  info->DoDeskew = 0;
  info->nBorderPos_B_Y = 2950;  // 10 inches tall: 0.05 degree moves the box by 2 pixels
  // Without deskew, an angle under 0.04 degree is set to zero before measuring; 0.05 below is
  // kept.
  info->dAngleLast[0] = 0.03;
  EXPECT_EQ(Run(0, 0, 1000, 3000), 1);
  EXPECT_EQ(info->dAngleLast[0], 0.0);
  ExpectRect(50, 2950, 100, 700);
  info->dAngleLast[0] = 0.05;
  EXPECT_EQ(Run(0, 0, 1000, 3000), 1);
  EXPECT_EQ(info->dAngleLast[0], 0.05);
  EXPECT_EQ(out->dOutAngle[0], 0.0);
  // The bottom edge's lean moves the right end from 699 to 701 while the left stays at 99, giving
  // 602.
  EXPECT_GT(w, 600);
  EXPECT_GE(h, 2900);
}

TEST_F(OutputSizeTest, SideMarginWidensEveryResult) {
  Resolution(200);
  info->dExtraMargin[0] = 0.1;
  EXPECT_EQ(Run(), 1);
  ExpectRect(30, 970, 80, 720);
  EXPECT_EQ(w, 640);
  // The margin is added after the fallback too, so the box reaches 20 pixels beyond the strip on
  // all sides.
  info->nRestartPage[0] = 1;
  EXPECT_EQ(Run(), 102);
  ExpectRect(-20, 1220, -20, 1020);
  EXPECT_EQ(w, 1040);
  EXPECT_EQ(h, 1240);
}

TEST_F(OutputSizeTest, CarrierSheetRearTakesTheFrontSizeSwapped) {
  cdcSelectCSInfo(1);
  in = cdcGetInputInfo();
  info = cdcGetCDCInfo();
  out = cdcGetOutputInfo();
  Resolution(300);
  info->nBorderPos_T_X = 400, info->nBorderPos_T_Y = 50;
  info->nBorderPos_L_X = 100, info->nBorderPos_L_Y = 500;
  info->nBorderPos_R_X = 700, info->nBorderPos_R_Y = 500;
  info->nBorderPos_B_X = 400, info->nBorderPos_B_Y = 950;
  info->DoCrop = info->DoDeskew = 1;
  // Makes the front call store its size and whether its turn was even, for the rear call to reuse.
  info->DoCropReferFront = 1;
  in->nIsRearSide = 0;
  EXPECT_EQ(cdcGetCSOutputImageSize(0, 1000, 1200, 0, 0, &w, &h), 1);
  EXPECT_EQ(w, 600);
  cdcSetCSTerminateState(0);  // the front was the last side sized
  info->nBorderPos_R_X = 650;  // the rear measures a little narrower
  in->nIsRearSide = 1;
  // The rear alone would give 900 by 550. The front was unturned and the rear is a quarter turn,
  // so the stored 600 by 900 is swapped and replaces it.
  EXPECT_EQ(cdcGetCSOutputImageSize(0, 1000, 1200, 0, 90, &w, &h), 1);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(out->OutWidth, 900);
  cdcSelectCSInfo(0);
}

}  // namespace
