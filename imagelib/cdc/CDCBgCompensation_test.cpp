// Background compensation after a strip: the blend, the strips it leaves
// alone, and a band outside the strip.
#include <gtest/gtest.h>

#include <vector>

#include "cdc/CDCBgSwitch.h"
#include "testing/CdcSupport.h"

namespace {

using BgCompensationTest = cdctest::EngineTest;

struct Strip {
  std::vector<uint8_t> data;
  std::vector<uint8_t *> rows;
  Strip(int w, int h, uint8_t level) : data(size_t(w) * h, level) {
    for (int y = 0; y < h; y++) rows.push_back(data.data() + size_t(y) * w);
  }
};

// A strip after the first, the page's top 0.5 inch down, a gap of 0.5 inch;
// working images at 100 dpi of a 100-dpi strip.
void Arrange(int topY, double gap) {
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  CDCInputInfo *in = cdcGetInputInfo();
  CDCInfo *info = cdcGetCDCInfo();
  bg->IsLinePair[0] = 0;
  bg->backgroundVal[0] = bg->backgroundValL[0] = bg->backgroundValR[0] = 200;
  bg->backgroundLumDiff[0] = 10;
  in->nIsRearSide = 0;
  in->nIsFirstStrip = 0;
  in->nIsPageMode = 0;
  in->dSzEOPGap = gap;
  in->nYResolution = in->nXResolution = 100;
  info->nBorderPos_T_X = 100;
  info->nBorderPos_T_Y = topY;
  info->fScaleX = info->fScaleY = 1.0f;
  info->SampleResolution = 100;
  info->dBottomShift = 0;
}

TEST_F(BgCompensationTest, BlendsTheBandMean) {
  Arrange(50, 0.5);
  Strip s(400, 100, 190);
  ASSERT_EQ(cdcBgCompensation(cdcGetBackgroundInfo(), cdcGetInputInfo(), cdcGetCDCInfo(), s.rows.data(), 8, 1, 0,
                              400, 100, 400),
            1);
  EXPECT_EQ(cdcGetBackgroundInfo()->backgroundVal[0], 194);
  EXPECT_EQ(cdcGetBackgroundInfo()->backgroundValL[0], 194);
  EXPECT_EQ(cdcGetBackgroundInfo()->backgroundValR[0], 194);
}

TEST_F(BgCompensationTest, StripsLeftAlone) {
  Strip s(400, 100, 190);
  struct Case {
    const char *what;
    int firstStrip, pageMode, linePair;
    double gap;
    int topY, want;
  } cases[] = {
      {"first strip", 1, 0, 0, 0.5, 50, 1}, {"page mode", 0, 1, 0, 0.5, 50, 1},
      {"line pairs", 0, 0, 1, 0.5, 50, 1},  {"gap 0.35", 0, 0, 0, 0.35, 50, 1},
      {"band above the strip", 0, 0, 0, 0.6, 20, 103},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    Arrange(c.topY, c.gap);
    cdcGetInputInfo()->nIsFirstStrip = c.firstStrip;
    cdcGetInputInfo()->nIsPageMode = c.pageMode;
    cdcGetBackgroundInfo()->IsLinePair[0] = c.linePair;
    EXPECT_EQ(cdcBgCompensation(cdcGetBackgroundInfo(), cdcGetInputInfo(), cdcGetCDCInfo(), s.rows.data(), 8, 1, 0,
                                400, 100, 400),
              c.want);
    EXPECT_EQ(cdcGetBackgroundInfo()->backgroundVal[0], 200);
    EXPECT_EQ(cdcGetBackgroundInfo()->backgroundValL[0], 200);
  }
  // A two-sample strip has no background to measure.
  Arrange(50, 0.5);
  EXPECT_EQ(cdcBgCompensation(cdcGetBackgroundInfo(), cdcGetInputInfo(), cdcGetCDCInfo(), s.rows.data(), 8, 2, 0,
                              200, 100, 400),
            103);
}

// Three-byte pixels in the ARGB order would put blue past the pixel (past the
// row at the band's last column): refused, the background left as it was.
TEST_F(BgCompensationTest, ThreeBytesInAFourByteOrder) {
  Arrange(50, 0.5);
  constexpr int W = 180, H = 100;  // the band ends at the last column
  std::vector<std::vector<uint8_t>> rows(H, std::vector<uint8_t>(W * 3, 190));
  std::vector<uint8_t *> ptrs;
  for (auto &r : rows) ptrs.push_back(r.data());
  EXPECT_EQ(cdcBgCompensation(cdcGetBackgroundInfo(), cdcGetInputInfo(), cdcGetCDCInfo(), ptrs.data(), 8, 3, 5, W,
                              H, W * 3),
            -2);
  EXPECT_EQ(cdcGetBackgroundInfo()->backgroundVal[0], 200);
}

}  // namespace
