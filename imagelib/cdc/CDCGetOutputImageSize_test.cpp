// Output rectangle and size of a side on hand-set corner points.
#include <gtest/gtest.h>

#include "cdc/CDCCrop.h"
#include "testing/CdcSupport.h"

namespace {
using namespace cdctest;

class OutputSizeTest : public EngineTest {
 protected:
  CDCInputInfo *in = nullptr;
  CDCInfo *info = nullptr;
  CDCDocInfo *doc = nullptr;
  CDCOutputInfo *out = nullptr;
  int w = 0, h = 0;
  void SetUp() override {
    EngineTest::SetUp();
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
    info->DoCrop = info->DoDeskew = 1;
  }
  void Resolution(int dpi) { in->nXResolution = in->nYResolution = dpi; }
  int Run(long rotation = 0, int side = 0, long width = 1000, long height = 1200) {
    return cdcGetOutputImageSize(side, in, info, doc, out, rotation, width, height, &w, &h);
  }
  void ExpectRect(int y0, int y1, int x0, int x1) {
    EXPECT_EQ(out->CropPosY_Beg, y0);
    EXPECT_EQ(out->CropPosY_End, y1);
    EXPECT_EQ(out->CropPosX_Beg, x0);
    EXPECT_EQ(out->CropPosX_End, x1);
  }
};

TEST_F(OutputSizeTest, RotationQuantisation) {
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
  EXPECT_EQ(info->nLastImageBottomPos[0], 950 - 1200);
  info->dExtraCropCompensationDocMax = 4.0;
  info->dExtraCropCompensation = 0.1;
  EXPECT_EQ(Run(), 1);
  ExpectRect(20, 980, 70, 730);
  EXPECT_EQ(w, 660);
  EXPECT_EQ(h, 960);
}

TEST_F(OutputSizeTest, RestartedSideTakesTheWholeStrip) {
  in->nTopKeptLines = 30;
  info->nRestartPage[1] = 1;
  info->dAngleLast[1] = 1.5;
  EXPECT_EQ(Run(0, 1), 102);
  ExpectRect(-30, 1200, 0, 1000);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 1230);
  EXPECT_EQ(info->dAngleLast[1], 0.0);
  EXPECT_EQ(Run(90, 1), 102);
  EXPECT_EQ(w, 1230);
  EXPECT_EQ(h, 1000);
}

TEST_F(OutputSizeTest, TooSmallDocumentIsNoEdge) {
  info->nBorderPos_B_Y = 250;  // 0.67 inch tall
  EXPECT_EQ(Run(), 102);
  EXPECT_EQ(info->nRestartPage[0], 1);
  ExpectRect(0, 1200, 0, 1000);
}

TEST_F(OutputSizeTest, DeskewOnlyAtZeroIsTheStrip) {
  info->DoCrop = 0;
  EXPECT_EQ(Run(), 1);
  ExpectRect(0, 1200, 0, 1000);
  EXPECT_EQ(w, 1000);
  EXPECT_EQ(h, 1200);
}

TEST_F(OutputSizeTest, CropOnlySmallAnglesAndBox) {
  info->DoDeskew = 0;
  info->nBorderPos_B_Y = 2950;  // 10 inches tall: 0.05 degree moves the box by 2 pixels
  info->dAngleLast[0] = 0.03;
  EXPECT_EQ(Run(0, 0, 1000, 3000), 1);
  EXPECT_EQ(info->dAngleLast[0], 0.0);
  ExpectRect(50, 2950, 100, 700);
  info->dAngleLast[0] = 0.05;
  EXPECT_EQ(Run(0, 0, 1000, 3000), 1);
  EXPECT_EQ(info->dAngleLast[0], 0.05);
  EXPECT_EQ(out->dOutAngle[0], 0.0);
  EXPECT_GT(w, 600);
  EXPECT_GE(h, 2900);
}

TEST_F(OutputSizeTest, SideMarginWidensEveryResult) {
  Resolution(200);
  info->dExtraMargin[0] = 0.1;
  EXPECT_EQ(Run(), 1);
  ExpectRect(30, 970, 80, 720);
  EXPECT_EQ(w, 640);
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
  info->DoCropReferFront = 1;
  in->nIsRearSide = 0;
  EXPECT_EQ(cdcGetCSOutputImageSize(0, 1000, 1200, 0, 0, &w, &h), 1);
  EXPECT_EQ(w, 600);
  cdcSetCSTerminateState(0);  // the front was the last side sized
  info->nBorderPos_R_X = 650;  // the rear measures a little narrower
  in->nIsRearSide = 1;
  EXPECT_EQ(cdcGetCSOutputImageSize(0, 1000, 1200, 0, 90, &w, &h), 1);
  EXPECT_EQ(w, 900);
  EXPECT_EQ(h, 600);
  EXPECT_EQ(out->OutWidth, 900);
  cdcSelectCSInfo(0);
}

}  // namespace
