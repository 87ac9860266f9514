/*
 * Checks the model tables and the adjustments built on them, mostly through tables of cases that
 * pair inputs with expected outputs. Model keys are taken from the included tables rather than
 * written out, so the cases follow the groups when those are regenerated. The engine tests write
 * one side of the shared background record, call the adjustment, then read back both the switches
 * and that record. Because the calls change the record, it has to be set again before each case.
 */
#include <gtest/gtest.h>

#include <map>
#include <set>

#include "cdc/CDCEngine.h"
#include "testing/CdcSupport.h"

namespace {

// The include below needs this type declared first, and the one in the implementation sits in an
// unnamed namespace that this file cannot reach.
struct CDCModelSeriesKey {
  uint32_t key;
  int series;
};
#include "cdc/CDCModelTables.inc"

using cdctest::EngineTest;

// Vid and Pid undo the packing of a table key: 0x00010002 splits into 0x0001 and 0x0002.
uint16_t Vid(uint32_t k) { return uint16_t(k >> 16); }
uint16_t Pid(uint32_t k) { return uint16_t(k & 0xFFFF); }

TEST(CDCModelTables, CountsAndGroups) {
  std::map<int, int> counts;
  std::set<uint32_t> keys;
  for (const auto &e : kSeriesTable) {
    counts[e.series]++;
    keys.insert(e.key);
  }
  // The counts below add up to 125 as well, so a key listed twice would make the set smaller than
  // the sum and fail here.
  EXPECT_EQ(keys.size(), 125u);
  EXPECT_EQ(counts, (std::map<int, int>{{1, 25}, {2, 24}, {4, 24}, {5, 14}, {6, 6}, {7, 7}, {9, 3}, {10, 22}}));
  // Starts at a value the lookup does not produce for these keys, so a call that writes nothing
  // cannot pass.
  int series = -1;
  cdcCheckSeries(QV_USB_VENDOR_ID, 0x2ECD, &series);
  EXPECT_EQ(series, 1);
  cdcCheckSeries(0x0001, 0x0001, &series);
  EXPECT_EQ(series, 0);
  // Series 6 is the two partner groups, all of one partner vendor.
  for (uint32_t k : kPartnerChromaModels) {
    cdcCheckSeries(Vid(k), Pid(k), &series);
    EXPECT_EQ(series, 6);
  }
  for (uint32_t k : kPartnerLumaModels) {
    cdcCheckSeries(Vid(k), Pid(k), &series);
    EXPECT_EQ(series, 6);
    EXPECT_EQ(Vid(k), Vid(kPartnerChromaModels[0]));
  }
  for (uint32_t k : {kNoTopCornerModel[0], kBrightSideRangeModel[0], kForceHorizontalModels[0]})
    EXPECT_EQ(Vid(k), QV_USB_VENDOR_ID);
}

template <size_t N>
bool In(const uint32_t (&group)[N], uint32_t k) {
  for (uint32_t g : group)
    if (g == k) return true;
  return false;
}

// A maker key of the series that is in no model group.
uint32_t FirstOfSeries(int s) {
  // Skipping the three model groups leaves a key on which only the series rules act, so a case
  // shows one rule at a time. A series without such a key gives 0.
  for (const auto &e : kSeriesTable)
    if (e.series == s && Vid(e.key) == QV_USB_VENDOR_ID && !In(kNoTopCornerModel, e.key) &&
        !In(kBrightSideRangeModel, e.key) && !In(kForceHorizontalModels, e.key))
      return e.key;
  return 0;
}

// The in/out switches of cdcCheckModel.
struct Switches {
  // Chrominance, top corners and filling start on, so a rule that clears them is visible. With
  // filling on, the final rule that disables bad pixel detection stays out of play.
  int crop = 1, deskew = 1, shadow = 0, sw = 0, disableBad = 0, fillBad = 1, page = 0, lum = 0, chr = 1,
      cornerTop = 1, cornerBottom = 0, scanArea = 0;
  double range = 0, xt = 0, xb = 0, xl = 0, xr = 0, st = 0, sb = 0, sl = 0, sr = 0;
  // The series is passed in and not looked up from the key, so a case may combine them freely. The
  // zeroed key leaves IsRearSide at 0, which selects the slot that SetBackground fills.
  void Check(uint32_t key, int series, int internal, int res = 300, int roughCS = 0) {
    CdcModelKey k{};
    k.nDoInternalSettings = internal;
    k.wVID = Vid(key), k.wPID = Pid(key);
    k.ModelSeries = series;
    k.Depth = 8, k.nChannels = 3;
    k.ResolutionX = k.ResolutionY = res;
    k.DoRoughCropForCS = roughCS;
    // Filled by position, so the order must follow the fields of CdcModelSwitches; two swapped
    // ints would still compile and test the wrong switch.
    CdcModelSwitches w{crop,     deskew, shadow, sw, disableBad, fillBad, page, lum, chr, cornerTop, cornerBottom,
                       scanArea, range,  xt,     xb, xl,         xr,      st,   sb,  sl,  sr};
    cdcCheckModel(&k, cdcGetBackgroundInfo(), &w);
    crop = w.DoCrop, deskew = w.DoDeskew, shadow = w.DoKeepShadow, sw = w.DoSwitchBackground;
    disableBad = w.DisableDetectBadPixels, fillBad = w.DoFillBadPixels, page = w.IsPageMode;
    lum = w.DoUseBackgroundLum, chr = w.DoUseBackgroundChr, cornerTop = w.DoDetectCornerTop;
    cornerBottom = w.DoDetectCornerBottom, scanArea = w.DoDetectScanArea, range = w.DetectSideRange;
    xt = w.ExtraCropT, xb = w.ExtraCropB, xl = w.ExtraCropL, xr = w.ExtraCropR;
    st = w.ShadowT, sb = w.ShadowB, sl = w.ShadowL, sr = w.ShadowR;
  }
};

// Writes side 0 only. The chrominance spread of 20 is under the limit of 48, so a measured side
// keeps chrominance unless another rule clears it.
void SetBackground(int valid, int value, int horizontal, int side, int sideDiff, int linePair = 0) {
  CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
  bg->nDoGetBackground[0] = valid;
  bg->backgroundVal[0] = value;
  bg->nDoDetectHorizontal[0] = horizontal;
  bg->nDoDetectSide[0] = side;
  bg->nDoDetectSideDiff[0] = sideDiff;
  bg->IsLinePair[0] = linePair;
  bg->backgroundChrDiff[0] = 20;
}

TEST_F(EngineTest, CheckModelBySeriesAndKey) {
  // Fields up to res are inputs, those from lum on are expected results.
  struct Case {
    const char *what;
    uint32_t key;
    int series, internal, valid, value, horizontal, lumIn;
    double rangeIn;
    int res;
    int lum, chr, page, cornerTop, cornerBottom, horizontalOut, sideDiff;
    double range;
  } cases[] = {
      {"600 dpi sets page mode", FirstOfSeries(2), 2, 0, 1, 200, 1, 0, 0, 600, 0, 1, 1, 1, 0, 1, 1, 0.0},
      {"series 5, light: range 0.4 clears side diff, lum off", FirstOfSeries(5), 5, 0, 1, 200, 1, 1, 0, 300, 0, 1, 0,
       1, 0, 1, 0, 0.4},
      {"series 5, dark: range kept", FirstOfSeries(5), 5, 0, 1, 40, 1, 1, 0, 300, 1, 1, 0, 1, 0, 1, 1, 0.0},
      {"series 4 without background: lum off", FirstOfSeries(4), 4, 0, 0, 0, 1, 1, 0, 300, 0, 0, 0, 1, 0, 1, 1,
       0.0},
      {"series 9, black: horizontal forced on", FirstOfSeries(9), 9, 0, 1, 10, 0, 0, 0, 300, 1, 0, 0, 1, 0, 1, 1,
       0.0},
      {"series 10, mid: range 0.4", FirstOfSeries(10), 10, 0, 1, 80, 1, 0, 0.1, 300, 1, 1, 0, 1, 0, 1, 0, 0.4},
      {"series 1 internal: lum on", FirstOfSeries(1), 1, 1, 1, 200, 1, 0, 0, 300, 1, 1, 0, 1, 0, 1, 1, 0.0},
      {"no-top-corner model", kNoTopCornerModel[0], 4, 0, 1, 40, 1, 1, 0, 300, 1, 1, 0, 0, 0, 1, 1, 0.0},
      {"bright side range model", kBrightSideRangeModel[0], 10, 0, 1, 200, 1, 0, 0, 300, 0, 1, 0, 1, 0, 1, 0, 0.4},
      {"force horizontal model, internal", kForceHorizontalModels[0], 2, 1, 1, 200, 0, 0, 0, 300, 0, 0, 0, 1, 0, 1,
       1, 0.0},
      {"force horizontal model, not internal", kForceHorizontalModels[0], 2, 0, 1, 200, 0, 0, 0, 300, 0, 0, 0, 1, 0,
       0, 1, 0.0},
      {"unknown key", 0x00010001u, 0, 1, 1, 200, 1, 0, 0, 300, 0, 1, 0, 1, 0, 1, 1, 0.0},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    // Side detection and side difference are both 1, so the light backing rule that needs no side
    // difference never fires, and cornerBottom is expected to stay 0 in all cases.
    SetBackground(c.valid, c.value, c.horizontal, 1, 1);
    cdcGetBackgroundInfo()->backgroundChrDiff[0] = 20;
    Switches s;
    s.lum = c.lumIn;
    s.range = c.rangeIn;
    s.Check(c.key, c.series, c.internal, c.res);
    EXPECT_EQ(s.lum, c.lum);
    EXPECT_EQ(s.chr, c.chr);
    EXPECT_EQ(s.page, c.page);
    EXPECT_EQ(s.cornerTop, c.cornerTop);
    EXPECT_EQ(s.cornerBottom, c.cornerBottom);
    EXPECT_EQ(cdcGetBackgroundInfo()->nDoDetectHorizontal[0], c.horizontalOut);
    EXPECT_EQ(cdcGetBackgroundInfo()->nDoDetectSideDiff[0], c.sideDiff);
    EXPECT_DOUBLE_EQ(s.range, c.range);
    EXPECT_EQ(s.crop, 1);  // passes through
  }
}

TEST_F(EngineTest, LinePairBackgroundTurnsBadPixelsOff) {
  // With side detection off, level 40 cannot turn luminance on through the side difference rule,
  // so the 1 expected below comes from the line pair rule alone.
  SetBackground(1, 40, 1, 0, 0, 1);
  Switches s;
  s.Check(FirstOfSeries(2), 2, 0);
  EXPECT_EQ(s.fillBad, 0);
  EXPECT_EQ(s.disableBad, 1);
  EXPECT_EQ(s.lum, 1);
  EXPECT_EQ(s.chr, 0);
}

TEST_F(EngineTest, PartnerChromaModelsWithRoughCropForCarrierSheet) {
  SetBackground(1, 200, 1, 0, 0);
  Switches s;
  // The last argument turns on the carrier-sheet rough crop, without which this group would keep
  // its top corners.
  s.Check(kPartnerChromaModels[0], 6, 0, 300, 1);
  EXPECT_EQ(s.cornerTop, 0);
  int lum = 0, chr = 0;
  cdcCheckModelBg(1, Vid(kPartnerChromaModels[1]), Pid(kPartnerChromaModels[1]), 6, &lum, &chr);
  EXPECT_EQ(lum, 0);
  EXPECT_EQ(chr, 1);
  lum = chr = 0;
  cdcCheckModelBg(1, Vid(kPartnerLumaModels[2]), Pid(kPartnerLumaModels[2]), 6, &lum, &chr);
  EXPECT_EQ(lum, 1);
  EXPECT_EQ(chr, 0);
  // Both are reset so that the next call, without internal settings, has to leave luminance at 0.
  lum = chr = 0;
  cdcCheckModelBg(0, Vid(kPartnerLumaModels[2]), Pid(kPartnerLumaModels[2]), 6, &lum, &chr);
  EXPECT_EQ(lum, 0);
}

// Works on the rear slot, index 1. The results 24 to 18 and 20 to 17 hold only while the default
// difference lies from 18 to 21: 21 must reach it and 17 must not.
TEST_F(EngineTest, CheckModelBgAdjust) {
  struct Case {
    const char *what;
    int series, internal, valid, value, rough, roughCS, horizontal, diff, vdiff;
    int diffOut, vdiffOut;
  } cases[] = {
      {"series 7: 24 gives 18", 7, 1, 1, 200, 0, 0, 1, 24, 24, 18, 18},
      {"series 7: 20 gives 17", 7, 1, 1, 200, 0, 0, 1, 20, 20, 17, 17},
      {"series 7 capped without dark background", 7, 1, 1, 200, 0, 0, 1, 60, 60, 38, 36},
      {"series 7 not capped on dark background", 7, 1, 1, 40, 0, 0, 1, 60, 60, 54, 54},
      {"series 7 needs internal settings", 7, 0, 1, 200, 0, 0, 1, 24, 24, 24, 24},
      {"series 5 capped", 5, 1, 0, 0, 0, 0, 1, 50, 50, 38, 36},
      {"rough crop raises", 2, 0, 1, 200, 1, 0, 1, 18, 18, 32, 35},
      {"rough crop without horizontal", 2, 0, 1, 200, 1, 0, 0, 18, 18, 32, 18},
      {"black with carrier-sheet rough crop", 2, 0, 1, 10, 0, 1, 1, 18, 40, 32, 40},
      {"grey with carrier-sheet rough crop", 2, 0, 1, 30, 0, 1, 1, 18, 18, 18, 18},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.what);
    CDCBackgroundInfo *bg = cdcGetBackgroundInfo();
    bg->nDoGetBackground[1] = c.valid;
    bg->backgroundVal[1] = c.value;
    bg->nDoDetectHorizontal[1] = c.horizontal;
    bg->backgroundLumDiff[1] = c.diff;
    bg->backgroundLumVDiff[1] = c.vdiff;
    uint32_t key = FirstOfSeries(c.series);
    cdcCheckModelBgAdjust(1, c.internal, Vid(key), Pid(key), c.series, c.rough, c.roughCS, bg);
    EXPECT_EQ(bg->backgroundLumDiff[1], c.diffOut);
    EXPECT_EQ(bg->backgroundLumVDiff[1], c.vdiffOut);
  }
}

// Series 6 is passed for every key, even the series 1 one, because the call only logs it; the key
// alone decides.
TEST(CDCModelCheckCS, PartnerVendorCarrierSheetType) {
  struct Case {
    uint32_t key;
    int type, typeOut, pass, passOut;
  } cases[] = {
      {kPartnerVendorModels[0], 0, 25, 1, 0},  // also a chroma model
      {kPartnerVendorModels[0], 12, 12, 1, 0},
      {kPartnerVendorModels[9], 64, 25, 1, 1},
      {FirstOfSeries(1), 0, 0, 1, 1},
  };
  for (const Case &c : cases) {
    int type = c.type, pass = c.pass;
    double lo = 0.1, hi = 0.2;
    cdcCheckModelCS(0, Vid(c.key), Pid(c.key), 6, &type, &lo, &hi, &pass);
    EXPECT_EQ(type, c.typeOut);
    EXPECT_EQ(pass, c.passOut);
    // Exact comparison of doubles is right here, since the gap limits must come back untouched.
    EXPECT_EQ(lo, 0.1);
    EXPECT_EQ(hi, 0.2);
  }
}

}  // namespace
