// Composition of the two stored sides into the merged image, and the merged
// read-out that consumes them.
#include <algorithm>
#include <cstring>

#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "cdc/CDCCarrierSheet.h"
#include "core/PMTeam.h"

namespace {

// Lines and columns of one tile: a turned side is read a few source lines at a
// time instead of one cache line per pixel. Tall narrow tiles: the two dozen
// source lines of a tile stream through the cache one after another, and the lines a
// tile touches stay few (far fewer cache and TLB misses than square tiles on
// an A4 page).
constexpr int kTileLines = 192;
constexpr int kTileCols = 24;

struct SideJob {
  const CDCSMergeSide *m;  // the side's place in the merged image
  int sb;              // stored bytes per pixel
  const uint8_t *src;  // stored pixel at the image rectangle's top-left
  uint8_t pad[4];      // padding pixel in destination order
};

template <int DB>
inline void CopyPixel(uint8_t *d, const uint8_t *s, const int *dOff, const int *sOff) {
  if (DB == 1) {
    d[0] = s[sOff[0]];
  } else {
    d[dOff[0]] = s[sOff[0]];
    d[dOff[1]] = s[sOff[1]];
    d[dOff[2]] = s[sOff[2]];
    if (DB == 4) d[dOff[3]] = s[sOff[3]];
  }
}

template <int DB>
inline void PadRun(uint8_t *d, int n, const uint8_t *pad) {
  for (int i = 0; i < n; i++, d += DB)
    for (int c = 0; c < DB; c++) d[c] = pad[c];
}

// Pixel formats with a whole-word path: three bytes kept or reversed, four kept.
enum class Fast { kNone, kSame3, kReverse3, kSame4 };

Fast FastPath(int db, int sb, const int *dOff, const int *sOff) {
  if (db != sb || db == 1) return Fast::kNone;
  bool same = true, reverse = db == 3;
  for (int c = 0; c < db; c++) {
    int from = -1;
    for (int k = 0; k < db; k++)
      if (dOff[k] == c) from = sOff[k];
    same = same && from == c;
    reverse = reverse && from == 2 - c;
  }
  return same ? (db == 3 ? Fast::kSame3 : Fast::kSame4) : reverse ? Fast::kReverse3 : Fast::kNone;
}

inline uint32_t Load32(const uint8_t *p) {
  uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}
inline void Store32(uint8_t *p, uint32_t v) { std::memcpy(p, &v, 4); }

// n pixels of one row by the word path. A three-byte store writes one byte
// of the next pixel, which the next store overwrites; the last pixel goes byte
// by byte so nothing beyond the run is touched. Stored sides keep four spare
// bytes after their lines, so a word read never leaves the buffer.
void RunFast(Fast f, uint8_t *d, const uint8_t *s, int n, int64_t cs) {
  if (n <= 0) return;
  if ((f == Fast::kSame3 && cs == 3) || (f == Fast::kSame4 && cs == 4)) {
    std::memcpy(d, s, size_t(n) * (f == Fast::kSame3 ? 3 : 4));
    return;
  }
  if (f == Fast::kSame4) {
    for (int x = 0; x < n; x++, d += 4, s += cs) Store32(d, Load32(s));
    return;
  }
  const bool rev = f == Fast::kReverse3;
  for (int x = 0; x < n - 1; x++, d += 3, s += cs) {
    const uint32_t v = Load32(s);
    Store32(d, rev ? __builtin_bswap32(v) >> 8 : v);
  }
  d[0] = s[rev ? 2 : 0], d[1] = s[1], d[2] = s[rev ? 0 : 2];
}

template <int DB>
void ComposeBand(uint8_t *pDst, long dstBpl, const SideJob &j, const int *dOff, const int *sOff, Fast fast) {
  const CDCSMergeSide &m = *j.m;
  const int y1 = m.nRegionY + m.nRegionH;
  const int chunks = (m.nRegionH + kTileLines - 1) / kTileLines;
  const int64_t cs = m.nColStep, ls = m.nLineStep;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(m.nRegionW) * m.nRegionH * DB))
  for (int ch = 0; ch < chunks; ch++) {
    const int ya = m.nRegionY + ch * kTileLines, yb = std::min(y1, ya + kTileLines);
    for (int y = ya; y < yb; y++) {
      uint8_t *row = pDst + int64_t(y) * dstBpl;
      if (y < m.nImageT || y >= m.nImageB) {
        PadRun<DB>(row + int64_t(m.nRegionX) * DB, m.nRegionW, j.pad);
        continue;
      }
      PadRun<DB>(row + int64_t(m.nRegionX) * DB, m.nImageL - m.nRegionX, j.pad);
      PadRun<DB>(row + int64_t(m.nImageR) * DB, m.nRegionX + m.nRegionW - m.nImageR, j.pad);
    }
    // The image rectangle: a turned side tile by tile, else whole lines.
    const int ta = std::max(ya, m.nImageT), tb = std::min(yb, m.nImageB);
    const int tile = (cs == j.sb || cs == -j.sb) ? m.nImageR - m.nImageL : kTileCols;
    for (int xa = m.nImageL; xa < m.nImageR; xa += tile) {
      const int xb = std::min(m.nImageR, xa + tile);
      for (int y = ta; y < tb; y++) {
        uint8_t *d = pDst + int64_t(y) * dstBpl + int64_t(xa) * DB;
        const uint8_t *s = j.src + int64_t(y - m.nImageT) * ls + int64_t(xa - m.nImageL) * cs;
        if (fast != Fast::kNone) {
          // Inside a row the next tile is written later by this thread: only
          // the rectangle's last pixel needs the byte path.
          if (xb < m.nImageR) {
            for (int x = xa; x < xb; x++, d += DB, s += cs)
              Store32(d, fast == Fast::kReverse3 ? __builtin_bswap32(Load32(s)) >> 8 : Load32(s));
          } else {
            RunFast(fast, d, s, xb - xa, cs);
          }
          continue;
        }
        for (int x = xa; x < xb; x++, d += DB, s += cs) CopyPixel<DB>(d, s, dOff, sOff);
      }
    }
  }
}

void ComposeIR(uint8_t *pIRDst, long irBpl, const CDCSMergeSide &m, const uint8_t *src) {
  const int64_t cs = m.nIRColStep, ls = m.nIRLineStep;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(m.nRegionW) * m.nRegionH))
  for (int y = m.nRegionY; y < m.nRegionY + m.nRegionH; y++) {
    uint8_t *row = pIRDst + int64_t(y) * irBpl;
    std::memset(row + m.nRegionX, 255, size_t(m.nRegionW));
    if (y < m.nImageT || y >= m.nImageB) continue;
    const uint8_t *s = src + int64_t(y - m.nImageT) * ls;
    for (int x = m.nImageL; x < m.nImageR; x++, s += cs) row[x] = *s;
  }
}

// Destination bytes per pixel of a merged read: 1 for gray sides (order 0
// only), else by the order; 0 when refused.
int MergeBytesPerPixel(int spp, long seq) {
  if (spp == 1) return seq == 0 ? 1 : 0;
  if (seq == 2 || seq == 4 || seq == 5) return 4;
  if (seq == 1 || seq == 3) return 3;
  return 0;
}

// Channel maps of the source and destination; false (with the code) when the
// formats have none.
bool ChannelMaps(int spp, long srcSeq, int dbpp, long dstSeq, int *sOff, int *dOff, int *code) {
  for (int i = 0; i < 4; i++) sOff[i] = 0, dOff[i] = i;
  if (spp == 1 && dbpp == 1) {
    if (dstSeq != 0) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      *code = CDCS_ERR_FORMAT;
      return false;
    }
    return true;
  }
  int r = cdcGetRGBChannelSequence(spp, srcSeq, sOff);
  if (r == CDC_OK) r = cdcGetRGBChannelSequence(dbpp, dstSeq, dOff);
  if (r != CDC_OK) {
    *code = r;
    return false;
  }
  if (spp == 1) sOff[1] = sOff[2] = sOff[3] = 0;
  return true;
}

}  // namespace

extern "C" {

int cdcsGetCSMergeImage(uint8_t *pDst, int nDstBytesPerPixel, long lDstChannelSeq, long lDstBytesPerLine,
                        uint8_t *pIRDst, long lIRDstBytesPerLine, const CDCSInfo *pInfo, const CDCSImage *pFirst,
                        const CDCSImage *pSecond, const CDCSMergeInfo *pMerge) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  const int dbpp = nDstBytesPerPixel;
  if (!pDst || !pInfo || !pFirst || !pSecond || !pMerge || (dbpp != 1 && dbpp != 3 && dbpp != 4) ||
      lDstBytesPerLine < (8 * int64_t(pMerge->nWidth) * dbpp + 7) / 8) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  const bool doIR = pIRDst && lIRDstBytesPerLine >= 1 && lIRDstBytesPerLine >= pMerge->nWidth;
  int sOff[4], dOff[4], code = CDCS_OK;
  if (!ChannelMaps(pInfo->nSamplesPerPixel, pInfo->nChannelSeq, dbpp, lDstChannelSeq, sOff, dOff, &code))
    return code;
  const CDCSImage *sides[2] = {pFirst, pSecond};
  for (int k = 0; k < 2; k++) {
    const CDCSImage *s = sides[k];
    if (!s->nIsReady || !s->pImage) continue;
    const CDCSMergeSide &m = pMerge->side[k];
    // Padding: the fill colour, or the side's own background when the caller
    // set no colour.
    const bool rear = (k == 1) != (pInfo->IsCSInvert != 0);
    const int bgValid = rear ? pInfo->nRearBgValid : pInfo->nFrontBgValid;
    const int bgValue = rear ? pInfo->nRearBgValue : pInfo->nFrontBgValue;
    int rgb[3] = {pInfo->byFillR, pInfo->byFillG, pInfo->byFillB};
    if (!pInfo->nDoSetPaddedColor && bgValid) rgb[0] = rgb[1] = rgb[2] = bgValue;
    SideJob j{&m, pInfo->nSamplesPerPixel, s->pImage + int64_t(m.nSrcY) * s->nBytesPerLine + int64_t(m.nSrcX) * pInfo->nSamplesPerPixel, {}};
    if (dbpp == 1) {
      j.pad[0] = uint8_t(rgb[0]);
    } else {
      for (int c = 0; c < 3; c++) j.pad[dOff[c]] = uint8_t(rgb[c]);
      if (dbpp == 4) j.pad[dOff[3]] = 0;
    }
    if (doIR && s->pIRImage)
      ComposeIR(pIRDst, lIRDstBytesPerLine, m,
                s->pIRImage + int64_t(m.nSrcY) * s->nIRBytesPerLine + m.nSrcX);
    const Fast fast = FastPath(dbpp, pInfo->nSamplesPerPixel, dOff, sOff);
    if (dbpp == 1) ComposeBand<1>(pDst, lDstBytesPerLine, j, dOff, sOff, Fast::kNone);
    else if (dbpp == 3) ComposeBand<3>(pDst, lDstBytesPerLine, j, dOff, sOff, fast);
    else ComposeBand<4>(pDst, lDstBytesPerLine, j, dOff, sOff, fast);
  }
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", code);
  return code;
}

int PMCheckHasCDCSMergeIRImage(void) {
  const CDCSState &st = cdcsState();
  const int has = st.image[0].nIsReady && st.image[1].nIsReady && st.image[0].pIRImage && st.image[1].pIRImage;
  CDCSLOG(CDCS_LOG_VALUE, "Out: nDoHasIRImage=%d", has);
  return has;
}

int PMReadCDCSMergeImage(uint8_t *pDst, long *plDstImagePadVal, long lDstChannelSeq, long lDstBytesPerLine,
                         uint8_t *pIRDst, uint8_t *pbyIRDstImagePadVal, long lIRDstBytesPerLine,
                         long *plDoPadDocBGColor, long *plDstWidth, long *plDstHeight) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  CDCSSelectGuard guard;
  CDCSState &st = cdcsState();
  const int W = st.merge.nWidth, H = st.merge.nHeight;
  int result = CDCS_OK;
  do {
    CDCSInfo &info = st.info;
    if (!info.nDoMerge) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong calling sequence.");
      result = CDCS_ERR_SEQUENCE;
      break;
    }
    const int dbpp = MergeBytesPerPixel(info.nSamplesPerPixel, lDstChannelSeq);
    if (dbpp == 0) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      result = CDCS_ERR_FORMAT;
      break;
    }
    if (!pDst || lDstBytesPerLine < 1 || (lIRDstBytesPerLine > 0 && !pIRDst) || (pIRDst && lIRDstBytesPerLine < 1)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      result = CDCS_ERR_PARAM;
      break;
    }
    const int first = info.IsCSInvert ? 1 : 0;
    CDCSImage &a = st.image[first], &b = st.image[1 - first];
    if (!a.nIsReady || !b.nIsReady || W < 1 || H < 1) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
      result = CDCS_ERR_NO_OUTPUT;
      break;
    }
    // Argument errors leave both sides stored, so the caller can read again.
    int sOff[4], dOff[4];
    if (!ChannelMaps(info.nSamplesPerPixel, info.nChannelSeq, dbpp, lDstChannelSeq, sOff, dOff, &result)) break;
    if (lDstBytesPerLine < int64_t(W) * dbpp || (pIRDst && lIRDstBytesPerLine < W)) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      result = CDCS_ERR_PARAM;
      break;
    }
    if (plDoPadDocBGColor) *plDoPadDocBGColor = a.nDoPadDocBGColor ? 1 : 0;
    if (plDstImagePadVal) plDstImagePadVal[0] = a.nPadR, plDstImagePadVal[1] = a.nPadG, plDstImagePadVal[2] = a.nPadB;
    if (pbyIRDstImagePadVal) *pbyIRDstImagePadVal = a.byIRPadVal;
    if (pIRDst)
      for (int y = 0; y < H; y++) std::memset(pIRDst + int64_t(y) * lIRDstBytesPerLine, 255, size_t(lIRDstBytesPerLine));
    const bool ir = pIRDst && a.pIRImage && b.pIRImage;
    CDCSLOG(CDCS_LOG_CALL, "cdcsGetCSMergeImage");
    result = cdcsGetCSMergeImage(pDst, dbpp, lDstChannelSeq, lDstBytesPerLine, ir ? pIRDst : nullptr,
                                 ir ? lIRDstBytesPerLine : 0, &info, &a, &b, &st.merge);
    cdcsResetCSImage(&st.image[0]);
    cdcsResetCSImage(&st.image[1]);
    if (result < 1) break;
    if (info.nDarkBorderMode == 1 || info.nDarkBorderMode == 5) {
      CDCInPlacePage page{};
      page.pImage = pDst;
      page.nBitsPerSample = 8;
      page.nSamples = dbpp;
      page.lChannelSeq = lDstChannelSeq;
      page.lWidth = W;
      page.lHeight = H;
      page.lBytesPerLine = lDstBytesPerLine;
      page.lResolutionX = info.nXResolution;
      page.lResolutionY = info.nYResolution;
      const CDCEdgeCleanRanges ranges{info.dEdgeFillT, info.dEdgeFillL, info.dEdgeFillR, info.dEdgeFillB};
      result = PMEdgeClean(cdcGetCDCInfo()->AdaptiveMode, info.nDarkBorderMode == 5 ? 1 : 0, &page, &ranges, pIRDst,
                           lIRDstBytesPerLine);
    }
  } while (false);
  if (plDstWidth) *plDstWidth = W;
  if (plDstHeight) *plDstHeight = H;
  CDCSLOG(CDCS_LOG_VALUE, "DstWidth=%d", W);
  CDCSLOG(CDCS_LOG_VALUE, "DstHeight=%d", H);
  CDCSLOG(CDCS_LOG_ENTRY, "MSGOut: %d", result);
  return result;
}

}  // extern "C"
