// Model series and the per-model adjustments of the feed's switches and the
// measured background thresholds.
#include <algorithm>
#include <iterator>

#include "cdc/CDCLog.h"
#include "cdc/CDCState.h"

namespace {

struct CDCModelSeriesKey {
  uint32_t key;  // USB vendor << 16 | product
  int series;    // the model series
};

#include "cdc/CDCModelTables.inc"

static_assert(kModelTablesVendor == QV_USB_VENDOR_ID,
              "model tables were made for another vendor: rerun imagelib/cdc/tools/make_model_tables.py");

// Packs vendor and product the same way as the tables, so 0x0001/0x0001 gives 0x00010001 and a
// lookup is one integer comparison.
uint32_t Key(uint16_t vid, uint16_t pid) { return (uint32_t(vid) << 16) | pid; }

// Linear search, so a group's entries may stand in any order, unlike the series table. N is taken
// from the array, so a group can grow without a change here.
template <size_t N>
bool InGroup(const uint32_t (&group)[N], uint16_t vid, uint16_t pid) {
  return std::find(std::begin(group), std::end(group), Key(vid, pid)) != std::end(group);
}

// Background classes of a side.
struct BgClass {
  // Without a measured background all four flags stay false, so !dark also holds for an unmeasured
  // side, and callers that care must test has as well. Levels 65 to 96 are neither dark nor light,
  // and black implies dark.
  bool has, black, dark, light;  // flags: measured; level below 25; at most 64; at least 97
  int value;                     // the backing level, 0-255
};

BgClass Classify(const CDCBackgroundInfo *pBg, int s) {
  BgClass c{};
  c.has = pBg->nDoGetBackground[s] != 0;
  c.value = pBg->backgroundVal[s];
  c.black = c.has && c.value < 25;
  c.dark = c.has && c.value <= 64;
  c.light = c.has && c.value >= 97;
  return c;
}

}  // namespace

extern "C" {

// A key outside the table yields series 0, which matches no case of the series rules. A null
// CheckSeries is accepted and the result is then only logged.
void cdcCheckSeries(uint16_t wVID, uint16_t wPID, int *CheckSeries) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  int series = 0;
  const uint32_t key = Key(wVID, wPID);
  const auto *end = std::end(kSeriesTable);
  // The binary search needs kSeriesTable sorted by ascending key; an entry out of order could be
  // missed and its model treated as series 0. lower_bound returns the first key not below the
  // wanted one, hence the equality test after it.
  const auto *it = std::lower_bound(std::begin(kSeriesTable), end, key,
                                    [](const CDCModelSeriesKey &e, uint32_t k) { return e.key < k; });
  if (it != end && it->key == key) series = it->series;
  if (CheckSeries) *CheckSeries = series;
  CDCLOG(CDC_LOG_DETAIL, "Out: CheckSeries=%d", series);
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

namespace {
// The limit itself still counts as normal: 400 dpi leaves page mode as the caller set it, 600 dpi
// on either axis turns it on.
constexpr int kPageModeResolution = 400;  // dots an inch above which a strip is measured as one page
constexpr int kWideChromaDiff = 48;       // backing chrominance spread above which chrominance is not used
constexpr int kDarkBackingMax = 96;       // backing luminance at most that counts as dark
constexpr double kMinLightSideRange = 0.06;  // inches the side edges read at least on a light backing
constexpr double kWideSideRange = 0.4;    // inches of the series with wide side searches
constexpr double kBrightSideRange = 0.2;  // inches of the model that reads sides on a bright backing
}  // namespace

// Applies the rules in layers: the measured backing first, then the series, then single model
// groups, then internal settings. A later layer overrides an earlier one, so moving a block
// changes results. Besides the switches it may rewrite nDoDetectHorizontal and nDoDetectSideDiff
// of the side in pBg. With a null argument it returns before changing anything.
void cdcCheckModel(const CdcModelKey *pKey, CDCBackgroundInfo *pBg, CdcModelSwitches *pSwitches) {
  if (!pKey || !pSwitches) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return;
  }
  const CdcModelKey &K = *pKey;
  CdcModelSwitches &W = *pSwitches;
  CDCLOG(CDC_LOG_DETAIL, "In: VID=0x%4x", K.wVID);
  CDCLOG(CDC_LOG_DETAIL, "In: PID=0x%4x", K.wPID);
  CDCLOG(CDC_LOG_DETAIL, "In: ModelSeries=%d", K.ModelSeries);
  struct IntArg {
    const char *name;  // the switch's name in the log
    int *p;            // the switch
  };
  struct RealArg {
    const char *name;  // the value's name in the log
    double *p;         // the value, inches
  };
  // The tables hold pointers into the caller's switches, so the same loops log the incoming values
  // here and the adjusted ones at the end.
  const IntArg ints[] = {{"DoCrop", &W.DoCrop},
                         {"DoDeskew", &W.DoDeskew},
                         {"DoKeepShadow", &W.DoKeepShadow},
                         {"DoSwitchBackground", &W.DoSwitchBackground},
                         {"DisableDetectBadPixels", &W.DisableDetectBadPixels},
                         {"DoFillBadPixels", &W.DoFillBadPixels},
                         {"IsPageMode", &W.IsPageMode},
                         {"DoUseBackgroundLum", &W.DoUseBackgroundLum},
                         {"DoUseBackgroundChr", &W.DoUseBackgroundChr},
                         {"DoDetectCornerTop", &W.DoDetectCornerTop},
                         {"DoDetectCornerBottom", &W.DoDetectCornerBottom},
                         {"DoDetectScanArea", &W.DoDetectScanArea}};
  const RealArg reals[] = {{"DetectSideRange", &W.DetectSideRange},
                           {"ExtraCropT", &W.ExtraCropT},
                           {"ExtraCropB", &W.ExtraCropB},
                           {"ExtraCropL", &W.ExtraCropL},
                           {"ExtraCropR", &W.ExtraCropR},
                           {"ShadowT", &W.ShadowT},
                           {"ShadowB", &W.ShadowB},
                           {"ShadowL", &W.ShadowL},
                           {"ShadowR", &W.ShadowR}};
  CDCLOG(CDC_LOG_DETAIL, "In: nDoInternalSettings=%d", K.nDoInternalSettings);
  CDCLOG(CDC_LOG_DETAIL, "In: IsFirstDoc=%d", K.IsFirstDoc);
  CDCLOG(CDC_LOG_DETAIL, "In: IsRearSide=%d", K.IsRearSide);
  CDCLOG(CDC_LOG_DETAIL, "In: Depth=%d", K.Depth);
  CDCLOG(CDC_LOG_DETAIL, "In: nChannels=%d", K.nChannels);
  CDCLOG(CDC_LOG_DETAIL, "In: ResolutionX=%d", K.ResolutionX);
  CDCLOG(CDC_LOG_DETAIL, "In: ResolutionY=%d", K.ResolutionY);
  CDCLOG(CDC_LOG_DETAIL, "In: DoRoughCrop=%d", K.DoRoughCrop);
  CDCLOG(CDC_LOG_DETAIL, "In: DoRoughCropForCS=%d", K.DoRoughCropForCS);
  for (const auto &a : ints) CDCLOG(CDC_LOG_DETAIL, "In: %s=%d", a.name, *a.p);
  for (const auto &a : reals) CDCLOG(CDC_LOG_DETAIL, "In: %s=%f", a.name, *a.p);
  if (!pBg) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return;
  }
  const int s = K.IsRearSide ? 1 : 0;

  if (K.ResolutionX > kPageModeResolution || K.ResolutionY > kPageModeResolution) W.IsPageMode = 1;
  // These are taken once on entry. H alone is updated later, together with the field in pBg, so
  // that the following rules see a forced horizontal detection. S counts the side difference only
  // while side detection is on.
  const int D = pBg->nDoDetectSide[s];
  int H = pBg->nDoDetectHorizontal[s];
  const int L = pBg->IsLinePair[s];
  const int S = D ? pBg->nDoDetectSideDiff[s] : 0;
  const BgClass bg = Classify(pBg, s);
  // An unmeasured background counts as wide, which keeps chrominance off when there is nothing to
  // compare with.
  const bool wideChroma = bg.has ? pBg->backgroundChrDiff[s] > kWideChromaDiff : true;
  // On a backing below 25 horizontal detection alone turns luminance on; from 25 to 96 the side
  // difference must be in use too. Above 96 the caller's value stays.
  if (bg.black) {
    if (H) W.DoUseBackgroundLum = 1;
  } else if (bg.has && bg.value <= kDarkBackingMax) {
    if (S && D && H) W.DoUseBackgroundLum = 1;
  }
  // This only clears chrominance. The bright side range rule further down can set it again, so it
  // has to run later.
  if (!H || wideChroma || L) W.DoUseBackgroundChr = 0;
  // A line pair backing turns off both filling and detecting bad pixels, and on a dark level it
  // uses luminance even without horizontal detection.
  if (L) {
    W.DoFillBadPixels = 0;
    W.DisableDetectBadPixels = 1;
    if (bg.dark) W.DoUseBackgroundLum = 1;
  }
  // S is 0 also when side detection is off. std::max keeps a wider range that the caller already
  // asked for.
  if (bg.light && S == 0) {
    W.DetectSideRange = std::max(W.DetectSideRange, kMinLightSideRange);
    if (!H) W.DoDetectCornerBottom = 1;
  }
  switch (K.ModelSeries) {
    case 5:
      // Not dark covers unmeasured and middle levels too. At level 80 series 5 gets the 0.4 inch
      // range, but the series 4 rule below leaves luminance alone, because 80 is not light.
      if (!bg.dark) W.DetectSideRange = std::max(W.DetectSideRange, kWideSideRange);
      [[fallthrough]];  // series 5 also follows series 4
    case 4:
      if (!L && (bg.light || !bg.has)) W.DoUseBackgroundLum = 0;
      break;
    case 9:
      // Detection is forced on in pBg as well as in H, so later readers of the background record
      // see it. Chrominance was already settled from the old H: a black side that came in with H =
      // 0 ends with luminance 1 and chrominance 0.
      if (bg.black && !L) {
        pBg->nDoDetectHorizontal[s] = 1;
        H = 1;
        W.DoUseBackgroundLum = 1;
      } else if (H) {
        W.DoUseBackgroundLum = 1;
      }
      break;
    case 10:
      if (!bg.dark) W.DetectSideRange = std::max(W.DetectSideRange, kWideSideRange);
      break;
    default:
      break;
  }
  // The partner group loses its top corners only with the carrier-sheet rough crop, the other
  // group in every mode.
  if ((K.DoRoughCropForCS && InGroup(kPartnerChromaModels, K.wVID, K.wPID)) ||
      InGroup(kNoTopCornerModel, K.wVID, K.wPID))
    W.DoDetectCornerTop = 0;
  // Follows the series rules, so a series 10 model on level 200 already has 0.4 inches and keeps
  // it over the 0.2 here. Chrominance is set even if the spread or a line pair had cleared it.
  if (InGroup(kBrightSideRangeModel, K.wVID, K.wPID) && H && bg.light) {
    W.DetectSideRange = std::max(W.DetectSideRange, kBrightSideRange);
    W.DoUseBackgroundChr = 1;
  }
  if (K.nDoInternalSettings) {
    if (K.ModelSeries == 1 && H) W.DoUseBackgroundLum = 1;
    // Luminance and chrominance are not decided again after this: with level 200 and H = 0 on
    // entry both can stay 0 while horizontal detection becomes 1.
    if (InGroup(kForceHorizontalModels, K.wVID, K.wPID) && !L) {
      pBg->nDoDetectHorizontal[s] = 1;
      H = 1;
    }
  }
  // Must come after every rule that may force H, because a forced horizontal detection keeps bad
  // pixel detection from being disabled here.
  if (!H && W.DoFillBadPixels == 0) W.DisableDetectBadPixels = 1;
  // The comparison is strict, so the 0.06 minimum for light backings does not clear the side
  // difference, while 0.2 or 0.4 does.
  if (W.DetectSideRange > kMinLightSideRange) pBg->nDoDetectSideDiff[s] = 0;

  for (const auto &a : ints) CDCLOG(CDC_LOG_DETAIL, "Out: %s=%d", a.name, *a.p);
  for (const auto &a : reals) CDCLOG(CDC_LOG_DETAIL, "Out: %s=%f", a.name, *a.p);
  CDCLOG(CDC_LOG_DETAIL, "Out: nDoDetectHorizontal=%d", H);
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

// Only switches on, and only with internal settings; otherwise the caller's values pass through.
// ModelSeries is just logged.
void cdcCheckModelBg(int nDoInternalSettings, uint16_t wVID, uint16_t wPID, int ModelSeries,
                     int *DoUseBackgroundLum, int *DoUseBackgroundChr) {
  CDCLOG(CDC_LOG_DETAIL, "In: nDoInternalSettings=%d", nDoInternalSettings);
  CDCLOG(CDC_LOG_DETAIL, "In: VID=0x%4x", wVID);
  CDCLOG(CDC_LOG_DETAIL, "In: PID=0x%4x", wPID);
  CDCLOG(CDC_LOG_DETAIL, "In: ModelSeries=%d", ModelSeries);
  if (!DoUseBackgroundLum || !DoUseBackgroundChr) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return;
  }
  CDCLOG(CDC_LOG_DETAIL, "In: DoUseBackgroundLum=%d", *DoUseBackgroundLum);
  CDCLOG(CDC_LOG_DETAIL, "In: DoUseBackgroundChr=%d", *DoUseBackgroundChr);
  if (nDoInternalSettings) {
    if (InGroup(kPartnerChromaModels, wVID, wPID)) *DoUseBackgroundChr = 1;
    if (InGroup(kPartnerLumaModels, wVID, wPID)) *DoUseBackgroundLum = 1;
  }
  CDCLOG(CDC_LOG_DETAIL, "Out: DoUseBackgroundLum=%d", *DoUseBackgroundLum);
  CDCLOG(CDC_LOG_DETAIL, "Out: DoUseBackgroundChr=%d", *DoUseBackgroundChr);
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

// Changes the two thresholds of one side in place, first by series and then by the rough crop
// minimums. A second call on the same record lowers series 7 again, so it belongs once after the
// thresholds are set.
void cdcCheckModelBgAdjust(int IsRearSide, int nDoInternalSettings, uint16_t wVID, uint16_t wPID, int ModelSeries,
                           int nDoRoughCrop, int DoRoughCropForCS, CDCBackgroundInfo *pBg) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  CDCLOG(CDC_LOG_DETAIL, "In: VID=0x%4x", wVID);
  CDCLOG(CDC_LOG_DETAIL, "In: PID=0x%4x", wPID);
  CDCLOG(CDC_LOG_DETAIL, "In: ModelSeries=%d", ModelSeries);
  CDCLOG(CDC_LOG_DETAIL, "In: nDoRoughCrop=%d", nDoRoughCrop);
  if (!pBg) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return;
  }
  const int s = IsRearSide ? 1 : 0;
  const char side = s ? 'B' : 'A';
  int &lumDiff = pBg->backgroundLumDiff[s];
  int &lumVDiff = pBg->backgroundLumVDiff[s];
  auto logValues = [&](const char *dir) {
    CDCLOG(CDC_LOG_DETAIL, "%s: DoDetectHorizontal%c=%d", dir, side, pBg->nDoDetectHorizontal[s]);
    CDCLOG(CDC_LOG_DETAIL, "%s: IsLinePair%c=%d", dir, side, pBg->IsLinePair[s]);
    CDCLOG(CDC_LOG_DETAIL, "%s: BackgroundLumDiff%c=%d", dir, side, lumDiff);
    CDCLOG(CDC_LOG_DETAIL, "%s: BackgroundLumVDiff%c=%d", dir, side, lumVDiff);
  };
  logValues("In");
  const BgClass bg = Classify(pBg, s);
  // An unmeasured side is not below 65, so the caps apply to it as well.
  const bool below65 = bg.has && bg.value < 65;
  if (nDoInternalSettings) {
    if (ModelSeries == 5 && !below65) {
      lumDiff = std::min(lumDiff, 38);
      lumVDiff = std::min(lumVDiff, 36);
    } else if (ModelSeries == 7) {
      // Three comes off first, and three more if the result still reaches the default. With a
      // default of 20, 24 goes to 21 and then 18, while 20 stops at 17.
      const int def = cdcReadDefaultBackgroundLumDiff();
      lumDiff -= 3;
      lumVDiff -= 3;
      if (lumDiff >= def) lumDiff -= 3;
      if (lumVDiff >= def) lumVDiff -= 3;
      if (!below65) {
        lumDiff = std::min(lumDiff, 38);
        lumVDiff = std::min(lumVDiff, 36);
      }
    }
  }
  // Runs last so that the minimums win over the series reductions: 18/18 becomes 32/35, or 32/18
  // without horizontal detection. The carrier-sheet flag needs a black backing, nDoRoughCrop works
  // on any.
  if ((bg.black && DoRoughCropForCS) || nDoRoughCrop) {
    if (lumDiff <= 31) lumDiff = 32;
    if (pBg->nDoDetectHorizontal[s] && lumVDiff < 35) lumVDiff = 35;
  }
  logValues("Out");
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

// The two gap values are only logged, yet a null pointer for either still ends the call with
// nothing changed.
void cdcCheckModelCS(int /*unused*/, uint16_t wVID, uint16_t wPID, int ModelSeries, int *CSType,
                     double *CSBlackBgGapMin, double *CSBlackBgGapMax, int *DoBlackBGPassCrop) {
  CDCLOG(CDC_LOG_DETAIL, "In: VID=0x%4x", wVID);
  CDCLOG(CDC_LOG_DETAIL, "In: PID=0x%4x", wPID);
  CDCLOG(CDC_LOG_DETAIL, "In: ModelSeries=%d", ModelSeries);
  if (!CSType || !CSBlackBgGapMin || !CSBlackBgGapMax || !DoBlackBGPassCrop) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return;
  }
  CDCLOG(CDC_LOG_DETAIL, "In: CSType=%d", *CSType);
  CDCLOG(CDC_LOG_DETAIL, "In: CSBlackBgGapMin=%f", *CSBlackBgGapMin);
  CDCLOG(CDC_LOG_DETAIL, "In: CSBlackBgGapMax=%f", *CSBlackBgGapMax);
  CDCLOG(CDC_LOG_DETAIL, "In: DoBlackBGPassCrop=%d", *DoBlackBGPassCrop);
  // Types 1 to 63 are kept, so 12 stays 12, while 0 and 64 both become 25.
  if (InGroup(kPartnerVendorModels, wVID, wPID) && (*CSType < 1 || *CSType > 63)) *CSType = 25;
  if (InGroup(kPartnerChromaModels, wVID, wPID)) *DoBlackBGPassCrop = 0;
  CDCLOG(CDC_LOG_DETAIL, "Out: CSType=%d", *CSType);
  CDCLOG(CDC_LOG_DETAIL, "Out: CSBlackBgGapMin=%f", *CSBlackBgGapMin);
  CDCLOG(CDC_LOG_DETAIL, "Out: CSBlackBgGapMax=%f", *CSBlackBgGapMax);
  CDCLOG(CDC_LOG_DETAIL, "Out: DoBlackBGPassCrop=%d", *DoBlackBGPassCrop);
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

}  // extern "C"
