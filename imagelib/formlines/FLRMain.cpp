// Form lines removal of a bilevel page: expand to marks, analyse, pack.
#include "formlines/FLRMain.h"

#include <cstring>

#include "structure/QLDebug.h"
#include "structure/QLImageProcess.h"
#include "structure/QLLog.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"
#include "structure/QLShape.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/QLServices.h"

namespace {

QL_OWNER_KEY(kMain);

// Exit for failures that come once tracked blocks may exist. The working image and the candidate
// list share the kMain owner, so one release covers both; new scratch memory in FLRmain needs the
// same owner.
int fail(int32_t code) {
  QLLOG(" Return ERROR = %d\n", code);
  QLLOG(" FLRmain <== Out\n");
  return QLFreeOwnerAndReturn(QL_POOL_FORMLINES, code, kMain);
}

}  // namespace

int FLRmain(const uint8_t *pSrc, int32_t iWidth, int32_t iHeight, int32_t iBytesPerLine, uint16_t usResolution,
            uint8_t **ppDes, uint16_t *psOutBytesPerLine, uint8_t byLineType, int16_t sLinePixelLengthIn300Dpi) {
  if (const auto d = FLRmainDouble().get())
    return d(pSrc, iWidth, iHeight, iBytesPerLine, usResolution, ppDes, psOutBytesPerLine, byLineType,
             sLinePixelLengthIn300Dpi);
  QLPoolScope running(QL_POOL_FORMLINES);
  QLLOG(" FLRmain ==> In\n");
  QLInitMathConstants();
  // Set ahead of the input check, so a rejected call still reports a stride, cut to 16 bits: 70000
  // becomes 4464.
  if (psOutBytesPerLine) *psOutBytesPerLine = uint16_t(iBytesPerLine);
  // A minimum of -1 passes through unscaled as the request for the default. Otherwise 600 at 200
  // dpi gives 600 * 200 / 300 = 400 pixels; even 32767 * 65535 still fits in 32 bits.
  FLRLineRequest req{byLineType, sLinePixelLengthIn300Dpi == -1
                                     ? -1
                                     : int32_t(int32_t(sLinePixelLengthIn300Dpi) * int32_t(usResolution) / 300)};
  FLRParameters p{};
  FLRInitParameters(&p, usResolution);
  // Strides are 16-bit in the packing; the working image is one byte per pixel.
  const bool sane = pSrc && ppDes && iWidth >= 1 && iHeight >= 1 && iWidth <= 65535 && iBytesPerLine <= 65535 &&
                    int64_t(iBytesPerLine) >= (int64_t(iWidth) + 7) / 8 &&
                    int64_t(iWidth) * iHeight <= INT32_MAX && int64_t(iBytesPerLine) * iHeight <= INT32_MAX &&
                    usResolution >= 1;
  // Returns directly because nothing has been allocated yet. The limits keep strides within 16
  // bits, and the pixel count and the packed size within 32.
  if (!sane) {
    QLLOG(" Return ERROR (QL_PARAERROR)!\n");
    QLLOG(" FLRmain <== Out\n");
    return QL_PARAERROR;
  }
  const uint64_t outSize = uint64_t(iHeight) * uint64_t(iBytesPerLine);
  // A buffer passed in is written in place and must hold iHeight * iBytesPerLine bytes. A null
  // pointer is replaced by a new block, which the caller releases.
  if (!*ppDes) {
    *ppDes = static_cast<uint8_t *>(AllocateMemory(nullptr, uint32_t(outSize), 64));
    if (!*ppDes) {
      QLLOG(" Return ERROR (QL_LOWMEMORY)!\n");
      QLLOG(" FLRmain <== Out\n");
      return QL_LOWMEMORY;
    }
  }
  FLRCandidateList nodes;
  FLRInitCandidateList(&nodes, kMain, QL_MODE_TRACKED);
  QLImage src{.data = const_cast<uint8_t *>(pSrc),
              .width = iWidth,
              .height = iHeight,
              .xResolution = int16_t(usResolution),
              .yResolution = int16_t(usResolution),
              .bitsPerPixel = 1,
              .bytesPerLine = iBytesPerLine,
              .owner = nullptr,
              .mode = 0};
  QLImage work{};
  work.owner = kMain;
  work.mode = QL_MODE_TRACKED;
  if (int32_t r = QLBWTo2ValueGray(QL_POOL_FORMLINES, &src, &work, iWidth, 1)) return fail(r);
  work.xResolution = work.yResolution = int16_t(usResolution);
  if (int32_t r = FLRObjectsAnalysis(&work, &p, &req, &nodes)) return fail(r);
  char name[256];
  QLFormatEscaped(name, sizeof name, "%s_Result.tif", "");
  uint8_t *copy = nullptr;
  QLDumpMarkedImage((nDebugLevel & PM_DBG_IMAGES) ? 1 : 0, QL_POOL_FORMLINES,
                    {work.data, iWidth, iHeight, usResolution}, &copy, {FLR_MARK_ERASED, 255, 500}, 1, name, kMain);
  // The output buffer is first filled here, so an earlier failure leaves the bytes of a supplied
  // buffer as they were.
  if (int32_t r = QLGrayToBW_V2(QL_POOL_FORMLINES, work.data, iWidth, iHeight, uint16_t(iWidth),
                                uint16_t(iBytesPerLine), {0, 32}, {*ppDes, int32_t(outSize), 2}, kMain))
    return fail(r);
  QLLOG(" FLRmain <== Out\n");
  return QLFreeOwnerAndReturn(QL_POOL_FORMLINES, QL_SUCCESS, kMain);
}
