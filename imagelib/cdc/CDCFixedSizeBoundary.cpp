// Laminated documents of known size: strong edges of a 100-dpi reduction are
// counted per column and row, and the document's sides are searched within a
// range from the image's sides.
#include <algorithm>
#include <cmath>

#include "cdc/CDCRound.h"
#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCFixedSize.h"
#include "core/PMDebugImage.h"

namespace {

// Turns a document size in inches and a page into a box in page pixels. cdcGetLFSDocSize settles
// the size and the borders, and cdcBoundaryRemoveFixedSize converts them to working pixels,
// rejects pages of the wrong size, reduces the page, marks its edges and counts the marks that
// carry this bit. Two outer columns and two outer rows with enough marks, at the expected
// distance, become the box. The histogram search stands apart from that path.
constexpr uint8_t kStrongEdge = 0x40;

}  // namespace

extern "C" {

// The outputs are written only on success, so a caller must check the result before reading them.
// Types 1 and 3 ignore the four sizes passed in, which may then be zero.
int cdcGetLFSDocSize(int nType, int *pnPatterns, double *pdDocLong, double *pdDocShort, double *pdBorderL,
                     double *pdBorderS, double dDocLong, double dDocShort, double dDetectBorderL,
                     double dDetectBorderS) {
  if (!pdDocLong || !pdDocShort || !pdBorderL || !pdBorderS) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong arg.");
    return CDC_ERR_PARAM;
  }
  if (nType < 0 || nType > 3) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  if (nType == 1 || nType == 3) {
    if (pnPatterns) *pnPatterns = 1;
    *pdDocLong = 3.14, *pdDocShort = 1.89, *pdBorderL = 0.32, *pdBorderS = 0.32;
    return CDC_OK;
  }
  // The negated comparison also refuses NaN, which a plain "less than 1.0" test would let through.
  if (!(dDocLong >= 1.0) || !(dDocShort >= 1.0)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_FORMAT;
  }
  // A border under 0.04 inch becomes 0. cdcBoundaryRemoveFixedSize reads a zero border as no upper
  // size limit along that side and no side search there, so such a page comes back whole.
  if (pnPatterns) *pnPatterns = 1;
  *pdDocLong = dDocLong, *pdDocShort = dDocShort;
  *pdBorderL = dDetectBorderL >= 0.04 ? dDetectBorderL : 0;
  *pdBorderS = dDetectBorderS >= 0.04 ? dDetectBorderS : 0;
  return CDC_OK;
}

// Each end entry is the number of edge pixels a side of the document should show, so it derives
// from the other axis: with 337 × 213 and ratio 0.7 the x ends get 149 and the y ends 236. The
// minimum takes over for short lengths.
int cdcSetLFSDocPattern(int /*nType*/, int /*nIndex*/, int *pnPatternX, int nLengthX, int *pnPatternY, int nLengthY,
                        double dRatio, int nMinimum) {
  if (!pnPatternX || !pnPatternY || nLengthX < 1 || nLengthY < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  std::fill(pnPatternX, pnPatternX + nLengthX, 0);
  std::fill(pnPatternY, pnPatternY + nLengthY, 0);
  pnPatternX[0] = pnPatternX[nLengthX - 1] = std::max(cdcRoundNearest(dRatio * nLengthY), nMinimum);
  pnPatternY[0] = pnPatternY[nLengthY - 1] = std::max(cdcRoundNearest(dRatio * nLengthX), nMinimum);
  return CDC_OK;
}

int cdcDetectHistPosition(const int *pnHist, int nHistLength, const int *pnPattern, int nPatternLength,
                          int nResolution, int *pnDoFind, int *pnSeq, int *pnPos, int *pnSize) {
  if (!pnHist || !pnPattern || !pnDoFind || !pnSeq || !pnPos || !pnSize || nHistLength < 1 || nPatternLength < 2 ||
      nResolution < 1) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return CDC_ERR_PARAM;
  }
  const int tol = cdcRoundNearest(0.01 * nResolution);
  // Only the two end entries of the pattern are read; whatever lies between them has no influence
  // on the score.
  const int first = pnPattern[0], last = pnPattern[nPatternLength - 1];
  // Score of the pattern placed at p: histogram values near both ends that reach the ends' values.
  auto score = [&](int p) {
    long long s = 0;
    for (int e = 0; e < 2; e++) {
      const int at = e ? p + nPatternLength - 1 : p, need = e ? last : first;
      // The window is cut at the histogram's ends, so a pattern at position 0 or at the last
      // position reads no entry outside it.
      for (int i = std::max(0, at - tol); i <= std::min(nHistLength - 1, at + tol); i++)
        if (pnHist[i] >= need) s += pnHist[i];
    }
    return s;
  };
  int found = 0, seq = 0, pos = 0;
  long long best = 0;
  // A pattern longer than the histogram leaves no position to try; the call then succeeds with
  // *pnDoFind 0.
  const int positions = nHistLength - nPatternLength + 1;
  for (int p = 0; p < positions; p++) {
    // The strict comparison keeps the first of equal scores. With peaks of 150 at 40 and 90 and a
    // 51-entry pattern at 100 dpi, positions 39, 40 and 41 each score 300, and 39 is reported.
    const long long s = score(p);
    if (s > best) best = s, pos = p, found = 1;
  }
  if (!found)
    for (int p = positions - 1; p >= 0; p--) {
      const long long s = score(p);
      if (s > best) best = s, pos = p, found = 1, seq = 1;
    }
  *pnDoFind = found, *pnSeq = seq, *pnPos = pos, *pnSize = nPatternLength;
  CDCLOG(CDC_LOG_DETAIL, "DoFind: %d", found);
  CDCLOG(CDC_LOG_DETAIL, "Seq: %d", seq);
  CDCLOG(CDC_LOG_DETAIL, "Pos: %d", pos);
  CDCLOG(CDC_LOG_DETAIL, "Size: %d", nPatternLength);
  return CDC_OK;
}

int cdcBoundaryRemoveFixedSize(int nType, const uint8_t *pImage, const CdcScanView *view, const CdcFixedSizeDoc *doc,
                               CdcFixedSizeFound *box) {
  CDCLOG(CDC_LOG_STEP, "In");
  // This comes before the layout reference is bound, because finish needs the layout for the
  // whole-image box. Without a view or a document the box is zeroed instead.
  if (!view || !doc) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    if (box) *box = CdcFixedSizeFound{};
    return CDC_ERR_PARAM;
  }
  const CdcStripLayout &L = view->layout;
  int found = 0, X = 0, Y = 0, SX = L.width, SY = L.height;
  auto finish = [&](int r) {
    // Anything but a found document falls back to the whole image, so partly computed values never
    // reach the caller. Later exits must go through finish to keep this.
    if (r != CDC_OK || !found) found = 0, X = 0, Y = 0, SX = L.width, SY = L.height;
    if (box) {
      box->doGetDoc = found, box->docType = 0;
      box->x = X, box->y = Y, box->sizeX = SX, box->sizeY = SY;
    }
    CDCLOG(CDC_LOG_STEP, "Out: DoGetDoc=%d", found);
    CDCLOG(CDC_LOG_STEP, "Out: X=%d", X);
    CDCLOG(CDC_LOG_STEP, "Out: Y=%d", Y);
    CDCLOG(CDC_LOG_STEP, "Out: SizeX=%d", SX);
    CDCLOG(CDC_LOG_STEP, "Out: SizeY=%d", SY);
    CDCLOG(CDC_LOG_STEP, "MSGOut: %d", r);
    return r;
  };
  // 1. Checks.
  if (L.channelSeq < 0 || L.channelSeq > 5 || nType < 0 || nType > 3) {
    // A type outside 0 to 3 is answered here with CDC_ERR_FORMAT, before cdcGetLFSDocSize could
    // report it as CDC_ERR_PARAM.
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_FORMAT);
  }
  if (L.bytesPerPixel != 1 && L.bytesPerPixel != 3 && L.bytesPerPixel != 4) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return finish(CDC_ERR_FORMAT);
  }
  if (!pImage || L.width < 1 || L.height < 1 || L.stride < 1 || int64_t(L.stride) < int64_t(L.width) * L.bytesPerPixel ||
      !box) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_PARAM);
  }
  if (view->xResolution < 50 || view->yResolution < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return finish(CDC_ERR_FORMAT);
  }
  // 2. Size, the long side along the image's longer dimension.
  double dLong = 0, dShort = 0, bLong = 0, bShort = 0;
  int r = cdcGetLFSDocSize(nType, nullptr, &dLong, &dShort, &bLong, &bShort, doc->docLong, doc->docShort,
                           doc->borderLong, doc->borderShort);
  if (r < 1) return finish(r);
  // A square image counts as wide, so the long side is then expected to run across.
  const bool wide = L.width >= L.height;
  const double Dx = wide ? dLong : dShort, Dy = wide ? dShort : dLong;
  const double Bx = wide ? bLong : bShort, By = wide ? bShort : bLong;
  const int Px = cdcRoundNearest(100 * Dx), Py = cdcRoundNearest(100 * Dy), Ox = cdcRoundNearest(100 * Bx), Oy = cdcRoundNearest(100 * By);
  // 3. The patterns (the search below counts edges directly).
  {
    CDCBuffer<int> px, py;
    if (!px.Allocate(uint64_t(Px)) || !py.Allocate(uint64_t(Py))) return finish(CDC_ERR_MEMORY);
    r = cdcSetLFSDocPattern(nType, 0, px.get(), Px, py.get(), Py, 0.7, 100);
    if (r < 1) return finish(r);
  }
  // 4. The 100-dpi geometry.
  const float fx = float(view->xResolution) / 100.0f, fy = float(view->yResolution) / 100.0f;
  // The reduction must be at least the document less 4 pixels and, where a border is set, less
  // than the document plus both borders plus 8. For 337 pixels and a border of 30, widths 333 to
  // 404 pass.
  int W = 0, H = 0;
  r = cdcGetResizeInfo(L.width, L.height, L.height, 0, &W, &H, fx, fy, nullptr, nullptr);
  if (r < 1) return finish(r);
  // 6. Size test (before any working image is built).
  if (W < Px - 4 || (Ox > 0 && W >= Px + 2 * Ox + 8) || H < Py - 4 || (Oy > 0 && H >= Py + 2 * Oy + 8))
    return finish(CDC_NO_FIT);
  // 5. Working images.
  const uint64_t plane = uint64_t(W) * uint64_t(H);
  // The chrominance plane stays unallocated for gray pages; later steps test chr.get() to skip it.
  CDCBuffer<uint8_t> lum, chr;
  if (!lum.Allocate(plane) || (L.bytesPerPixel > 1 && !chr.Allocate(plane))) return finish(CDC_ERR_MEMORY);
  int cb = 0, cr = 0;
  cdcGetLastBackgroundWBStep(&cb, &cr);
  const CdcStripLayout page{.bits = 8,
                            .bytesPerPixel = L.bytesPerPixel,
                            .channelSeq = L.channelSeq,
                            .width = L.width,
                            .height = L.height,
                            .stride = L.stride};
  const CdcReduction toWorking{
      .columnMap = nullptr, .fX = fx, .fY = fy, .outWidth = W, .outHeight = H, .outStride = W, .sampleResolution = 100};
  CdcJoinedStrip whole{};
  whole.secondLines = L.height;
  whole.doChrominance = L.bytesPerPixel > 1;
  whole.cbOffset = cb;
  whole.crOffset = cr;
  CdcReducedPlanes planes{};
  planes.lum = lum.get();
  planes.chr = chr.get();
  r = cdcResizeFromTwoInputs(&whole, pImage, &page, &toWorking, &planes);
  if (r < 1) return finish(r);
  MDBG_IMG(5, lum.get(), W, H, W, 2, 100, 100, "PMCDC_LFS_ScaledImageLum.tif");
  if (chr.get()) MDBG_IMG(5, chr.get(), W, H, W, 2, 100, 100, "PMCDC_LFS_ScaledImageChr.tif");
  // 7. Edges.
  CDCBuffer<uint8_t> edge;
  if (!edge.Allocate(plane)) return finish(CDC_ERR_MEMORY);
  // Gradient edges only (no backing), steps of 56 levels: strong edges.
  CdcEdgeBackground gradientOnly{};
  gradientOnly.detectHorizontal = 1, gradientOnly.lumDiff = gradientOnly.lumVDiff = 56;
  r = cdcGetDocEdges(&gradientOnly, lum.get(), W, H, W, edge.get(), W, H, W);
  if (r == CDC_OK && chr.get()) r = cdcGetDocEdgesChrominance(chr.get(), W, H, W, edge.get(), W, H, W, 12);
  if (r != CDC_OK) return finish(r);
  MDBG_IMG(5, edge.get(), W, H, W, 2, 100, 100, "PMCDC_LFS_edge.tif");
  // 8. Strong edges per column and row.
  CDCBuffer<int> cols, rows;
  // The loop below only increments, so it relies on Allocate handing out zeroed counts.
  if (!cols.Allocate(uint64_t(W)) || !rows.Allocate(uint64_t(H))) return finish(CDC_ERR_MEMORY);
  for (int y = 0; y < H; y++) {
    const uint8_t *e = edge.get() + int64_t(y) * W;
    // A marked pixel counts for both its column and its row. A straight upright side therefore
    // piles up in one column, while it adds little to each row it crosses.
    for (int x = 0; x < W; x++)
      if (e[x] & kStrongEdge) cols[x]++, rows[y]++;
  }
  // 9, 10. A side is a column (row) holding 70 % of the crossing side's length.
  auto findPair = [](const int *count, int n, int range, int need, int length, int *lo, int *size) {
    if (range <= 0) return false;
    // The range is the border in working pixels, so a side lying deeper than that is not seen.
    // Capping it at n keeps both scans inside the counts.
    const int span = std::min(range, n);
    int a = -1, b = -1;
    for (int i = 0; i < span && a < 0; i++)
      if (count[i] >= need) a = i;
    for (int i = n - 1; i >= n - span && b < 0; i--)
      if (count[i] >= need) b = i;
    if (a < 0 || b < 0 || b < a) return false;
    const int s = b - a + 1;
    // The distance, both ends included, must be about 90 to 110 % of the expected length: for 337
    // pixels, 303 to 370 are accepted.
    if (s < cdcRoundNearest(0.9 * length) || s >= cdcRoundNearest(1.1 * length)) return false;
    *lo = a, *size = s;
    return true;
  };
  // Both pairs are required; a document with only its left and right sides visible counts as not
  // found.
  int left = 0, width = 0, top = 0, height = 0;
  if (findPair(cols.get(), W, Ox, cdcRoundNearest(0.7 * Py), Px, &left, &width) &&
      findPair(rows.get(), H, Oy, cdcRoundNearest(0.7 * Px), Py, &top, &height)) {
    // 11. Back to the image's pixels.
    X = int(float(left) * fx + 0.5f), SX = int(float(width) * fx + 0.5f);
    Y = int(float(top) * fy + 0.5f), SY = int(float(height) * fy + 0.5f);
    // Rounding back can pass the image's edge. The origin is limited first, so that cutting the
    // size afterwards leaves at least one pixel.
    X = std::min(X, L.width - 1), Y = std::min(Y, L.height - 1);
    if (X + SX > L.width) SX = L.width - X;
    if (Y + SY > L.height) SY = L.height - Y;
    found = 1;
  }
  return finish(CDC_OK);
}
}
