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

// Measures where a document of known size lies on a caller's page and, on request, copies that
// part into an output. Both module entries log their inputs, check the source, wrap it in a view
// and call PMLaminatorFixedSize, which runs the detection for the mode. cdcTakeFixedSizeBox then
// turns the result into a usable box and a status, or hands a failure back for mapping to a
// message. The mode comes from the low two bits of the type: 1 and 3 select the card search, 0 and
// 2 the size given.
int ModeOf(long lType) {
  const long t = lType & 3;
  return t == 1 ? 1 : (t == 3 ? 3 : 0);
}

// The box limited to the image; false when nothing of it is left.
bool ClipToImage(int width, int height, int *x, int *y, int *sx, int *sy) {
  // The last pixel is worked out in 64 bits before the origin moves, so cutting at the left
  // shortens the box. With n 100, origin -5 and size 20, the last pixel is 14 and the result is
  // origin 0, size 15.
  auto axis = [](int n, int *o, int *s) {
    const int64_t last = std::clamp<int64_t>(int64_t(*o) + *s - 1, 0, n - 1);
    *o = std::clamp(*o, 0, n - 1);
    *s = int(last - *o + 1);
    return *s > 0 && *s <= n;
  };
  // Both axes are clipped before the results are combined, so y and its size are updated even when
  // x fails.
  const bool okX = axis(width, x, sx);
  const bool okY = axis(height, y, sy);
  return okX && okY;
}

// Both entries call this before their checks, so the source and document references must already
// be valid.
void LogEntryInputs(const char *name, const CdcFixedSizeSource &src, const CdcFixedSizeDoc &doc, long type) {
  CDCLOG(CDC_LOG_ENTRY, "In: %s", name);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcBitsPerPixel=%ld", src.bitsPerPixel);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcChannelSeq=%ld", src.channelSeq);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcWidth=%ld", src.width);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcHeight=%ld", src.height);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcBytesPerLine=%ld", src.bytesPerLine);
  CDCLOG(CDC_LOG_ENTRY, "In: dDocLong=%f", doc.docLong);
  CDCLOG(CDC_LOG_ENTRY, "In: dDocShort=%f", doc.docShort);
  CDCLOG(CDC_LOG_ENTRY, "In: dDetectBorderL=%f", doc.borderLong);
  CDCLOG(CDC_LOG_ENTRY, "In: dDetectBorderS=%f", doc.borderShort);
  CDCLOG(CDC_LOG_ENTRY, "In: lResolutionX=%ld", src.xResolution);
  CDCLOG(CDC_LOG_ENTRY, "In: lResolutionY=%ld", src.yResolution);
  CDCLOG(CDC_LOG_ENTRY, "In: lType=%ld", type);
}

// Source checks shared by both entries: 0 or the status/message pair.
bool CheckFixedSizeSource(const CdcFixedSizeSource &src, long *status, long *message) {
  *status = SS_SUCCESS, *message = ERR_SUCCESS;
  // The first failing group decides the status: missing pixels, then the format, then the
  // geometry. The width is compared with 0x7FFFFFFF / bitsPerPixel before the row length is
  // multiplied out; at 24 bits that allows 89478485 pixels. The entries rely on these limits when
  // they narrow width and height to int.
  if (!src.pixels) {
    *status = SS_BADVALUE, *message = ERR_BADVALUE;
  } else if ((src.bitsPerPixel != 8 && src.bitsPerPixel != 24 && src.bitsPerPixel != 32) || src.channelSeq < 0 ||
             src.channelSeq > 5 ||
             (src.bitsPerPixel == 24 && src.channelSeq == 5)) {  // ARGB on three bytes: blue past the pixel
    *status = SS_BADMODE, *message = ERR_NOTSUPPORT;
  } else if (src.height < 1 || src.width < 1 || src.xResolution < 1 || src.yResolution < 1 ||
             src.width > 0x7FFFFFFF / src.bitsPerPixel || src.height > 0x7FFFFFFF ||
             src.bytesPerLine < (src.bitsPerPixel * src.width + 7) / 8) {
    *status = SS_ILLEGALDATA, *message = ERR_BADVALUE;
  }
  if (*message != ERR_SUCCESS) CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
  return *message == ERR_SUCCESS;
}

}  // namespace

extern "C" {

// The view must not be null, since its layout is read first. On a failure *box is left as the
// caller set it; it is written only for results of 1 and above.
int PMLaminatorFixedSize(const uint8_t *pImage, const CdcScanView *view, const CdcFixedSizeDoc *doc, int nMode,
                         const int *pnClip, CdcFixedSizeFound *box) {
  CDCLOG(CDC_LOG_LIBRARY, "In");
  auto out = [](int r) {
    CDCLOG(CDC_LOG_LIBRARY, "MSGOut: %d", r);
    return r;
  };
  // 1. Checks.
  if (view->layout.bits != 8 || view->layout.channelSeq < 0 || view->layout.channelSeq > 5) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_FORMAT);
  }
  if (view->layout.bytesPerPixel != 1 && view->layout.bytesPerPixel != 3 && view->layout.bytesPerPixel != 4) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return out(CDC_ERR_FORMAT);
  }
  if (!pImage || view->layout.width < 1 || view->layout.height < 1 || view->layout.stride < 1 || !box) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  if (view->xResolution < 50 || view->yResolution < 50) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Not support.");
    return out(CDC_ERR_FORMAT);
  }
  if (nMode < 0 || nMode > 3) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(CDC_ERR_PARAM);
  }
  // 2, 3. Whole image unless the detection finds the document.
  CdcFixedSizeFound detected{};
  // Mode 2 runs no detection, so this whole-image box is what it returns.
  detected.sizeX = view->layout.width, detected.sizeY = view->layout.height;
  int r = CDC_OK;
  if (nMode == 0)
    r = cdcBoundaryRemoveFixedSize(0, pImage, view, doc, &detected);
  else if (nMode == 1 || nMode == 3) r = cdcTaiwanIDCard(pImage, view, nMode == 3, &detected);
  // Only results below 1 leave here. CDC_NO_FIT is positive and goes on to the outputs with the
  // whole image.
  if (r < 1) return out(r);
  // 4. Clipping.
  if ((nMode == 0 || (pnClip && *pnClip)) && r == CDC_OK &&
      !ClipToImage(view->layout.width, view->layout.height, &detected.x, &detected.y, &detected.sizeX,
                   &detected.sizeY)) {
    // A box with nothing left is reported like a page that does not fit, which resets it to the
    // whole image below. Mode 0 is clipped regardless of pnClip; the other modes only when it
    // points to a nonzero value.
    CDCLOG(CDC_LOG_ERROR, "Warning!!Wrong image size, msg=%d", CDC_NO_FIT);
    r = CDC_NO_FIT;
  }
  // 5. Outputs.
  if (r != CDC_OK)
    detected.x = 0, detected.y = 0, detected.sizeX = view->layout.width, detected.sizeY = view->layout.height;
  *box = detected;
  CDCLOG(CDC_LOG_LIBRARY, "Out: DoGetDoc=%d", detected.doGetDoc);
  CDCLOG(CDC_LOG_LIBRARY, "Out: DocType=%d", detected.docType);
  CDCLOG(CDC_LOG_LIBRARY, "Out: X=%d", detected.x);
  CDCLOG(CDC_LOG_LIBRARY, "Out: Y=%d", detected.y);
  CDCLOG(CDC_LOG_LIBRARY, "Out: SizeX=%d", detected.sizeX);
  CDCLOG(CDC_LOG_LIBRARY, "Out: SizeY=%d", detected.sizeY);
  return out(r);
}

// The position and size pointers carry the detected box in and the usable box out. A return of 1
// does not mean a document was found; *plStatus tells when the whole image stands in for an
// unprocessed result.
int cdcTakeFixedSizeBox(int nResult, int nWidth, int nHeight, int *pnX, int *pnY, int *pnSizeX, int *pnSizeY,
                        long *plStatus) {
  *plStatus = SS_SUCCESS;
  auto whole = [&] { *pnX = 0, *pnY = 0, *pnSizeX = nWidth, *pnSizeY = nHeight; };
  // These results are matched before the sign test, so one with a negative value still yields the
  // whole image rather than a failure.
  if (nResult == CDC_NOT_PROCESSED || nResult == CDC_NO_EDGE || nResult == CDC_ERR_NO_OUTPUT) {
    CDCLOG(CDC_LOG_ERROR, "Warning!! Unprocessed");
    whole();
    *plStatus = SS_NOTFOUND;
    return 1;
  }
  if (nResult < 0) return 0;
  // A page that does not fit the size is taken whole and, unlike an unprocessed one, keeps
  // SS_SUCCESS.
  if (nResult == CDC_NO_FIT) {
    whole();
    return 1;
  }
  // A negative origin shortens the box by as much; the box ends at the image's edge.
  if (*pnX < 0) *pnSizeX += *pnX, *pnX = 0;
  // A box at y -10 with height 200 becomes y 0 with height 190, so its lower side stays where it
  // was.
  if (*pnY < 0) *pnSizeY += *pnY, *pnY = 0;
  // An origin beyond the image empties the box on purpose; the test below then replaces it with
  // the whole image and SS_NOTFOUND.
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

// A buffer allocated here is left in *pDst for the caller to own. A buffer the caller supplies
// must hold the output row length times the box height, as its size is not passed in and cannot be
// checked.
long cdcLaminatorFixedSize(const CdcFixedSizeSource *src, const CdcFixedSizeDoc *doc, long lType,
                           const CdcFixedSizeOutput *how, uint8_t **pDst, long *plDstWidth, long *plDstHeight,
                           long *plStatus) {
  LogEntryInputs("cdcLaminatorFixedSize", *src, *doc, lType);
  long lDoSetSize = how->doSetSize;  // dropped when the size does not fit the page
  CDCLOG(CDC_LOG_ENTRY, "In: lDstChannelSeq=%ld", how->dstChannelSeq);
  CDCLOG(CDC_LOG_ENTRY, "In: lDoSetDstBytesPerLine=%ld", how->doSetDstBytesPerLine);
  CDCLOG(CDC_LOG_ENTRY, "In: lSetDstBytesPerLine=%ld", how->setDstBytesPerLine);
  CDCLOG(CDC_LOG_ENTRY, "In: lDoSetSize=%ld", lDoSetSize);
  CDCLOG(CDC_LOG_ENTRY, "In: lSetWidth=%ld", how->setWidth);
  CDCLOG(CDC_LOG_ENTRY, "In: lSetHeight=%ld", how->setHeight);
  // This must return directly, because the out helper writes through plStatus.
  if (!plStatus) return ERR_BADVALUE;
  long status = SS_SUCCESS, message = ERR_SUCCESS;
  auto out = [&](long m, long s) {
    *plStatus = s;
    if (m != ERR_SUCCESS) {
      // The pointers are tested because the check for missing outputs below also leaves through
      // this helper.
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
  if (!CheckFixedSizeSource(*src, &status, &message)) return out(message, status);
  const long srcRow = (src->bitsPerPixel * src->width + 7) / 8;
  // A set row length is measured against the full source row here, before the box is known, so it
  // must reach that length even when the crop turns out narrow.
  if (how->doSetDstBytesPerLine && how->setDstBytesPerLine < srcRow) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  // The source depth and the output order together decide the bytes an output pixel takes; 0 marks
  // a pairing that is not supported.
  const int dstPx = cdcOutputPixelBytes(src->bitsPerPixel, how->dstChannelSeq);
  if (dstPx == 0) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_NOTSUPPORT, SS_BADMODE);
  }
  const int srcPx = int(src->bitsPerPixel / 8);
  // 2. The set size must fit the page.
  if (lDoSetSize &&
      (how->setWidth < 1 || how->setHeight < 1 || how->setWidth > src->width || how->setHeight > src->height)) {
    // A set size that cannot fit the page is dropped with a warning, and the crop continues with
    // the detected box.
    CDCLOG(CDC_LOG_ERROR, "Warning!! Wrong size. Disable the mode to set size.");
    lDoSetSize = 0;
  }
  // 3. Detection.
  const int W = int(src->width), H = int(src->height);
  // The view's stride is an int, so a longer row length is capped for the detection. The copy
  // further down uses the full src->bytesPerLine.
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = srcPx,
                                    .channelSeq = int(src->channelSeq),
                                    .width = W,
                                    .height = H,
                                    .stride = int(std::min<long>(src->bytesPerLine, 0x7FFFFFFF))},
                         .xResolution = int(src->xResolution),
                         .yResolution = int(src->yResolution)};
  CdcFixedSizeFound box{.doGetDoc = 0, .docType = 0, .x = 0, .y = 0, .sizeX = W, .sizeY = H};
  // No clip flag is passed, so a card box may come back reaching past the page;
  // cdcTakeFixedSizeBox cuts it to the page next.
  const int r = PMLaminatorFixedSize(src->pixels, &view, doc, ModeOf(lType), nullptr, &box);
  if (!cdcTakeFixedSizeBox(r, W, H, &box.x, &box.y, &box.sizeX, &box.sizeY, &status)) {
    cdcResultToMessage(r, 0, &message, &status);
    return out(message, status);
  }
  // 4. The set size centred on the box.
  if (lDoSetSize) {
    // Half the size difference goes to each side. A box at x 60, 1011 wide, with a set width of
    // 1051 moves to 60 - 20 = 40. An origin that would be negative stops at 0.
    const long nx = std::max(0L, box.x - (how->setWidth - box.sizeX) / 2),
               ny = std::max(0L, box.y - (how->setHeight - box.sizeY) / 2);
    // A window reaching past the right or lower edge is not shifted back; the detected box is kept
    // and the set size ignored.
    if (nx + how->setWidth > src->width || ny + how->setHeight > src->height) {
      CDCLOG(CDC_LOG_ERROR, "Warning!! Wrong size. Disable the mode to set size.");
    } else {
      box.x = int(nx), box.y = int(ny), box.sizeX = int(how->setWidth), box.sizeY = int(how->setHeight);
    }
  }
  // 5. Output rows: the set row length must hold the box's pixels too.
  const long dstRow = how->doSetDstBytesPerLine ? how->setDstBytesPerLine : long(dstPx) * box.sizeX;
  const bool inPlace = *pDst == src->pixels;
  // When output and source share a buffer, a wider pixel or a longer row would let the writing
  // overtake source pixels still to be read, so both are refused.
  if (dstRow < long(dstPx) * box.sizeX || (inPlace && (dstPx > srcPx || dstRow > src->bytesPerLine))) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_ILLEGALDATA);
  }
  if (!*pDst) {
    const uint64_t bytes = uint64_t(dstRow) * uint64_t(box.sizeY);
    // The allocator takes a 32-bit size, so the 64-bit product is tested before it is narrowed; a
    // larger output ends as low memory.
    if (!cdcFits32(bytes) || !(*pDst = static_cast<uint8_t *>(cdcAllocateRetryExt(nullptr, uint32_t(bytes))))) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      *pDst = nullptr;
      return out(ERR_LOWMEMORY, SS_LOWMEMORY);
    }
  }
  // 6. Copy.
  const CDCPixelRows srcRows{src->bytesPerLine, srcPx, src->channelSeq}, dstRows{dstRow, dstPx, how->dstChannelSeq};
  const CDCCopyBox crop{box.x, box.y, box.sizeX, box.sizeY};
  cdcCopyPixelBox(src->pixels, &srcRows, *pDst, &dstRows, &crop, 0);
  // 7. Outputs.
  *plDstWidth = box.sizeX, *plDstHeight = box.sizeY;
  CDCLOG(CDC_LOG_ENTRY, "Out: *plDstWidth=%ld", *plDstWidth);
  CDCLOG(CDC_LOG_ENTRY, "Out: *plDstHeight=%ld", *plDstHeight);
  // The message is success even when the whole page was copied for want of a document; the status
  // then holds SS_NOTFOUND.
  return out(ERR_SUCCESS, status);
}

// Takes the same path as cdcLaminatorFixedSize up to the box, without a set size or a copy. *box
// is written only on success, so after an error it keeps the caller's values.
long cdcGetLaminatorFixedSize(const CdcFixedSizeSource *src, const CdcFixedSizeDoc *doc, long lType, const int *pnClip,
                              CdcFixedSizeFound *box, long *plStatus) {
  LogEntryInputs("cdcGetLaminatorFixedSize", *src, *doc, lType);
  if (!plStatus) return ERR_BADVALUE;
  long status = SS_SUCCESS, message = ERR_SUCCESS;
  auto out = [&](long m, long s) {
    *plStatus = s;
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%ld", s);
    CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", m);
    return m;
  };
  if (!box) {
    CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
    return out(ERR_BADVALUE, SS_BADVALUE);
  }
  if (!CheckFixedSizeSource(*src, &status, &message)) return out(message, status);
  // The narrowing to int is covered by the limits CheckFixedSizeSource has just applied, so this
  // must stay after it.
  const int W = int(src->width), H = int(src->height);
  const CdcScanView view{.layout = {.bits = 8,
                                    .bytesPerPixel = int(src->bitsPerPixel / 8),
                                    .channelSeq = int(src->channelSeq),
                                    .width = W,
                                    .height = H,
                                    .stride = int(std::min<long>(src->bytesPerLine, 0x7FFFFFFF))},
                         .xResolution = int(src->xResolution),
                         .yResolution = int(src->yResolution)};
  CdcFixedSizeFound f{.doGetDoc = 0, .docType = 0, .x = 0, .y = 0, .sizeX = W, .sizeY = H};
  // Here the caller's clip flag is handed on, which matters for the card modes. Even without it,
  // cdcTakeFixedSizeBox limits the box to the page.
  const int r = PMLaminatorFixedSize(src->pixels, &view, doc, ModeOf(lType), pnClip, &f);
  if (!cdcTakeFixedSizeBox(r, W, H, &f.x, &f.y, &f.sizeX, &f.sizeY, &status)) {
    cdcResultToMessage(r, 0, &message, &status);
    return out(message, status);
  }
  // Callers get exactly 0 or 1, whatever nonzero value the detection used.
  f.doGetDoc = f.doGetDoc ? 1 : 0;
  *box = f;
  return out(ERR_SUCCESS, status);
}
}
