// The carrier-sheet layer's records and the operations that fill and reset
// the stored sides.
#include <cstring>

#include "carriersheet/CDCSLog.h"
#include "carriersheet/CDCSModule.h"
#include "core/PMTeam.h"

namespace {
// Keeps the layer's shared state record and provides the operations that fill and reset a stored
// side. A side owns one buffer with the image rows first and the optional infrared rows behind
// them. Storing resets the record, checks the input, allocates, copies the rows and marks the side
// ready last. Nothing here locks the state, so callers have to keep their accesses apart.
CDCSState gState;
}

CDCSState &cdcsState() { return gState; }

extern "C" {

// Frees pBuffer alone, because pImage and pIRImage point into it. The cleared record can be reset
// again without a second free.
void cdcsResetCSImage(CDCSImage *pImage) {
  if (!pImage) return;
  if (pImage->pBuffer) {
    CDCSLOG(CDCS_LOG_MEMORY, "In: Free memory-pInImage->pBuffer=%p", (void *)pImage->pBuffer);
    FreeMemoryInternal(pImage->pBuffer);
  }
  *pImage = CDCSImage{};
}

// Copies the two background fields of the chosen side and leaves those of the other side as they
// were.
void cdcsGetCSParameters(int nIsRearSide, CDCSInfo *pInfo) {
  if (!pInfo) return;
  const CDCBackgroundInfo *pBg = cdcGetBackgroundInfo();
  if (nIsRearSide) {
    pInfo->nRearBgValid = pBg->nDoGetBackground[1];
    pInfo->nRearBgValue = pBg->backgroundVal[1];
  } else {
    pInfo->nFrontBgValid = pBg->nDoGetBackground[0];
    pInfo->nFrontBgValue = pBg->backgroundVal[0];
  }
}

int cdcsSetCSImage_2D(CDCSImage *pImage, uint8_t *const *pSrc, int nBytesPerPixel, int nWidth, int nHeight,
                      int nBytesPerLine, const uint8_t *pIRSrc, int nIRBytesPerLine) {
  if (!pImage) return CDCS_ERR_PARAM;
  // Comes before the checks so that a refusal leaves an empty record. The source rows must
  // therefore not lie in this record's own buffer.
  cdcsResetCSImage(pImage);
  if (nHeight < 1 || nWidth < 1) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! No output image.");
    return CDCS_ERR_NO_OUTPUT;
  }
  // A line holds width pixels; a shorter line size or a missing source would
  // read past the caller's rows.
  if (nBytesPerLine < 1 || !pSrc || nBytesPerPixel < 1 || int64_t(nBytesPerPixel) * nWidth > nBytesPerLine) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong parameters.");
    return CDCS_ERR_PARAM;
  }
  if (pIRSrc && (nIRBytesPerLine < 1 || nIRBytesPerLine < nWidth)) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! Wrong IR image.");
    return CDCS_ERR_PARAM;
  }
  const int irStep = pIRSrc ? nIRBytesPerLine : 0;
  // In 64 bits, so that a large image cannot wrap: 5 rows of 24 image and 7 infrared bytes need
  // 155, and 159 with the spare bytes.
  const uint64_t size = uint64_t(nHeight) * (uint64_t(nBytesPerLine) + uint64_t(irStep));
  // Four spare bytes: the merge reads a pixel as one 32-bit word.
  const uint64_t alloc = size + 4;
  uint8_t *buf = alloc <= 0xFFFFFFFFull ? static_cast<uint8_t *>(cdcAllocateRetry(nullptr, uint32_t(alloc))) : nullptr;
  if (!buf) {
    CDCSLOG(CDCS_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(alloc));
    cdcsResetCSImage(pImage);
    return CDCS_ERR_MEMORY;
  }
  pImage->pBuffer = buf;
  pImage->pImage = buf;
  pImage->pIRImage = pIRSrc ? buf + size_t(nHeight) * size_t(nBytesPerLine) : nullptr;
  pImage->nWidth = nWidth;
  pImage->nHeight = nHeight;
  pImage->nBytesPerLine = nBytesPerLine;
  pImage->nIRBytesPerLine = irStep;
  // Only the pixels of a line are copied; the bytes between them and the line size are not
  // written.
  const size_t lineBytes = size_t(nBytesPerPixel) * size_t(nWidth);
  const size_t irBytes = size_t(nWidth);
  uint8_t *img = pImage->pImage, *ir = pImage->pIRImage;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(lineBytes) * nHeight))
  for (int i = 0; i < nHeight; i++) {
    std::memcpy(img + size_t(i) * size_t(nBytesPerLine), pSrc[i], lineBytes);
    if (ir) std::memcpy(ir + size_t(i) * size_t(irStep), pIRSrc + size_t(i) * size_t(irStep), irBytes);
  }
  pImage->nIsReady = 1;
  CDCSLOG(CDCS_LOG_VALUE, "Out: pInImage->nIsReady=%d", pImage->nIsReady);
  return CDCS_OK;
}

}  // extern "C"
