// Continuous form paper entry: the caller's inches become lines, the output
// buffer is provided, and the worker's results become message and status codes.
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "geometry/Geometry.h"
#include "geometry/CFPContFormPaper.h"
#include "toolkit/COMCommon.h"

namespace {

long fail(long *pStatus, long status, long msg) {
  *pStatus = status;
  return msg;
}

int outBits(long seq) { return seq == 0 ? 8 : (seq == 1 || seq == 3 ? 24 : 32); }

}  // namespace

extern "C" long cfpReset(long lSide, long *pStatus) {
  if (const auto d = cfpResetDouble().get()) return d(lSide, pStatus);
  if (lSide < 0 || lSide > 1) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!! Wrong parameters.\n", PM_SOURCE_FILE, __LINE__, __func__);
    if (pStatus) *pStatus = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  PMCFPReset(lSide);
  if (pStatus) *pStatus = 0;
  return 0;
}

extern "C" long cfpContFormPaper(long lSide, long lDoFinished, long lDoCrop, long lDisableCutting,
                                 const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq,
                                 long lDstChannelSeq, long lWidth, long lHeight, long lBytesPerLine,
                                 long lXResolution, long lYResolution, long *plDoGetDstImage, long *plDstWidth,
                                 long *plDstHeight, long *plDstBytesPerLine, float fPaperLength, long lHolesNum,
                                 float fOverlappedT, float fOverlappedB, long *pStatus) {
  if (const auto d = cfpContFormPaperDouble().get())
    return d(lSide, lDoFinished, lDoCrop, lDisableCutting, pSrc, pDst, lBitsPerPixel, lChannelSeq, lDstChannelSeq,
             lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution, plDoGetDstImage, plDstWidth, plDstHeight,
             plDstBytesPerLine, fPaperLength, lHolesNum, fOverlappedT, fOverlappedB, pStatus);
  if (plDoGetDstImage) *plDoGetDstImage = 0;
  if (!pStatus) return ERR_BADVALUE;
  *pStatus = 0;
  if (lSide < 0 || lSide > 1 || !pDst) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    return fail(pStatus, SS_BADVALUE, ERR_BADVALUE);
  }
  const bool seqOk = lChannelSeq >= 0 && lChannelSeq <= 5 && lDstChannelSeq >= 0 && lDstChannelSeq <= 5 &&
                     ((lChannelSeq != 0 && lDstChannelSeq != 0) || lChannelSeq == lDstChannelSeq);
  if ((lBitsPerPixel != 8 && lBitsPerPixel != 24 && lBitsPerPixel != 32) || !seqOk) {
    PMLOG(0x80000001, "Error!! Not support mode. lBitsPerPixel=%ld, lChannelSeq=%ld, lDstChannelSeq=%ld\n",
          lBitsPerPixel, lChannelSeq, lDstChannelSeq);
    return fail(pStatus, SS_NOTSUPPORT, ERR_NOTSUPPORT);
  }
  if (lHeight < 0 || lWidth <= 0 || lBytesPerLine < (lBitsPerPixel * lWidth + 7) / 8 || lYResolution <= 0 ||
      lYResolution > 32000 || lWidth > INT32_MAX / 4) {
    PMLOG(0x80000001, "Error!! Wrong parameters. lWidth=%ld, lHeight=%ld, lBytesPerLine=%ld\n", lWidth, lHeight,
          lBytesPerLine);
    return fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  }
  // Overlaps are taken as 0 to 1 inch.
  const float top = fOverlappedT < 0 ? 0 : (fOverlappedT > 1 ? 1 : fOverlappedT);
  const float bottom = fOverlappedB < 0 ? 0 : (fOverlappedB > 1 ? 1 : fOverlappedB);
  if (!(fPaperLength > 0) || fPaperLength + top + bottom > 16 || lHolesNum < 5 || lHolesNum > 49) {
    PMLOG(0x80000001, "Error!! Wrong parameters. fPaperLength=%f, lHolesNum=%ld\n", fPaperLength, lHolesNum);
    return fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  }
  // The output holds 16 inches plus 32 lines at the input width.
  const uint64_t capacity = static_cast<uint64_t>(lWidth) * static_cast<uint64_t>(outBits(lDstChannelSeq) / 8) *
                            static_cast<uint64_t>(cfp::Dist(16, lYResolution) + 32);
  bool allocated = false;
  if (!*pDst) {
    *pDst = capacity <= UINT32_MAX
                ? static_cast<uint8_t *>(comAllocateRetryExt(nullptr, static_cast<uint32_t>(capacity)))
                : nullptr;
    if (!*pDst) {
      PMLOG(0x80000001, "Error!! - Memory retry allocated. AllocatedSize=%llu\n",
            static_cast<unsigned long long>(capacity));
      return fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
    }
    allocated = true;
  }
  CFPInfo info;
  info.nSide = static_cast<int32_t>(lSide);
  info.nIsFinished = static_cast<int32_t>(lDoFinished);
  info.nPaperLength = static_cast<int32_t>(cfp::Dist(fPaperLength, lYResolution));
  info.nHolesNum = static_cast<int32_t>(lHolesNum);
  info.nOverlappedT = static_cast<int32_t>(cfp::Dist(top, lYResolution));
  info.nOverlappedB = static_cast<int32_t>(cfp::Dist(bottom, lYResolution));
  info.nDoCrop = static_cast<int32_t>(lDoCrop);
  info.nDisableCutting = static_cast<int32_t>(lDisableCutting);
  long produced = 0, w = 0, h = 0, stride = 0;
  const CFPStrip strip{pSrc,         8,           lBitsPerPixel / 8, lChannelSeq, lWidth, lHeight, lBytesPerLine,
                       lXResolution, lYResolution};
  const long rc = PMCFPContFormPaper(&info, &strip, lDstChannelSeq, &produced, pDst, capacity, &w, &h, &stride);
  long msg = 0;
  switch (rc) {
    case 1: break;
    case -2: msg = fail(pStatus, SS_ILLEGALDATA, ERR_BADVALUE); break;
    case -4: msg = fail(pStatus, SS_NOTSUPPORT, ERR_NOTSUPPORT); break;
    case -9: msg = fail(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY); break;
    default: msg = fail(pStatus, SS_FAIL, ERR_UNKNOWN); break;
  }
  if (!produced && allocated) {
    FreeMemory(*pDst);
    *pDst = nullptr;
  }
  if (produced && w > 0 && h > 0 && stride > 0) {
    if (plDoGetDstImage) *plDoGetDstImage = 1;
    if (plDstWidth) *plDstWidth = w;
    if (plDstHeight) *plDstHeight = h;
    if (plDstBytesPerLine) *plDstBytesPerLine = stride;
  }
  return msg;
}
