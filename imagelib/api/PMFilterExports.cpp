// Filter and despeckle exports: argument checks around the colour module's
// filters and its bilevel dot removal.
#include <algorithm>
#include <climits>

#include "api/PMExportFrame.h"
#include "color/Color.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "core/Pixmend.h"

#define PM_FILTER_MAX_STRENGTH 15

extern "C" PM_EXPORT long DoFilter(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  PMFrame f = PMFrameOf("DoFilter", "F", pSrc, pDes, pNi);
  if (PMFrameEnter(f) && PMFrameNeedsGrayOrColor(f) && PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR, true)) {
    const NIINIMAGE &in = pNi->InImage;
    decltype(&fBlur) filter = nullptr;
    switch (pNi->OutImage.Filter) {
      case 1:
        filter = fBlur;
        break;
      case 2:
        filter = fSharpen;
        break;
      case 3:
        filter = fUnsharpMask;
        break;
      default: break;
    }
    if (filter) {
      const uint8_t strength = std::min<uint8_t>(pNi->OutImage.Mask, PM_FILTER_MAX_STRENGTH);
      const uint8_t *start = static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in);
      // On i386 a size past LONG_MAX turns negative: the filters refuse it.
      const FilterPage page{.pSrc = start,
                            .bpp = in.BitsPerPixel,
                            .seq = PMChannelSeqOfMode(in.ScanMode & NI_MODE_MASK),
                            .width = static_cast<long>(in.Pixel),
                            .height = static_cast<long>(in.Line),
                            .bpl = static_cast<long>(PMStride(in)),
                            .xRes = in.XRes,
                            .yRes = in.YRes};
      if (!PMFrameNeedsWorkWithin(f, FilterWorkBytes(page))) return PMFrameLeave(f, pStatus);
      f.msg = filter(&page, reinterpret_cast<uint8_t **>(pDes), strength, &f.status);
      f.status = PMNotAvailableStatus(f.msg, f.status);
    }
    pNi->OutImage.ImageWidth = in.Pixel;
    pNi->OutImage.ImageHeight = in.Line;
    PMLOG(0x80000001, "Out: OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n",
          static_cast<int>(pNi->OutImage.ImageWidth), static_cast<int>(pNi->OutImage.ImageHeight));
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

namespace {

// Results of the despeckle worker into message and status codes.
void mapDespeckle(int r, long *msg, long *status) {
  switch (r) {
    case -2: *status = SS_LOWMEMORY, *msg = ERR_LOWMEMORY; break;
    case -3: *status = SS_NOTSUPPORT, *msg = ERR_NOTSUPPORT; break;
    case -4: *status = SS_ILLEGALDATA, *msg = ERR_NOTAVAILABLE; break;
    case ERR_NOTAVAILABLE: *status = SS_FAIL, *msg = ERR_NOTAVAILABLE; break;
    default: *status = 0, *msg = 0; break;
  }
}

// The worker reads packed rows of one bit a pixel and takes no BytesPerLine;
// mode 0 counts as bilevel.
bool despecklePage(PMFrame &f) {
  NIINIMAGE page = f.ni->InImage;
  page.BytesPerLine = 0;
  if ((page.ScanMode & NI_MODE_MASK) == 0) page.ScanMode = static_cast<uint8_t>(page.ScanMode | NI_MODE_BW);
  const PMPageRule rule{NI_MODE_BW, 0, 0};
  const PMPageFault fault = PMCheckStridedPage(page, rule, false);
  if (fault == PMPageFault::None) return true;
  PMLogPageRefusal(f.func, f.ni->InImage, rule, fault);
  f.status = PMPageFaultStatus(fault), f.msg = ERR_BADVALUE;
  return false;
}

// The worker's maps take a byte a pixel: a page whose width and height ask
// for more than the library's working memory is refused before any is taken.
bool despeckleWorkFits(PMFrame &f) {
  return PMFrameNeedsWorkWithin(f, DespeckleWorkBytes(f.ni->InImage.Pixel, f.ni->InImage.Line));
}

bool despeckleMode(PMFrame &f) {
  const int mode = f.ni->InImage.ScanMode & NI_MODE_MASK;
  return mode <= NI_MODE_BW || PMFrameRefuse(f, ERR_BADVALUE, SS_BITSUNSUPPORTED, "pNi->InImage.ScanMode", mode);
}

}  // namespace

extern "C" PM_EXPORT long DoDespeckle(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  PMFrame f = PMFrameOf("DoDespeckle", nullptr, pSrc, pDes, pNi);
  long &msg = f.msg, &status = f.status;
  if (PMFrameEnterChecks(f, {PMFrameNeedsBuffers, PMFrameNeedsRecord, despeckleMode, despecklePage, despeckleWorkFits})) {
    const NIINIMAGE &in = pNi->InImage;
    const NINOISE &noise = pNi->OutImage.Noise;
    uint8_t *src = static_cast<uint8_t *>(pSrc);
    // The worker grows an output it does not write in place; a buffer of the
    // caller's own, of unknown size, is left alone and a new block handed back.
    uint8_t *out = static_cast<uint8_t *>(*pDes);
    if (out && out != src && !PMIsLibraryBlock(out)) out = nullptr;
    const int r =
        DoDespeckleBW(src, &out, in.Pixel, in.Line, noise.ratio, noise.dotsNumber, 'b', noise.isZeroBlack != 0 ? 1 : 0);
    if (out) *pDes = out;
    pNi->OutImage.ImageWidth = in.Pixel;
    pNi->OutImage.ImageHeight = in.Line;
    pNi->OutImage.BW.BytesPerLine = static_cast<uint16_t>((static_cast<uint64_t>(in.Pixel) + 7) / 8);
    mapDespeckle(r, &msg, &status);
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

#undef PM_FILTER_MAX_STRENGTH
