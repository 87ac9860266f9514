// Recognition exports: machine-readable zone, barcodes, patch codes and ID
// cards. Each checks its arguments and hands the page to one module.
#include "api/PMExportFrame.h"
#include "core/PMMemory.h"
#include "api/PMPackedPage.h"
#include "core/PMPageCheck.h"
#include "blankpage/BlankPage.h"
#include "core/PMDebug.h"
#include "core/Pixmend.h"
#include "recognition/Recognition.h"

namespace {

// The reader works on the page scaled to 200 dpi: a page whose size and
// resolution ask for more than the library's working memory is refused first.
bool zoneWorkFits(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  return PMFrameNeedsWorkWithin(f, MRDWorkBytes(in.Pixel, in.Line, in.XRes, in.ScanMode));
}

}  // namespace

extern "C" PM_EXPORT long MachineReadableDetection(void *pSrc, void *pDes, pLNIDATA pNi, void *, long *pStatus) try {
  // The result record comes back in pDes itself: the frame tests it through a holder.
  void *result = pDes;
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes ? &result : nullptr, pNi);
  f.statusWord = pStatus;
  if (!PMFrameEnterChecks(f, {PMFrameNeedsStatusWord, PMFrameNeedsRecord, PMFrameNeedsBuffers,
                              PMFrameNeedsGrayOrColor, PMFrameNeedsGrayOrColorPage, zoneWorkFits}))
    return PMFrameLeave(f, pStatus);
  const NIINIMAGE &in = pNi->InImage;
  const uint64_t row = PMPageRowBytes(in);
  PMPackedPage packed;
  if (in.BytesPerLine != row && !packed.make(static_cast<const uint8_t *>(pSrc), row, in.BytesPerLine, in.Line))
    return PMRefuseCall(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  const uint8_t *src = packed.data ? packed.data : static_cast<const uint8_t *>(pSrc);
  MRDDataInitialize(pDes);
  const long msg = MRDMain(src, in.Pixel, in.Line, in.XRes, in.ScanMode, pDes);
  if (msg != 0) {
    *pStatus = SS_FAIL;
    PMLOG(0x80000001, "MRD failed error is %d\n", static_cast<int>(msg));
    return msg;
  }
  *pStatus = 0;
  PMLOG(0x80000001, "MRD Success\n");
  return *static_cast<const uint8_t *>(pDes) == 1 ? MRDCheckResult(pDes) : 0;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long MachineReadableDetectionFreeMemory(void *pResult) try {
  return MRDFreeMemory(pResult);
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}

namespace {

// A region inside the page: Pixel or Line -1 reach the edge; other sizes as
// unsigned numbers (any other negative one is refused); X and Y on the page
// and the region not past its edge, so the engine gets coordinates inside the bitmap.
bool regionInside(const BARCODEREGION &r, const NIINIMAGE &in) {
  if (r.Pixel != -1 && static_cast<uint32_t>(r.Pixel) > in.Pixel) return false;
  if (r.Line != -1 && static_cast<uint32_t>(r.Line) > in.Line) return false;
  if (r.X < 0 || r.Y < 0 || static_cast<uint32_t>(r.X) >= in.Pixel || static_cast<uint32_t>(r.Y) >= in.Line)
    return false;
  if (r.Pixel != -1 && static_cast<uint64_t>(r.X) + static_cast<uint32_t>(r.Pixel) > in.Pixel) return false;
  if (r.Line != -1 && static_cast<uint64_t>(r.Y) + static_cast<uint32_t>(r.Line) > in.Line) return false;
  return true;
}

// The record and the region are both read below.
bool recordAndRegionGiven(PMFrame &f) {
  if (f.ni && f.second.barcodeRegion) return true;
  return PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, f.ni ? "pRegion" : "pNi", 0);
}

// The bitmap is built from rows at the larger of BytesPerLine and the packed
// row, pixels sized by the depth and ordered by the mode.
bool barcodePage(PMFrame &f) { return PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR | NI_MODE_BW, true); }

bool barcodeRegionInside(PMFrame &f) {
  const BARCODEREGION &r = *f.second.barcodeRegion;
  if (regionInside(r, f.ni->InImage)) return true;
  PMLOG(0x80000001, "Error!!Bad region: X=%d, Y=%d, Pixel=%d, Line=%d\n", static_cast<int>(r.X), static_cast<int>(r.Y),
        static_cast<int>(r.Pixel), static_cast<int>(r.Line));
  return PMFrameRefuse(f, ERR_BADVALUE, SS_ILLEGALDATA, "pRegion->X", r.X);
}

}  // namespace

extern "C" PM_EXPORT long BarcodeDetection(void *pSrc, void **pDes, pLNIDATA pNi, pLBARCODEREGION pRegion,
                                           long *pStatus) try {
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.second.barcodeRegion = pRegion;
  f.window = false;  // the page starts at pSrc
  if (!PMFrameEnterChecks(f, {PMFrameNeedsSource, recordAndRegionGiven, PMFrameNeedsRecord, PMFrameNeedsOutput,
                              barcodePage, barcodeRegionInside}))
    return PMFrameLeave(f, pStatus);
  long status = 0;
  f.msg = BarcodeDetectionMain(static_cast<const uint8_t *>(pSrc), reinterpret_cast<uint8_t **>(pDes), pNi, pRegion,
                               &status);
  f.status = PMNotAvailableStatus(f.msg, status);
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

namespace {

bool isPatchType(long code) { return code >= PM_PATCHCODE_FIRST && code <= PM_PATCHCODE_LAST; }

// The patch-code module is marked running from construction to destruction.
struct PatchCodeRunning {
  PatchCodeRunning() { pcrSetRunning(); }
  ~PatchCodeRunning() { pcrClearRunning(); }
  PatchCodeRunning(const PatchCodeRunning &) = delete;
  PatchCodeRunning &operator=(const PatchCodeRunning &) = delete;
};

void dumpPatchPage(const void *data, uint64_t width, uint64_t lines, uint64_t bytesPerLine, const NIDATA *ni,
                   const char *suffix) {
  char name[64];
  if (PMDumpName(name, sizeof name, "PCR", ni->InImage.CurPages, suffix))
    PMDumpImage(data, width, lines, bytesPerLine, ni->InImage.ScanMode & NI_MODE_MASK, ni, name);
}

// Pixels are sized by the depth, the channel sequence by the mode; rows lie at
// the larger of BytesPerLine and the packed row, from (x, y).
bool patchPage(PMFrame &f) { return PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR | NI_MODE_BW, true); }

// Drawing (a patch type asked for) writes *pDes; reading reads pSrc.
long runPatchCode(void *pSrc, void **pDes, NIDATA *pNi, long type, bool creating, long *status) {
  NIINIMAGE &in = pNi->InImage;
  const int mode = in.ScanMode & NI_MODE_MASK;
  const long seq = PMChannelSeqOfMode(mode);
  long msg;
  if (creating) {
    if (pNi->OutImage.OutMode == 0) pNi->OutImage.OutMode = static_cast<uint16_t>(mode);
    long bytesPerLine = 0;
    msg = pcrPatchCodeCreator(type, reinterpret_cast<uint8_t **>(pDes), &bytesPerLine, in.BitsPerPixel, seq, in.Pixel,
                              in.Line, in.XRes, in.YRes, status);
    if (in.BitsPerPixel == 1) pNi->OutImage.BW.BytesPerLine = static_cast<uint16_t>(bytesPerLine);
    pNi->OutImage.ImageWidth = in.Pixel;
    pNi->OutImage.ImageHeight = in.Line;
    // Only drawing writes *pDes: its page is the one to show.
    if (msg >= 0 && *pDes) {
      PMLOG(0x80000001, "Out: *pDes=%p\n", *pDes);
      dumpPatchPage(*pDes, in.Pixel, in.Line, (static_cast<uint64_t>(in.Pixel) * in.BitsPerPixel + 7) / 8, pNi,
                    "_pDes.tif");
    }
  } else {
    msg = pcrPatchCodeReader(static_cast<const uint8_t *>(pSrc) + PMRegionOffset(in), in.BitsPerPixel, seq, in.Pixel,
                             in.Line, static_cast<long>(PMStride(in)), in.XRes, in.YRes, status);
  }
  *status = PMNotAvailableStatus(msg, *status);
  return msg;
}

}  // namespace

extern "C" PM_EXPORT long PatchCode(void *pSrc, void **pDes, pLNIDATA pNi, long *plCreateType, long *pStatus) try {
  PatchCodeRunning running;
  const bool creating = plCreateType && isPatchType(*plCreateType);
  // The source page is dumped at the entry; a drawn page is dumped by the drawing.
  PMFrame f = PMFrameOf(__func__, "PCR", pSrc, pDes, pNi);
  const bool entered = PMFrameEnterChecks(f, {PMFrameNeedsRecord, patchPage}) &&
                       (creating ? PMFrameNeedsOutput(f) : PMFrameNeedsSource(f));
  f.tag = nullptr;
  if (!entered) return PMFrameLeave(f, pStatus);
  const long createType = creating ? *plCreateType : 0;
  f.msg = runPatchCode(pSrc, pDes, pNi, createType, creating, &f.status);
  PMLOG(0x80000001, "Out: CreateType=%d, OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n",
        static_cast<int>(createType), static_cast<int>(pNi->OutImage.ImageWidth),
        static_cast<int>(pNi->OutImage.ImageHeight));
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

namespace {

// The size comes from the record; without one, or without a source, there is
// no page to look at.
bool cardPageGiven(PMFrame &f) {
  if (f.ni && f.src) return true;
  return f.ni ? PMFrameRefuse(f, ERR_BADVALUE, SS_ILLEGALINPUTBUFFER, "pSrc", 0)
              : PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pNi", 0);
}

// The detector answers with a result alone; the status word says the same.
long cardStatusOf(long msg) {
  if (msg >= 0) return SS_SUCCESS;
  switch (msg) {
    case ERR_LOWMEMORY: return SS_LOWMEMORY;
    case ERR_NOTSUPPORT: return SS_NOTSUPPORT;
    case ERR_BADVALUE: return SS_BADVALUE;
    default: return SS_FAIL;
  }
}

// The detector sizes pixels by the mode and reads rows BytesPerLine apart; a
// mode it does not serve is not supported, a page that misstates itself is refused.
bool cardPage(PMFrame &f) {
  const PMPageRule rule{PM_PAGE_GRAY_OR_RGB, 0, 0};
  if (PMFrameNeedsPage(f, rule.modes, false)) return true;
  if (PMCheckPage(f.ni->InImage, rule) == PMPageFault::Mode) f.msg = ERR_NOTSUPPORT;
  return false;
}

}  // namespace

extern "C" PM_EXPORT long DetectChinaIDCard(void *pSrc, void **, pLNIDATA pNi, void *, long *pStatus) try {
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, nullptr, pNi);
  f.window = false;  // the page starts at pSrc
  if (!PMFrameEnterChecks(f, {cardPageGiven, PMFrameNeedsRecord, cardPage})) return PMFrameLeave(f, pStatus);
  const NIINIMAGE &in = pNi->InImage;
  PMDumpImage(pSrc, in.Pixel, in.Line, in.BytesPerLine, in.ScanMode & NI_MODE_MASK, pNi, "DetectChinaIDCard_in.tif");
  f.msg = DetectChinaIDCardMain(static_cast<const uint8_t *>(pSrc), in.Pixel, in.Line, in.XRes, pStatus, pNi);
  f.status = cardStatusOf(f.msg);
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
