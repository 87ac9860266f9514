// Automatic resolution export: a 300-dpi page of 157 mm or more comes back
// at 200 dpi; the status word carries the resolution chosen.
#include "api/PMExportFrame.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "api/PMPackedPage.h"
#include "core/PMPageCheck.h"
#include "core/Pixmend.h"
#include "geometry/Geometry.h"

namespace {

// The worker's rule is written for 300-dpi pages.
bool at300Dpi(PMFrame &f) {
  const int xres = f.ni->InImage.XRes;
  return xres == 300 || PMFrameRefuse(f, ERR_NOTSUPPORT, SS_NOTSUPPORT, "pNi->InImage.XRes", xres);
}

// The worker scales packed 8- or 24-bit rows and takes no row length: another
// mode or depth is not supported, a page that misstates itself is refused.
bool scalablePage(PMFrame &f) {
  if (PMFrameNeedsPage(f, PM_PAGE_GRAY_OR_RGB, false)) return true;
  if (f.status == SS_BITSUNSUPPORTED) f.msg = ERR_NOTSUPPORT;
  return false;
}

// The worker's request for the page at src, packed rows of the record's page.
ARRequest requestOf(const NIDATA &ni, const uint8_t *src) {
  // On i386 a size past LONG_MAX turns negative: the worker refuses it.
  return ARRequest{.pixels = src,
                   .width = static_cast<long>(ni.InImage.Pixel),
                   .height = static_cast<long>(ni.InImage.Line),
                   .resolution = 300,
                   .bitsPerPixel = ni.InImage.BitsPerPixel,
                   .pageNumber = ni.InImage.CurPages,
                   .outMode = ni.OutImage.OutMode};
}

// The worker's planes and, for padded rows, the packed copy it reads: a page
// whose size alone asks for more than the library's working memory is refused first.
bool resolutionWorkFits(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  const uint64_t row = PMPageRowBytes(in);
  const uint64_t packedCopy = in.BytesPerLine != row ? row * in.Line : 0;
  return PMFrameNeedsWorkWithin(f, packedCopy + ARWorkBytes(requestOf(*f.ni, nullptr)));
}

}  // namespace

extern "C" PM_EXPORT long AutoResolution(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.window = false;  // the page starts at pSrc
  // The resolution is refused before the buffers are looked at.
  if (!PMFrameEnterChecks(f, {PMFrameNeedsRecord, at300Dpi, PMFrameNeedsBuffers, scalablePage, resolutionWorkFits}))
    return PMFrameLeave(f, pStatus);
  NIINIMAGE &in = pNi->InImage;
  NIOUTIMAGE &out = pNi->OutImage;
  MDBG_IMG(1, pSrc, static_cast<int>(in.Pixel), static_cast<int>(in.Line), static_cast<int>(in.BytesPerLine),
           in.ScanMode & NI_MODE_MASK, in.XRes, in.YRes, "AutoResolution_in.tif");
  const uint64_t row = PMPageRowBytes(in);
  PMPackedPage packed;
  if (in.BytesPerLine != row && !packed.make(static_cast<const uint8_t *>(pSrc), row, in.BytesPerLine, in.Line)) {
    f.status = SS_LOWMEMORY, f.msg = ERR_LOWMEMORY;
    return PMFrameLeave(f, pStatus);
  }
  const uint8_t *src = packed.data ? packed.data : static_cast<const uint8_t *>(pSrc);
  int64_t chosen = 0;
  // The record is packed: the new size goes through aligned copies.
  uint32_t width = out.ImageWidth, height = out.ImageHeight;
  const ARRequest request = requestOf(*pNi, src);
  const long msg = ARAutoResolution(&request, reinterpret_cast<uint8_t **>(pDes), &width, &height, pNi, &chosen);
  out.ImageWidth = width;
  out.ImageHeight = height;
  f.status = static_cast<long>(chosen);
  f.msg = msg;
  if (msg == 0) {
    PMLOG(0x80000001, "AutoResolution out(Success: %ld dpi)\n", f.status);
    const int mode = out.OutMode & NI_MODE_MASK;
    const uint64_t w = out.ImageWidth;
    const uint64_t bpl = mode == NI_MODE_BW ? (w + 7) / 8 : (mode == NI_MODE_RGB ? w * 3 : w);
    if (*pDes && (mode == NI_MODE_BW || mode == NI_MODE_GRAY || mode == NI_MODE_RGB))
      MDBG_IMG(1, *pDes, static_cast<int>(w), static_cast<int>(out.ImageHeight), static_cast<int>(bpl), mode,
               static_cast<int>(chosen), static_cast<int>(chosen), "AutoResolution_out.tif");
  } else if (msg == -2) {
    PMLOG(0x80000001, "AutoResolution out(low memory)\n");
    f.msg = ERR_LOWMEMORY;
  } else {
    if (msg == ERR_NOTAVAILABLE) f.status = SS_FAIL;
    PMLOG(0x80000001, "AutoResolution out(Error code: %ldd)\n", msg);
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
