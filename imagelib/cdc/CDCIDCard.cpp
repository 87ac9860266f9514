// ID-card detection: a roughly card-sized colour page reduced to 100 dpi,
// red print for the front and a dark band for the rear, in any of the four
// orientations; the box is scaled back to the page.
#include <algorithm>
#include <cstring>

#include "cdc/CDCRound.h"
#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCFixedSize.h"
#include "cdc/CDCIDCard.h"
#include "cdc/CDCMaskTools.h"
#include "core/PMDebugImage.h"

namespace {

// Counts per column and per row the edge pixels (bit 0x40) of edge, and the
// pixels with a colour edge (bit 0x10) within two pixels across the line.
void CountEdgeProfiles(const uint8_t *edge, int W, int H, int S, int *colEdge, int *rowEdge, int *colColour,
                       int *rowColour) {
  // The tallies are added to what the arrays already hold, so the entries must be zero on entry.
  for (int y = 0; y < H; y++) {
    const uint8_t *e = edge + int64_t(y) * S;
    for (int x = 0; x < W; x++)
      if (e[x] & 0x40) colEdge[x]++, rowEdge[y]++;
  }
  // The column tally looks up and down within column x, the row tally left and right within row y.
  // One colour pixel at row 10 thus counts for rows 8 to 12 of its column, and a broken colour
  // line with gaps of up to four pixels counts as unbroken.
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      bool colour = false;
      for (int d = -2; d <= 2 && !colour; d++)
        colour = y + d >= 0 && y + d < H && (edge[int64_t(y + d) * S + x] & 0x10);
      if (colour) colColour[x]++;
      colour = false;
      for (int d = -2; d <= 2 && !colour; d++)
        colour = x + d >= 0 && x + d < W && (edge[int64_t(y) * S + x + d] & 0x10);
      if (colour) rowColour[y]++;
    }
}

}  // namespace

// The channel tests the card search marks its planes with.
constexpr CdcChannelRule kFirstChannelAhead{.mode = 1, .mark = 0x10, .threshold = 80, .low = 0, .high = 255};
// The rear search uses this rule inverted: what it marks is cleared and the rest becomes the dark
// mask.
constexpr CdcChannelRule kColourfulOrDark{.mode = 0, .mark = 0x40, .threshold = 60, .low = 0, .high = 56};
constexpr CdcChannelRule kSecondChannelAhead{.mode = 2, .mark = 0x40, .threshold = 36, .low = 0, .high = 255};

// Looks for the front first and for the rear only when the front test finds no card. CDC_OK means
// that the search ran, not that a card was found: doGetDoc tells that, and docType is 1 for the
// front and 2 for the rear.
extern "C" int cdcTaiwanIDCard(const uint8_t *pImage, const CdcScanView *view, int nWithBorder,
                               CdcFixedSizeFound *docBox) {
  CDCLOG(CDC_LOG_STEP, "In");
  // Tested before anything else because the layout reference and finish below both read the view.
  // Without a page size to fall back on, the box gets its default values.
  if (!view) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    if (docBox) *docBox = CdcFixedSizeFound{};
    return CDC_ERR_PARAM;
  }
  const CdcStripLayout &L = view->layout;
  int found = 0, type = 0, X = 0, Y = 0, SX = L.width, SY = L.height;
  // Exits from here on go through this lambda. On a failure or when no card is found it replaces
  // partial results with the whole page at 0,0, so a caller that passed a box never sees a
  // half-filled one.
  auto finish = [&](int res) {
    if (res != CDC_OK || !found) found = 0, type = 0, X = 0, Y = 0, SX = L.width, SY = L.height;
    if (docBox) {
      docBox->doGetDoc = found, docBox->docType = type;
      docBox->x = X, docBox->y = Y, docBox->sizeX = SX, docBox->sizeY = SY;
    }
    CDCLOG(CDC_LOG_STEP, "Out: DoGetDoc=%d", found);
    CDCLOG(CDC_LOG_STEP, "Out: DocType=%d", type);
    CDCLOG(CDC_LOG_STEP, "Out: X=%d", X);
    CDCLOG(CDC_LOG_STEP, "Out: Y=%d", Y);
    CDCLOG(CDC_LOG_STEP, "Out: SizeX=%d", SX);
    CDCLOG(CDC_LOG_STEP, "Out: SizeY=%d", SY);
    CDCLOG(CDC_LOG_STEP, "MSGOut: %d", res);
    return res;
  };
  // 1. Checks.
  if (L.channelSeq < 1 || L.channelSeq > 5 || (L.bytesPerPixel != 3 && L.bytesPerPixel != 4)) {
    // A page of another pixel format is a plain no-fit, not an error. This test comes before the
    // pointer checks, so such a page gives CDC_NO_FIT even with a null image.
    CDCLOG(CDC_LOG_ERROR, "Warning!! Wrong parameters.");
    return finish(CDC_NO_FIT);
  }
  // The row length is computed in 64 bits so that a huge width cannot wrap around and pass the
  // stride test.
  if (L.width < 1 || L.height < 1 || L.stride < 1 || int64_t(L.stride) < int64_t(L.width) * L.bytesPerPixel ||
      !pImage || !docBox) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return finish(CDC_ERR_PARAM);
  }
  if (view->xResolution < 50 || view->yResolution < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return finish(CDC_ERR_FORMAT);
  }
  // 2. Card geometry and the working size.
  // The card's size type has sizes of its own: the given ones are not read.
  constexpr int kCardSizeType = 1;         // size type of the ID card
  constexpr double kNotGivenInches = 0.0;  // a side or border the card type does not read
  double dLong = 0, dShort = 0, bLong = 0, bShort = 0;
  int res = cdcGetLFSDocSize(kCardSizeType, nullptr, &dLong, &dShort, &bLong, &bShort, kNotGivenInches, kNotGivenInches,
                             kNotGivenInches, kNotGivenInches);
  if (res < 1) return finish(res);
  // Source pixels per working pixel: 3.0 at 300 dpi, 0.5 at the lowest accepted 50 dpi. The same
  // factors reduce the page here and scale the box back in step 8.
  const float fx = float(view->xResolution) / 100.0f, fy = float(view->yResolution) / 100.0f;
  int W = 0, H = 0;
  res = cdcGetResizeInfo(L.width, L.height, L.height, 0, &W, &H, fx, fy, nullptr, nullptr);
  if (res < 1) return finish(res);
  const int R = 100, P = kIDCardPlaneMargin, G = 4;
  // The page's shape decides the orientation, and a square page counts as landscape. The two tests
  // then try just the two directions along that side.
  const bool landscape = H <= W;
  const int cardW = landscape ? cdcRoundHalfUp(R * dLong) : cdcRoundHalfUp(R * dShort), cardH = landscape ? cdcRoundHalfUp(R * dShort) : cdcRoundHalfUp(R * dLong);
  const int M = nWithBorder ? 10 : 4;
  // Slack allowed on either side of the card, in working pixels; the tests also use it as their
  // search range. With a card width of 340 and bX = 10, the check below lets widths from 336 to
  // 379 pass.
  const int bX = cdcRoundHalfUp(R * bLong) + M, bY = cdcRoundHalfUp(R * bShort) + M;
  // 3. Only a roughly card-sized page.
  if (W < cardW - 4 || (bX >= 1 && W >= cardW + 20 + 2 * bX) || H < cardH - 4 ||
      (bY >= 1 && H >= cardH + 20 + 2 * bY))
    return finish(CDC_NO_FIT);
  // 4. Working images with their margins.
  const int S = W + 2 * P, rows = H + 2 * P;
  const uint64_t plane = uint64_t(S) * uint64_t(rows);
  CDCBuffer<uint8_t> images, masks;
  CDCBuffer<int> lines;
  // One block holds five planes' worth of bytes: three for the interleaved RGB image, then one
  // each for luminance and chrominance.
  if (!images.Allocate(5 * plane)) return finish(CDC_ERR_MEMORY);
  // The RGB rows are 3 * S bytes long, but the left margin is P bytes, not P pixels. The two
  // planes after it have P whole pixels on the left.
  uint8_t *rgb = images.get() + int64_t(P) * 3 * S + P;
  uint8_t *lum = images.get() + 3 * plane + int64_t(P) * S + P;
  uint8_t *chr = images.get() + 4 * plane + int64_t(P) * S + P;
  CDCLOG(CDC_LOG_DETAIL, "pScaledImageRGB=%p", (void *)rgb);
  CDCLOG(CDC_LOG_DETAIL, "pScaledImageLum=%p", (void *)lum);
  CDCLOG(CDC_LOG_DETAIL, "pScaledImageChr=%p", (void *)chr);
  int bgValue = 0;
  // Needed for the chrominance edges below: a known background darker than 64 lowers their
  // threshold from 9 to 6, an unknown one keeps 9.
  const int bgKnown = cdcGetLastBackgroundVal(&bgValue);
  const CdcStripLayout page{.bits = 8,
                            .bytesPerPixel = L.bytesPerPixel,
                            .channelSeq = L.channelSeq,
                            .width = L.width,
                            .height = L.height,
                            .stride = L.stride};
  const CdcReduction toRGB{.columnMap = nullptr,
                           .fX = fx,
                           .fY = fy,
                           .outWidth = W,
                           .outHeight = H,
                           .outStride = 3 * S,
                           .sampleResolution = R},
      toPlane{.columnMap = nullptr,
              .fX = fx,
              .fY = fy,
              .outWidth = W,
              .outHeight = H,
              .outStride = S,
              .sampleResolution = R};
  res = cdcResizeRGB(pImage, &page, &toRGB, rgb);
  if (res < 1) return finish(res);
  // The reducer takes a page in two parts. The first part stays empty and the whole page goes in
  // as the second; the chrominance flag asks for the chr plane as well.
  CdcJoinedStrip whole{};
  whole.secondLines = L.height;
  whole.doChrominance = 1;
  CdcReducedPlanes planes{};
  planes.lum = lum;
  planes.chr = chr;
  res = cdcResizeFromTwoInputs(&whole, pImage, &page, &toPlane, &planes);
  if (res < 1) return finish(res);
  MDBG_IMG(5, rgb, W, H, 3 * S, 4, R, R, "PMCDC_LFS_ScaledImageRGB.tif");
  MDBG_IMG(5, lum, W, H, S, 2, R, R, "PMCDC_LFS_ScaledImageLum.tif");
  MDBG_IMG(5, chr, W, H, S, 2, R, R, "PMCDC_LFS_ScaledImageChr.tif");
  // 5. Mask planes, edges and the four edge profiles.
  if (!masks.Allocate(3 * plane)) return finish(CDC_ERR_MEMORY);
  uint8_t *edge = masks.get() + int64_t(P) * S + P;
  // The three masks have the same layout, so the same pixel lies exactly one plane further on in
  // the next mask.
  uint8_t *ptnSrc = edge + plane, *ptn = ptnSrc + plane;
  CDCLOG(CDC_LOG_DETAIL, "pEdgeImage=%p", (void *)edge);
  CDCLOG(CDC_LOG_DETAIL, "pPtnSrcImage=%p", (void *)ptnSrc);
  CDCLOG(CDC_LOG_DETAIL, "pPtnImage=%p", (void *)ptn);
  // Guard entries before and after the profiles, 152 on either side of each, so that an index a
  // little off the page's end still falls inside the block. The 8 * room in the size is the sum of
  // these guards.
  const int room = 2 * P;
  if (!lines.Allocate(2 * (uint64_t(W) + uint64_t(H)) + 8 * uint64_t(room))) return finish(CDC_ERR_MEMORY);
  int *colEdge = lines.get() + room, *colColour = colEdge + W + 2 * room;
  int *rowEdge = colColour + W + 2 * room, *rowColour = rowEdge + H + 2 * room;
  // Gradient edges only (no backing), steps of 12 levels.
  CdcEdgeBackground gradientOnly{};
  gradientOnly.detectHorizontal = 1, gradientOnly.lumDiff = gradientOnly.lumVDiff = 12;
  res = cdcGetDocEdges(&gradientOnly, lum, W, H, S, edge, W, H, S);
  // Luminance and chrominance edges go into the same plane under different bits, and both must be
  // there before the profiles are counted.
  if (res == CDC_OK)
    res = cdcGetDocEdgesChrominance(chr, W, H, S, edge, W, H, S, (bgKnown && bgValue < 64) ? 6 : 9);
  if (res != CDC_OK) return finish(res);
  MDBG_IMG(5, edge, W, H, S, 2, R, R, "PMCDC_LFS_edge.tif");
  CountEdgeProfiles(edge, W, H, S, colEdge, rowEdge, colColour, rowColour);
  // Takes the address of pixel 0,0 and steps back to the start of the plane, so the margins are
  // zeroed too. The tests' bands can run into the margins, where old marks would count as print.
  auto clearPlane = [&](uint8_t *p) { std::memset(p - int64_t(P) * S - P, 0, size_t(plane)); };
  int isCard = 0, bx = 0, by = 0, bw = 0, bh = 0;
  // 6. Front: red print.
  clearPlane(ptn);
  res = cdcGetRGBChEdges(rgb, ptn, 3, W, H, 3 * S, S, &kFirstChannelAhead);
  // Growing by more than the following shrink closes the gaps between strokes and leaves the red
  // print slightly fuller, as the solid blocks that the front templates expect.
  if (res == CDC_OK) res = cdcDilateMask(ptn, ptn, W, H, S, S, 0x10, 5);
  if (res == CDC_OK) res = cdcErodeMask(ptn, ptn, W, H, S, S, 0x10, 4);
  if (res != CDC_OK) return finish(res);
  MDBG_IMG(5, ptn, W, H, S, 2, R, R, "PMCDC_LFS_Red.tif");
  CdcCardPlanes cardPlanes{};
  cardPlanes.width = W, cardPlanes.height = H, cardPlanes.stride = S, cardPlanes.resolution = R;
  cardPlanes.mask = ptn, cardPlanes.bit = 0x10;
  cardPlanes.colEdge = colEdge, cardPlanes.rowEdge = rowEdge, cardPlanes.colColour = colColour,
  cardPlanes.rowColour = rowColour;
  // Extra pixels by which the front test widens its search when it confirms the card's start and
  // end.
  cardPlanes.margin = G;
  CdcCardShape shape{};
  shape.landscape = landscape, shape.width = cardW, shape.height = cardH, shape.borderX = bX, shape.borderY = bY;
  CdcCardFound box{};
  res = cdcCheckTaiwanIDCardFront(&cardPlanes, &shape, &box);
  isCard = box.isCard, bx = box.x, by = box.y, bw = box.sizeX, bh = box.sizeY;
  if (res < 1) return finish(res);
  if (isCard) {
    type = 1;
  } else {
    // 7. Rear: dark neutral band.
    clearPlane(ptnSrc);
    // This plane still holds the front's red marks under another bit.
    clearPlane(ptn);
    res = cdcGetRGBChEdges(rgb, ptnSrc, 3, W, H, 3 * S, S, &kColourfulOrDark);
    if (res != CDC_OK) return finish(res);
    // Inverts the rule's result: a pixel that was not marked becomes 0x40. Writing the whole byte
    // also drops other bits, and the margins stay zero because just the page area is visited.
    for (int y = 0; y < H; y++) {
      uint8_t *p = ptnSrc + int64_t(y) * S;
      for (int x = 0; x < W; x++) p[x] = (p[x] & 0x40) ? 0 : 0x40;
    }
    res = cdcErodeMask(ptnSrc, ptn, W, H, S, S, 0x40, 1);
    if (res == CDC_OK) res = cdcRemoveImageBorder(ptn, ptn, W, H, S, S, 0x40, 0);
    if (res == CDC_OK) res = cdcGetRGBChEdges(rgb, ptn, 3, W, H, 3 * S, S, &kSecondChannelAhead);
    // The larger growth leaves the region a few pixels wider than its marks, so that it can serve
    // as a stencil for the finer mask in ptnSrc.
    if (res == CDC_OK) res = cdcDilateMask(ptn, ptn, W, H, S, S, 0x40, 10);
    if (res == CDC_OK) res = cdcErodeMask(ptn, ptn, W, H, S, S, 0x40, 7);
    if (res != CDC_OK) return finish(res);
    MDBG_IMG(5, ptn, W, H, S, 2, R, R, "PMCDC_LFS_Blk.tif");
    res = cdcGetRGBChEdges(rgb, ptnSrc, 3, W, H, 3 * S, S, &kSecondChannelAhead);
    if (res != CDC_OK) return finish(res);
    // Clears what lies outside the stencil, so that dark spots elsewhere on the page cannot score
    // in the rear test.
    for (int y = 0; y < H; y++) {
      uint8_t *p = ptnSrc + int64_t(y) * S;
      const uint8_t *q = ptn + int64_t(y) * S;
      for (int x = 0; x < W; x++)
        if (!(q[x] & 0x40)) p[x] = 0;
    }
    // Equal growth and shrink fill small holes while roughly keeping the outline, on which the
    // template positions depend.
    res = cdcDilateMask(ptnSrc, ptnSrc, W, H, S, S, 0x40, 7);
    if (res == CDC_OK) res = cdcErodeMask(ptnSrc, ptnSrc, W, H, S, S, 0x40, 7);
    if (res != CDC_OK) return finish(res);
    MDBG_IMG(5, ptnSrc, W, H, S, 2, R, R, "PMCDC_LFS_BlkOut.tif");
    // The profiles, margin and card shape are shared with the front test; just the mask and its
    // bit change.
    cardPlanes.mask = ptnSrc, cardPlanes.bit = 0x40;
    res = cdcCheckTaiwanIDCardRear(&cardPlanes, &shape, &box);
    isCard = box.isCard, bx = box.x, by = box.y, bw = box.sizeX, bh = box.sizeY;
    if (res < 1) return finish(res);
    type = isCard ? 2 : 0;
  }
  // 8. Back to the page's pixels (not clipped: the caller decides).
  if (isCard) {
    found = 1;
    // At 300 dpi a box with bx = 10 and bw = 340 becomes X = 30 and SX = 1020.
    X = cdcRoundHalfUp(float(bx) * fx), SX = cdcRoundHalfUp(float(bw) * fx), Y = cdcRoundHalfUp(float(by) * fy), SY = cdcRoundHalfUp(float(bh) * fy);
    if (nWithBorder) {
      // Adds a tenth of an inch on every side. At 300 dpi, bx = 5 gives X = 15 - 30 = -15, so the
      // position can be negative and the box can pass the page's end.
      const int gx = cdcRoundHalfUp(0.1 * view->xResolution), gy = cdcRoundHalfUp(0.1 * view->yResolution);
      X -= gx, Y -= gy, SX += 2 * gx, SY += 2 * gy;
    }
  }
  return finish(CDC_OK);
}
