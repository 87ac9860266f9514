// Layout of the merged image: where each stored side lands and how the walk
// through its pixels goes for every quarter turn.
#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"

namespace {

// Places two stored sides on one merged page, next to each other or one above the other, and works
// out how to step through each side's bytes. cdcsGetCSSize checks its input, gives each side a
// band and an image rectangle on the unturned page, and passes both through Turn to reach final
// coordinates. Walk then gets the side's own turn plus the page's turn and yields the first source
// pixel and the steps from there. No pixels are touched here; the results go into pMerge.
struct Rect {
  int x, y, w, h;  // left, top, width, height, merged-image pixels
};

// Negative angles and 360 fail this test, so a sum of turns has to be reduced modulo 360 before it
// is used as one.
bool QuarterTurn(int a) { return a == 0 || a == 90 || a == 180 || a == 270; }

// Rectangle of a page pw × ph after the page turns clockwise by o.
Rect Turn(const Rect &r, int pw, int ph, int o) {
  switch (o) {
    // pw and ph are the page size before the turn: on a 100 × 40 page, {10, 5, 20, 8} becomes {27,
    // 10, 8, 20}, as 40 - (5 + 8) = 27.
    case 90: return {ph - (r.y + r.h), r.x, r.h, r.w};
    case 180: return {pw - (r.x + r.w), ph - (r.y + r.h), r.w, r.h};
    case 270: return {r.y, pw - (r.x + r.w), r.h, r.w};
    default: return r;
  }
}

// Start pixel and steps (in pixels and lines of the stored image) for the
// stored image turned clockwise by t.
void Walk(int t, int w, int h, int *sx, int *sy, int *colDx, int *colDy, int *lineDx, int *lineDy) {
  switch (t) {
    // After a clockwise quarter turn the top-left output pixel is the stored bottom-left one, so
    // an output column climbs one stored line and an output line moves one stored column right.
    case 90: *sx = 0, *sy = h - 1, *colDx = 0, *colDy = -1, *lineDx = 1, *lineDy = 0; break;
    case 180: *sx = w - 1, *sy = h - 1, *colDx = -1, *colDy = 0, *lineDx = 0, *lineDy = -1; break;
    case 270: *sx = w - 1, *sy = 0, *colDx = 0, *colDy = 1, *lineDx = -1, *lineDy = 0; break;
    default: *sx = 0, *sy = 0, *colDx = 1, *colDy = 0, *lineDx = 0, *lineDy = 1; break;
  }
}

}  // namespace

extern "C" int cdcsGetCSSize(const CDCSInfo *pInfo, const CDCSImage *pFirst, const CDCSImage *pSecond,
                             CDCSMergeInfo *pMerge, int nIsVertical) {
  CDCSLOG(CDCS_LOG_ENTRY, "In");
  if (!pInfo || !pFirst || !pSecond || !pMerge) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  // From here on a failed return leaves a size of 0 × 0, while the side records keep what they
  // held.
  pMerge->nWidth = pMerge->nHeight = 0;
  if (!pFirst->nIsReady || !pSecond->nIsReady) {
    CDCSLOG(CDCS_LOG_ERROR, "Warning!! Wait rear side.");
    return CDCS_WAIT_REAR;
  }
  const CDCSImage *sides[2] = {pFirst, pSecond};
  for (const CDCSImage *s : sides)
    if (s->nWidth < 1 || s->nHeight < 1) {
      CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
      return CDCS_ERR_SIZE;
    }
  const int o = pInfo->nOrientationAngle;
  // The first side is the front unless the sheet lies turned over.
  int turn[2] = {pInfo->IsCSInvert ? pInfo->nRearAngle : pInfo->nFrontAngle,
                 pInfo->IsCSInvert ? pInfo->nFrontAngle : pInfo->nRearAngle};
  if (!QuarterTurn(o) || !QuarterTurn(turn[0]) || !QuarterTurn(turn[1])) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong oriented angle.");
    return CDCS_ERR_SIZE;
  }
  int pw[2], ph[2];
  for (int k = 0; k < 2; k++) {
    const bool across = turn[k] == 90 || turn[k] == 270;
    pw[k] = across ? sides[k]->nHeight : sides[k]->nWidth;
    ph[k] = across ? sides[k]->nWidth : sides[k]->nHeight;
  }
  // The half turn comes after pw and ph are taken, which is harmless because it leaves width and
  // height as they are.
  if (nIsVertical && !pInfo->nFrontVerticalNoFlip) turn[0] = (turn[0] + 180) % 360;
  // The sums are formed in 64 bits so that the range check below sees the true total and not an
  // overflowed int.
  const int64_t PW64 = nIsVertical ? (pw[0] > pw[1] ? pw[0] : pw[1]) : int64_t(pw[0]) + pw[1];
  const int64_t PH64 = nIsVertical ? int64_t(ph[0]) + ph[1] : (ph[0] > ph[1] ? ph[0] : ph[1]);
  if (PW64 > INT32_MAX || PH64 > INT32_MAX) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_SIZE;
  }
  const int PW = int(PW64), PH = int(PH64);
  int offset = 0;
  for (int k = 0; k < 2; k++) {
    const CDCSImage *s = sides[k];
    // A band spans the page's full cross extent, and the image sits at its top left. Sides of 100
    // × 40 and 60 × 30 next to each other give the second the band {100, 0, 60, 40} and the image
    // {100, 0, 60, 30}.
    const Rect band = nIsVertical ? Rect{0, offset, PW, ph[k]} : Rect{offset, 0, pw[k], PH};
    const Rect image = {band.x, band.y, pw[k], ph[k]};
    offset += nIsVertical ? ph[k] : pw[k];
    const Rect rb = Turn(band, PW, PH, o), ri = Turn(image, PW, PH, o);
    CDCSMergeSide &m = pMerge->side[k];
    m.nRegionX = rb.x, m.nRegionY = rb.y, m.nRegionW = rb.w, m.nRegionH = rb.h;
    m.nImageL = ri.x, m.nImageT = ri.y, m.nImageR = ri.x + ri.w, m.nImageB = ri.y + ri.h;
    int cdx, cdy, ldx, ldy;
    Walk((turn[k] + o) % 360, s->nWidth, s->nHeight, &m.nSrcX, &m.nSrcY, &cdx, &cdy, &ldx, &ldy);
    const int spp = pInfo->nSamplesPerPixel;
    m.nColStep = cdx * spp + cdy * s->nBytesPerLine;
    m.nLineStep = ldx * spp + ldy * s->nBytesPerLine;
    // Infrared steps leave out the sample count, as an infrared pixel is one byte.
    m.nIRColStep = cdx + cdy * s->nIRBytesPerLine;
    m.nIRLineStep = ldx + ldy * s->nIRBytesPerLine;
  }
  const bool across = o == 90 || o == 270;
  pMerge->nWidth = across ? PH : PW;
  pMerge->nHeight = across ? PW : PH;
  if (pMerge->nWidth < 1 || pMerge->nHeight < 1) {
    pMerge->nWidth = pMerge->nHeight = 0;
    CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
    return CDCS_ERR_NO_OUTPUT;
  }
  CDCSLOG(CDCS_LOG_VALUE, "Out: ImageOut->nWidth=%d", pMerge->nWidth);
  CDCSLOG(CDCS_LOG_VALUE, "Out: ImageOut->nHeight=%d", pMerge->nHeight);
  return CDCS_OK;
}
