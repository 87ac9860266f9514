// Output with the background switch: the output generation of
// cdcGetOutputImage, and every source pixel that shows the scanner
// background rather than the document gets the fill colour too.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "cdc/CDCBgSwitch.h"
#include "cdc/CDCBuffer.h"
#include "cdc/CDCCarrierSheet.h"
#include "cdc/CDCCrop.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCOutput.h"
#include "cdc/CDCRead.h"
#include "core/PMDebugImage.h"

namespace {

// Fixed-point inverse of a working-image scale (the full factor when the
// scale is unset).
int InverseScale(float scale, float one, bool round) {
  // The negated test also catches NaN, and the cap keeps the float within the range of int. For a
  // scale of 3, 4096 without rounding gives 1365 and 2048 with rounding gives 683.
  if (!(scale > 0)) return int(one);
  const float v = one / scale + (round ? 0.5f : 0.0f);
  return v < 1e9f ? int(v) : int(1e9f);
}

// Decides pixel by pixel whether the source shows background. Prepare must run first, as it stores
// the source and picks one of three rules, in this order: the region-of-interest plane, the line
// pair with the edge map, or the tilted document rectangle. The records are borrowed, not owned,
// and have to outlive the object.
class BgSwitch final : public CDCOutputHook {
 public:
  BgSwitch(CDCBackgroundInfo *bg, CDCInputInfo *in, CDCInfo *info, CDCDocInfo *doc, int srcCh, int srcSeq,
           int srcStride, int irStride)
      : bg_(bg), in_(in), info_(info), doc_(doc), srcCh_(srcCh), srcSeq_(srcSeq), srcStride_(srcStride),
        irStride_(irStride), s_(in->nIsRearSide == 1 ? 1 : 0) {}

  int Prepare(const CDCOutputSource &src) override;
  bool IsBackground(int x, int y) const override;

  CDCBuffer<int> pnBgPixelComp;   // zero compensation when the record has none
  CDCBuffer<uint8_t *> pROILine;  // region-of-interest rows, the last repeated once more

 private:
  void ExtendBottom(int W, int N);
  bool LinePairDocument(int x, int y) const;
  // Luminance of pixel p. The weights add up to 2047, not 2048, so a white colour pixel gives 254
  // while a gray one keeps its 255.
  int Value(const uint8_t *line, int p) const {
    const uint8_t *px = line + int64_t(p) * src_.channels;
    if (src_.channels == 1) return px[0];
    return (612 * px[src_.off[0]] + 1202 * px[src_.off[1]] + 233 * px[src_.off[2]]) >> 11;
  }
  // The column map is padded by posPad entries on both sides. Clamping lets the run test reach
  // past the strip's edges without leaving the map.
  int Pos(int c) const { return src_.pos[std::clamp(c, -src_.posPad, src_.W + src_.posPad - 1)]; }

  CDCBackgroundInfo *bg_;           // the engine's backing record
  CDCInputInfo *in_;                // the strip's input record
  CDCInfo *info_;                   // the strip's analysis record
  CDCDocInfo *doc_;                 // the found document
  int srcCh_, srcSeq_, srcStride_;  // source: samples a pixel, channel order, bytes a line
  int irStride_;                    // infrared source bytes a line
  int s_;                           // 0 front, 1 rear
  CDCOutputSource src_{};           // the output's source as Prepare got it
  // Rule switches and their constants, fixed in Prepare.
  bool roi_ = false, linePair_ = false;            // flags: test by the region of interest; by the line pair
  const int *lineA_ = nullptr, *lineB_ = nullptr;  // the line pair's two lines a column, or null
  int mapRows_ = 0, roiRows_ = 0;                  // sample rows the edge map and the region rows cover
  // Source to sample scale, 1/4096 (ry_, rx_) and 1/2048 (ky_, kx_).
  int ry_ = 4096, rx_ = 4096, ky_ = 2048, kx_ = 2048;
  // Run test: step and reach (columns), side and total counts, level step.
  int st_ = 1, n_ = 0, sideLimit_ = 0, sumLimit_ = 0, diff_ = 0;
  int64_t Ks_ = 0, Kc_ = 2048;  // sine, cosine of the turn back by the skew, 1/2048
};

// Only a failed allocation makes this fail. When the extension by the next strip's lines does not
// work out, a warning is logged and the rules run on the map as it was.
int BgSwitch::Prepare(const CDCOutputSource &src) {
  src_ = src;
  const int s = s_;
  CDCInfo &I = *info_;
  // 1. Set-up.
  if (!(s ? bg_->pBgPixelCompB : bg_->pBgPixelCompA) && !pnBgPixelComp.Allocate(uint64_t(src.W)))
    return CDC_ERR_MEMORY;
  lineA_ = s ? bg_->pBgLineB : bg_->pBgLineA;
  lineB_ = s ? bg_->pBgLineB2 : bg_->pBgLineA2;
  // The background lines, compensation line and column map cover the fed
  // strip's width only: a wider strip must not be read through them.
  const bool recordsCover = src.W <= in_->nPOIWidth;
  if (!recordsCover)
    CDCLOG(CDC_LOG_ERROR, "Warning!! - The strip is wider than its feed (%d > %d); no line pairs background info.",
           src.W, in_->nPOIWidth);
  // The pair rule also needs an edge map at least as wide as the working image, and it is off when
  // a carrier sheet has been recognised.
  linePair_ = recordsCover && bg_->IsLinePair[s] && cdcCarrierSheetCalls().recognisedSheet() == 0 && lineA_ && lineB_ && I.pEdgeOrigin &&
              I.SampleHeight >= 1 && I.SampleWidth >= 1 && I.nEdgeStep >= I.SampleWidth;
  // Cleared together with the switch, so that a pair which failed one of the conditions cannot be
  // used further on.
  if (!linePair_) lineA_ = lineB_ = nullptr;
  roi_ = I.nSwitchBackground && I.pROIOrigin && I.nROIStep > 0;
  const int N = std::max(0, in_->nTopImageNextLines[s]);
  const uint8_t *next = s ? in_->pTopImageBNext : in_->pTopImageANext;
  const bool hasNext = N > 0 || next;
  // Without lines from a next strip, the SmpHeightMemDiff rows count as part of the map too.
  mapRows_ = std::max(0, hasNext ? I.SampleHeight : I.SmpHeightMemDiff + I.SampleHeight);

  // 2. Bottom extension.
  if ((linePair_ || roi_) && N > 0 && next && recordsCover) ExtendBottom(src.W, N);

  // Has to follow the bottom extension, which raises mapRows_; row pointers set up earlier would
  // miss the added rows.
  if (roi_) {
    // Map rows, then one more repeating the last.
    roiRows_ = std::max(1, mapRows_);
    if (!pROILine.Allocate(uint64_t(roiRows_) + 1)) return CDC_ERR_MEMORY;
    for (int k = 0; k < roiRows_; k++) pROILine[k] = I.pROIOrigin + int64_t(k) * I.nROIStep;
    // IsBackground accepts a row equal to roiRows_, one past the last, and this entry makes that
    // access valid.
    pROILine[roiRows_] = pROILine[roiRows_ - 1];
    ry_ = InverseScale(I.fScaleY, 4096.0f, false);
    rx_ = InverseScale(I.fScaleX, 4096.0f, false);
  }
  if (linePair_) {
    kx_ = InverseScale(I.fScaleX, 2048.0f, true);
    ky_ = InverseScale(I.fScaleY, 2048.0f, true);
    // At 300 dpi the step is 2 columns and the reach 15 steps, so the test looks 30 columns to
    // each side. The limits become int(14.75) = 14 matches on one side and int(26.85) = 26 among
    // all 31 positions.
    st_ = std::max(1, int(in_->nXResolution * 0.006 + 0.5));
    n_ = std::max(0, int(in_->nXResolution * 0.05 + 0.5));
    sideLimit_ = int(0.95 * n_ + 0.5);
    sumLimit_ = int((2 * n_ + 1) * 0.85 + 0.5);
    diff_ = bg_->backgroundLumDiff[s];
  }
  // Needed by the rectangle rule only. The start values stand for no rotation, a sine of 0 and a
  // cosine of 1 in units of 1/2048.
  int ks = 0, kc = 2048;
  cdcRotationCoef(doc_->dDocAngle, &ks, &kc);
  Ks_ = ks;
  Kc_ = kc;
  return CDC_OK;
}

// Working rows of the next strip's first lines below the map, so that the
// tests also hold where the window borrows lines from the next strip.
void BgSwitch::ExtendBottom(int W, int N) {
  // Reduces the borrowed lines, finds their edges, merges infrared edges where there are any, and
  // only then enlarges the map. An early return therefore leaves SampleHeight and mapRows_
  // unchanged, and rows already written below the map stay outside it.
  CDCInfo &I = *info_;
  const int s = s_;
  auto warn = [] {
    CDCLOG(CDC_LOG_ERROR, "Warning!! - Can't get the line pairs background info of bottom image.");
  };
  const int SW = I.SampleWidth, step = I.nSmpStep;
  if (!I.pSmpImageOrg || !I.pSmpImageLum || !I.pEdgeOrigin || !I.pIREdgeOrigin || SW < 1 || I.SampleHeight < 0 ||
      step < SW || I.nEdgeStep < SW)
    return warn();
  int w = 0, rows = 0;
  if (cdcGetResizeInfo(W, N, N, 0, &w, &rows, I.fScaleX, I.fScaleY, nullptr, nullptr) < 1) return warn();
  // The planes have spare room for SmpHeightExtra rows only; anything beyond that is not reduced.
  const int R = std::min(rows, I.SmpHeightExtra);
  if (R < 1) return;
  int defEnable = 0, defUser = 0, nDefaultIsNonuniformBlackBG = 0;
  cdcReadDefaultBackgroundColor(&defEnable, &defUser, &nDefaultIsNonuniformBlackBG);

  const uint8_t *next = s ? in_->pTopImageBNext : in_->pTopImageANext;
  const uint8_t *nextIR = s ? in_->pTopIRImageBNext : in_->pTopIRImageANext;
  // The zero line exists only if the record had no compensation line for this side, so one of the
  // two is present here.
  const int *comp = pnBgPixelComp.get() ? pnBgPixelComp.get() : (s ? bg_->pBgPixelCompB : bg_->pBgPixelCompA);
  const bool pairLines = linePair_ && I.pnSmpLineBg && I.pnSmpLineComBg;
  const int S = I.SampleResolution;
  // Both planes continue directly below their last valid row. The 64-bit product keeps the offset
  // from overflowing on large planes.
  uint8_t *org = I.pSmpImageOrg + int64_t(I.SampleHeight) * step,
          *lum = I.pSmpImageLum + int64_t(I.SampleHeight) * step;
  const CdcStripLayout strip{
      .bits = 8, .bytesPerPixel = srcCh_, .channelSeq = srcSeq_, .width = W, .height = N, .stride = srcStride_};
  CdcReduction toWorking{.columnMap = nullptr,
                         .fX = I.fScaleX,
                         .fY = I.fScaleY,
                         .outWidth = SW,
                         .outHeight = R,
                         .outStride = step,
                         .sampleResolution = S};
  toWorking.columnMap = in_->pPOIIndex;
  CdcJoinedStrip join{};
  join.secondLines = N, join.pixelComp = comp, join.verticalPair = pairLines ? 1 : 0;
  join.colA = pairLines ? lineA_ : nullptr, join.colB = pairLines ? lineB_ : nullptr;
  join.cbOffset = bg_->backgroundWBCbStep[s], join.crOffset = bg_->backgroundWBCrStep[s];
  CdcReducedPlanes planes{};
  planes.lum = org, planes.comp = lum;
  planes.colAReduced = pairLines ? I.pnSmpLineBg : nullptr, planes.colBReduced = pairLines ? I.pnSmpLineComBg : nullptr;
  int g = cdcResizeFromTwoInputs(&join, next, &strip, &toWorking, &planes);
  if (g < 1) return warn();
  // The right skip is limited to what the left one leaves, so the window cannot become negative:
  // with 100 columns and skips of 60 and 70, the right one is cut to 40 and rw is 0.
  const int rx = std::min(I.nSmpSkipLeft, SW), rw = SW - rx - std::min(I.nSmpSkipRight, SW - rx);
  uint8_t *edge = I.pEdgeOrigin + int64_t(I.SampleHeight) * I.nEdgeStep;
  uint8_t *irEdge = I.pIREdgeOrigin + int64_t(I.SampleHeight) * I.nEdgeStep;
  const bool hasIR = in_->nHasIRImage[s] != 0;
  // Edges from the visible image are left out when an infrared image exists and is to be used
  // alone.
  if (!(hasIR && I.nDoUseIREdgeOnly) && rw > 0) {
    if (bg_->nDoDetectHorizontal[s] || bg_->nDoUseBackgroundLum) {
      CdcEdgeBackground backing = cdcEdgeBackgroundOf(bg_, s);
      backing.isLinePair = linePair_ ? 1 : 0;
      // The reduced lines are shifted by rx like the image pointers; otherwise each column would
      // be compared with the background of another.
      backing.line = I.pnSmpLineBg ? I.pnSmpLineBg + rx : nullptr;
      backing.lineComp = I.pnSmpLineComBg ? I.pnSmpLineComBg + rx : nullptr;
      g = cdcGetDocEdges(&backing, lum + rx, rw, R, step, edge + rx, rw, R, I.nEdgeStep);
    } else {
      // The vertical detector reads the org plane, whereas the branch above reads lum, the plane
      // the reduction filled as comp.
      const CdcEdgePlanes planes{.src = org + rx,
                                 .width = rw,
                                 .height = R,
                                 .srcStep = step,
                                 .dst = edge + rx,
                                 .dstWidth = rw,
                                 .dstHeight = R,
                                 .dstStep = I.nEdgeStep};
      const CdcVerticalBacking backing{.known = bg_->nDoGetBackground[s],
                                       .level = bg_->backgroundVal[s],
                                       .noise = bg_->backgroundLumDiff[s],
                                       .isLinePair = linePair_ ? 1 : 0};
      g = cdcGetDocEdgesV(&planes, &backing);
    }
    if (g != CDC_OK) return warn();
    if (bg_->doGetBackgroundRegionEdge) {
      // Reaches in working pixels: at 100 dpi, 50 for the range and 8 for the near part. The edge
      // rows are both input and output, so they are filtered in place.
      const int Rr = int(0.5 * S), Nn = int(0.08 * S);
      const CdcRegionReach reach{.range = Rr, .nearPart = Nn, .share = 0.7};
      if (cdcGetDocBGRegionEdgesOnly(&reach, &reach, rw, R, edge + rx, I.nEdgeStep, edge + rx, I.nEdgeStep) != CDC_OK)
        return warn();
    }
  }
  // A negative T means no second edge pass. With infrared the dark level is fixed; on nonuniform
  // black backing it follows the measured level, so 20 with a difference of 10 gives 30.
  int T = -1;
  if (hasIR)
    T = 176;
  else if (nDefaultIsNonuniformBlackBG)
    T = bg_->backgroundVal[s] + bg_->backgroundLumDiff[s];
  if (T >= 0) {
    CDCBuffer<uint8_t> pScaledImageBIR;
    if (!pScaledImageBIR.Allocate(uint64_t(R) * uint64_t(step))) return warn();
    if (hasIR) {
      // The infrared lines must exist and hold a full strip width, since the reduction reads W
      // samples from each.
      if (!nextIR || irStride_ < W) return warn();
      CDCLOG(CDC_LOG_DETAIL, "cdcResizeFromTwoInputs");
      const CdcStripLayout irStrip{
          .bits = 8, .bytesPerPixel = 1, .channelSeq = 0, .width = W, .height = N, .stride = irStride_};
      const CdcReduction irToWorking{.columnMap = nullptr,
                                     .fX = I.fScaleX,
                                     .fY = I.fScaleY,
                                     .outWidth = SW,
                                     .outHeight = R,
                                     .outStride = step,
                                     .sampleResolution = S};
      CdcJoinedStrip irJoin{};
      irJoin.secondLines = N;
      CdcReducedPlanes irPlanes{};
      irPlanes.lum = pScaledImageBIR.get();
      g = cdcResizeFromTwoInputs(&irJoin, nextIR, &irStrip, &irToWorking, &irPlanes);
    } else {
      // With no infrared image, a substitute plane is derived from the new luminance rows, so the
      // same edge search can run on either.
      CDCLOG(CDC_LOG_DETAIL, "cdcConvertImageIntoIRImage for nonuniform black BG");
      const CdcWorkingPlanes working{.width = SW, .height = R, .extraLines = 0, .stride = step, .sampleResolution = S};
      g = cdcConvertImageIntoIRImage(0, lum, nullptr, pScaledImageBIR.get(), 8, &working, bg_->backgroundChrDiff[s]);
    }
    CDCLOG(CDC_LOG_DETAIL, "pScaledImageBIR=%p", (void *)pScaledImageBIR.get());
    if (g < 1 || rw < 1) return warn();
    CDCLOG(CDC_LOG_DETAIL, "cdcGetDocIREdges");
    const CdcIREdgeRule rule{
        .detectSideDiff = bg_->nDoDetectSideDiff[s], .sideRange = 0, .reach = int(S * 0.01 + 0.5), .darkLevel = T};
    const CdcEdgePlanes planes{.src = pScaledImageBIR.get() + rx,
                               .width = rw,
                               .height = R,
                               .srcStep = step,
                               .dst = irEdge + rx,
                               .dstWidth = rw,
                               .dstHeight = R,
                               .dstStep = I.nEdgeStep};
    g = cdcGetDocIREdges(&rule, &planes);
    if (g != CDC_OK) return warn();
    CDCLOG(CDC_LOG_DETAIL, "cdcMergeIREdges");
    // Works over the full width, not just the window between the skips, and brings the infrared
    // edges into the map that LinePairDocument reads.
    if (cdcMergeIREdges(irEdge, edge, SW, R, I.nEdgeStep) != CDC_OK) return warn();
    CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pScaledImageBIR=%p", (void *)pScaledImageBIR.get());
  }
  // 6. The map grows by the new rows.
  I.SmpHeightMemDiff = 0;
  // The new rows move from the spare room into the map, and both counters have to change together:
  // a later extension starts at the new SampleHeight and must find that much less room.
  I.SmpHeightExtra -= R;
  I.SampleHeight += R;
  mapRows_ = I.SampleHeight;
  MDBG_IMG(5, I.pEdgeOrigin, SW, I.SampleHeight, I.nEdgeStep, 2, S, S, "PMCDC_edge_w_Bottom.tif");
  if (hasIR) MDBG_IMG(5, I.pIREdgeOrigin, SW, I.SampleHeight, I.nEdgeStep, 2, S, S, "PMCDC_edge_IR_w_Bottom.tif");
  // The region is worked out again over the whole enlarged map, not just the new rows, and the row
  // pointers Prepare sets up next refer to this plane.
  if (roi_) {
    CdcRoiPlanes roi{};
    roi.edgeMask = 0xF0, roi.fill = 0, roi.pEdgeOrigin = I.pEdgeOrigin, roi.nEdgeStep = I.nEdgeStep;
    roi.pROIOrigin = I.pROIOrigin, roi.nROIStep = I.nROIStep;
    roi.nWidth = SW, roi.nHeight = I.SampleHeight, roi.nResolution = S, roi.dMargin = hasIR ? 0.0 : 0.02;
    CdcRoiShadows shadows{};
    shadows.pLum = I.pSmpImageLum, shadows.nLumStep = step;
    shadows.nNoIR = hasIR ? 0 : 1, shadows.nDarkLimit = bg_->backgroundVal[s] + 6;
    cdcFillROIBorders(&roi, &shadows);
  }
}

// True when the pixel belongs to the document. An edge mark settles it at once; anything else is
// background only if enough of its neighbours on the line look like background.
bool BgSwitch::LinePairDocument(int x, int y) const {
  const CDCInfo &I = *info_;
  const int64_t xk = int64_t(x) * kx_;
  const int64_t r = I.nScaleOriginPos + ((int64_t(y) * ky_) >> 11), c = xk >> 11;
  if (r < 0 || xk < 0 || c >= I.SampleWidth) return false;
  if (r < mapRows_) {
    if (I.pEdgeOrigin[r * I.nEdgeStep + c]) return true;
  } else {
    // Below the map there are no edges to look up, so the pixel itself is compared: it has to
    // differ from both lines of the pair by at least diff_.
    const int p = Pos(x);
    const int q = Value(src_.lines[y], p);
    if (std::abs(q - lineA_[p]) >= diff_ && std::abs(q - lineB_[p]) >= diff_) return true;
  }
  // A candidate: background when a long run of background-like columns surrounds it.
  const uint8_t *line = src_.lines[y];
  // Matching either line is enough, because a background pixel may show one or the other of the
  // two.
  auto like = [&](int col) {
    const int p = Pos(col);
    const int v = Value(line, p);
    return std::abs(v - lineA_[p]) < diff_ || std::abs(v - lineB_[p]) < diff_;
  };
  int k = 0, l = 0;
  for (int m = 1; m <= n_; m++) {
    l += like(x + m * st_);
    k += like(x - m * st_);
  }
  // The 1 counts the pixel itself. With the limits for 300 dpi, 13 matches on the left and 12 on
  // the right add up to 26 and mean background; 13 and 11 give 25 and mean document.
  return k < sideLimit_ && l < sideLimit_ && k + l + 1 < sumLimit_;
}

bool BgSwitch::IsBackground(int x, int y) const {
  const CDCInfo &I = *info_;
  if (roi_) {
    // Rows and columns beyond the plane count as background.
    const int64_t row = (int64_t(src_.E + y) * ry_) >> 12, col = (int64_t(x) * rx_) >> 12;
    // Strictly greater, because the row equal to roiRows_ is the repeated one.
    if (row < 0 || row > roiRows_ || col < 0 || col >= I.SampleWidth) return true;
    return pROILine[row][col] == 0;
  }
  if (linePair_) return !LinePairDocument(x, y);
  // Turns the pixel back by the skew about the document's origin and tests it against the upright
  // rectangle. Without skew u >> 11 is just dx, so columns 0 to nDocWidth - 1 are inside. The sign
  // has to be tested as well, since a negative value would pass the upper limit.
  const int64_t dx = x - doc_->nDocOriginX, dy = y - doc_->nDocOriginY;
  const int64_t u = Kc_ * dx + Ks_ * dy, v = Kc_ * dy - Ks_ * dx;
  return !(u >= 0 && (u >> 11) < doc_->nDocWidth && v >= 0 && (v >> 11) < doc_->nDocHeight);
}

}  // namespace

extern "C" int cdcGetOutputImageWithBgSwitch(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo,
                                             CDCDocInfo *pDoc, CDCOutputInfo *pOut, const CdcOutputPlanes *pPlanes,
                                             const CdcOutputFill *pFill) {
  // The hook reads pIn and pPlanes while it is being built, before cdcMakeOutputImage runs, so
  // both must be valid pointers here.
  BgSwitch hook(pBg, pIn, pInfo, pDoc, pPlanes->lSrcChannels, pPlanes->lSrcChannelSeq, pPlanes->lSrcBytesPerLine,
                pPlanes->lIRSrcBytesPerLine);
  const int r = cdcMakeOutputImage(__func__, &hook, pBg, pIn, pInfo, pDoc, pOut, pPlanes, pFill);
  // Logged while the hook still holds its buffers; they are released when it goes out of scope on
  // return.
  if (hook.pnBgPixelComp.get())
    CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pnBgPixelComp=%p", (void *)hook.pnBgPixelComp.get());
  if (hook.pROILine.get()) CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pROILine=%p", (void *)hook.pROILine.get());
  return r;
}
