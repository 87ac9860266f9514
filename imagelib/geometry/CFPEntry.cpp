// Continuous form paper entry: the caller's inches become lines, the output
// buffer is provided, and the worker's results become message and status codes.
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "geometry/Geometry.h"
#include "geometry/CFPContFormPaper.h"
#include "toolkit/COMCommon.h"

namespace {

// Writes through pStatus unchecked, so it may only be called once pStatus is known to be non-null.
long refuseWithStatus(long *pStatus, long status, long msg) {
  *pStatus = status;
  return msg;
}

// Bits per output pixel for a channel sequence; used only to size the output buffer.
int outBits(long seq) { return seq == 0 ? 8 : (seq == 1 || seq == 3 ? 24 : 32); }

}  // namespace

// Resets the state of one side, 0 or 1. A replacement function, when set, takes the whole call
// before any check. pStatus may be null here, unlike in cfpContFormPaper.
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

// Checks the request in stages, converts it to lines, lets PMCFPContFormPaper do the work and
// translates its result. Each refusal sets a status and returns a message code.
extern "C" long cfpContFormPaper(const CFPStripRequest *req, uint8_t **pDst, long *plDoGetDstImage, long *plDstWidth,
                                 long *plDstHeight, long *plDstBytesPerLine, long *pStatus) {
  if (const auto d = cfpContFormPaperDouble().get())
    return d(req, pDst, plDoGetDstImage, plDstWidth, plDstHeight, plDstBytesPerLine, pStatus);
  // Cleared before any check, so that an early return never announces an image.
  if (plDoGetDstImage) *plDoGetDstImage = 0;
  if (!pStatus) return ERR_BADVALUE;
  *pStatus = 0;
  if (!req || req->side < 0 || req->side > 1 || !pDst) {
    PMLOG(0x80000001, "Error!! Wrong parameters.\n");
    return refuseWithStatus(pStatus, SS_BADVALUE, ERR_BADVALUE);
  }
  // Sequence 0 may only be paired with 0, because gray and colour are not converted into each
  // other: 1 to 5 passes, 0 to 1 is refused.
  const bool seqOk = req->channelSeq >= 0 && req->channelSeq <= 5 && req->dstChannelSeq >= 0 &&
                     req->dstChannelSeq <= 5 &&
                     ((req->channelSeq != 0 && req->dstChannelSeq != 0) || req->channelSeq == req->dstChannelSeq);
  if ((req->bitsPerPixel != 8 && req->bitsPerPixel != 24 && req->bitsPerPixel != 32) || !seqOk) {
    PMLOG(0x80000001, "Error!! Not support mode. lBitsPerPixel=%ld, lChannelSeq=%ld, lDstChannelSeq=%ld\n",
          req->bitsPerPixel, req->channelSeq, req->dstChannelSeq);
    return refuseWithStatus(pStatus, SS_NOTSUPPORT, ERR_NOTSUPPORT);
  }
  // A height of 0 is accepted, while a width of 0 is not. The width limit keeps four bytes per
  // pixel within 32 bits.
  if (req->height < 0 || req->width <= 0 || req->bytesPerLine < (req->bitsPerPixel * req->width + 7) / 8 ||
      req->yResolution <= 0 || req->yResolution > 32000 || req->width > INT32_MAX / 4) {
    PMLOG(0x80000001, "Error!! Wrong parameters. lWidth=%ld, lHeight=%ld, lBytesPerLine=%ld\n", req->width, req->height,
          req->bytesPerLine);
    return refuseWithStatus(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  }
  // Overlaps are taken as 0 to 1 inch.
  const float top = req->overlappedT < 0 ? 0 : (req->overlappedT > 1 ? 1 : req->overlappedT);
  const float bottom = req->overlappedB < 0 ? 0 : (req->overlappedB > 1 ? 1 : req->overlappedB);
  // Written as a negation so that a NaN length is refused too. The 16 inch limit on length plus
  // overlaps matches the output capacity below.
  if (!(req->paperLength > 0) || req->paperLength + top + bottom > 16 || req->holesNum < 5 || req->holesNum > 49) {
    PMLOG(0x80000001, "Error!! Wrong parameters. fPaperLength=%f, lHolesNum=%ld\n", req->paperLength, req->holesNum);
    return refuseWithStatus(pStatus, SS_ILLEGALDATA, ERR_BADVALUE);
  }
  // The output holds 16 inches plus 32 lines at the input width.
  const uint64_t capacity = static_cast<uint64_t>(req->width) * static_cast<uint64_t>(outBits(req->dstChannelSeq) / 8) *
                            static_cast<uint64_t>(cfp::Dist(16, req->yResolution) + 32);
  // Remembers who supplied the buffer. One passed in by the caller must hold at least capacity
  // bytes, because that is the size the worker is told. A 1700 pixel wide 24-bit output at 200 dpi
  // needs 5100 * 3232 = 16483200 bytes.
  bool allocated = false;
  if (!*pDst) {
    *pDst = capacity <= UINT32_MAX
                ? static_cast<uint8_t *>(comAllocateRetryExt(nullptr, static_cast<uint32_t>(capacity)))
                : nullptr;
    // Reached both when allocation fails and when the capacity exceeds 32 bits, in which case no
    // allocation is tried.
    if (!*pDst) {
      PMLOG(0x80000001, "Error!! - Memory retry allocated. AllocatedSize=%llu\n",
            static_cast<unsigned long long>(capacity));
      return refuseWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
    }
    allocated = true;
  }
  CFPInfo info;
  info.nSide = static_cast<int32_t>(req->side);
  info.nIsFinished = static_cast<int32_t>(req->doFinished);
  // Lengths are turned into lines with the vertical resolution, so 11 inches at 200 dpi become
  // 2200. The overlaps passed on are the limited values, not those of the request.
  info.nPaperLength = static_cast<int32_t>(cfp::Dist(req->paperLength, req->yResolution));
  info.nHolesNum = static_cast<int32_t>(req->holesNum);
  info.nOverlappedT = static_cast<int32_t>(cfp::Dist(top, req->yResolution));
  info.nOverlappedB = static_cast<int32_t>(cfp::Dist(bottom, req->yResolution));
  info.nDoCrop = static_cast<int32_t>(req->doCrop);
  info.nDisableCutting = static_cast<int32_t>(req->disableCutting);
  long produced = 0, w = 0, h = 0, stride = 0;
  const CFPStrip strip{.src = req->src,
                       .depth = 8,
                       .channels = req->bitsPerPixel / 8,
                       .seq = req->channelSeq,
                       .width = req->width,
                       .height = req->height,
                       .stride = req->bytesPerLine,
                       .resX = req->xResolution,
                       .resY = req->yResolution};
  const long rc = PMCFPContFormPaper(&info, &strip, req->dstChannelSeq, &produced, pDst, capacity, &w, &h, &stride);
  long msg = 0;
  // Only 1 means success and leaves message and status at 0. Any code without a case of its own, 0
  // included, becomes a general failure.
  switch (rc) {
    case 1: break;
    case -2: msg = refuseWithStatus(pStatus, SS_ILLEGALDATA, ERR_BADVALUE); break;
    case -4: msg = refuseWithStatus(pStatus, SS_NOTSUPPORT, ERR_NOTSUPPORT); break;
    case -9: msg = refuseWithStatus(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY); break;
    default: msg = refuseWithStatus(pStatus, SS_FAIL, ERR_UNKNOWN); break;
  }
  // With no image produced, a buffer allocated here is released and the pointer cleared. Otherwise
  // it passes to the caller, who must free it; a buffer from the caller is never freed here.
  if (!produced && allocated) {
    FreeMemory(*pDst);
    *pDst = nullptr;
  }
  // Sizes are written only for a complete image. In all other cases the caller's size variables
  // keep their old values.
  if (produced && w > 0 && h > 0 && stride > 0) {
    if (plDoGetDstImage) *plDoGetDstImage = 1;
    if (plDstWidth) *plDstWidth = w;
    if (plDstHeight) *plDstHeight = h;
    if (plDstBytesPerLine) *plDstBytesPerLine = stride;
  }
  return msg;
}
