// Automatic resolution export: a 300-dpi page of 157 mm or more comes back
// at 200 dpi; the status word carries the resolution chosen.
#include "api/PMExportFrame.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "api/PMPackedPage.h"
#include "core/PMPageCheck.h"
#include "core/Pixmend.h"
#include "geometry/Geometry.h"

extern "C" PM_EXPORT long AutoResolution(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  PMLOG(0x80000001, "AutoResolution in\n");
  long local = 0;
  long &status = pStatus ? *pStatus : local;
  if (!pNi) {
    status = SS_BADVALUE;
    return ERR_BADVALUE;
  }
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  PMLOG(0x80000001, "In: Pixel=%d, Line=%d, BitsPerPixel=%d, XRes=%d, CurPages=%d, OutMode=%d\n",
        static_cast<int>(in.Pixel), static_cast<int>(in.Line), in.BitsPerPixel, in.XRes, in.CurPages, out.OutMode);
  if (pSrc)
    MDBG_IMG(1, pSrc, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(in.BytesPerLine),
             in.ScanMode & NI_MODE_MASK, in.XRes, in.YRes, "AutoResolution_in.tif");
  // The resolution is refused before the source is looked at.
  if (in.XRes != 300) {
    status = SS_NOTSUPPORT;
    return ERR_NOTSUPPORT;
  }
  if (!pSrc || !pDes) {
    status = SS_ILLEGALINPUTBUFFER;
    return ERR_ILLEGALINPUTBUFFER;
  }
  // The worker scales packed 8- or 24-bit rows and takes no row length.
  const PMPageRule rule{PM_PAGE_GRAY_OR_RGB, 0, 0};
  const PMPageFault fault = PMCheckPage(in, rule);
  if (fault != PMPageFault::None) PMLogPageRefusal("AutoResolution", in, rule, fault);
  switch (fault) {
    case PMPageFault::None: break;
    case PMPageFault::Mode:
    case PMPageFault::Depth:
    case PMPageFault::Samples:
      status = SS_BITSUNSUPPORTED;
      return ERR_NOTSUPPORT;
    default:
      status = SS_ILLEGALDATA;
      return ERR_BADVALUE;
  }
  const uint64_t row = PMPageRowBytes(in);
  PMPackedPage packed;
  if (in.BytesPerLine != row && !packed.make(static_cast<const uint8_t *>(pSrc), row, in.BytesPerLine, in.Line)) {
    status = SS_LOWMEMORY;
    return ERR_LOWMEMORY;
  }
  const uint8_t *src = packed.data ? packed.data : static_cast<const uint8_t *>(pSrc);
  status = 0;
  int64_t chosen = 0;
  // The record is packed: the new size goes through aligned copies.
  uint32_t width = out.ImageWidth, height = out.ImageHeight;
  const ARRequest request{src, in.Pixel, in.Line, 300, in.BitsPerPixel, in.CurPages, out.OutMode};
  const long msg = ARAutoResolution(&request, reinterpret_cast<uint8_t **>(pDes), &width, &height, pNi, &chosen);
  out.ImageWidth = width;
  out.ImageHeight = height;
  status = static_cast<long>(chosen);
  if (msg == 0) {
    PMLOG(0x80000001, "AutoResolution out(Success: %ld dpi)\n", status);
    const int mode = out.OutMode & NI_MODE_MASK;
    const uint64_t w = out.ImageWidth;
    const uint64_t bpl = mode == NI_MODE_BW ? (w + 7) / 8 : (mode == NI_MODE_RGB ? w * 3 : w);
    if (*pDes && (mode == NI_MODE_BW || mode == NI_MODE_GRAY || mode == NI_MODE_RGB))
      MDBG_IMG(1, *pDes, static_cast<int>(w), static_cast<int>(out.ImageHeight), static_cast<int>(bpl), mode,
               static_cast<int>(chosen), static_cast<int>(chosen), "AutoResolution_out.tif");
    return 0;
  }
  if (msg == -2) {
    PMLOG(0x80000001, "AutoResolution out(low memory)\n");
    return ERR_LOWMEMORY;
  }
  if (msg == ERR_NOTAVAILABLE) status = SS_FAIL;
  PMLOG(0x80000001, "AutoResolution out(Error code: %ldd)\n", msg);
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
