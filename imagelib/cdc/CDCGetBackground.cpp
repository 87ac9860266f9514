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

int Out(int r) {
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", r);
  return r;
}

struct Px10 {
  int r = 0, g = 1, b = 2, n = 1;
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
  int Cb10(const uint8_t *p) const { return std::clamp(((-172 * p[r] - 338 * p[g] + 510 * p[b]) >> 10) + 128, 0, 255); }
  int Cr10(const uint8_t *p) const { return std::clamp(((512 * p[r] - 429 * p[g] - 82 * p[b]) >> 10) + 128, 0, 255); }
};

// Luminance working image of a background view at 100 samples an inch.
struct Working {
  CDCBuffer<uint8_t> img;
  int W = 0, H = 0;
  int Make(bool chrominance, const uint8_t *src, int channels, int seq, int width, int height, int stride, int xRes,
           int yRes, int cb = 0, int cr = 0) {
    const float fX = float(xRes) / 100.0f, fY = float(yRes) / 100.0f;
    int r = cdcGetResizeInfo(width, height, height, 0, &W, &H, fX, fY, nullptr, nullptr);
    if (r != CDC_OK) return r;
    if (W <= 0 || H <= 0) return CDC_OK;
    if (!img.Allocate(uint64_t(W) * uint64_t(H))) return CDC_ERR_MEMORY;
    const CdcStripLayout strip = cdcStrip8(channels, seq, width, height, stride);
    const CdcReduction toWorking = cdcReduceBy(fX, fY, W, H, W, 100);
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

int cdcSetBackgroundInfo(int IsRearSide, int DoDetectSide, int DoDetectHorizontal, int nDoGetBackground,
                         const int *pBgCompLine, int nWidth, int IsLinePair, const int *pBgLine, int LineSize,
                         CDCBackgroundInfo *pBg, CDCInputInfo *pIn, int BackgroundVal, int BackgroundLumDiff,
                         int BackgroundLumVDiff, int backgroundWBCbStep, int backgroundWBCrStep,
                         int BackgroundChrDiff, int BackgroundValL, int BackgroundValR, int DoPadColor,
                         int PaddedColorR, int PaddedColorG, int PaddedColorB) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  CDCLOG(CDC_LOG_DETAIL, "In: IsRearSide=%d", IsRearSide);
  CDCLOG(CDC_LOG_DETAIL, "In: DoDetectSide=%d", DoDetectSide);
  CDCLOG(CDC_LOG_DETAIL, "In: DoDetectHorizontal=%d", DoDetectHorizontal);
  CDCLOG(CDC_LOG_DETAIL, "In: nWidth=%d", nWidth);
  CDCLOG(CDC_LOG_DETAIL, "In: IsLinePair=%d", IsLinePair);
  CDCLOG(CDC_LOG_DETAIL, "In: LineSize=%d", LineSize);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundVal=%d", BackgroundVal);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundLumDiff=%d", BackgroundLumDiff);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundLumVDiff=%d", BackgroundLumVDiff);
  CDCLOG(CDC_LOG_DETAIL, "In: backgroundWBCbStep=%d", backgroundWBCbStep);
  CDCLOG(CDC_LOG_DETAIL, "In: backgroundWBCrStep=%d", backgroundWBCrStep);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundChrDiff=%d", BackgroundChrDiff);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundValL=%d", BackgroundValL);
  CDCLOG(CDC_LOG_DETAIL, "In: BackgroundValR=%d", BackgroundValR);
  CDCLOG(CDC_LOG_DETAIL, "In: DoPadColor=%d", DoPadColor);
  if (!pBg || !pIn) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const int s = IsRearSide == 1 ? 1 : 0;
  const int a = std::max(28, int(0.6 * BackgroundLumDiff + 0.5));
  const int sideDiff =
      DoDetectSide && std::abs(BackgroundVal - BackgroundValL) <= a && std::abs(BackgroundVal - BackgroundValR) <= a;
  if (IsLinePair && (LineSize < 1 || !pBgLine)) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! - Use the wrong line pairs background info, pBgLine=%p, nLineSize=%d",
           (const void *)pBgLine, LineSize);
    IsLinePair = 0;
  }
  pIn->nNewPage[s] = 1;
  pBg->nDoDetectSide[s] = DoDetectSide;
  pBg->nDoDetectHorizontal[s] = DoDetectHorizontal;
  pBg->nDoGetBackground[s] = nDoGetBackground;
  int *&comp = s ? pBg->pBgPixelCompB : pBg->pBgPixelCompA;
  int *&line = s ? pBg->pBgLineB : pBg->pBgLineA;
  int *&line2 = s ? pBg->pBgLineB2 : pBg->pBgLineA2;
  if (s)
    CDC_FREE(pBg->pBgPixelCompB);
  else
    CDC_FREE(pBg->pBgPixelCompA);
  if (nWidth > 0) {
    comp = static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(uint64_t(nWidth) * 4)));
    if (!comp) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(uint64_t(nWidth) * 4));
      CDCLOG(CDC_LOG_DETAIL, "Out=%d", CDC_ERR_MEMORY);
      return CDC_ERR_MEMORY;
    }
    if (pBgCompLine)
      std::memcpy(comp, pBgCompLine, size_t(nWidth) * 4);
    else
      std::memset(comp, 0, size_t(nWidth) * 4);
  }
  if (s)
    CDC_FREE(pBg->pBgLineB);
  else
    CDC_FREE(pBg->pBgLineA);
  line2 = nullptr;
  if (IsLinePair) {
    const uint64_t bytes = uint64_t(LineSize) * 8;
    line = cdcFits32(bytes) ? static_cast<int *>(cdcAllocateRetry(nullptr, uint32_t(bytes))) : nullptr;
    if (!line) {
      pBg->IsLinePair[s] = 0;
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      CDCLOG(CDC_LOG_DETAIL, "Out=%d", CDC_ERR_MEMORY);
      return CDC_ERR_MEMORY;
    }
    std::memcpy(line, pBgLine, size_t(LineSize) * 4);
    std::memcpy(line + LineSize, pBgLine, size_t(LineSize) * 4);
    line2 = line + LineSize;
  }
  pBg->IsLinePair[s] = IsLinePair;
  pBg->backgroundVal[s] = BackgroundVal;
  pBg->backgroundLumDiff[s] = BackgroundLumDiff;
  pBg->backgroundLumVDiff[s] = BackgroundLumVDiff;
  pBg->backgroundWBCbStep[s] = backgroundWBCbStep;
  pBg->backgroundWBCrStep[s] = backgroundWBCrStep;
  pBg->backgroundChrDiff[s] = BackgroundChrDiff;
  pBg->nDoDetectSideDiff[s] = sideDiff;
  pBg->backgroundValL[s] = BackgroundValL;
  pBg->backgroundValR[s] = BackgroundValR;
  cdcSetPaddingInfo(pBg, DoPadColor, PaddedColorR, PaddedColorG, PaddedColorB);
  pBg->nDocBGColorValid = 0;
  pBg->byDocBGColorR = pBg->byDocBGColorG = pBg->byDocBGColorB = 0;
  CDCLOG(CDC_LOG_DETAIL, "Out=%d", CDC_OK);
  return CDC_OK;
}

int cdcGetWBPoint(const uint8_t *data, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                  int stride, int XResolution, int YResolution, int *CbStep, int *CrStep) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (CbStep) *CbStep = 0;
  if (CrStep) *CrStep = 0;
  if (nHeight < 1 || nWidth < 1 || XResolution < 1 || stride < 1 || YResolution < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return Out(CDC_ERR_PARAM);
  }
  if (!data || !CbStep || !CrStep) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
    return Out(CDC_ERR_PARAM);
  }
  Px10 px;
  if (nDepth != 8 || (nChannels != 3 && nChannels != 4) || !px.Init(nChannels, nChannelSeq) ||
      int64_t(stride) < int64_t(nChannels) * nWidth)
    return Out(CDC_OK);
  CDCBuffer<int32_t> hist;
  if (!hist.Allocate(2304 / sizeof(int32_t))) return Out(CDC_ERR_MEMORY);
  int32_t *hcb = hist.get(), *hcr = hist.get() + 256;
  const int c = int(0.5 * XResolution + 0.5), b0 = nWidth / 2 - c / 2;
  for (int y = 0; y < nHeight; y++) {
    const uint8_t *row = data + int64_t(y) * stride;
    for (int x = 0; x < nWidth; x++) {
      if (x >= b0 && x < b0 + c) continue;
      const uint8_t *p = row + int64_t(x) * nChannels;
      hcb[px.Cb10(p)]++;
      hcr[px.Cr10(p)]++;
    }
  }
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
    return best > 0 ? at : 128;
  };
  *CbStep = 128 - peak(hcb);
  *CrStep = 128 - peak(hcr);
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pHistMem=%p", (void *)hist.get());
  CDCLOG(CDC_LOG_DETAIL, "backgroundWB: CbStep=%d, CrStep=%d", *CbStep, *CrStep);
  return Out(CDC_OK);
}

int cdcGetBackgroundValueSide(const uint8_t *data, const uint16_t * /*columnMap*/, int nDepth, int nChannels,
                              int nChannelSeq, int nWidth, int stride, int nHeight, int XResolution, int YResolution,
                              int defaultValue, int *found, int *left, int *leftDev, int *right, int *rightDev) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!found || !left || !leftDev || !right || !rightDev) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return Out(CDC_ERR_PARAM);
  }
  *found = 0;
  *left = *right = defaultValue;
  *leftDev = *rightDev = 0;
  if (nDepth != 8) return Out(CDC_ERR_FORMAT);
  Working wk;
  int r = wk.Make(false, data, nChannels, nChannelSeq, nWidth, nHeight, stride, XResolution, YResolution);
  if (r != CDC_OK || wk.W <= 0 || wk.H <= 0) return Out(r);
  const int W = wk.W, H = wk.H, K = std::min(W, 20);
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
    *found = 1;
    *left = int(double(sl) / n + 0.5);
    *right = int(double(sr) / n + 0.5);
    int64_t dl = 0, dr = 0;
    const int L = *left, R = *right;
#pragma omp parallel for schedule(static) reduction(+ : dl, dr) num_threads(pmTeam(int64_t(K) * H))
    for (int y = 0; y < H; y++)
      for (int k = 0; k < K; k++) {
        dl += std::abs(L - img[int64_t(y) * W + k]);
        dr += std::abs(R - img[int64_t(y) * W + W - 1 - k]);
      }
    *leftDev = int(double(dl) / n + 0.5);
    *rightDev = int(double(dr) / n + 0.5);
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBackgroundScaled=%p", (void *)wk.img.get());
  return Out(CDC_OK);
}

int cdcCheckBlackBackground(const uint8_t *data, int nDepth, int nChannels, int nChannelSeq, int nWidth, int nHeight,
                            double bandRatio, double darkShare, int stride, int XResolution, int YResolution,
                            int *pnDoGetBackground, int *pnBackgroundVal, int *pnBackgroundValL,
                            int *pnBackgroundValR, int maxValue, int tolerance) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  const CDCDefaults &def = cdcEngine().defaults;
  if (nHeight < 1 || nWidth < 1 || stride < 1 || XResolution < 50 || YResolution < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return Out(CDC_ERR_PARAM);
  }
  if (!data || !pnDoGetBackground || !pnBackgroundVal || !pnBackgroundValL || !pnBackgroundValR) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters - Null pointers.");
    return Out(CDC_ERR_PARAM);
  }
  Px10 px;
  if (nDepth != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || !px.Init(nChannels, nChannelSeq) ||
      int64_t(stride) < int64_t(nChannels) * nWidth) {
    *pnDoGetBackground = 0;
    return Out(CDC_OK);
  }
  const int b = std::min(nHeight, int(YResolution * bandRatio + 0.5));
  const int k = std::min(nWidth, int(XResolution * bandRatio + 0.5));
  const int t = maxValue + tolerance;
  int64_t n = 0, s = 0;
  auto take = [&](int y, int x) {
    const int v = px.Y10(data + int64_t(y) * stride + int64_t(x) * nChannels);
    if (v <= t) {
      n++;
      s += v;
    }
  };
  for (int i = 0; i < b; i++)
    for (int x = 0; x < nWidth; x++) {
      take(i, x);
      take(nHeight - 1 - i, x);
    }
  for (int y = 0; y < nHeight; y++)
    for (int i = 0; i < k; i++) {
      take(y, i);
      take(y, nWidth - 1 - i);
    }
  const int64_t total = 2 * (int64_t(k) * nHeight + int64_t(b) * nWidth);
  int found = 0, m = 0, r = CDC_OK;
  if (n > int64_t(double(total) * darkShare + 0.5)) {
    m = int(std::clamp<int64_t>((s + n / 2) / n, 0, 255));
    if (m <= maxValue) {
      if (def.nDefaultSetUserDefinedBGColor && std::abs(m - def.DefaultBackgroundColor) > 31) {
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
  return Out(r);
}

int cdcGetBackgroundValue(int /*unused*/, int DoUseBackgroundLum, int DoUseBackgroundChr, int DoDetectSide, int CbStep,
                          int CrStep, const uint8_t *data, const uint8_t *buf, const uint16_t * /*columnMap*/,
                          int nDepth, int nChannels, int nChannelSeq, int nWidth, int stride, int nLineSize,
                          int rowStep, int nHeight, int XResolution, int YResolution, int *DoDetectHorizontal,
                          int *nDoGetBackground, int *BackgroundVal, int *BackgroundValL, int *BackgroundValR,
                          int *BackgroundLumDiff, int *BackgroundLumVDiff, int *BackgroundChrDiff,
                          float *sideFraction) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!DoDetectHorizontal || !nDoGetBackground || !BackgroundVal || !BackgroundValL || !BackgroundValR ||
      !BackgroundLumDiff || !BackgroundLumVDiff || !BackgroundChrDiff || !sideFraction) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return Out(CDC_ERR_PARAM);
  }
  const CDCDefaults &def = cdcEngine().defaults;
  const int defColour = def.DefaultBackgroundColor;
  *DoDetectHorizontal = 1;
  *nDoGetBackground = 0;
  *BackgroundVal = *BackgroundValL = *BackgroundValR = defColour;
  *BackgroundLumDiff = *BackgroundLumVDiff = def.nDefaultBGLumDiff;
  *BackgroundChrDiff = 128;
  *sideFraction = 0;
  if (nDepth != 8) return Out(CDC_ERR_FORMAT);
  Working wk;
  int r = wk.Make(false, buf, nChannels, nChannelSeq, nLineSize, nHeight, rowStep, XResolution, YResolution);
  if (r != CDC_OK || wk.W <= 0 || wk.H <= 0) return Out(r);
  const int W = wk.W, H = wk.H;
  const uint8_t *img = wk.img.get();
  const int K = DoDetectSide ? std::min(W, 20) : 0;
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
    if (n2 == 0) {
      CDCLOG(CDC_LOG_ERROR, "Warning!! No background!");
      return Out(CDC_NO_BACKGROUND);
    }
    val = int(double(s2) / double(n2) + 0.5);
  }
  if (def.nDefaultSetUserDefinedBGColor && std::abs(val - defColour) > 31) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background! BackgroundVal=%d, UserDefinedBGColor=%d, InitBackgroundVal=%d",
           defColour, def.nDefaultSetUserDefinedBGColor, defColour);
    return Out(CDC_NO_BACKGROUND);
  }
  *BackgroundVal = val;
  *nDoGetBackground = 1;
  if (K == 0) {
    *BackgroundValL = *BackgroundValR = val;
  } else {
    *BackgroundValL = int(double(sl) / (double(K) * H) + 0.5);
    *BackgroundValR = int(double(sr) / (double(K) * H) + 0.5);
    *sideFraction = float(2.0 * K / W);
  }
  // Luminance thresholds: the smallest difference level at which the
  // background itself stops producing edges.
  const int P = std::max(20, int(0.0016 * W * H + 0.5)), Nn = std::max(4, int(0.0005 * W * H + 0.5));
  const double A = double(W - 8) * (H < 5 ? 1 : H - 4);
  const int64_t T8 = std::max(20, int(0.08 * A + 0.5)), T5 = std::max(20, int(0.05 * A + 0.5));
  const int skipFrom = W >= 44 ? W / 2 - 22 : 0, skipTo = W >= 44 ? W / 2 + 21 : W - 1;
  CDCBuffer<uint8_t> map;
  if (!map.Allocate(uint64_t(W) * uint64_t(H))) return Out(CDC_ERR_MEMORY);
  auto edges = [&](int horizontal, int s, int64_t *count) {
    std::memset(map.get(), 0, size_t(W) * size_t(H));
    CDCLOG(CDC_LOG_DETAIL, "cdcGetEdges");
    const int e = cdcGetEdges(DoUseBackgroundLum, horizontal, img, map.get(), W, H, W, W, s, *BackgroundValL,
                              *BackgroundValR);
    *count = CountEdges(map.get(), W, H, skipFrom, skipTo);
    return e;
  };
  bool h = true, first = true, repeated = false, decided = false;
  int64_t prevB = 0, prevV = 0;
  r = CDC_NO_BACKGROUND;
  for (int s = 8; s <= 32;) {
    int64_t b = 0, v = 0;
    int e = CDC_OK;
    if (h) e = edges(1, s, &b);
    if (e == CDC_OK) e = edges(0, s, &v);
    if (e != CDC_OK) return Out(e);
    if (h && val <= 96 && (b - v > T8 || (v <= Nn && b - v > T5))) h = false;
    if (first && !repeated && h && v == 0 && b <= T5) {
      repeated = true;
      s -= 1;
      continue;
    }
    const int64_t c = h ? b : v, prev = h ? prevB : prevV;
    if (c <= P || (!first && prev - c < 5)) {
      const int diff = h ? (val < 65 ? s + 6 : val <= 96 ? s + 5 : val <= 160 ? s + 3 : s + 1) : s + 3;
      if (!(h && diff > 32)) {
        *DoDetectHorizontal = h;
        decided = true;
        if (diff <= (h ? 32 : 30)) {
          *BackgroundLumDiff = DoDetectSide ? diff : std::min(32, diff + 2);
          *BackgroundLumVDiff = diff + 3;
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
    *DoDetectHorizontal = h;
    CDCLOG(CDC_LOG_ERROR, "Warning!! Detect Lum background difference failed!");
  }
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBGEdge=%p", (void *)map.get());
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBackgroundScaled=%p", (void *)wk.img.get());
  map.Release();
  wk.img.Release();
  if (DoUseBackgroundChr && (nChannels == 3 || nChannels == 4)) {
    Working ch;
    int e = ch.Make(true, data, nChannels, nChannelSeq, nWidth, nHeight, stride, XResolution, YResolution, CbStep,
                    CrStep);
    if (e != CDC_OK) return Out(e);
    if (ch.W > 0 && ch.H > 0) {
      const int W2 = ch.W, H2 = ch.H;
      CDCBuffer<uint8_t> cmap;
      if (!cmap.Allocate(uint64_t(W2) * uint64_t(H2))) return Out(CDC_ERR_MEMORY);
      const int64_t Q = std::max(40, int(0.0028 * W2 * H2 + 0.5));
      int64_t prev = 0;
      r = CDC_NO_BACKGROUND;
      for (int i = 6; i <= 21; i++) {
        std::memset(cmap.get(), 0, size_t(W2) * size_t(H2));
        CDCLOG(CDC_LOG_DETAIL, "cdcGetEdgesChrominance");
        e = cdcGetEdgesChrominance(ch.img.get(), cmap.get(), W2, H2, W2, W2, i);
        if (e != CDC_OK) return Out(e);
        const int64_t c = CountEdges(cmap.get(), W2, H2, W2, W2);
        if (i > 6 && c <= Q && prev - c < 5) {
          *BackgroundChrDiff = i + (val >= 65 && val <= 96 ? 7 : val <= 64 ? 11 : 3);
          r = CDC_OK;
          break;
        }
        prev = c;
      }
      if (r != CDC_OK) CDCLOG(CDC_LOG_ERROR, "Warning!! Detect Chr background difference failed!");
    }
  }
  return Out(r);
}

int cdcFindBackgroundColor(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, int /*unused*/, int IsRearSide,
                           int DoUseBackgroundLum, int DoUseBackgroundChr, int DoDetectSide, int IsLinePair,
                           const uint8_t *data, const uint8_t *buf, int nDepth, int nChannels, int nChannelSeq,
                           int nWidth, int stride, int nLineSize, int rowStep, int nHeight, int XResolution,
                           int YResolution, int DoPadColor, const int *padColour) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  const CDCDefaults &def = cdcEngine().defaults;
  int val = def.DefaultBackgroundColor, valL = val, valR = val;
  int lumDiff = def.nDefaultBGLumDiff, lumVDiff = lumDiff, cb = 0, cr = 0, chrDiff = 128, getBg = 0, horiz = 1;
  if (!data || !buf || nWidth < 1 || nLineSize < 1 || int64_t(stride) < int64_t(nChannels) * nWidth || nHeight < 1 ||
      int64_t(rowStep) < int64_t(nChannels) * nLineSize || !pIn || !pBg || !padColour) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! No background.");
    return Out(CDC_NO_BACKGROUND);
  }
  if (nDepth != 8 || (nChannels != 1 && nChannels != 3 && nChannels != 4) || nChannelSeq < 0 || nChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return Out(CDC_ERR_FORMAT);
  }
  int r = cdcGetWBPoint(data, nDepth, nChannels, nChannelSeq, nWidth, nHeight, stride, XResolution, YResolution, &cb,
                        &cr);
  if (r < 1) return Out(r);
  float fraction = 0;
  r = cdcGetBackgroundValue(0, DoUseBackgroundLum, DoUseBackgroundChr, DoDetectSide, cb, cr, data, buf, nullptr,
                            nDepth, nChannels, nChannelSeq, nWidth, stride, nLineSize, rowStep, nHeight, XResolution,
                            YResolution, &horiz, &getBg, &val, &valL, &valR, &lumDiff, &lumVDiff, &chrDiff,
                            &fraction);
  if (r < 1) return Out(r);
  const int requested = DoDetectSide;
  if (getBg) {
    int found = 0, L = 0, R = 0, dL = 0, dR = 0;
    r = cdcGetBackgroundValueSide(data, nullptr, nDepth, nChannels, nChannelSeq, nWidth, stride, nHeight, XResolution,
                                  YResolution, val, &found, &L, &dL, &R, &dR);
    if (r == CDC_OK && found) {
      if (requested == 0) {
        valL = L;
        valR = R;
      }
      const int d = lumDiff, E = std::max(28, int(0.6 * d + 0.5));
      const bool noisy = d < dL || d < dR;
      if (std::abs(val - L) > E || std::abs(val - R) > E)
        DoDetectSide = noisy ? 0 : requested;
      else
        DoDetectSide = noisy ? 0 : 1;
    }
  }
  if (!getBg) {
    // A black background found here is kept only on the line-pair path; the
    // feed expects 1 (stored) or 103 (nothing stored).
    const int b = cdcCheckBlackBackground(data, nDepth, nChannels, nChannelSeq, nWidth, nHeight, 0.02, 0.6, stride,
                                          XResolution, YResolution, &getBg, &val, &valL, &valR, 24, 6);
    if (b < 1) CDCLOG(CDC_LOG_ERROR, "Warning!!Check black BG failed!!, MSGOut: %d", b);
  }
  CDCBuffer<int> comp;
  CDCBuffer<const uint8_t *> rowTable;
  if (!comp.Allocate(uint64_t(nWidth)) || !rowTable.Allocate(uint64_t(nHeight))) return Out(CDC_ERR_MEMORY);
  for (int i = 0; i < nHeight; i++) rowTable[i] = buf + int64_t(i) * rowStep;
  CDCBuffer<int> line;
  if (IsLinePair) {
    if (!line.Allocate(uint64_t(nLineSize))) return Out(CDC_ERR_MEMORY);
    r = cdcGetLinePairsBackground(line.get(), nLineSize, const_cast<uint8_t *const *>(rowTable.get()), 8, nChannels,
                                  nChannelSeq, nHeight, rowStep, XResolution, YResolution, 0, nHeight);
    if (r < 1 || r == CDC_NO_BACKGROUND) {
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBgLine=%p", (void *)line.get());
      return Out(r);
    }
    horiz = 0;
  }
  if (r == CDC_OK)
    r = cdcSetBackgroundInfo(IsRearSide, DoDetectSide, horiz, getBg, comp.get(), nWidth, IsLinePair, line.get(),
                             nLineSize, pBg, pIn, val, lumDiff, lumVDiff, cb, cr, chrDiff, valL, valR, DoPadColor,
                             padColour[0], padColour[1], padColour[2]);
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pBgLineComp=%p", (void *)comp.get());
  return Out(r);
}

}  // extern "C"
