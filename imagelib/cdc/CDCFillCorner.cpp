// Corner fill: card test and working resolution, corner areas, then the
// corner functions in the order border test, detection, shape check, fill.
#include "cdc/CDCRound.h"
#include "cdc/CDCFillCorner.h"

#include <algorithm>
#include <climits>
#include <cmath>

#include "cdc/CDCBuffer.h"
#include "cdc/CDCCorners.h"
#include "cdc/CDCEngine.h"
#include "cdc/CDCEntryLog.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCPixelCopy.h"
#include "core/Pixmend.h"
#include "core/PMLuma.h"

namespace {

// Card sides in inches, with kCardAspect = 3.37 / 2.13. They are compared with the page's longer
// and shorter side, so a card lying either way passes.
constexpr double kCardLong = 3.37, kCardShort = 2.13, kCardAspect = 1.5821596244131457;

// Tests the border colour along each side (top, bottom, left, right) as deep as
// its larger corner radius, turning off the corners it rules out. Returns the
// code of the last test, result when none ran.
int CheckBorderColours(const CDCInPlacePage &page, const int off[4], const int radius[4], uint8_t *const cornerPx[4],
                       int on[4], int result) {
  // Each entry gives a side as a start pixel, a step inward and a step along, so one band test
  // serves all four. The bottom and right sides step inward with a negative sign because inward
  // there means lower addresses.
  struct Side {
    int a, b;        // its two corners
    uint8_t *first;  // first pixel of its outermost line
    long in, along;  // bytes to the next line inward and the next pixel along
    int length;      // pixels along it
    int across;      // lines across the page
  } sides[4] = {
      {.a = 0,
       .b = 1,
       .first = page.pImage,
       .in = long(page.lBytesPerLine),
       .along = long(page.nSamples),
       .length = int(page.lWidth),
       .across = int(page.lHeight)},
      {.a = 2,
       .b = 3,
       .first = cornerPx[2],
       .in = -long(page.lBytesPerLine),
       .along = long(page.nSamples),
       .length = int(page.lWidth),
       .across = int(page.lHeight)},
      {.a = 0,
       .b = 2,
       .first = page.pImage,
       .in = long(page.nSamples),
       .along = long(page.lBytesPerLine),
       .length = int(page.lHeight),
       .across = int(page.lWidth)},
      {.a = 1,
       .b = 3,
       .first = cornerPx[1],
       .in = -long(page.nSamples),
       .along = long(page.lBytesPerLine),
       .length = int(page.lHeight),
       .across = int(page.lWidth)},
  };
  // The sides share on[], so a corner belonging to two sides reaches the second test with the flag
  // the first one left.
  for (const Side &s : sides) {
    const int depth = std::max(radius[s.a], radius[s.b]);
    // A band as deep as the page is skipped because it would run past the opposite side. A tested
    // side has at least one corner on, so its depth is never 0.
    if (depth >= s.across || !(on[s.a] || on[s.b])) continue;
    const CdcBorderBand band{.pFirst = s.first,
                             .nSamples = page.nSamples,
                             .pnOffsets = off,
                             .nDepth = depth,
                             .nLength = s.length,
                             .lStepIn = s.in,
                             .lStepAlong = s.along};
    // Both flags are passed by address because this call is what turns corners off. With depth 60
    // and length 1011 the last two arguments are 54 and 859.
    result = cdcCheckBorderColor(&on[s.a], &on[s.b], &band, 0.8, cdcRoundNearest(0.9 * depth), cdcRoundNearest(0.85 * s.length));
    if (result < 1) return result;
  }
  return result;
}

}  // namespace

// Works in place: settles one resolution R, turns the ranges into pixel radii, then runs the
// corner functions. Codes below 1 are failures and end the run at once; corners painted before a
// failure stay painted.
extern "C" int PMFillCorner(int lType, int nFillFixedShape, const CDCInPlacePage *pPage, const CDCCornerRanges *pRanges,
                            const CDCFillColor *pFill) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  auto done = [](int rc) {
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", rc);
    return rc;
  };
  // 1. Checks.
  // The corner functions count pixels in int.
  if (!pPage || !pRanges || lType < 0 || lType > 2 || pPage->lWidth < 1 || pPage->lWidth > INT_MAX || !pPage->pImage ||
      pPage->lBytesPerLine < 1 || pPage->lHeight < 1 || pPage->lHeight > INT_MAX || !pFill) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return done(CDC_ERR_PARAM);
  }
  if (pPage->nBitsPerSample != 8 || pPage->lChannelSeq < 0 || pPage->lChannelSeq > 5 ||
      (pPage->nSamples != 1 && pPage->nSamples != 3 && pPage->nSamples != 4)) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return done(CDC_ERR_FORMAT);
  }
  // 2. Card test and working resolution.
  int result = CDC_OK, R = 0;
  // Stays false when the declared resolution is too low or gives the wrong size; R is then
  // estimated from the pixel counts instead.
  bool sized = false;
  if (pPage->lResolutionX >= 50 && pPage->lResolutionY >= 50) {
    const double wi = double(pPage->lWidth) / pPage->lResolutionX, hi = double(pPage->lHeight) / pPage->lResolutionY;
    const double lo = std::max(wi, hi), sh = std::min(wi, hi);
    // Accepts a longer side between 2.89 and 3.85 inches and a shorter one between 1.65 and 2.61.
    // For example, 1011 x 639 pixels at 300 dpi is 3.37 x 2.13.
    if (std::fabs(lo - kCardLong) < 0.48 && std::fabs(sh - kCardShort) < 0.48) {
      if (pPage->lResolutionX != pPage->lResolutionY) {
        const double big = std::max(pPage->lResolutionX, pPage->lResolutionY),
                     small = std::min(pPage->lResolutionX, pPage->lResolutionY);
        // Resolutions may differ by less than a tenth: 300 and 320 give 0.067 and pass, 300 and
        // 400 give 0.33 and are refused.
        if (!(big / small - 1.0 < 0.1)) {
          CDCLOG(CDC_LOG_ERROR, "Error!! Unsupport document. ResolutionX != ResolutionY.");
          return done(CDC_ERR_FORMAT);
        }
        // One R serves both axes from here on, so unequal values are averaged, halves going up:
        // 300 and 320 give 310.
        R = (pPage->lResolutionX + pPage->lResolutionY + 1) / 2;
      } else {
        R = pPage->lResolutionX;
      }
      sized = true;
    } else {
      CDCLOG(CDC_LOG_STEP, "Warning!! Unsupported document size.");
      // Does not end the run: the aspect test below still decides. This code reaches the caller
      // only if no border test or detection replaces it.
      if (pPage->nSamples == 1) result = CDC_NOT_PROCESSED;
    }
  }
  if (!sized) {
    const double lo = std::max(pPage->lWidth, pPage->lHeight), sh = std::min(pPage->lWidth, pPage->lHeight);
    // Compares shape alone, so sides in a ratio of about 1.39 to 1.77 pass. 1000 x 700 gives 0.097
    // and goes on; a square gives 0.37 and is turned away.
    const double dev = 1.0 - (lo / sh) / kCardAspect;
    if (dev > -0.12 && dev < 0.12) {
      // 5.5 is the sum of the card's two sides in inches, so 1011 + 639 = 1650 pixels give R =
      // 300.
      R = cdcRoundNearest((pPage->lWidth + pPage->lHeight) / 5.5);
    } else {
      CDCLOG(CDC_LOG_STEP, "Warning!! Unsupported document size.");
      return done(CDC_NOT_PROCESSED);
    }
  }
  // 3.
  if (R < 50) {
    // Only an estimated R can be this low, as a declared one is at least 50 on both axes. A width
    // and height adding up to 272 pixels give 49.
    CDCLOG(CDC_LOG_STEP, "Warning!! Unsupported document size.");
    return done(CDC_NOT_PROCESSED);
  }
  // Averaged resolutions can shrink a side that passed the card test: 498 pixels at 300 dpi are
  // 1.66 inches, but with 329 dpi on the other axis R is 315 and the side counts as 1.58.
  if (double(pPage->lWidth) / R < 1.6 || double(pPage->lHeight) / R < 1.6) {
    CDCLOG(CDC_LOG_STEP, "Warning!! Unsupport document.");
    return done(CDC_NOT_PROCESSED);
  }
  // 4. Fill bytes.
  uint8_t fill[4] = {0, 0, 0, 0};
  // Byte offsets of R, G, B and the fourth channel within a pixel. A gray page keeps these
  // defaults; otherwise the channel sequence replaces them.
  int off[4] = {0, 1, 2, 3};
  if (pPage->nSamples == 1) {
    const uint8_t g = uint8_t(std::clamp(cdcRoundNearest(kLumaBt601Float.Of(pFill->R, pFill->G, pFill->B)), 0, 255));
    fill[0] = fill[1] = fill[2] = g;
  } else {
    const int rc = cdcGetRGBChannelSequence(pPage->nSamples, pPage->lChannelSeq, off);
    if (rc < 1) return done(rc);
    // The fourth byte is written only for four-sample pages; cdcFillCorner passes 0 for it.
    if (pPage->nSamples == 4) fill[off[3]] = uint8_t(std::clamp<long>(pFill->A, 0, 255));
    fill[off[0]] = uint8_t(std::clamp<long>(pFill->R, 0, 255));
    fill[off[1]] = uint8_t(std::clamp<long>(pFill->G, 0, 255));
    fill[off[2]] = uint8_t(std::clamp<long>(pFill->B, 0, 255));
  }
  // 5. Corner radii (top-left, top-right, bottom-left, bottom-right) and margin.
  const double ranges[4] = {pRanges->dTopLeft, pRanges->dTopRight, pRanges->dBottomLeft, pRanges->dBottomRight};
  int radius[4], on[4], checked[4] = {0, 0, 0, 0}, detected[4] = {0, 0, 0, 0};
  int maxRadius = 0;
  for (int c = 0; c < 4; c++) {
    // Inches to pixels: a range of 0.2 at R = 300 gives a radius of 60.
    radius[c] = cdcRoundNearest(R * ranges[c]);
    if (radius[c] < 1) {
      // A corner without a range is never detected or filled. Its checked flag is set, so the
      // diagonal comparison in step 10 sees it as matched although it does not add to count.
      radius[c] = 0, on[c] = 0, checked[c] = 1;
    } else {
      // Keeps a requested radius between 0.08 and 1 inch: at R = 300 a radius of 6 becomes 24 and
      // one of 400 becomes 300.
      radius[c] = std::clamp(radius[c], cdcRoundNearest(0.08 * R), cdcRoundNearest(double(R)));
      on[c] = 1;
    }
    maxRadius = std::max(maxRadius, radius[c]);
  }
  // Spare entries on each side of every profile, 120 at R = 300. The detection, template and shift
  // arguments below rely on this same m.
  const int m = std::max(8, cdcRoundNearest(0.4 * R));
  // 6. Profiles and template, each a fifth of one block, used from m in.
  const int64_t stride = 2 * int64_t(m) + maxRadius;
  // One allocation holds all five rows. With m = 120 and a largest radius of 60, a row is 300
  // entries and the block 1500.
  CDCBuffer<int> block;
  if (!block.Allocate(uint64_t(stride) * 5)) return done(CDC_ERR_MEMORY);
  // Each pointer starts m entries into its row, so indexes from -m to maxRadius + m - 1 are valid.
  // The single template row is reused by all corners.
  int *profile[4], *tmpl = block.get() + 4 * stride + m;
  for (int c = 0; c < 4; c++) profile[c] = block.get() + c * stride + m;

  // 64-bit values keep the row and pixel products below from overflowing where long has 32 bits.
  const int64_t bpl = pPage->lBytesPerLine, px = pPage->nSamples;
  uint8_t *cornerPx[4] = {pPage->pImage, pPage->pImage + (pPage->lWidth - 1) * px,
                          pPage->pImage + (pPage->lHeight - 1) * bpl,
                          pPage->pImage + (pPage->lHeight - 1) * bpl + (pPage->lWidth - 1) * px};
  // The signs point from each corner into the page, so the corner functions can treat all four
  // alike.
  const long stepX[4] = {long(px), long(-px), long(px), long(-px)};
  const long stepY[4] = {long(bpl), long(bpl), long(-bpl), long(-bpl)};
  // 7. Border test.
  result = CheckBorderColours(*pPage, off, radius, cornerPx, on, result);
  if (result < 1) return done(result);
  // 8.
  if (!on[0] && !on[1] && !on[2] && !on[3]) {
    CDCLOG(CDC_LOG_STEP, "Warning!! Detect corner range is set to 0.");
    return done(result);
  }
  // 9. Detection.
  for (int c = 0; c < 4; c++) {
    if (!on[c]) continue;
    const CdcCornerImage corner{.pCorner = cornerPx[c],
                                .nSamples = pPage->nSamples,
                                .pnOffsets = off,
                                .nWidth = int(pPage->lWidth),
                                .nHeight = int(pPage->lHeight),
                                .lStepX = stepX[c],
                                .lStepY = stepY[c],
                                .nResolutionX = R,
                                .nResolutionY = R};
    // Must precede step 10: the template, the shape check and the fill all take profile[c], and
    // detected[c] decides which corners go on.
    result = cdcDetectCornerOfImage(&detected[c], lType, profile[c], &corner, radius[c], m, radius[c], m);
    if (result < 1) return done(result);
  }
  // 10. Which corners.
  bool fill4[4] = {false, false, false, false};
  if (lType == 0) {
    for (int c = 0; c < 4; c++) fill4[c] = detected[c] != 0;
  } else {
    // Counts detected corners that match the requested shape. None or one fills nothing, two fill
    // just those two unless the diagonal comparison rejects them, and three or more fill every
    // detected corner.
    int count = 0;
    for (int c = 0; c < 4; c++) {
      if (!detected[c]) continue;
      // Rebuilds the shared template for this corner's radius, so it has to be followed by this
      // corner's check before the next one overwrites it.
      result = cdcCreateCornerFilter(lType, tmpl, profile[c], radius[c], m, radius[c], cdcRoundNearest(0.04 * R),
                                     cdcRoundNearest(0.04 * R));
      if (result < 1) return done(result);
      // At R = 300 these are 3, 18 and 3 pixels. The shift is capped at m, the spare room beside a
      // profile.
      const int win = cdcRoundNearest(0.01 * R), shift = std::min(cdcRoundNearest(0.06 * R), m), head = std::max(cdcRoundNearest(0.01 * R), 0);
      const CdcCornerMatch match{.dWeight = 1.0,
                                 .nWindow = win,
                                 .nRise = win,
                                 .nIndexShift = shift,
                                 .nValueShift = shift,
                                 .nHeadLength = head,
                                 .nLowestValue = head,
                                 .nFilterScoreThr = 70,
                                 .nProfileScoreThr = 80};
      result = cdcCheckCorner(&checked[c], lType, profile[c], radius[c], radius[c], tmpl, &match);
      if (result < 1) return done(result);
      if (checked[c]) count++;
    }
    if (count >= 3) {
      CDCLOG(CDC_LOG_STEP, "Warning!!Fill all corners. nHasCheckedCornerCount=%d", count);
      // Three matches vouch for the fourth: a detected corner that failed its own shape check is
      // filled too.
      for (int c = 0; c < 4; c++) fill4[c] = detected[c] != 0;
    } else if (count == 2) {
      // Two diagonal marks look like a skewed page, not cut corners.
      if (!(checked[0] == checked[3] && checked[1] == checked[2]))
        for (int c = 0; c < 4; c++) fill4[c] = detected[c] && checked[c];
    }
  }
  // 11. Fill.
  for (int c = 0; c < 4; c++) {
    if (!fill4[c]) continue;
    // A fixed shape leaves every chosen corner unpainted, and result keeps the code of the last
    // step that ran.
    if (nFillFixedShape) {
      CDCLOG(CDC_LOG_STEP, "Warning!!Not support mode. lDoFillFixedShape=%d", nFillFixedShape);
      continue;
    }
    // Paints from the corner inward along the detected profile's data, using the fill bytes
    // already placed in the page's channel order.
    result = cdcFillCornerOfImage(profile[c], cornerPx[c], pPage->nSamples, pPage->lWidth, pPage->lHeight, stepX[c],
                                  stepY[c], radius[c], fill, std::min(cdcRoundNearest(0.005 * R), m));
    if (result < 1) break;
  }
  return done(result);
}

// Checks the caller's page record, prepares the output from the source, then has PMFillCorner
// paint that output in place. Its code is translated into a message and a status.
extern "C" long cdcFillCorner(long lType, long lFillFixedShape, const CDCPageEntry *pPage, uint8_t **pDst,
                              uint8_t byFillR, uint8_t byFillG, uint8_t byFillB, long *plStatus) {
  CDCLOG(CDC_LOG_ENTRY, "In: lType=%ld", lType);
  CDCLOG(CDC_LOG_ENTRY, "In: lFillFixedShape=%ld", lFillFixedShape);
  cdcLogPageEntryIn(pPage);
  CDCLOG(CDC_LOG_ENTRY, "In: byFillR=%d, byFillG=%d, byFillB=%d", byFillR, byFillG, byFillB);
  // Tested before the other arguments because every later exit reports its status through out.
  if (!plStatus) return ERR_BADVALUE;
  CDCPageEntryExit out(pDst, plStatus);
  // 1. Checks.
  if (!pDst || !pPage || !pPage->pSrc) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_BADVALUE);
  }
  if ((pPage->lSrcBitsPerPixel != 8 && pPage->lSrcBitsPerPixel != 24 && pPage->lSrcBitsPerPixel != 32) ||
      pPage->lSrcChannelSeq < 0 || pPage->lSrcChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_NOTSUPPORT, SS_BADMODE);
  }
  // A row must hold its pixels rounded up to whole bytes: 101 pixels of 24 bits need 303.
  if (pPage->lHeight < 1 || pPage->lWidth < 1 ||
      pPage->lSrcBytesPerLine < (pPage->lSrcBitsPerPixel * pPage->lWidth + 7) / 8) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // 2. Corner ranges.
  auto pos = [](double v) { return v > 0 ? v : 0.0; };
  // A corner takes the larger range of its two edges, and negative ranges count as 0. Top 0.1 and
  // left 0.2 give 0.2 here.
  const double tl = pos(std::max(pPage->dEdgeFill_Top, pPage->dEdgeFill_Left));
  const double tr = pos(std::max(pPage->dEdgeFill_Top, pPage->dEdgeFill_Right));
  const double bl = pos(std::max(pPage->dEdgeFill_Bottom, pPage->dEdgeFill_Left));
  const double br = pos(std::max(pPage->dEdgeFill_Bottom, pPage->dEdgeFill_Right));
  // 3. Fill colour (gray for a gray output).
  CDCFillColor fill{byFillR, byFillG, byFillB, 0};
  if (pPage->lSrcBitsPerPixel == 8)
    fill.R = fill.G = fill.B = std::clamp(cdcRoundNearest(kLumaBt601Float.Of(byFillR, byFillG, byFillB)), 0, 255);
  // 4-6. Output.
  CDCEntryOutput prepared{};
  // Runs before the ranges are looked at, so a call with all four at 0 still ends with a prepared
  // output and success.
  const int ok = cdcPrepareEntryOutput(pPage, pDst, &prepared);
  // Set ahead of the failure return below, so out knows about the allocation on every exit from
  // here on.
  out.allocated = prepared.nAllocated != 0;
  if (!ok) return out(prepared.lMessage, prepared.lStatus);
  long message = ERR_SUCCESS, status = SS_SUCCESS;
  // 7.
  if (tl <= 0 && tr <= 0 && bl <= 0 && br <= 0) {
    CDCLOG(CDC_LOG_STEP, "Warning!! Detect corner range is set to 0.");
    return out(ERR_SUCCESS, SS_SUCCESS);
  }
  // 8.
  const CDCInPlacePage page = cdcInPlacePageOf(pPage, &prepared, *pDst);
  const CDCCornerRanges ranges{tl, tr, bl, br};
  // lType is not checked in this function; a value outside 0 to 2 is refused by PMFillCorner after
  // the output has been prepared.
  const int rc = PMFillCorner(int(lType), lFillFixedShape != 0, &page, &ranges, &fill);
  cdcResultToMessage(rc, 0, &message, &status);
  return out(message, status);
}
