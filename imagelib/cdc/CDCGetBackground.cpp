// Scanner background at a page start: level, ends, white-balance point,
// black-frame test, the thresholds that separate document from background,
// and the per-side store in the background record.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCState.h"
#include "core/PMTeam.h"
#include "core/PMLuma.h"

namespace {

// A user-defined backing colour: a found level further off than this is no background (levels).
constexpr int kUserColourTolerance = 31;
// Pixels a line end's band holds at the working resolution.
constexpr int kSideBandColumns = 20;
// The ends count as one background when both lie within this share of the
// luminance step of the level (and at least the gap in levels).
constexpr double kSideLevelGapShare = 0.6;
// This floor outweighs the share up to a luminance step of 47: a step of 20 gives 0.6 * 20 = 12,
// so 28 applies, while a step of 60 gives 36.
constexpr int kMinSideLevelGap = 28;
// The black-backing test at a page start: a band of 0.02 inch round the view,
// more than 0.6 of it at most level 24 (plus 6 of noise).
constexpr CdcBlackTest kBlackBacking = {0.02, 0.6, 24, 6};
// Centre band the white-balance histogram leaves out, inches (a mark or hole in the backing).
constexpr double kWBCentreSkip = 0.5;

int BackgroundOut(int r) {
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
  return r;
}

// Reads luminance and chrominance from one pixel with integer weights scaled by 1024. Y10 accepts
// grey pixels; Cb10 and Cr10 index three samples whatever n is, so they need a colour pixel.
struct Px10 {
  int r = 0, g = 1, b = 2, n = 1;  // offsets of R, G, B in a pixel; samples a pixel
  // Grey returns before the channel order is looked at, so seq matters only for colour. False
  // means the order was refused for this pixel size, and the offsets must then not be used.
  bool Init(int channels, int seq) {
    n = channels;
    if (channels == 1) return true;
    int off[4];
    if (cdcGetRGBChannelSequence(channels, seq, off) != CDC_OK) return false;
    r = off[0];
    g = off[1];
    b = off[2];
    return true;
  }
  int Y10(const uint8_t *p) const { return n == 1 ? p[0] : kLumaFixed10Floor.Trunc(p[r], p[g], p[b]); }
  // The weights sum to 0, so a grey pixel gives exactly 128. Pure blue gives 510 * 255 >> 10 =
  // 127, hence 255. The clamp keeps the result usable as an index into a 256-bin histogram.
  int Cb10(const uint8_t *p) const { return std::clamp(((-172 * p[r] - 338 * p[g] + 510 * p[b]) >> 10) + 128, 0, 255); }
  int Cr10(const uint8_t *p) const { return std::clamp(((512 * p[r] - 429 * p[g] - 82 * p[b]) >> 10) + 128, 0, 255); }
};

// Luminance working image of a background view at 100 samples an inch.
struct Working {
  CDCBuffer<uint8_t> img;  // the working image, W bytes a row
  int W = 0, H = 0;        // its pixels, rows
  // The callers checked the sample size; the reductions read 8-bit samples.
  int Make(bool chrominance, const uint8_t *src, const CdcScanView &view, int cb = 0, int cr = 0) {
    // Source pixels per working pixel: a view at 200 dots per inch gives 2.0. Later widths and
    // counts in the working image are therefore in hundredths of an inch.
    const float fX = float(view.xResolution) / 100.0f, fY = float(view.yResolution) / 100.0f;
    const CdcStripLayout &from = view.layout;
    int r = cdcGetResizeInfo(from.width, from.height, from.height, 0, &W, &H, fX, fY, nullptr, nullptr);
    if (r != CDC_OK) return r;
    // An empty reduction counts as success but leaves img unallocated, so callers must test W and
    // H as well as the return code before they touch the image.
    if (W <= 0 || H <= 0) return CDC_OK;
    if (!img.Allocate(uint64_t(W) * uint64_t(H))) return CDC_ERR_MEMORY;
    const CdcStripLayout strip{.bits = 8,
                               .bytesPerPixel = from.bytesPerPixel,
                               .channelSeq = from.channelSeq,
                               .width = from.width,
                               .height = from.height,
                               .stride = from.stride};
    const CdcReduction toWorking{.columnMap = nullptr,
                                 .fX = fX,
                                 .fY = fY,
                                 .outWidth = W,
                                 .outHeight = H,
                                 .outStride = W,
                                 .sampleResolution = 100};
    if (chrominance) {
      CDCLOG(CDC_LOG_DETAIL, "cdcResizeChrominance");
      return cdcResizeChrominance(src, &strip, &toWorking, cb, cr, img.get());
    }
    CDCLOG(CDC_LOG_DETAIL, "cdcResize");
    return cdcResize(src, &strip, &toWorking, img.get());
  }
};

// Bytes above 15 of a map, in the columns that count.
int64_t CountEdges(const uint8_t *map, int W, int H, int skipFrom, int skipTo) {
  // Columns skipFrom to skipTo are left out, both included. Passing W for both leaves nothing out,
  // since x stays below W; the chrominance search does this.
  int64_t n = 0;
#pragma omp parallel for schedule(static) reduction(+ : n) num_threads(pmTeam(int64_t(W) * H))
  for (int y = 0; y < H; y++) {
    const uint8_t *row = map + int64_t(y) * W;
    for (int x = 0; x < W; x++)
      if ((x < skipFrom || x > skipTo) && row[x] > 15) n++;
  }
  return n;
}

}  // namespace

extern "C" {

// Copies one side's measurement into the background record, replacing that side's buffers. The
// record gets its own copies of the compensation row and the line pair, so the caller may free its
// buffers afterwards. measure, lines and pad must not be null, as they are read before the pointer
// check. Returns CDC_ERR_MEMORY as soon as an allocation fails, before the levels and thresholds
// are written.
int cdcSetBackgroundInfo(int IsRearSide, int DoDetectSide, const CdcBackgroundMeasure *measure, int cbStep, int crStep,
                         const CdcBackgroundLines *lines, const CdcPadColour *pad, CDCBackgroundInfo *pBg,
                         CDCInputInfo *pIn) {
  const CdcBackgroundMeasure &m = *measure;
  const int nWidth = lines->width;
  int IsLinePair = lines->isLinePair;
  CDCLOG(CDC_LOG_DETAIL, "In");
  CDCLOG(CDC_LOG_DETAIL, "In: IsRearSide=%d", IsRearSide);
  CDCLOG(CDC_LOG_DETAIL, "In: DoDetectSide=%d", DoDetectSide);
  CDCLOG(CDC_LOG_DETAIL, "In: DoDetectHorizontal=%d", m.detectHorizontal);
  CDCLOG(CDC_LOG_DETAIL, "In: nWidth=%d", nWidth);
  CDCLOG(CDC_LOG_DETAIL, "In: IsLinePair=%d", IsLinePair);
  CDCLOG(CDC_LOG_DETAIL, "In: LineSize=%d", lines->pairLineSize);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundVal=%d", m.level);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundLumDiff=%d", m.lumDiff);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundLumVDiff=%d", m.lumVDiff);
  CDCLOG(CDC_LOG_DETAIL, "In: backgroundWBCbStep=%d", cbStep);
  CDCLOG(CDC_LOG_DETAIL, "In: backgroundWBCrStep=%d", crStep);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundChrDiff=%d", m.chrDiff);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundValL=%d", m.levelLeft);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundValR=%d", m.levelRight);
  CDCLOG(CDC_LOG_DETAIL, "In: DoPadColor=%d", pad->doPad);
  if (!pBg || !pIn) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  // Only the value 1 selects the rear slot; other values store to the front.
  const int s = IsRearSide == 1 ? 1 : 0;
  const int a = std::max(kMinSideLevelGap, int(kSideLevelGapShare * m.lumDiff + 0.5));
  // Despite its name this is 1 when both ends agree with the level. With level 200, ends 215 and
  // 190 and a step of 20, the gaps 15 and 10 are within 28 and give 1; an end at 230 gives 0. It
  // is also 0 when side detection is off.
  const int sideDiff = DoDetectSide && std::abs(m.level - m.levelLeft) <= a && std::abs(m.level - m.levelRight) <= a;
  // A line-pair request without usable line data is downgraded to an ordinary background and the
  // store goes on; the lowered flag is what reaches the record.
  if (IsLinePair && (lines->pairLineSize < 1 || !lines->pairLine)) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! - Use the wrong line pairs background info, pBgLine=%p, nLineSize=%d",
           (const void *)lines->pairLine, lines->pairLineSize);
    IsLinePair = 0;
  }
  pIn->nNewPage[s] = 1;
  pBg->nDoDetectSide[s] = DoDetectSide;
  pBg->nDoDetectHorizontal[s] = m.detectHorizontal;
  pBg->nDoGetBackground[s] = m.found;
  // References to the record's own pointers, so the allocations below land directly in the slot of
  // the chosen side.
  int *&comp = s ? pBg->pBgPixelCompB : pBg->pBgPixelCompA;
  int *&line = s ? pBg->pBgLineB : pBg->pBgLineA;
  int *&line2 = s ? pBg->pBgLineB2 : pBg->pBgLineA2;
  if (s)
    CDC_FREE(pBg->pBgPixelCompB);
  else
    CDC_FREE(pBg->pBgPixelCompA);
  // A width of 0 or less stores no compensation row; the previous one has been released all the
  // same.
  if (nWidth > 0) {
    comp = static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(uint64_t(nWidth) * 4)));
    if (!comp) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(uint64_t(nWidth) * 4));
      CDCLOG(CDC_LOG_DETAIL, "Out=%d", CDC_ERR_MEMORY);
      return CDC_ERR_MEMORY;
    }
    // Without compensation values the row is filled with zeros, so a stored row has defined
    // contents throughout.
    if (lines->pixelComp) std::memcpy(comp, lines->pixelComp, size_t(nWidth) * 4);
    else
      std::memset(comp, 0, size_t(nWidth) * 4);
  }
  if (s)
    CDC_FREE(pBg->pBgLineB);
  else
    CDC_FREE(pBg->pBgLineA);
  // line2 points into the second half of the block that line owned, so it is cleared once that
  // block is released. It must never be freed on its own.
  line2 = nullptr;
  if (IsLinePair) {
    // One block holds both lines of the pair at 4 bytes a value: 1000 values need 8000 bytes.
    const uint64_t bytes = uint64_t(lines->pairLineSize) * 8;
    // The size is checked before it is narrowed to 32 bits. A line of 600,000,000 values would
    // need 4.8 billion bytes, and a wrapped size would make the copies below overrun the block.
    line = cdcFits32(bytes) ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    if (!line) {
      // Cleared before leaving, so the record does not announce a line pair it has no data for.
      pBg->IsLinePair[s] = 0;
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      CDCLOG(CDC_LOG_DETAIL, "Out=%d", CDC_ERR_MEMORY);
      return CDC_ERR_MEMORY;
    }
    std::memcpy(line, lines->pairLine, size_t(lines->pairLineSize) * 4);
    // Both lines of the pair start out as the same values; line2 then marks where the second copy
    // begins.
    std::memcpy(line + lines->pairLineSize, lines->pairLine, size_t(lines->pairLineSize) * 4);
    line2 = line + lines->pairLineSize;
  }
  pBg->IsLinePair[s] = IsLinePair;
  pBg->backgroundVal[s] = m.level;
  pBg->backgroundLumDiff[s] = m.lumDiff;
  pBg->backgroundLumVDiff[s] = m.lumVDiff;
  pBg->backgroundWBCbStep[s] = cbStep;
  pBg->backgroundWBCrStep[s] = crStep;
  pBg->backgroundChrDiff[s] = m.chrDiff;
  pBg->nDoDetectSideDiff[s] = sideDiff;
  pBg->backgroundValL[s] = m.levelLeft;
  pBg->backgroundValR[s] = m.levelRight;
  cdcSetPaddingInfo(pBg, pad->doPad, pad->r, pad->g, pad->b);
  // The document colour and its flag have no side index, so storing either side invalidates them
  // for both.
  pBg->nDocBGColorValid = 0;
  pBg->byDocBGColorR = pBg->byDocBGColorG = pBg->byDocBGColorB = 0;
  CDCLOG(CDC_LOG_DETAIL, "Out=%d", CDC_OK);
  return CDC_OK;
}

// Finds how far the backing's colour lies from neutral. It builds Cb and Cr histograms of the view
// without its centre band, takes each one's smoothed peak and returns the distance from 128: a Cb
// peak at 121 gives a step of 7. cdcFindBackgroundColor passes the steps on to the chrominance
// reduction.
int cdcGetWBPoint(const uint8_t *data, const CdcScanView *view, int *CbStep, int *CrStep) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  const CdcStripLayout &at = view->layout;
  // Zeroed before the checks, so the early exits leave a neutral step behind.
  if (CbStep) *CbStep = 0;
  if (CrStep) *CrStep = 0;
  if (at.height < 1 || at.width < 1 || view->xResolution < 1 || at.stride < 1 || view->yResolution < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return BackgroundOut(CDC_ERR_PARAM);
  }
  if (!data || !CbStep || !CrStep) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
    return BackgroundOut(CDC_ERR_PARAM);
  }
  Px10 px;
  // Grey pages and layouts that cannot be read end here with success and steps of 0, which lets
  // cdcFindBackgroundColor carry on without a colour correction.
  if (at.bits != 8 || (at.bytesPerPixel != 3 && at.bytesPerPixel != 4) || !px.Init(at.bytesPerPixel, at.channelSeq) ||
      int64_t(at.stride) < int64_t(at.bytesPerPixel) * at.width)
    return BackgroundOut(CDC_OK);
  CDCBuffer<int32_t> hist;
  // 2304 bytes are 576 counters; the two histograms use the first 512, Cb from 0 and Cr from 256.
  if (!hist.Allocate(2304 / sizeof(int32_t))) return BackgroundOut(CDC_ERR_MEMORY);
  int32_t *hcb = hist.get(), *hcr = hist.get() + 256;
  // At 200 dots per inch and 1700 columns, c is 100 and b0 is 800, so columns 800 to 899 are
  // skipped. A view no wider than the band leaves both histograms empty, and the steps come out as
  // 0.
  const int c = int(kWBCentreSkip * view->xResolution + 0.5), b0 = at.width / 2 - c / 2;
  for (int y = 0; y < at.height; y++) {
    const uint8_t *row = data + int64_t(y) * at.stride;
    for (int x = 0; x < at.width; x++) {
      if (x >= b0 && x < b0 + c) continue;
      const uint8_t *p = row + int64_t(x) * at.bytesPerPixel;
      hcb[px.Cb10(p)]++;
      hcr[px.Cr10(p)]++;
    }
  }
  // Smooths with the mean of up to five neighbouring bins; n shrinks at the ends of the range,
  // where bin 0 averages only three. The strict comparison keeps the lowest bin on a tie.
  auto peak = [](const int32_t *h) {
    int best = -1, at = 128;
    for (int k = 0; k < 256; k++) {
      int64_t s = 0;
      int n = 0;
      for (int i = std::max(0, k - 2); i <= std::min(255, k + 2); i++, n++) s += h[i];
      const int m = int(s / n);
      if (m > best) {
        best = m;
        at = k;
      }
    }
    // The integer mean must reach at least 1. An empty or very thin histogram would otherwise
    // report bin 0 as its peak and yield a step of 128; it returns neutral instead.
    return best > 0 ? at : 128;
  };
  *CbStep = 128 - peak(hcb);
  *CrStep = 128 - peak(hcr);
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pHistMem=%p", (void *)hist.get());
  CDCLOG(CDC_LOG_DETAIL, "backgroundWB: CbStep=%d, CrStep=%d", *CbStep, *CrStep);
  return BackgroundOut(CDC_OK);
}

// Measures the mean level of a band at each line end and the mean absolute deviation from it. Two
// passes are needed because the deviation refers to the finished mean: a band half at 190 and half
// at 210 gives level 200 and deviation 10.
int cdcGetBackgroundValueSide(const uint8_t *data, const CdcScanView *view, int defaultValue, CdcSideLevels *ends) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!ends) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return BackgroundOut(CDC_ERR_PARAM);
  }
  // Defaults go in first, so a format error or an empty image still leaves defined levels with
  // found at 0.
  ends->found = 0;
  ends->left = ends->right = defaultValue;
  ends->leftDeviation = ends->rightDeviation = 0;
  if (view->layout.bits != 8) return BackgroundOut(CDC_ERR_FORMAT);
  Working wk;
  int r = wk.Make(false, data, *view);
  // An empty working image returns CDC_OK with found still 0, which is why the caller tests both.
  if (r != CDC_OK || wk.W <= 0 || wk.H <= 0) return BackgroundOut(r);
  // Twenty columns are 0.2 inch at the working resolution. An image narrower than 40 columns has
  // overlapping bands, and below 20 each band is the whole width.
  const int W = wk.W, H = wk.H, K = std::min(W, kSideBandColumns);
  if (K > 0) {
    const uint8_t *img = wk.img.get();
    int64_t sl = 0, sr = 0;
#pragma omp parallel for schedule(static) reduction(+ : sl, sr) num_threads(pmTeam(int64_t(K) * H))
    for (int y = 0; y < H; y++)
      for (int k = 0; k < K; k++) {
        sl += img[int64_t(y) * W + k];
        sr += img[int64_t(y) * W + W - 1 - k];
      }
    const double n = double(K) * H;
    ends->found = 1;
    ends->left = int(double(sl) / n + 0.5);
    ends->right = int(double(sr) / n + 0.5);
    int64_t dl = 0, dr = 0;
    const int L = ends->left, R = ends->right;
#pragma omp parallel for schedule(static) reduction(+ : dl, dr) num_threads(pmTeam(int64_t(K) * H))
    for (int y = 0; y < H; y++)
      for (int k = 0; k < K; k++) {
        dl += std::abs(L - img[int64_t(y) * W + k]);
        dr += std::abs(R - img[int64_t(y) * W + W - 1 - k]);
      }
    ends->leftDeviation = int(double(dl) / n + 0.5);
    ends->rightDeviation = int(double(dr) / n + 0.5);
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBackgroundScaled=%p", (void *)wk.img.get());
  return BackgroundOut(CDC_OK);
}

// Tests whether a frame round the view is mostly dark, and takes the mean of its dark pixels as
// the level. The level outputs are written only when a background is found; otherwise the caller's
// values stay.
int cdcCheckBlackBackground(const uint8_t *data, const CdcScanView *view, const CdcBlackTest *test,
                            int *pnDoGetBackground, int *pnBackgroundVal, int *pnBackgroundValL,
                            int *pnBackgroundValR) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  const CdcStripLayout &at = view->layout;
  const CDCDefaults &def = cdcEngine().defaults;
  if (at.height < 1 || at.width < 1 || at.stride < 1 || view->xResolution < 50 || view->yResolution < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return BackgroundOut(CDC_ERR_PARAM);
  }
  if (!data || !pnDoGetBackground || !pnBackgroundVal || !pnBackgroundValL || !pnBackgroundValR) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
    return BackgroundOut(CDC_ERR_PARAM);
  }
  Px10 px;
  if (at.bits != 8 || (at.bytesPerPixel != 1 && at.bytesPerPixel != 3 && at.bytesPerPixel != 4) ||
      !px.Init(at.bytesPerPixel, at.channelSeq) || int64_t(at.stride) < int64_t(at.bytesPerPixel) * at.width) {
    *pnDoGetBackground = 0;
    return BackgroundOut(CDC_OK);
  }
  // bandRatio is multiplied by the resolution, so it acts as a length in inches: 0.02 at 200 dots
  // per inch gives 4 rows. The cap keeps the band inside a very small view.
  const int b = std::min(at.height, int(view->yResolution * test->bandRatio + 0.5));
  const int k = std::min(at.width, int(view->xResolution * test->bandRatio + 0.5));
  // The tolerance widens only the test of single pixels. With kBlackBacking a pixel counts up to
  // 30, but the mean of the counted pixels must still be at most 24.
  const int t = test->maxValue + test->tolerance;
  int64_t n = 0, s = 0;
  auto take = [&](int y, int x) {
    const int v = px.Y10(data + int64_t(y) * at.stride + int64_t(x) * at.bytesPerPixel);
    if (v <= t) {
      n++;
      s += v;
    }
  };
  for (int i = 0; i < b; i++)
    for (int x = 0; x < at.width; x++) {
      take(i, x);
      take(at.height - 1 - i, x);
    }
  // The side bands run over the full height, so the corners are visited twice, here and in the row
  // loop. The total below counts them twice as well, which keeps the share consistent.
  for (int y = 0; y < at.height; y++)
    for (int i = 0; i < k; i++) {
      take(y, i);
      take(y, at.width - 1 - i);
    }
  const int64_t total = 2 * (int64_t(k) * at.height + int64_t(b) * at.width);
  int found = 0, m = 0, r = CDC_OK;
  // For 1700 x 2200 pixels with bands of 4, total is 2 * (8800 + 6800) = 31200, and more than
  // 18720 dark pixels are needed. Passing this test also means n is at least 1, so the division
  // below cannot be by zero.
  if (n > int64_t(double(total) * test->darkShare + 0.5)) {
    m = int(std::clamp<int64_t>((s + n / 2) / n, 0, 255));
    if (m <= test->maxValue) {
      if (def.nDefaultSetUserDefinedBGColor && std::abs(m - def.DefaultBackgroundColor) > kUserColourTolerance) {
        CDCLOG(CDC_LOG_ERROR, "Warning!! No background!");
        r = CDC_NO_BACKGROUND;
      } else {
        found = 1;
      }
    }
  }
  *pnDoGetBackground = found;
  CDCLOG(CDC_LOG_DETAIL, "pnDoGetBackground[0]=%d", found);
  if (found) {
    *pnBackgroundVal = *pnBackgroundValL = *pnBackgroundValR = m;
    CDCLOG(CDC_LOG_DETAIL, "pnBackgroundVal[0]=%d", m);
  }
  return BackgroundOut(r);
}

// Works in three stages: the level from the mean of buf, the luminance thresholds from edge counts
// in the same image, then the chrominance threshold from data. Each threshold search raises its
// level until the background itself yields few or no fewer edges. When the chrominance search
// runs, its outcome replaces the luminance one as the return value; measure->found reports the
// level alone.
int cdcGetBackgroundValue(const CdcBackgroundSearch *search, int CbStep, int CrStep, const uint8_t *data,
                          const uint8_t *buf, const CdcScanView *full, const CdcScanView *lines,
                          CdcBackgroundMeasure *measure) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!measure) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return BackgroundOut(CDC_ERR_PARAM);
  }
  const CDCDefaults &def = cdcEngine().defaults;
  const int defColour = def.DefaultBackgroundColor;
  CdcBackgroundMeasure &m0 = *measure;
  // Defaults are set before the first check that can fail, so the caller has usable values on each
  // later exit.
  m0.detectHorizontal = 1;
  m0.found = 0;
  m0.level = m0.levelLeft = m0.levelRight = defColour;
  m0.lumDiff = m0.lumVDiff = def.nDefaultBGLumDiff;
  m0.chrDiff = 128;
  m0.sideFraction = 0;
  if (lines->layout.bits != 8) return BackgroundOut(CDC_ERR_FORMAT);
  Working wk;
  int r = wk.Make(false, buf, *lines);
  if (r != CDC_OK || wk.W <= 0 || wk.H <= 0) return BackgroundOut(r);
  const int W = wk.W, H = wk.H;
  const uint8_t *img = wk.img.get();
  // Without side detection K is 0: the end sums stay empty and both ends take the level of the
  // whole line.
  const int K = search->detectSide ? std::min(W, kSideBandColumns) : 0;
  int64_t sum = 0, sl = 0, sr = 0;
#pragma omp parallel for schedule(static) reduction(+ : sum, sl, sr) num_threads(pmTeam(int64_t(W) * H))
  for (int y = 0; y < H; y++) {
    const uint8_t *row = img + int64_t(y) * W;
    for (int x = 0; x < W; x++) sum += row[x];
    for (int k = 0; k < K; k++) {
      sl += row[k];
      sr += row[W - 1 - k];
    }
  }
  const double area = double(W) * H;
  const int m = int(double(sum) / area + 0.5);
  int val = m;
  // For a mean up to 160 the level is averaged again from pixels within 38 of it, to drop
  // outliers. With 90% at 90 and 10% at 220 the mean is 103; the 220s fall out and the level
  // becomes 90.
  if (m < 161) {
    int64_t s2 = 0, n2 = 0;
#pragma omp parallel for schedule(static) reduction(+ : s2, n2) num_threads(pmTeam(int64_t(W) * H))
    for (int y = 0; y < H; y++) {
      const uint8_t *row = img + int64_t(y) * W;
      for (int x = 0; x < W; x++)
        if (std::abs(m - row[x]) <= 38) {
          s2 += row[x];
          n2++;
        }
    }
    // This can happen when the pixels split into two distant groups: half at 40 and half at 200
    // give a mean of 120, with nothing within 38 of it.
    if (n2 == 0) {
      CDCLOG(CDC_LOG_ERROR, "Warning!! No background!");
      return BackgroundOut(CDC_NO_BACKGROUND);
    }
    val = int(double(s2) / double(n2) + 0.5);
  }
  if (def.nDefaultSetUserDefinedBGColor && std::abs(val - defColour) > kUserColourTolerance) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background! BackgroundVal=%d, UserDefinedBGColor=%d, InitBackgroundVal=%d",
           defColour, def.nDefaultSetUserDefinedBGColor, defColour);
    return BackgroundOut(CDC_NO_BACKGROUND);
  }
  m0.level = val;
  // Set before the threshold search, so a search that fails leaves a found level together with the
  // default thresholds.
  m0.found = 1;
  if (K == 0) {
    m0.levelLeft = m0.levelRight = val;
  } else {
    m0.levelLeft = int(double(sl) / (double(K) * H) + 0.5);
    m0.levelRight = int(double(sr) / (double(K) * H) + 0.5);
    m0.sideFraction = float(2.0 * K / W);
  }
  // Luminance thresholds: the smallest difference level at which the
  // background itself stops producing edges.
  const int P = std::max(20, int(0.0016 * W * H + 0.5)), Nn = std::max(4, int(0.0005 * W * H + 0.5));
  const double A = double(W - 8) * (H < 5 ? 1 : H - 4);
  // Limits for the surplus of edges that horizontal detection may add: 8% and 5% of the reduced
  // area, at least 20. For W = 850 and H = 20, A is 13472, giving 1078 and 674. The minimum also
  // covers tiny images, where A can be zero or negative.
  const int64_t T8 = std::max(20, int(0.08 * A + 0.5)), T5 = std::max(20, int(0.05 * A + 0.5));
  // Leaves out the 44 centre columns, 403 to 446 for W = 850. Below 44 columns the range spans the
  // whole width, so the edge count is 0.
  const int skipFrom = W >= 44 ? W / 2 - 22 : 0, skipTo = W >= 44 ? W / 2 + 21 : W - 1;
  CDCBuffer<uint8_t> map;
  if (!map.Allocate(uint64_t(W) * uint64_t(H))) return BackgroundOut(CDC_ERR_MEMORY);
  auto edges = [&](int horizontal, int s, int64_t *count) {
    // The map is shared by all runs, so marks left from the previous level must not be counted
    // again.
    std::memset(map.get(), 0, size_t(W) * size_t(H));
    CDCLOG(CDC_LOG_DETAIL, "cdcGetEdges");
    const CdcGradientRule rule{.sideMarks = search->useLuminance,
                               .horizontal = horizontal,
                               .lumDiff = s,
                               .levelLeft = m0.levelLeft,
                               .levelRight = m0.levelRight};
    const int e = cdcGetEdges(&rule, img, map.get(), W, H, W, W);
    *count = CountEdges(map.get(), W, H, skipFrom, skipTo);
    return e;
  };
  bool h = true, first = true, repeated = false, decided = false;
  int64_t prevB = 0, prevV = 0;
  r = CDC_NO_BACKGROUND;
  // Tries levels 8, 10 and so on up to 32. If the first level is already quiet it is repeated at
  // 7, and the later levels are then odd.
  for (int s = 8; s <= 32;) {
    int64_t b = 0, v = 0;
    int e = CDC_OK;
    if (h) e = edges(1, s, &b);
    if (e == CDC_OK) e = edges(0, s, &v);
    if (e != CDC_OK) return BackgroundOut(e);
    // On a dark backing, horizontal detection is given up when it adds far more edges than the
    // vertical run finds. The switch is one-way: later levels run only the vertical detection.
    if (h && val <= 96 && (b - v > T8 || (v <= Nn && b - v > T5))) h = false;
    if (first && !repeated && h && v == 0 && b <= T5) {
      repeated = true;
      s -= 1;
      continue;
    }
    // Both counts are kept from round to round, so after horizontal detection is dropped the
    // vertical count still has a previous value to be compared with.
    const int64_t c = h ? b : v, prev = h ? prevB : prevV;
    // Stops when few edges remain, or when raising the level removed fewer than 5 of them. The
    // second test needs a completed round before it.
    if (c <= P || (!first && prev - c < 5)) {
      // Adds a margin over the quiet level, larger on darker backings when horizontal detection is
      // on. A quiet level of 10 with a background of 200 gives 11; with a background of 50 it
      // gives 16.
      const int diff = h ? (val < 65 ? s + 6 : val <= 96 ? s + 5 : val <= 160 ? s + 3 : s + 1) : s + 3;
      // With horizontal detection a result over 32 is not accepted but the loop goes on, as a
      // later level may drop that detection and still decide with the smaller vertical margin.
      if (!(h && diff > 32)) {
        m0.detectHorizontal = h;
        decided = true;
        if (diff <= (h ? 32 : 30)) {
          // Without side detection the step gets 2 more levels, capped at 32: 11 becomes 13, while
          // lumVDiff is 14 either way.
          m0.lumDiff = search->detectSide ? diff : std::min(32, diff + 2);
          m0.lumVDiff = diff + 3;
          r = CDC_OK;
        } else {
          CDCLOG(CDC_LOG_ERROR, "Warning!! Detect Lum background difference failed!");
        }
        break;
      }
    }
    prevB = b;
    prevV = v;
    first = false;
    s += 2;
  }
  if (!decided) {
    m0.detectHorizontal = h;
    CDCLOG(CDC_LOG_ERROR, "Warning!! Detect Lum background difference failed!");
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBGEdge=%p", (void *)map.get());
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBackgroundScaled=%p", (void *)wk.img.get());
  // Released here and not at the end of the function, so the luminance images are gone before the
  // chrominance images are allocated.
  map.Release();
  wk.img.Release();
  const int nChannels = full->layout.bytesPerPixel;
  if (search->useChrominance && (nChannels == 3 || nChannels == 4)) {
    Working ch;
    int e = ch.Make(true, data, *full, CbStep, CrStep);
    if (e != CDC_OK) return BackgroundOut(e);
    if (ch.W > 0 && ch.H > 0) {
      const int W2 = ch.W, H2 = ch.H;
      CDCBuffer<uint8_t> cmap;
      if (!cmap.Allocate(uint64_t(W2) * uint64_t(H2))) return BackgroundOut(CDC_ERR_MEMORY);
      const int64_t Q = std::max(40, int(0.0028 * W2 * H2 + 0.5));
      int64_t prev = 0;
      r = CDC_NO_BACKGROUND;
      // Unlike the luminance search, this one needs both conditions, few edges and a count that
      // has stopped falling, so level 7 is the earliest that can decide.
      for (int i = 6; i <= 21; i++) {
        std::memset(cmap.get(), 0, size_t(W2) * size_t(H2));
        CDCLOG(CDC_LOG_DETAIL, "cdcGetEdgesChrominance");
        e = cdcGetEdgesChrominance(ch.img.get(), cmap.get(), W2, H2, W2, W2, i);
        if (e != CDC_OK) return BackgroundOut(e);
        const int64_t c = CountEdges(cmap.get(), W2, H2, W2, W2);
        if (i > 6 && c <= Q && prev - c < 5) {
          // The margin again depends on the luminance level: a stop at 8 gives 11 on a background
          // of 200, 15 on one of 80 and 19 on one of 50.
          m0.chrDiff = i + (val >= 65 && val <= 96 ? 7 : val <= 64 ? 11 : 3);
          r = CDC_OK;
          break;
        }
        prev = c;
      }
      if (r != CDC_OK) CDCLOG(CDC_LOG_ERROR, "Warning!! Detect Chr background difference failed!");
    }
  }
  return BackgroundOut(r);
}

// Runs the page-start measurement in order: white-balance steps, level and thresholds, line ends,
// then the black-frame test if no level was found. The result is stored through
// cdcSetBackgroundInfo only if r ends as CDC_OK. data goes with full and buf with lines; search
// and both views must not be null.
int cdcFindBackgroundColor(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, int IsRearSide, const CdcBackgroundSearch *search,
                           int IsLinePair, const uint8_t *data, const uint8_t *buf, const CdcScanView *full,
                           const CdcScanView *lines, const CdcPadColour *pad) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  const CDCDefaults &def = cdcEngine().defaults;
  CdcBackgroundMeasure m{};
  m.level = m.levelLeft = m.levelRight = def.DefaultBackgroundColor;
  m.lumDiff = m.lumVDiff = def.nDefaultBGLumDiff;
  m.chrDiff = 128;
  m.detectHorizontal = 1;
  int cb = 0, cr = 0;
  const CdcStripLayout &at = full->layout;
  // The row length of lines is checked with the pixel size of full, so both views must share one
  // pixel format.
  if (!data || !buf || at.width < 1 || lines->layout.width < 1 ||
      int64_t(at.stride) < int64_t(at.bytesPerPixel) * at.width || at.height < 1 ||
      int64_t(lines->layout.stride) < int64_t(at.bytesPerPixel) * lines->layout.width || !pIn || !pBg || !pad) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background.");
    return BackgroundOut(CDC_NO_BACKGROUND);
  }
  if (at.bits != 8 || (at.bytesPerPixel != 1 && at.bytesPerPixel != 3 && at.bytesPerPixel != 4) || at.channelSeq < 0 ||
      at.channelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return BackgroundOut(CDC_ERR_FORMAT);
  }
  int r = cdcGetWBPoint(data, full, &cb, &cr);
  if (r < 1) return BackgroundOut(r);
  r = cdcGetBackgroundValue(search, cb, cr, data, buf, full, lines, &m);
  // Only codes below 1 are errors. CDC_NO_BACKGROUND passes this test, so the black-frame check
  // further down still gets its turn.
  if (r < 1) return BackgroundOut(r);
  const int requested = search->detectSide;
  int DoDetectSide = requested;
  if (m.found) {
    CdcSideLevels ends{};
    // r is overwritten here: once a level was found, a failed threshold search no longer prevents
    // the store, and the default thresholds are kept.
    r = cdcGetBackgroundValueSide(data, full, m.level, &ends);
    if (r == CDC_OK && ends.found) {
      // With side detection requested, the ends already come from the lines view and are kept.
      // Otherwise they were mere copies of the level, and the ones measured on the full view
      // replace them.
      if (requested == 0) {
        m.levelLeft = ends.left;
        m.levelRight = ends.right;
      }
      const int d = m.lumDiff, E = std::max(kMinSideLevelGap, int(kSideLevelGapShare * d + 0.5));
      // An end whose own mean deviation exceeds the luminance step, such as 15 against 12, is too
      // uneven to be judged by its level, and side detection is switched off below.
      const bool noisy = d < ends.leftDeviation || d < ends.rightDeviation;
      // Quiet ends that match the level turn side detection on even if it was not requested; quiet
      // ends that differ leave the request as it was.
      if (std::abs(m.level - ends.left) > E || std::abs(m.level - ends.right) > E) DoDetectSide = noisy ? 0 : requested;
      else
        DoDetectSide = noisy ? 0 : 1;
    }
  }
  if (!m.found) {
    // A black background found here is kept only on the line-pair path; the
    // feed expects 1 (stored) or 103 (nothing stored).
    const int b = cdcCheckBlackBackground(data, full, &kBlackBacking, &m.found, &m.level, &m.levelLeft, &m.levelRight);
    if (b < 1) CDCLOG(CDC_LOG_ERROR, "Warning!!Check black BG failed!!, MSGOut: %d", b);
  }
  CDCBuffer<int> comp;
  CDCBuffer<const uint8_t *> rowTable;
  if (!comp.Allocate(uint64_t(at.width)) || !rowTable.Allocate(uint64_t(at.height))) return BackgroundOut(CDC_ERR_MEMORY);
  // The table has one pointer for each row of the full view, stepping by the row length of lines,
  // because the line-pair call takes row pointers and that same row count.
  for (int i = 0; i < at.height; i++) rowTable[i] = buf + int64_t(i) * lines->layout.stride;
  CDCBuffer<int> line;
  if (IsLinePair) {
    if (!line.Allocate(uint64_t(lines->layout.width))) return BackgroundOut(CDC_ERR_MEMORY);
    // This result replaces r, so on the line-pair path a missing level no longer blocks the store.
    r = cdcGetLinePairsBackground(line.get(), const_cast<uint8_t *const *>(rowTable.get()), lines, 0, at.height);
    if (r < 1 || r == CDC_NO_BACKGROUND) {
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBgLine=%p", (void *)line.get());
      return BackgroundOut(r);
    }
    // Overrides whatever the threshold search decided, so a stored line-pair background has
    // horizontal detection off.
    m.detectHorizontal = 0;
  }
  if (r == CDC_OK) {
    // Points at local buffers that are released on return, which works because
    // cdcSetBackgroundInfo copies what it keeps.
    const CdcBackgroundLines stored{.pixelComp = comp.get(),
                                    .width = at.width,
                                    .isLinePair = IsLinePair,
                                    .pairLine = line.get(),
                                    .pairLineSize = lines->layout.width};
    r = cdcSetBackgroundInfo(IsRearSide, DoDetectSide, &m, cb, cr, &stored, pad, pBg, pIn);
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBgLineComp=%p", (void *)comp.get());
  return BackgroundOut(r);
}

}  // extern "C"
