// Read phase, after the output image: the card crop of a document of known
// size or of the ID card, the remaining extra margin, and the crop size the
// rear side takes over from the front.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "cdc/CDCFixedSize.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCOutMask.h"
#include "cdc/CDCRead.h"

namespace {

// Moves the window (x, y, w, h) of an image to the start of its buffer, row by row.
void MoveWindow(uint8_t *img, int64_t stride, int pixel, int x, int y, int w, int h) {
  for (int r = 0; r < h; r++)
    std::memmove(img + r * stride, img + (r + y) * stride + int64_t(x) * pixel, size_t(int64_t(w) * pixel));
}

// MoveWindow on a packed mask: forwards, each pixel read before it is written over.
void MovePackedWindow(uint8_t *mask, int64_t step, int x, int y, int w, int h) {
  for (int r = 0; r < h; r++)
    for (int c = 0; c < w; c++) cdcPackedMaskPut(mask, step, c, r, cdcPackedMaskAt(mask, step, c + x, r + y));
}

// The front's crop size centred on the window, when it fits the output.
bool ReferFront(const CDCOutputInfo *pOut, long outW, long outH, int *x, int *y, int *w, int *h) {
  const int fw = pOut->nFrontCropWidth, fh = pOut->nFrontCropHeight;
  if (fw < 1 || fh < 1) return false;
  const int nx = *x - (fw - *w) / 2, ny = *y - (fh - *h) / 2;
  if (nx < 0 || ny < 0 || int64_t(nx) + fw > outW || int64_t(ny) + fh > outH) return false;
  *x = nx, *y = ny, *w = fw, *h = fh;
  return true;
}

}  // namespace

extern "C" void cdcReadFitOutput(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, CDCOutputInfo *pOut,
                                 int result, const CdcOutputPlanes *pPlanes, long *pOutW, long *pOutH, int *pDocType) {
  const int side = pIn->nIsRearSide == 1 ? 1 : 0;
  const bool rearRefers = side == 1 && pInfo->DoCropReferFront;
  double &margin = pInfo->dExtraMargin[side];
  long outW = *pOutW, outH = *pOutH;
  auto move = [&](int x, int y, int w, int h) {
    MoveWindow(pPlanes->pDst, pPlanes->lDstBytesPerLine, pPlanes->lDstChannels, x, y, w, h);
    if (pPlanes->pIRDst) MoveWindow(pPlanes->pIRDst, pPlanes->lIRDstBytesPerLine, 1, x, y, w, h);
    // The mask describes the output pixel by pixel: it moves with them.
    if (pOut->pbyOutMaskROI && pOut->nOutMaskROIPacked)
      MovePackedWindow(pOut->pbyOutMaskROI, pOut->nOutMaskROIStep, x, y, w, h);
    else if (pOut->pbyOutMaskROI)
      MoveWindow(pOut->pbyOutMaskROI, pOut->nOutMaskROIStep, 1, x, y, w, h);
    outW = w, outH = h;
  };
  // Card crop, on the output less the margin (when that is above 0.04 inch).
  if (result == CDC_OK && (pInfo->DetectDocType || (pInfo->DetectDocLong > 0 && pInfo->DetectDocShort > 0))) {
    const double inset = margin > 0.04 ? margin : 0;
    const int ix = std::min(int(std::lround(inset * pIn->nXResolution)), int((outW - 1) / 2));
    const int iy = std::min(int(std::lround(inset * pIn->nYResolution)), int((outH - 1) / 2));
    const CdcScanView inner{.layout = {.bits = 8,
                                       .bytesPerPixel = pPlanes->lDstChannels,
                                       .channelSeq = pPlanes->lDstChannelSeq,
                                       .width = int(outW - 2 * ix),
                                       .height = int(outH - 2 * iy),
                                       .stride = int(pPlanes->lDstBytesPerLine)},
                            .xResolution = pIn->nXResolution,
                            .yResolution = pIn->nYResolution};
    const CdcFixedSizeDoc doc{pInfo->DetectDocLong, pInfo->DetectDocShort, pInfo->DetectDocBorderL,
                              pInfo->DetectDocBorderS};
    CdcFixedSizeFound box{};
    const int r = PMLaminatorFixedSize(
        pPlanes->pDst + int64_t(iy) * pPlanes->lDstBytesPerLine + int64_t(ix) * pPlanes->lDstChannels, &inner, &doc,
        pInfo->DetectDocType, nullptr, &box);
    if (r == CDC_OK && box.doGetDoc) {
      *pDocType = box.docType;
      // A window starting before the image (the card's border) loses what lies outside.
      box.x += ix, box.y += iy;
      if (box.x < 0) box.sizeX += box.x;
      if (box.y < 0) box.sizeY += box.y;
      box.x = std::clamp(box.x, 0, int(outW) - 1), box.y = std::clamp(box.y, 0, int(outH) - 1);
      box.sizeX = int(std::clamp<int64_t>(box.sizeX, 1, outW - box.x)),
      box.sizeY = int(std::clamp<int64_t>(box.sizeY, 1, outH - box.y));
      if (rearRefers) ReferFront(pOut, outW, outH, &box.x, &box.y, &box.sizeX, &box.sizeY);
      move(box.x, box.y, box.sizeX, box.sizeY);
      pOut->nFrontFixedCropValid = side == 0 && pInfo->DoCropReferFront ? 1 : 0;
      margin = 0;
    }
  }
  // The remaining margin shrinks the output inwards.
  if (margin > 0) {
    const int mx = std::min(int(std::lround(margin * pIn->nXResolution)), int((outW - 1) / 2));
    const int my = std::min(int(std::lround(margin * pIn->nYResolution)), int((outH - 1) / 2));
    int x = mx, y = my, w = int(outW - 2 * mx), h = int(outH - 2 * my);
    if (result == CDC_OK && rearRefers && pOut->nFrontFixedCropValid) ReferFront(pOut, outW, outH, &x, &y, &w, &h);
    move(x, y, w, h);
    margin = 0;
  }
  if (result == CDC_OK) {
    const bool front = side == 0 && pInfo->DoCropReferFront;
    pOut->nFrontCropWidth = front ? int(outW) : 0;
    pOut->nFrontCropHeight = front ? int(outH) : 0;
  }
  *pOutW = outW, *pOutH = outH;
}
