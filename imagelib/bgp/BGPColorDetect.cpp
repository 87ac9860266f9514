// Colour detection by repeated peak analysis of the LCC histograms of a
// reduced page: each pass picks the most clearly separated peak, refines its
// ranges in LCC and on 2-D histograms, labels its pixels and writes a record.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "bgp/BGPCommon.h"
#include "core/PMMemory.h"

namespace {

constexpr int32_t kWorkMapBorder = 8;
constexpr int32_t k2DCells = kBgpHistSlot * kBgpHistSlot;
constexpr uint64_t k2DBytes = uint64_t(3) * k2DCells * sizeof(int32_t);  // 887,808

int32_t RoundedArea(double factor, int32_t res) { return int32_t(factor * double(res) * double(res) + 0.5); }

// Distance from neutral of one chroma value, in percent of 128.
int32_t Saturation(int32_t v) { return 100 * v <= 12799 ? 100 - (100 * v) / 128 : ((100 * v) >> 7) - 100; }

struct Slots {
  int32_t bins[3][kBgpHistSlot];  // one histogram a channel with guard bins, pixel counts
  int32_t *h[3];                  // each channel's bin 0 inside bins
  Slots() {
    std::memset(bins, 0, sizeof(bins));
    for (int c = 0; c < 3; ++c) h[c] = bins[c] + kBgpHistGuard;
  }
  Slots(const Slots &o) {
    std::memcpy(bins, o.bins, sizeof(bins));
    for (int c = 0; c < 3; ++c) h[c] = bins[c] + kBgpHistGuard;
  }
  Slots &operator=(const Slots &) = delete;
};

// Outputs of one peak analysis, cleared before each call.
struct Peak {
  // As BGPPeakOutputs: found flag, counts of peaks and linked ones, peak bin, foot widths (bins), valley counts, links.
  int32_t found = 0, peaks = 0, linked = 0, position = 0, left = 0, right = 0, valley = 0, link = 0;
  int32_t second = 0, secondPos = 0, secondPct = 0;  // second large peak: flag, bin, area percent of the largest
};

// The largest peak of a histogram with these heights (counts) and least area
// (pixels); callers add a target or the first and last peak bins.
BGPPeakQuery LargestPeak(int32_t peakThr, int32_t baseThr, int32_t minArea) {
  return BGPPeakQuery{.peakThreshold = peakThr,
                      .baseThreshold = baseThr,
                      .minArea = minArea,
                      .linkPercent = kBgpPeakLinkPct,
                      .targetMode = 0,
                      .target = 0,
                      .firstLast = 0,
                      .firstPeak = nullptr,
                      .lastPeak = nullptr};
}

int32_t Analyse(const int32_t *hist, const BGPPeakQuery &query, Peak *p) {
  *p = Peak();
  const BGPPeakOutputs out{.found = &p->found,
                           .peakCount = &p->peaks,
                           .linkedCount = &p->linked,
                           .position = &p->position,
                           .leftWidth = &p->left,
                           .rightWidth = &p->right,
                           .valleySum = &p->valley,
                           .linkCount = &p->link,
                           .secondFlag = &p->second,
                           .secondPosition = &p->secondPos,
                           .secondPercent = &p->secondPct};
  return bgpGetCOIInfo(hist, 256, query, out);
}

// Blur levels of the histograms a pass reads: LCC luminance one level above
// chroma, RGB all at the luminance level.
constexpr int32_t kLccBlurLevel = 3;
// Blur levels of the chroma channels' joint histogram of two records.
constexpr int32_t kGroupBlurLevels[3] = {3, 2, 2};
// Remaining background under this area (square inches) blurs one level more.
constexpr double kSmallRemainderIn2 = 5.0;
// Remaining background under this area lets the stop share apply; raised by
// kFloorRaiseIn2 once two records exist.
constexpr double kRemainderFloorIn2 = 1.5;
constexpr double kFloorRaiseIn2 = 2.0;
// A single RGB channel is picked when its valley is under this share of the
// best valley; else all three channels are tested.
constexpr int32_t kRgbValleyPct = 60;
// Mark values in the work map and the mask.
constexpr uint8_t kUncolouredMark = 255, kFirstMark = 254;
// Peak and base heights of a grouping, and its blur threshold, as shares of the record's pixels.
constexpr float kGroupPeakShare = 0.05f, kGroupBaseShare = 0.02f, kGroupBlurShare = 0.02f;
// Grouping scores start here: score bound and extra-peak bound.
constexpr int32_t kGroupScoreStart = 6, kGroupExtraStart = 4;
// Two neutral records this close in luminance (levels) may group despite extra peaks.
constexpr int32_t kNeutralLumaGap = 48;
// Two bright records (luminance above this) may group on any ratio.
constexpr int32_t kBrightLuma = 227;
// A record touching its group on this share of its border, with a border this
// long for its size, joins the group.
constexpr float kTouchShare = 0.35f, kBorderShare = 0.08f;
// Stop shares (percent of the counted pixels left): low, then doubled.
constexpr int32_t kStopShareLow = 5, kStopShareHigh = 10;

// One detection: the image, tuning and outputs with the pass's working state.
class ColourDetection {
 public:
  ColourDetection(const BGPDetectImage &image, const BGPDetectTuning &tuning, BGPColorInfo *info, int32_t total)
      : im_(image), t_(tuning), info_(info), total_(total), remaining_(total) {}
  ~ColourDetection() {
    FreeMemoryInternal(work_);
    FreeMemoryInternal(h2d_);
  }
  ColourDetection(const ColourDetection &) = delete;
  ColourDetection &operator=(const ColourDetection &) = delete;

  int32_t records() const { return records_; }
  int32_t remaining() const { return remaining_; }
  int32_t run();

 private:
  // Outcome of a step: go on, end the passes, or fail with failure_.
  enum class Step { kNext, kStop, kFail };

  int32_t allocateWork();
  int32_t count2DHistograms();
  void setPassThresholds();
  Step pickColourOfInterest(int32_t pass);
  Step markFirst();
  Step refineInLcc();
  Step measureSecondCandidates();
  Step confirmOn2D();
  Step markRecord(int32_t r, int32_t *count);
  void writeRecord(int32_t r, int32_t count);
  void classifyRecord(BGPColorInfo &rec) const;
  Step groupWithEarlier(int32_t r, int32_t count);
  bool stopRulesMet() const;
  void dropSmallGroups();
  void unmarkNeutralGroups();

  Step fail(int32_t rc) {
    failure_ = rc;
    return Step::kFail;
  }
  void extend(int32_t c, int32_t pos, int32_t left, int32_t right, int32_t *outL, int32_t *outH) const {
    *outL = std::min(left, t_.rangeExtensionLevels) * t_.rangeScalePct / 100;
    *outH = std::min(right, t_.rangeExtensionLevels) * t_.rangeScalePct / 100;
    if (pos <= firstPeak_[c]) *outL += t_.rangeExtensionLevels;
    if (pos >= lastPeak_[c]) *outH += t_.rangeExtensionLevels;
  }
  int32_t histogramOfLabel(int32_t label, Slots *out) const {
    const int32_t zero[3] = {0, 0, 0};
    return bgpGetImageHistogram(sourceOf(nullptr, im_.mask, im_.maskBpl, label),
                                BGPHistogramTargets{.clear = 1,
                                                    .rgbHists = nullptr,
                                                    .lccHists = out->h,
                                                    .rgbLevels = nullptr,
                                                    .lccLevels = zero,
                                                    .blurAll = 1,
                                                    .blurThreshold = 0});
  }
  // The pixels of the image's planes whose byte in mask is maskValue; no RGB
  // histograms without rgbPlanes.
  BGPHistogramSource sourceOf(const uint8_t *const *rgbPlanes, const uint8_t *mask, int32_t maskBpl,
                              int32_t maskValue) const {
    return BGPHistogramSource{.rgbPlanes = rgbPlanes,
                              .lccPlanes = im_.lccPlanes,
                              .mask = mask,
                              .maskValue = maskValue,
                              .channels = im_.channels,
                              .width = im_.width,
                              .height = im_.height,
                              .planeBpl = im_.planeBpl,
                              .maskBpl = maskBpl};
  }
  // The image's planes and size with these maps.
  BGPMarkMaps mapsOf(const uint8_t *const *planes, uint8_t *dstMap, int32_t dstBpl) const {
    return BGPMarkMaps{.planes = planes,
                       .srcMap = im_.mask,
                       .dstMap = dstMap,
                       .width = im_.width,
                       .height = im_.height,
                       .planeBpl = im_.planeBpl,
                       .srcBpl = im_.maskBpl,
                       .dstBpl = dstBpl};
  }
  // A marking of the uncoloured pixels matching coi with mark.
  BGPMarkRule ruleOf(int32_t copy, const BGPCOIInfo *coi, uint8_t mark) const {
    return BGPMarkRule{.copy = copy,
                       .srcValue = kUncolouredMark,
                       .coi = coi,
                       .ratioTest = 0,
                       .ratioTarget = 0,
                       .ratioTolerance = 0,
                       .mark = mark,
                       .minCount = t_.minAreaPixels};
  }

  const BGPDetectImage &im_;  // the image and its mask
  const BGPDetectTuning &t_;  // the tuning
  BGPColorInfo *info_;        // the records written, 1..records_
  const int32_t total_;       // background pixels at the start, a count
  int32_t remaining_;         // background pixels not yet in a record, a count
  int32_t records_ = 0;       // records written, a count
  int32_t joined_ = 0;        // records joined to an earlier group, a count
  int32_t failure_ = BGP_OK;  // the failing step's code

  uint8_t *work_ = nullptr;  // work map with kWorkMapBorder spare bytes around every row
  uint64_t workBytes_ = 0;   // size of work_, bytes
  int32_t workBpl_ = 0;      // bytes a row of work_
  uint8_t *workOrigin_ = nullptr;  // the work map's first pixel inside the spare border
  int32_t *h2d_ = nullptr;  // (L,C1), (C1,C2), (C2,L) histograms

  // Peak and base heights, small remainder and stop floor, pixels at the image's resolution.
  int32_t peakThr_ = 0, baseThr_ = 0, smallRemainder_ = 0, remainderFloor_ = 0;
  bool floorRaised_ = false;  // the stop floor was raised at the second record
  // First and last LCC peak bin a channel, a level.
  int32_t firstPeak_[3] = {-1, -1, -1}, lastPeak_[3] = {256, 256, 256};
  Slots rgbH_, lccH_;                      // RGB and LCC histograms of the pass
  // Raw LCC histograms of each record's pixels: a record's label stays on its
  // pixels once marked, so each is counted once for all later groupings.
  std::vector<Slots> labelHist_ = std::vector<Slots>(size_t(kBgpMaxColors) + 1);
  // 1 once a record's labelHist_ is filled.
  std::vector<uint8_t> counted_ = std::vector<uint8_t>(size_t(kBgpMaxColors) + 1, 0);

  // State of one pass.
  int32_t lccLevels_[3] = {}, rgbLevels_[3] = {};  // blur levels a channel
  BGPCOIInfo rgbCoi_{}, lccCoi_{};                 // colour of interest picked on RGB and on LCC
  // RGB chosen (flag); most peaks, a count; least linked peaks; RGB channel to fall back to, -1 none.
  int32_t isRGB_ = 1, bestCount_ = 0, linkBound_ = 0, fallback_ = -1;
};

int32_t ColourDetection::allocateWork() {
  workBpl_ = std::max(im_.maskBpl, im_.width + 2 * kWorkMapBorder);
  workBytes_ = (uint64_t(im_.height) + 2 * kWorkMapBorder) * uint64_t(workBpl_);
  work_ = static_cast<uint8_t *>(bgpAllocateRetry(nullptr, workBytes_));
  if (!work_) {
    BGP_LOG_NOMEM(workBytes_);
    return BGP_NOMEMORY;
  }
  workOrigin_ = work_ + kWorkMapBorder * int64_t(workBpl_) + kWorkMapBorder;
  h2d_ = static_cast<int32_t *>(bgpAllocateRetry(nullptr, k2DBytes));
  if (!h2d_) {
    BGP_LOG_NOMEM(k2DBytes);
    return BGP_NOMEMORY;
  }
  return BGP_OK;
}

int32_t ColourDetection::count2DHistograms() {
  // Colour: the three pairs in one walk over the mask and planes.
  if (im_.channels == 3)
    return bgpGetHistograms2DOfPairs(im_.lccPlanes, im_.mask, im_.planeBpl, im_.maskBpl, im_.width, im_.height, h2d_);
  static const int32_t kCol[3] = {0, 1, 2}, kRow[3] = {1, 2, 0};
  for (int32_t k = 0; k < im_.channels; ++k) {
    const int32_t rc = bgpGetHistogram_2D(im_.lccPlanes, im_.mask, im_.planeBpl, im_.maskBpl, im_.width, im_.height,
                                          kCol[k], kRow[k], h2d_ + k * k2DCells);
    if (rc < 1) return rc;
  }
  return BGP_OK;
}

// Steps 6: blur levels, from the remaining background and the records so far.
void ColourDetection::setPassThresholds() {
  int32_t k = remaining_ < smallRemainder_ ? 1 : 0;
  if (records_ >= 3) ++k;
  if (records_ == 2 && !floorRaised_) {
    remainderFloor_ += RoundedArea(kFloorRaiseIn2, im_.res);
    floorRaised_ = true;
  }
  const int32_t lumaLevel = kLccBlurLevel + 1;
  lccLevels_[0] = k + lumaLevel;
  lccLevels_[1] = lccLevels_[2] = k + kLccBlurLevel;
  rgbLevels_[0] = rgbLevels_[1] = rgbLevels_[2] = k + lumaLevel;
}

// Steps 7 to 9: the most clearly separated peak of any RGB or LCC channel of
// the pixels without a colour, and the marking mode.
ColourDetection::Step ColourDetection::pickColourOfInterest(int32_t pass) {
  int32_t rc = bgpGetImageHistogram(sourceOf(im_.rgbPlanes, im_.mask, im_.maskBpl, kUncolouredMark),
                                    BGPHistogramTargets{.clear = 1,
                                                        .rgbHists = rgbH_.h,
                                                        .lccHists = lccH_.h,
                                                        .rgbLevels = rgbLevels_,
                                                        .lccLevels = lccLevels_,
                                                        .blurAll = 1,
                                                        .blurThreshold = 0});
  if (rc < 1) return fail(rc);

  const int32_t cap3 = im_.channels == 3 ? 3 : 0;
  rgbCoi_ = BGPCOIInfo{};
  lccCoi_ = BGPCOIInfo{};
  rgbCoi_.SelectChannel = lccCoi_.SelectChannel = cap3;
  rgbCoi_.SecondCh[0] = rgbCoi_.SecondCh[1] = lccCoi_.SecondCh[0] = lccCoi_.SecondCh[1] = -1;
  int32_t bestSep = 0, bestValley = 0;
  isRGB_ = 1;
  bestCount_ = 0;
  int32_t rgbLink = t_.initialLinkBound, lccLink = t_.initialLinkBound;
  int32_t rgbValley[3] = {0, 0, 0};
  for (int32_t c = 0; c < im_.channels; ++c) {
    Peak p;
    rc = Analyse(rgbH_.h[c], LargestPeak(peakThr_, baseThr_, t_.minAreaPixels), &p);
    if (rc < 0) return fail(rc);
    if (!p.found || p.peaks < 1) return Step::kStop;
    rgbCoi_.SelectChannel = c;
    rgbCoi_.Val[c] = p.position;
    rgbCoi_.RangeL[c] = std::min(p.left, t_.rgbHalfCapLevels);
    rgbCoi_.RangeH[c] = std::min(p.right, t_.rgbHalfCapLevels);
    rgbValley[c] = p.valley;
    if (p.peaks >= bestCount_ && (p.peaks - p.linked > bestSep || p.valley <= bestValley)) {
      isRGB_ = 1;
      bestCount_ = p.peaks;
      bestSep = p.peaks - p.linked;
      bestValley = p.valley;
      rgbLink = std::min(rgbLink, p.linked);
    }
    BGPPeakQuery lccQuery = LargestPeak(peakThr_, baseThr_, t_.minAreaPixels);
    if (pass == 1) {
      lccQuery.firstLast = 1;
      lccQuery.firstPeak = &firstPeak_[c];
      lccQuery.lastPeak = &lastPeak_[c];
    }
    rc = Analyse(lccH_.h[c], lccQuery, &p);
    if (rc < 0) return fail(rc);
    if (!p.found || p.peaks < 1) return Step::kStop;
    lccCoi_.SelectChannel = c;
    lccCoi_.Val[c] = p.position;
    lccCoi_.RangeL[c] = std::min(p.left, t_.lccHalfCapLevels[c]);
    lccCoi_.RangeH[c] = std::min(p.right, t_.lccHalfCapLevels[c]);
    if (p.peaks >= bestCount_ && (p.peaks - p.linked > bestSep || p.valley <= bestValley)) {
      isRGB_ = 0;
      bestCount_ = p.peaks;
      bestSep = p.peaks - p.linked;
      bestValley = p.valley;
      lccLink = std::min(lccLink, p.linked);
    }
  }

  // 9. Mode and fallback.
  fallback_ = -1;
  if (isRGB_) {
    const int32_t limit = bestValley * kRgbValleyPct / 100;
    if (!(rgbValley[0] < limit || rgbValley[1] < limit || rgbValley[2] < limit)) {
      fallback_ = rgbCoi_.SelectChannel;
      rgbCoi_.SelectChannel = 3;
    }
  }
  linkBound_ = std::max(0, isRGB_ ? rgbLink : lccLink);
  if (im_.channels == 1) {
    lccCoi_.Val[1] = lccCoi_.Val[2] = 128;
    rgbCoi_.Val[1] = rgbCoi_.Val[2] = rgbCoi_.Val[0];
  }
  const BGPCOIInfo &w = isRGB_ ? rgbCoi_ : lccCoi_;
  const int32_t s = w.SelectChannel;
  PMLOG(BGP_LOG_DETAIL, "C-2.Get COI Info: IsRGB=%d, MaxCount=%d\n", isRGB_, bestCount_);
  PMLOG(BGP_LOG_DETAIL, "C-2.Get COI Info: %s - SelectChannel=%d\n", isRGB_ ? "RGB" : "LCC", s);
  PMLOG(BGP_LOG_DETAIL, "C-2.Get COI Info: %s - Val=%d, RangeL=%d, RangeH=%d\n", isRGB_ ? "RGB" : "LCC", w.Val[s],
        w.RangeL[s], w.RangeH[s]);
  return Step::kNext;
}

// Steps 10 and 11: the colour of interest marked into the work map, then the
// LCC histograms of the marked pixels.
ColourDetection::Step ColourDetection::markFirst() {
  std::memset(work_, 0, size_t(workBytes_));
  BGPCOIInfo &winner = isRGB_ ? rgbCoi_ : lccCoi_;
  const uint8_t *const *winPlanes = isRGB_ ? im_.rgbPlanes : im_.lccPlanes;
  int32_t marked = 0;
  int32_t rc = bgpMarkTargetColor(mapsOf(winPlanes, workOrigin_, workBpl_), ruleOf(1, &winner, kFirstMark), &marked);
  if (rc < 1) return fail(rc);
  if (marked < t_.minAreaPixels && fallback_ >= 0) {
    winner.SelectChannel = fallback_;
    rc = bgpMarkTargetColor(mapsOf(winPlanes, workOrigin_, workBpl_), ruleOf(1, &winner, kFirstMark), &marked);
    if (rc < 1) return fail(rc);
  }
  if (marked < t_.minAreaPixels) return Step::kStop;

  rc = bgpGetImageHistogram(sourceOf(nullptr, workOrigin_, workBpl_, kFirstMark),
                            BGPHistogramTargets{.clear = 1,
                                                .rgbHists = nullptr,
                                                .lccHists = lccH_.h,
                                                .rgbLevels = nullptr,
                                                .lccLevels = lccLevels_,
                                                .blurAll = 1,
                                                .blurThreshold = 0});
  if (rc < 1) return fail(rc);
  return Step::kNext;
}

// Step 12: the refined LCC colour with up to two second candidates.
ColourDetection::Step ColourDetection::refineInLcc() {
  BGPCOIInfo &coi = lccCoi_;
  coi.SelectChannel = im_.channels == 3 ? 3 : 0;
  coi.SecondCh[0] = coi.SecondCh[1] = -1;
  int32_t slotScore[2] = {0, 0};
  for (int32_t c = 0; c < im_.channels; ++c) {
    Peak p;
    const int32_t rc = Analyse(lccH_.h[c], LargestPeak(peakThr_, baseThr_, t_.minAreaPixels), &p);
    if (rc < 0) return fail(rc);
    if (!p.found || p.peaks < 1) return Step::kStop;
    coi.Val[c] = p.position;
    extend(c, p.position, p.left, p.right, &coi.RangeL[c], &coi.RangeH[c]);
    PMLOG(BGP_LOG_DETAIL, "C-5.Get COI Info: LCC - ChNo=%d, MaxCount=%d\n", c, p.peaks);
    PMLOG(BGP_LOG_DETAIL, "C-5.Get COI Info: LCC - Value=%d, RangeL=%d, RangeH=%d\n", p.position,
          std::min(p.left, t_.rangeExtensionLevels), std::min(p.right, t_.rangeExtensionLevels));
    if (!p.second) continue;
    auto dist = [](int32_t s) { return std::abs(100 - s); };
    auto put = [&](int slot) {
      coi.SecondCh[slot] = c;
      coi.SecondVal[slot] = p.secondPos;
      slotScore[slot] = p.secondPct;
    };
    if (coi.SecondCh[0] < 0) {
      put(0);
    } else if (dist(p.secondPct) <= dist(slotScore[0])) {
      coi.SecondCh[1] = coi.SecondCh[0];
      coi.SecondVal[1] = coi.SecondVal[0];
      slotScore[1] = slotScore[0];
      put(0);
    } else if (coi.SecondCh[1] < 0 || dist(p.secondPct) < dist(slotScore[1])) {
      put(1);
    }
  }
  return Step::kNext;
}

// Step 13: second candidates measured as peaks of their own.
ColourDetection::Step ColourDetection::measureSecondCandidates() {
  if (im_.channels != 3) return Step::kNext;
  BGPCOIInfo &coi = lccCoi_;
  for (int slot = 0; slot < 2; ++slot) {
    const int32_t ch = coi.SecondCh[slot];
    if (ch < 0 || ch > 2) continue;
    Peak p;
    BGPPeakQuery query = LargestPeak(peakThr_, baseThr_, t_.minAreaPixels);
    query.targetMode = 1;
    query.target = coi.SecondVal[slot];
    const int32_t rc = Analyse(lccH_.h[ch], query, &p);
    if (rc < 0) return fail(rc);
    if (p.found && p.peaks >= 1) {
      coi.SecondVal[slot] = p.position;
      extend(ch, p.position, p.left, p.right, &coi.SecondRangeL[slot], &coi.SecondRangeH[slot]);
      PMLOG(BGP_LOG_DETAIL, "C-5.Get COI Second Info: LCC - ChNo=%d, MaxCount=%d\n", ch, p.peaks);
      PMLOG(BGP_LOG_DETAIL, "C-5.Get COI Second Info: LCC - Value=%d, RangeL=%d, RangeH=%d\n", p.position,
            std::min(p.left, t_.rangeExtensionLevels), std::min(p.right, t_.rangeExtensionLevels));
    } else {
      coi.SecondCh[slot] = -1;
    }
  }
  return Step::kNext;
}

// Step 14: ranges confirmed on the 2-D histograms; a channel without a band
// takes a second candidate and the check starts over.
ColourDetection::Step ColourDetection::confirmOn2D() {
  struct Refine {
    int32_t x, partner, hist, axis, level;  // channel, centre channel, 2-D histogram index, band axis, band level
  };
  static const Refine kRefine[3] = {{0, 1, 0, 1, 5}, {1, 2, 1, 1, 2}, {2, 1, 1, 0, 2}};
  BGPCOIInfo &coi = lccCoi_;
  for (int32_t i = 0; i < im_.channels;) {
    const Refine &f = kRefine[i];
    BGPBandPeak peak = {0, 0, 0, 0};
    for (int32_t half = 1; half <= 2 && !peak.found; ++half) {
      const BGPBandQuery query{.axis = f.axis,
                               .target = coi.Val[f.x],
                               .centre = coi.Val[f.partner],
                               .half = half,
                               .level = f.level,
                               .cap = t_.lccHalfCapLevels[f.x],
                               .peakThreshold = peakThr_,
                               .baseThreshold = baseThr_,
                               .minArea = t_.minAreaPixels};
      const int32_t rc = bgpGetCOIInfo2D(h2d_ + f.hist * k2DCells, query, &peak);
      if (rc < 0) return fail(rc);
    }
    if (peak.found) {
      coi.RangeL[f.x] = peak.below * t_.rangeScalePct / 100;
      coi.RangeH[f.x] = peak.above * t_.rangeScalePct / 100;
      if (i >= 1 && peak.linkCount > 0) ++coi.lLinkCount;
      ++i;
      continue;
    }
    const int32_t order[4][2] = {{0, f.x}, {0, f.partner}, {1, f.x}, {1, f.partner}};
    bool restarted = false;
    for (const auto &o : order) {
      const int slot = o[0];
      if (coi.SecondCh[slot] != o[1]) continue;
      const int32_t ch = o[1];
      coi.Val[ch] = coi.SecondVal[slot];
      coi.RangeL[ch] = coi.SecondRangeL[slot];
      coi.RangeH[ch] = coi.SecondRangeH[slot];
      coi.SecondCh[slot] = -1;
      coi.lLinkCount = 0;
      restarted = true;
      break;
    }
    i = restarted ? 0 : i + 1;
  }
  return Step::kNext;
}

// Step 15: the final marking with the record number.
ColourDetection::Step ColourDetection::markRecord(int32_t r, int32_t *count) {
  BGPCOIInfo &coi = lccCoi_;
  coi.SelectChannel = im_.channels == 3 ? 3 : 0;
  *count = 0;
  const int32_t rc =
      bgpMarkTargetColor(mapsOf(im_.lccPlanes, im_.mask, im_.maskBpl), ruleOf(0, &coi, uint8_t(r)), count);
  if (rc < 1) return fail(rc);
  if (*count < t_.minAreaPixels) return Step::kStop;
  return Step::kNext;
}

// Step 16: the record.
void ColourDetection::writeRecord(int32_t r, int32_t count) {
  const BGPCOIInfo &coi = lccCoi_;
  BGPColorInfo &rec = info_[r];
  std::memset(&rec, 0, sizeof(rec));
  rec.lInUse = 1;
  rec.lIndex = rec.lColorIndex = r;
  rec.lRegionSizeRatio = total_ != 0 ? int32_t(int64_t(count) * 100 / total_) : 9999;
  for (int c = 0; c < 3; ++c) {
    rec.LCC[c] = coi.Val[c];
    rec.lLCCRangeL[c] = std::max(0, coi.Val[c] - std::max(coi.RangeL[c], t_.lccMinHalfLevels[c]));
    rec.lLCCRangeH[c] = std::min(256, coi.Val[c] + std::max(coi.RangeH[c], t_.lccMinHalfLevels[c]) + 1);
  }
  bgpLCCToRGBInt(rec.LCC, rec.RGB);
  for (int c = 0; c < 4; ++c) rec.RGB[c] = std::clamp(rec.RGB[c], 0, 255);
  rec.lC1C2Ratio = rec.LCC[2] != 0 ? rec.LCC[1] * 100 / rec.LCC[2] : 9999;
}

// Step 17: chromatic, neutral or neither.
void ColourDetection::classifyRecord(BGPColorInfo &rec) const {
  const int32_t neutralLimit = (t_.chromaLimitPct + t_.ratioLimitPct) >> 1;
  const int32_t sat1 = Saturation(rec.LCC[1]), sat2 = Saturation(rec.LCC[2]);
  const int32_t dR = std::abs(rec.lC1C2Ratio - 100);
  const bool neutral = sat1 < neutralLimit && sat2 < neutralLimit;
  const bool linked = lccCoi_.lLinkCount > 1;
  if (!linked && ((!neutral && dR >= t_.chromaLimitPct) || (sat1 >= t_.chromaLimitPct && sat2 >= t_.chromaLimitPct)))
    rec.lFeatureType = 1;
  else
    rec.lFeatureType = (neutral && dR <= t_.ratioLimitPct) ? 2 : 0;
}

// Step 19: grouping with an earlier record, by the peaks of both records'
// joint histogram or, failing a clear answer, by how much they touch.
ColourDetection::Step ColourDetection::groupWithEarlier(int32_t r, int32_t count) {
  BGPColorInfo &rec = info_[r];
  const int32_t channels = im_.channels;
  Slots own;
  int32_t rc = histogramOfLabel(r, &own);
  if (rc < 1) return fail(rc);
  if (r <= kBgpMaxColors) {
    std::memcpy(labelHist_[size_t(r)].bins, own.bins, sizeof(own.bins));
    counted_[size_t(r)] = 1;
  }
  int32_t best = 0, bestScore = kGroupScoreStart, bestExtra = kGroupExtraStart;
  bool agreed = false;
  const float fc = float(count);
  const int32_t blurThr = int32_t(kGroupBlurShare * fc);
  const int32_t groupPeak = int32_t(kGroupPeakShare * fc), groupBase = int32_t(kGroupBaseShare * fc);
  for (int32_t j = 1; j < r; ++j) {
    const BGPColorInfo &prev = info_[j];
    Slots both(own);
    if (!counted_[size_t(j)]) {
      rc = histogramOfLabel(j, &labelHist_[size_t(j)]);
      if (rc < 1) return fail(rc);
      counted_[size_t(j)] = 1;
    }
    // Both records' counts, blurred per channel.
    for (int32_t c = 0; c < channels && rc >= 1; ++c) {
      for (int32_t v = 0; v < 256; ++v) both.h[c][v] += labelHist_[size_t(j)].h[c][v];
      rc = bgpGaussianBlur(both.h[c], both.h[c], 256, kBgpHistGuard, std::min(kGroupBlurLevels[c], 8), 0, blurThr);
    }
    if (rc < 1) return fail(rc);
    Peak pk[3];
    bool skip = false;
    for (int32_t c = 0; c < channels; ++c) {
      rc = Analyse(both.h[c], LargestPeak(groupPeak, groupBase, t_.minAreaPixels), &pk[c]);
      if (rc < 0) return fail(rc);
      if (!pk[c].found) {
        skip = true;
        break;
      }
    }
    if (skip) continue;
    const int32_t jL = prev.LCC[0], rL = rec.LCC[0];
    int32_t agree;
    if (pk[0].link < 1) {
      agree = pk[0].peaks > 1 ? -1 : 0;
    } else if (jL < rL) {
      agree = prev.lLCCRangeH[0] >= rec.lLCCRangeL[0] - t_.lccHalfCapLevels[0] ? 1 : -1;
    } else {
      agree = prev.lLCCRangeL[0] <= rec.lLCCRangeH[0] + t_.lccHalfCapLevels[0] ? 1 : -1;
    }
    int32_t P = 0, K = 0, Kc = 0, E = 0;
    for (int32_t c = 0; c < channels; ++c) {
      P += pk[c].peaks;
      K += pk[c].linked;
      if (c >= 1) {
        Kc += pk[c].linked;
        E += pk[c].peaks - 1 - pk[c].linked;
      }
    }
    const int32_t s = P + E - K, u = P + E - channels;
    const int32_t ratioDiff = std::abs(prev.lC1C2Ratio - rec.lC1C2Ratio);
    if (s > channels + 1) {
      if (agree == 1 && P <= channels + 2 && prev.lFeatureType == 2 && rec.lFeatureType == 2 &&
          rec.lLCCRangeL[0] - t_.rangeExtensionLevels <= jL && jL <= rec.lLCCRangeH[0] + t_.rangeExtensionLevels &&
          std::abs(jL - rL) <= kNeutralLumaGap)
        best = j;
    } else if (u > bestExtra) {
      if (u < bestScore && E == 0 && ratioDiff <= t_.ratioTolerancePct) {
        best = j;
        bestScore = u;
        agreed = true;
      }
    } else if (Kc <= 0) {
      if (agree != -1) {
        bestExtra = u;
        best = j;
      }
    } else if ((ratioDiff <= t_.ratioTolerancePct && prev.lFeatureType == rec.lFeatureType) ||
               (E == 0 && agree != 0 && jL > kBrightLuma && rL > kBrightLuma)) {
      best = j;
      bestScore = u;
      if (agree == 1) agreed = true;
    }
  }
  bool join = false;
  if (best > 0 && (agreed || bestExtra <= 1)) {
    join = true;
  } else if (best > 0) {
    int32_t list[kBgpMaxColors + 1];
    int32_t n = 0;
    list[n++] = info_[best].lIndex;
    for (int32_t j = 1; j < r; ++j)
      if (j != best && info_[j].lColorIndex == info_[best].lColorIndex) list[n++] = info_[j].lIndex;
    for (int32_t y = 0; y < im_.height; ++y)
      std::memcpy(workOrigin_ + int64_t(y) * workBpl_, im_.mask + int64_t(y) * im_.maskBpl, size_t(im_.width));
    int32_t touching = 0, border = 0;
    rc = bgpColorMergeAreaRatio(r, n, list, workOrigin_, im_.width, im_.height, workBpl_, &touching, &border);
    if (rc < 0) return fail(rc);
    join = border > 0 && count > 0 && float(touching) / float(border) >= kTouchShare &&
           float(border) / float(count) >= kBorderShare;
  }
  if (join) {
    rec.lColorIndex = info_[best].lColorIndex;
    for (int c = 0; c < 3; ++c) rec.RGB[c] = info_[best].RGB[c];
    ++joined_;
  }
  return Step::kNext;
}

// Step 20: enough groups or records, or too little background left.
bool ColourDetection::stopRulesMet() const {
  if (joined_ >= 1 && records_ - joined_ >= t_.maxGroups) return true;
  if (records_ >= t_.maxRecords) return true;
  if (remaining_ < remainderFloor_ && total_ != 0) {
    const int32_t share = int32_t(int64_t(remaining_) * 100 / total_);
    const bool wide = t_.minGroupSharePct > kStopShareLow;
    const int32_t S = (wide ? kStopShareHigh : kStopShareLow) +
                      (linkBound_ >= t_.stopLinkBound && wide ? kStopShareHigh : 0);
    if (share < S) return true;
  }
  return false;
}

// Step 21: groups below the minimum share go; later records move down.
void ColourDetection::dropSmallGroups() {
  int32_t groupShare[kBgpMaxColors + 1] = {};
  for (int32_t i = 1; i <= records_; ++i) {
    const int32_t g = info_[i].lColorIndex;
    if (g >= 1 && g <= kBgpMaxColors) groupShare[g] += info_[i].lRegionSizeRatio;
  }
  int32_t kept = 0;
  for (int32_t i = 1; i <= records_; ++i) {
    const int32_t g = info_[i].lColorIndex;
    if (g >= 1 && g <= kBgpMaxColors && groupShare[g] < t_.minGroupSharePct) continue;
    ++kept;
    if (kept != i) info_[kept] = info_[i];
  }
  for (int32_t i = kept + 1; i <= records_; ++i) std::memset(&info_[i], 0, sizeof(info_[i]));
  records_ = kept;
}

// Step 22: two or more neutral groups: none is called neutral.
void ColourDetection::unmarkNeutralGroups() {
  int32_t neutralGroups = 0;
  for (int32_t i = 1; i <= records_; ++i)
    if (info_[i].lFeatureType == 2 && info_[i].lIndex == info_[i].lColorIndex) ++neutralGroups;
  if (neutralGroups >= 2)
    for (int32_t i = 1; i <= records_; ++i)
      if (info_[i].lFeatureType == 2) info_[i].lFeatureType = 0;
}

int32_t ColourDetection::run() {
  int32_t rc = allocateWork();
  if (rc < 1) return rc;
  rc = count2DHistograms();
  if (rc < 1) return rc;

  peakThr_ = RoundedArea(t_.peakAreaIn2, im_.res);
  baseThr_ = RoundedArea(t_.baseAreaIn2, im_.res);
  smallRemainder_ = RoundedArea(kSmallRemainderIn2, im_.res);
  remainderFloor_ = RoundedArea(kRemainderFloorIn2, im_.res);

  for (int32_t pass = 1;; ++pass) {
    const int32_t r = records_ + 1;
    setPassThresholds();
    Step st = pickColourOfInterest(pass);
    if (st == Step::kNext) st = markFirst();
    if (st == Step::kNext) {
      st = refineInLcc();
      // The second candidates are measured even when a channel had no peak.
      if (st != Step::kFail) {
        const Step second = measureSecondCandidates();
        if (second == Step::kFail) st = second;
      }
    }
    if (st == Step::kNext) st = confirmOn2D();
    int32_t count = 0;
    if (st == Step::kNext) st = markRecord(r, &count);
    if (st == Step::kFail) return failure_;
    if (st == Step::kStop) break;

    writeRecord(r, count);
    classifyRecord(info_[r]);
    // 18.
    remaining_ -= count;
    records_ = r;
    if (r >= 2 && groupWithEarlier(r, count) == Step::kFail) return failure_;
    if (stopRulesMet()) break;
  }

  if (records_ >= 2) {
    dropSmallGroups();
    unmarkNeutralGroups();
  }
  return BGP_OK;
}

}  // namespace

BGPDetectTuning bgpDetectTuningDefaults() {
  BGPDetectTuning t{};
  t.initialLinkBound = 8;
  t.stopLinkBound = 4;
  t.rgbHalfCapLevels = 16;
  t.lccHalfCapLevels[0] = 32;
  t.lccHalfCapLevels[1] = t.lccHalfCapLevels[2] = 16;
  t.lccMinHalfLevels[0] = 8;
  t.lccMinHalfLevels[1] = t.lccMinHalfLevels[2] = 6;
  t.rangeExtensionLevels = 20;
  t.ratioTolerancePct = 4;
  t.chromaLimitPct = 6;
  t.ratioLimitPct = 2;
  return t;
}

int32_t bgpColorDetect(const BGPDetectImage &image, const BGPDetectTuning &tuning, int32_t *colorCount,
                       BGPColorInfo *info, int32_t *bgTotal) {
  BGP_LOG_IN(BGP_LOG_STEP);
  ColourDetection detection(image, tuning, info, bgTotal ? *bgTotal : 0);
  auto finish = [&](int32_t result) {
    if (colorCount) {
      PMLOG(BGP_LOG_STEP, "pnBGPColorCount[0]=%d\n", detection.records());
      *colorCount = detection.records();
    }
    if (bgTotal) {
      PMLOG(BGP_LOG_STEP, "pnBGTotalAmount[0]=%d\n", detection.remaining());
      *bgTotal = detection.remaining();
    }
    BGP_LOG_RESULT(BGP_LOG_STEP, result);
    return result;
  };

  if (tuning.minAreaPixels < 1) {
    PMLOG(BGP_LOG_ERROR, "No detected color!!\n");
    return finish(BGP_OK);
  }
  // The record array holds 17 slots; record numbers index it.
  const BGPDetectImage &im = image;
  if (!im.lccPlanes || !im.rgbPlanes || !colorCount || !im.mask || !bgTotal || !info ||
      (im.channels != 1 && im.channels != 3) || im.height < 1 || im.width < 1 || im.maskBpl < im.width ||
      im.planeBpl < im.width || tuning.rangeScalePct < 1 || tuning.maxGroups > kBgpMaxColors ||
      tuning.maxRecords > kBgpMaxColors || tuning.maxRecords < 1 || !im.lccPlanes[0] || !im.lccPlanes[1] ||
      !im.lccPlanes[2] || !im.rgbPlanes[0] || !im.rgbPlanes[1] || !im.rgbPlanes[2]) {
    BGP_LOG_BADPARAM();
    return finish(BGP_BADPARAM);
  }
  return finish(detection.run());
}
