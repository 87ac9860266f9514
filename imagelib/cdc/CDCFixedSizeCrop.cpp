// Fixed-size crop: the box of a document of known size (or of the ID card),
// and the module entries that measure it or copy it into an output.
#include <algorithm>
#include <cstring>

#include "cdc/CDCEngine.h"
#include "cdc/CDCFixedSize.h"
#include "cdc/CDCLog.h"
#include "cdc/CDCPixelCopy.h"
#include "core/Pixmend.h"

namespace {

int ModeOf(long lType) {
  const long t = lType & 3;
  return t == 1 ? 1 : (t == 3 ? 3 : 0);
}

// The box limited to the image; false when nothing of it is left.
bool ClipToImage(int width, int height, int *x, int *y, int *sx, int *sy) {
  auto axis = [](int n, int *o, int *s) {
    const int64_t last = std::clamp<int64_t>(int64_t(*o) + *s - 1, 0, n - 1);
    *o = std::clamp(*o, 0, n - 1);
    *s = int(last - *o + 1);
    return *s > 0 && *s <= n;
  };
  const bool okX = axis(width, x, sx);
  const bool okY = axis(height, y, sy);
  return okX && okY;
}

void LogEntryInputs(const char *name, long bits, long seq, long w, long h, long bpl, double dl, double ds, double bl,
                    double bs, long xr, long yr, long type) {
  CDCLOG(CDC_LOG_ENTRY, "In: %s", name);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcBitsPerPixel=%ld", bits);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcChannelSeq=%ld", seq);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcWidth=%ld", w);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcHeight=%ld", h);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcBytesPerLine=%ld", bpl);
  CDCLOG(CDC_LOG_ENTRY, "In: dDocLong=%f", dl);
  CDCLOG(CDC_LOG_ENTRY, "In: dDocShort=%f", ds);
  CDCLOG(CDC_LOG_ENTRY, "In: dDetectBorderL=%f", bl);
  CDCLOG(CDC_LOG_ENTRY, "In: dDetectBorderS=%f", bs);
  CDCLOG(CDC_LOG_ENTRY, "In: lResolutionX=%ld", xr);
  CDCLOG(CDC_LOG_ENTRY, "In: lResolutionY=%ld", yr);
  CDCLOG(CDC_LOG_ENTRY, "In: lType=%ld", type);
}

// Source checks shared by both entries: 0 or the status/message pair.
bool CheckSource(const uint8_t *pSrc, long bits, long seq, long w, long h, long bpl, long xr, long yr,
                 long *status, long *message) {
  *status = SS_SUCCESS, *message = ERR_SUCCESS;
  if (!pSrc) {
    *status = SS_BADVALUE, *message = ERR_BADVALUE;
  } else if ((bits != 8 && bits != 24 && bits != 32) || seq < 0 || seq > 5 ||
             (bits == 24 && seq == 5)) {  // ARGB on three bytes: blue past the pixel
    *status = SS_BADMODE, *message = ERR_NOTSUPPORT;
  } else if (h < 1 || w < 1 || xr < 1 || yr < 1 || w > 0x7FFFFFFF / bits || h > 0x7FFFFFFF ||
             bpl < (bits * w + 7) / 8) {
    *status = SS_ILLEGALDATA, *message = ERR_BADVALUE;
  }
  if (*message != ERR_SUCCESS) CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
  return *message == ERR_SUCCESS;
}

}  // namespace

extern "C" {

int PMLaminatorFixedSize(const uint8_t *pImage, int nBits, int nSamples, int nChannelSeq, int nWidth, int nHeight,
                         double dDocLong, double dDocShort, double dDetectBorderL, double dDetectBorderS,
                         int nBytesPerLine, int nResolutionX, int nResolutionY, int /*nUnused*/, int *pnDoGetDoc,
                         int *pnDocType, int *pnX, int *pnY, int *pnSizeX, int *pnSizeY, const int *pnClip,
                         int nMode) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  auto out = [](int r) {
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", r);
    return r;
  };
  // 1. Checks.
  if (nBits != 8 || nChannelSeq < 0 || nChannelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_FORMAT);
  }
  if (nSamples != 1 && nSamples != 3 && nSamples != 4) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return out(CDC_ERR_FORMAT);
  }
  if (!pImage || nWidth < 1 || nHeight < 1 || nBytesPerLine < 1 || !pnDoGetDoc || !pnX || !pnY || !pnSizeX ||
      !pnSizeY) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  if (nResolutionX < 50 || nResolutionY < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return out(CDC_ERR_FORMAT);
  }
  if (nMode < 0 || nMode > 3) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  // 2, 3. Whole image unless the detection finds the document.
  int found = 0, type = 0, X = 0, Y = 0, SX = nWidth, SY = nHeight;
  int r = CDC_OK;
  if (nMode == 0)
    r = cdcBoundaryRemoveFixedSize(0, pImage, nSamples, nChannelSeq, nWidth, nHeight, dDocLong, dDocShort,
                                   dDetectBorderL, dDetectBorderS, nBytesPerLine, nResolutionX, nResolutionY, &found,
                                   &X, &Y, &SX, &SY);
  else if (nMode == 1 || nMode == 3)
    r = cdcTaiwanIDCard(pImage, nSamples, nChannelSeq, nWidth, nHeight, nBytesPerLine, nResolutionX, nResolutionY,
                        nMode == 3, &found, &type, &X, &Y, &SX, &SY);
  if (r < 1) return out(r);
  // 4. Clipping.
  if ((nMode == 0 || (pnClip && *pnClip)) && r == CDC_OK && !ClipToImage(nWidth, nHeight, &X, &Y, &SX, &SY)) {
    CDCLOG(CDC_LOG_ERROR, "Warning!!Wrong image size, msg=%d", CDC_NO_FIT);
    r = CDC_NO_FIT;
  }
  // 5. Outputs.
  if (r != CDC_OK) X = 0, Y = 0, SX = nWidth, SY = nHeight;
  *pnDoGetDoc = found;
  if (pnDocType) *pnDocType = type;
  *pnX = X, *pnY = Y, *pnSizeX = SX, *pnSizeY = SY;
  CDCLOG(CDC_LOG_LIBRARY, "Out: DoGetDoc=%d", found);
  CDCLOG(CDC_LOG_LIBRARY, "Out: DocType=%d", type);
  CDCLOG(CDC_LOG_LIBRARY, "Out: X=%d", X);
  CDCLOG(CDC_LOG_LIBRARY, "Out: Y=%d", Y);
  CDCLOG(CDC_LOG_LIBRARY, "Out: SizeX=%d", SX);
  CDCLOG(CDC_LOG_LIBRARY, "Out: SizeY=%d", SY);
  return out(r);
}

int cdcTakeFixedSizeBox(int nResult, int nWidth, int nHeight, int *pnX, int *pnY, int *pnSizeX, int *pnSizeY,
                        long *plStatus) {
  *plStatus = SS_SUCCESS;
  auto whole = [&] { *pnX = 0, *pnY = 0, *pnSizeX = nWidth, *pnSizeY = nHeight; };
  if (nResult == CDC_NOT_PROCESSED || nResult == CDC_NO_EDGE || nResult == CDC_ERR_NO_OUTPUT) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! Unprocessed");
    whole();
    *plStatus = SS_NOTFOUND;
    return 1;
  }
  if (nResult < 0) return 0;
  if (nResult == CDC_NO_FIT) {
    whole();
    return 1;
  }
  // A negative origin shortens the box by as much; the box ends at the image's edge.
  if (*pnX < 0) *pnSizeX += *pnX, *pnX = 0;
  if (*pnY < 0) *pnSizeY += *pnY, *pnY = 0;
  if (*pnX >= nWidth || *pnY >= nHeight) *pnSizeX = *pnSizeY = 0;
  *pnSizeX = int(std::min<int64_t>(*pnSizeX, int64_t(nWidth) - *pnX));
  *pnSizeY = int(std::min<int64_t>(*pnSizeY, int64_t(nHeight) - *pnY));
  if (*pnSizeX <= 0 || *pnSizeY <= 0) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! Unprocessed");
    whole();
    *plStatus = SS_NOTFOUND;
  }
  return 1;
}

long cdcLaminatorFixedSize(const uint8_t *pSrc, uint8_t **pDst, long lSrcBitsPerPixel, long lSrcChannelSeq,
                           long lSrcWidth, long lSrcHeight, double dDocLong, double dDocShort, double dDetectBorderL,
                           double dDetectBorderS, long lSrcBytesPerLine, long lDstChannelSeq,
                           long lDoSetDstBytesPerLine, long lSetDstBytesPerLine, long *plDstWidth,
                           long *plDstHeight, long lResolutionX, long lResolutionY, long lType, long lDoSetSize,
                           long lSetWidth, long lSetHeight, long *plStatus) {
  LogEntryInputs("cdcLaminatorFixedSize", lSrcBitsPerPixel, lSrcChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine,
                 dDocLong, dDocShort, dDetectBorderL, dDetectBorderS, lResolutionX, lResolutionY, lType);
  CDCLOG(CDC_LOG_ENTRY, "In: lDstChannelSeq=%ld", lDstChannelSeq);
  CDCLOG(CDC_LOG_ENTRY, "In: lDoSetDstBytesPerLine=%ld", lDoSetDstBytesPerLine);
  CDCLOG(CDC_LOG_ENTRY, "In: lSetDstBytesPerLine=%ld", lSetDstBytesPerLine);
  CDCLOG(CDC_LOG_ENTRY, "In: lDoSetSize=%ld", lDoSetSize);
  CDCLOG(CDC_LOG_ENTRY, "In: lSetWidth=%ld", lSetWidth);
  CDCLOG(CDC_LOG_ENTRY, "In: lSetHeight=%ld", lSetHeight);
  if (!plStatus) return ERR_BADVALUE;
  long status = SS_SUCCESS, message = ERR_SUCCESS;
  auto out = [&](long m, long s) {
    *plStatus = s;
    if (m != ERR_SUCCESS) {
      if (plDstWidth) *plDstWidth = 0;
      if (plDstHeight) *plDstHeight = 0;
      if (pDst) CDCLOG(CDC_LOG_ENTRY, "Out: *pDst=%p", (void *)*pDst);
    }
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%ld", s);
    CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", m);
    return m;
  };
  // 1. Checks.
  if (!pDst || !plDstHeight || !plDstWidth) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_BADVALUE);
  }
  if (!CheckSource(pSrc, lSrcBitsPerPixel, lSrcChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lResolutionX,
                   lResolutionY, &status, &message))
    return out(message, status);
  const long srcRow = (lSrcBitsPerPixel * lSrcWidth + 7) / 8;
  if (lDoSetDstBytesPerLine && lSetDstBytesPerLine < srcRow) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  const int dstPx = cdcOutputPixelBytes(lSrcBitsPerPixel, lDstChannelSeq);
  if (dstPx == 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_NOTSUPPORT, SS_BADMODE);
  }
  const int srcPx = int(lSrcBitsPerPixel / 8);
  // 2. The set size must fit the page.
  if (lDoSetSize &&
      (lSetWidth < 1 || lSetHeight < 1 || lSetWidth > lSrcWidth || lSetHeight > lSrcHeight)) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! Wrong size. Disable the mode to set size.");
    lDoSetSize = 0;
  }
  // 3. Detection.
  const int W = int(lSrcWidth), H = int(lSrcHeight);
  int found = 0, type = 0, X = 0, Y = 0, SX = W, SY = H;
  const int r = PMLaminatorFixedSize(pSrc, 8, srcPx, int(lSrcChannelSeq), W, H, dDocLong, dDocShort, dDetectBorderL,
                                     dDetectBorderS, int(std::min<long>(lSrcBytesPerLine, 0x7FFFFFFF)),
                                     int(lResolutionX), int(lResolutionY), 0, &found, &type, &X, &Y, &SX, &SY,
                                     nullptr, ModeOf(lType));
  if (!cdcTakeFixedSizeBox(r, W, H, &X, &Y, &SX, &SY, &status)) {
    cdcResultToMessage(r, 0, &message, &status);
    return out(message, status);
  }
  // 4. The set size centred on the box.
  if (lDoSetSize) {
    const long nx = std::max(0L, X - (lSetWidth - SX) / 2), ny = std::max(0L, Y - (lSetHeight - SY) / 2);
    if (nx + lSetWidth > lSrcWidth || ny + lSetHeight > lSrcHeight) {
      CDCLOG(CDC_LOG_ERROR, "Warning!! Wrong size. Disable the mode to set size.");
    } else {
      X = int(nx), Y = int(ny), SX = int(lSetWidth), SY = int(lSetHeight);
    }
  }
  // 5. Output rows: the set row length must hold the box's pixels too.
  const long dstRow = lDoSetDstBytesPerLine ? lSetDstBytesPerLine : long(dstPx) * SX;
  const bool inPlace = *pDst == pSrc;
  if (dstRow < long(dstPx) * SX || (inPlace && (dstPx > srcPx || dstRow > lSrcBytesPerLine))) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  if (!*pDst) {
    const uint64_t bytes = uint64_t(dstRow) * uint64_t(SY);
    if (!cdcFits32(bytes) || !(*pDst = static_cast<uint8_t *>(cdcAllocateRetryExt(nullptr, uint32_t(bytes))))) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      *pDst = nullptr;
      return out(ERR_LOWMEMORY, SS_LOWMEMORY);
    }
  }
  // 6. Copy.
  cdcCopyPixelBox(pSrc, lSrcBytesPerLine, srcPx, lSrcChannelSeq, *pDst, dstRow, dstPx, lDstChannelSeq, X, Y, SX, SY, 0);
  // 7. Outputs.
  *plDstWidth = SX, *plDstHeight = SY;
  CDCLOG(CDC_LOG_ENTRY, "Out: *plDstWidth=%ld", *plDstWidth);
  CDCLOG(CDC_LOG_ENTRY, "Out: *plDstHeight=%ld", *plDstHeight);
  return out(ERR_SUCCESS, status);
}

long cdcGetLaminatorFixedSize(const uint8_t *pSrc, long lSrcBitsPerPixel, long lSrcChannelSeq, long lSrcWidth,
                              long lSrcHeight, long lSrcBytesPerLine, double dDocLong, double dDocShort,
                              double dDetectBorderL, double dDetectBorderS, long *plDoGetDoc, long *plDstX,
                              long *plDstY, long *plDstSizeX, long *plDstSizeY, long lResolutionX,
                              long lResolutionY, const int *pnClip, long lType, long *plStatus) {
  LogEntryInputs("cdcGetLaminatorFixedSize", lSrcBitsPerPixel, lSrcChannelSeq, lSrcWidth, lSrcHeight,
                 lSrcBytesPerLine, dDocLong, dDocShort, dDetectBorderL, dDetectBorderS, lResolutionX, lResolutionY,
                 lType);
  if (!plStatus) return ERR_BADVALUE;
  long status = SS_SUCCESS, message = ERR_SUCCESS;
  auto out = [&](long m, long s) {
    *plStatus = s;
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%ld", s);
    CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", m);
    return m;
  };
  if (!plDoGetDoc || !plDstX || !plDstY || !plDstSizeX || !plDstSizeY) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_BADVALUE);
  }
  if (!CheckSource(pSrc, lSrcBitsPerPixel, lSrcChannelSeq, lSrcWidth, lSrcHeight, lSrcBytesPerLine, lResolutionX,
                   lResolutionY, &status, &message))
    return out(message, status);
  const int W = int(lSrcWidth), H = int(lSrcHeight);
  int found = 0, type = 0, X = 0, Y = 0, SX = W, SY = H;
  const int r = PMLaminatorFixedSize(pSrc, 8, int(lSrcBitsPerPixel / 8), int(lSrcChannelSeq), W, H, dDocLong,
                                     dDocShort, dDetectBorderL, dDetectBorderS,
                                     int(std::min<long>(lSrcBytesPerLine, 0x7FFFFFFF)), int(lResolutionX),
                                     int(lResolutionY), 0, &found, &type, &X, &Y, &SX, &SY, pnClip, ModeOf(lType));
  if (!cdcTakeFixedSizeBox(r, W, H, &X, &Y, &SX, &SY, &status)) {
    cdcResultToMessage(r, 0, &message, &status);
    return out(message, status);
  }
  *plDoGetDoc = found ? 1 : 0;
  *plDstX = X, *plDstY = Y, *plDstSizeX = SX, *plDstSizeY = SY;
  return out(ERR_SUCCESS, status);
}
}
