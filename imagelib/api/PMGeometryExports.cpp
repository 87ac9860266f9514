// Page-geometry exports: magnification correction and its chart proof-reading,
// continuous-form paper, book-scan correction and mark-sheet correction.
// Each checks its arguments and hands the page to one module.
#include <algorithm>
#include <atomic>

#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "api/PMPackedPage.h"
#include "core/PMPageCheck.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"
#include "geometry/Geometry.h"

namespace {

// A refusal: status through pStatus when given, the message code returned.

// The magnification checks after the record and the buffers, in the
// exports' order: depth, page, then the parameter record (the frame's second input).
bool magnificationDepth(PMFrame &f) {
  const uint8_t bits = f.ni->InImage.BitsPerPixel;
  return bits == 8 || bits == 24 ||
         PMFrameRefuse(f, ERR_NOTSUPPORT, SS_BITSUNSUPPORTED, "pNi->InImage.BitsPerPixel", bits);
}

// The modules take no row length: the page must be packed rows of the mode's depth.
bool magnificationPage(PMFrame &f) {
  const NIINIMAGE &in = f.ni->InImage;
  const PMPageRule rule{PM_PAGE_GRAY_OR_RGB, 0, 0};
  const PMPageFault fault = PMCheckPage(in, rule);
  if (fault == PMPageFault::None) {
    return in.BytesPerLine == PMPageRowBytes(in) ||
           PMFrameRefuse(f, ERR_BADVALUE, PMPageFaultStatus(PMPageFault::Stride),
                         "pNi->InImage.BytesPerLine (not the packed row)", static_cast<long>(in.BytesPerLine));
  }
  PMLogPageRefusal(f.func, in, rule, fault);
  f.status = PMPageFaultStatus(fault);
  f.msg = f.status == SS_BITSUNSUPPORTED ? ERR_NOTSUPPORT : ERR_BADVALUE;
  return false;
}

bool magnificationParam(PMFrame &f) {
  return f.second.magnification || PMFrameRefuse(f, ERR_BADVALUE, SS_BADVALUE, "pParam", 0);
}

// Without a status word nothing is answered but the code.
bool enterMagnification(PMFrame &f, long *pStatus) {
  f.statusWord = pStatus;
  // The modules read the page from the source's start.
  f.window = false;
  return PMFrameEnterChecks(f, {PMFrameNeedsStatusWord, PMFrameNeedsRecord, PMFrameNeedsBuffers, magnificationDepth,
                                magnificationPage, magnificationParam});
}

// The corrector takes the modes of 8- or 24-bit rows only.
bool markSheetMode(PMFrame &f) {
  const uint8_t mode = f.ni->InImage.ScanMode;
  return (mode & 0x1E) != 0 || PMFrameRefuse(f, ERR_BADVALUE, SS_BITSUNSUPPORTED, "pNi->InImage.ScanMode", mode);
}

// The template path is the frame's second input.
bool markSheetTemplate(PMFrame &f) {
  return f.second.templatePath || PMFrameRefuse(f, ERR_FILEACCESS, SS_NOTEMPLATEFILE, "pTemplatePath", 0);
}

void logEntry(const char *func, const void *pSrc, const void *pDes, const void *pNi, const void *pStatus) {
  MDBG(0x80000001, "", "", "[%s:%d] %s In: pSrc=%p, pDes=%p, pNi=%p, pStatus=%p\n", PM_SOURCE_FILE, __LINE__, func,
       pSrc, pDes, pNi, pStatus);
}

}  // namespace

extern "C" PM_EXPORT long ImageMagnificationProofread(void *pSrc, void **pDes, pLNIDATA pNi,
                                                      pLMAGNIFICATIONPARAM pParam, void *, long *pStatus) try {
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.second.magnification = pParam;
  if (!enterMagnification(f, pStatus)) return PMFrameLeave(f, pStatus);
  const NIINIMAGE &in = pNi->InImage;
  f.msg = Proofread_Main(static_cast<const uint8_t *>(pSrc), in.Pixel, in.Line, pParam->wProofreadParam,
                         pParam->wProofreadResolution, pParam->ChartType, in.BitsPerPixel);
  f.status = f.msg == 0 ? 0 : SS_FAIL;
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long ImageMagnification(void *pSrc, void **pDes, pLNIDATA pNi, pLMAGNIFICATIONPARAM pParam,
                                             void *, long *pStatus) try {
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.second.magnification = pParam;
  if (!enterMagnification(f, pStatus)) return PMFrameLeave(f, pStatus);
  const NIINIMAGE &in = pNi->InImage;
  // The correction writes a page of the input's size: the caller's, or ours.
  uint8_t *out = static_cast<uint8_t *>(*pDes);
  const bool own = out == nullptr;
  if (own) {
    const uint64_t bytes = static_cast<uint64_t>(in.Pixel) * in.Line * (in.BitsPerPixel / 8);
    out = static_cast<uint8_t *>(AllocateMemory64(nullptr, bytes, 0));
    if (!out) {
      PMLOG(0x80000001, "Out: Error!!Low memory: %llu bytes\n", static_cast<unsigned long long>(bytes));
      f.msg = ERR_LOWMEMORY, f.status = SS_LOWMEMORY;
      return PMFrameLeave(f, pStatus);
    }
  }
  uint32_t width = in.Pixel, height = in.Line;
  // On i386 a size past LONG_MAX turns negative: the correction refuses it.
  const IMRequest request{.pixels = static_cast<const uint8_t *>(pSrc),
                          .width = static_cast<long>(in.Pixel),
                          .height = static_cast<long>(in.Line),
                          .mode = in.ScanMode,
                          .resolution = pParam->Resolution,
                          .algorithmId = pParam->AlgorithmID,
                          .calculationLimitMode = pParam->wRevisionParam,
                          .imgSide = pParam->ImgSide};
  f.msg = IM_ImageMagnification(&request, out, &width, &height);
  pNi->OutImage.ImageWidth = width;
  pNi->OutImage.ImageHeight = height;
  if (f.msg == 0) {
    *pDes = out;
    f.status = 0;
  } else {
    if (own) FreeMemory(out);
    f.status = SS_FAIL;
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

namespace {

constexpr int kSideFront = 0, kSideRear = 1;
std::atomic<int> g_disableCutting{0};
std::atomic<bool> g_disableCuttingRead{false};

// CFPDisableCutting of the record's model, read once per process for both sides.
void readDisableCutting(const NIDATA *ni) {
  if (g_disableCuttingRead.exchange(true)) return;
  char model[sizeof ni->Model + 1];
  PMModelText(ni, model, sizeof model);
  int32_t value = 0;
  int size = sizeof value;
  if (ReadScannerSettings(PM_INI_DEFAULT_NAME, model, "CFPDisableCutting", &value, &size, 'i') == 0)
    g_disableCutting.store(value);
}

// Channel sequence of an image mode: 4 -> 1, 8 -> 2, 16 -> 5, other modes otherwise.
long contFormSeq(int mode, long otherwise) {
  switch (mode) {
    case NI_MODE_RGB: return CS_RGB;
    case NI_MODE_RGBA: return CS_RGBA;
    case NI_MODE_ARGB: return CS_ARGB;
    default: return otherwise;
  }
}

}  // namespace

void PMGeometryExportsResetState() {
  g_disableCutting = 0;
  g_disableCuttingRead = false;
}

int PMContFormDisableCutting() { return g_disableCutting.load(); }

void PMResetContFormSettings() {
  g_disableCutting.store(0);
  g_disableCuttingRead.store(false);
}

namespace {

// Without a record there is no side to read: both sides are reset, and that
// reset's answer is the export's.
bool contFormRecordOrReset(PMFrame &f) {
  if (f.ni) return PMFrameNeedsRecord(f);
  PMLOG(0x80000001, "In: pSrc=%p, pDes=%p, pNi=%p\n", f.src, static_cast<void *>(f.des), static_cast<void *>(f.ni));
  PMLOG(0x80000001, "Reset both side.\n");
  cfpReset(kSideFront, &f.status);
  f.msg = cfpReset(kSideRear, &f.status);
  return false;
}

// The frame of one call, with the caller's answer to whether a page is ready.
struct ContFormFrame : PMFrame {
  long *doGetImage;                     // the caller's page-ready answer
};

// No output until the strip gives one, cleared before JPEG data is refused.
bool contFormNoOutputYet(PMFrame &f) {
  f.ni->OutImage.ImageWidth = 0;
  f.ni->OutImage.ImageHeight = 0;
  if (long *const doGetImage = static_cast<ContFormFrame &>(f).doGetImage) *doGetImage = 0;
  return true;
}

bool contFormNotJpeg(PMFrame &f) {
  const uint8_t mode = f.ni->InImage.ScanMode;
  return !(mode & JPEGACCESS) || PMFrameRefuse(f, ERR_NOTSUPPORT, SS_ILLEGALDATA, "pNi->InImage.ScanMode", mode);
}

}  // namespace

extern "C" PM_EXPORT long ContFormPaper(void *pSrc, void **pDes, pLNIDATA pNi, long *plDoGetImage, long *pStatus,
                                        long lFinished, float fPaperLength, long lHolesNum, float fOverlappedT,
                                        float fOverlappedB) try {
  ContFormFrame f{PMFrameOf(__func__, nullptr, pSrc, pDes, pNi), plDoGetImage};
  if (!PMFrameEnterChecks(f, {contFormRecordOrReset, contFormNoOutputYet, contFormNotJpeg}))
    return PMFrameLeave(f, pStatus);
  NIINIMAGE &in = pNi->InImage;
  PMLOG(0x80000001, "In: plDoGetImage=%p\n", static_cast<void *>(plDoGetImage));
  PMLOG(0x80000001, "In: lFinished=%d, fPaperLength=%f, lHolesNum=%d, fOverlappedT=%f, fOverlappedB=%f\n",
        static_cast<int>(lFinished), fPaperLength, static_cast<int>(lHolesNum), fOverlappedT, fOverlappedB);
  const long side = (in.ScanType == 3 || (in.ScanType == 2 && in.CurPages % 2 == 0)) ? kSideRear : kSideFront;
  readDisableCutting(pNi);
  if (!pDes) {
    if (!pSrc) {
      PMLOG(0x80000001, "Function resets. lIsRearSide=%d\n", static_cast<int>(side));
      f.msg = cfpReset(side, &f.status);
    }
    return PMFrameLeave(f, pStatus);
  }
  const int mode = in.ScanMode & NI_MODE_MASK;
  const long srcSeq = in.BitsPerPixel == 8 ? CS_RGB0 : contFormSeq(mode, CS_RGB);
  if (pNi->OutImage.OutMode == 0) pNi->OutImage.OutMode = static_cast<uint16_t>(mode);
  const long dstSeq = in.BitsPerPixel == 8 ? srcSeq : contFormSeq(pNi->OutImage.OutMode & NI_MODE_MASK, srcSeq);
  const uint8_t *start = pSrc ? static_cast<const uint8_t *>(pSrc) + static_cast<uint64_t>(in.y) * in.BytesPerLine +
                                    (static_cast<uint64_t>(in.x) * in.BitsPerPixel + 7) / 8
                              : nullptr;
  long getImage = 0, width = 0, height = 0, bytesPerLine = 0;
  CFPStripRequest strip;
  strip.side = side, strip.doFinished = lFinished, strip.doCrop = pNi->OutImage.AutoCrop & 1;
  strip.disableCutting = g_disableCutting.load();
  strip.src = start, strip.bitsPerPixel = in.BitsPerPixel, strip.channelSeq = srcSeq, strip.dstChannelSeq = dstSeq;
  strip.width = in.Pixel, strip.height = in.Line, strip.bytesPerLine = in.BytesPerLine;
  strip.xResolution = in.XRes, strip.yResolution = in.YRes;
  strip.paperLength = fPaperLength, strip.holesNum = lHolesNum;
  strip.overlappedT = fOverlappedT, strip.overlappedB = fOverlappedB;
  f.msg = cfpContFormPaper(&strip, reinterpret_cast<uint8_t **>(pDes), &getImage, &width, &height, &bytesPerLine,
                           &f.status);
  f.status = PMNotAvailableStatus(f.msg, f.status);
  if (plDoGetImage && *pDes && width > 0 && height > 0 && bytesPerLine > 0) {
    *plDoGetImage = getImage;
    pNi->OutImage.ImageWidth = static_cast<uint32_t>(width);
    pNi->OutImage.ImageHeight = static_cast<uint32_t>(height);
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

namespace {

// The correction holds planes of the page at up to 100 dpi: a page whose size
// alone asks for more than the library's working memory is refused first.
bool bookWorkFits(PMFrame &f) {
  return PMFrameNeedsWorkWithin(f, BSCWorkBytes(f.ni->InImage.Pixel, f.ni->InImage.Line, f.ni->InImage.XRes));
}

}  // namespace

extern "C" PM_EXPORT long BookScanCorrection(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  logEntry(__func__, pSrc, pDes, pNi, pStatus);
  // The record and the output pointer are read below: both are checked.
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.statusWord = pStatus;
  if (!PMFrameEnterChecks(f, {PMFrameNeedsStatusWord, PMFrameNeedsRecord, PMFrameNeedsBuffers,
                              PMFrameNeedsGrayOrColor, PMFrameNeedsGrayOrColorPage, bookWorkFits}))
    return PMFrameLeave(f, pStatus);
  const NIINIMAGE &in = pNi->InImage;
  const int mode = in.ScanMode & NI_MODE_MASK;
  PMDumpImage(pSrc, in.Pixel, in.Line, PMStride(in), mode, pNi, "PMBookScanCorrection_pSrc.tif");
  const uint64_t row = PMPageRowBytes(in);
  PMPackedPage packed;
  if (in.BytesPerLine != row && !packed.make(static_cast<const uint8_t *>(pSrc), row, in.BytesPerLine, in.Line))
    return PMRefuseCall(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  const uint8_t *src = packed.data ? packed.data : static_cast<const uint8_t *>(pSrc);
  uint32_t width = 0, height = 0;
  const long msg = BSCBookScanCorrection(src, in.Pixel, in.Line, in.ScanMode & 7, in.ScanMode & 7, in.XRes, 1,
                                         reinterpret_cast<uint8_t **>(pDes), &width, &height);
  pNi->OutImage.ImageWidth = width;
  pNi->OutImage.ImageHeight = height;
  if (msg != 0) {
    *pStatus = SS_FAIL;
    PMLOG(0x80000001, "Out: Msg=%d, Status=%d, OutImage.ImageWidth=%d, OutImage.ImageHeight=%d\n",
          static_cast<int>(msg), static_cast<int>(*pStatus), static_cast<int>(width), static_cast<int>(height));
    return msg;
  }
  *pStatus = 0;
  PMLOG(0x80000001, "Out: *pDes=%p\n", *pDes);
  PMDumpImage(*pDes, width, height, (static_cast<uint64_t>(width) * in.BitsPerPixel + 7) / 8, mode, pNi,
              "PMBookScanCorrection_pDes.tif");
  PMLOG(0x80000001, "Out: Msg=%d, Status=%d\n", 0, 0);
  return 0;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long OMRCorrection(void *pSrc, void **pDes, pLNIDATA pNi, const char *pTemplatePath,
                                        long *pStatus) try {
  // The corrected page comes back through pDes: it is required like the source.
  PMFrame f = PMFrameOf(__func__, nullptr, pSrc, pDes, pNi);
  f.second.templatePath = pTemplatePath;
  if (!PMFrameEnterChecks(f, {PMFrameNeedsRecord, PMFrameNeedsBuffers, PMFrameNeedsGrayOrColor, markSheetMode,
                              PMFrameNeedsGrayOrColorPage, markSheetTemplate}))
    return PMFrameLeave(f, pStatus);
  const NIINIMAGE &in = pNi->InImage;
  // The corrector counts the bytes of a pixel as BytesPerLine / Pixel: rows
  // padded past another count (a gray page with rows of three times its
  // width) go to it packed.
  const uint64_t row = PMPageRowBytes(in);
  PMPackedPage packed;
  if (in.BytesPerLine / in.Pixel != in.BitsPerPixel / 8u &&
      !packed.make(static_cast<const uint8_t *>(pSrc), row, in.BytesPerLine, in.Line))
    return PMRefuseCall(pStatus, SS_LOWMEMORY, ERR_LOWMEMORY);
  const uint8_t *src = packed.data ? packed.data : static_cast<const uint8_t *>(pSrc);
  const long bytesPerLine = packed.data ? static_cast<long>(row) : static_cast<long>(in.BytesPerLine);
  long status = 0;
  uint32_t width = 0, height = 0;
  // On i386 a size past LONG_MAX turns negative: the corrector refuses it.
  const OmrScan scan{.pixels = src,
                     .resolution = in.XRes,
                     .direction = 0,
                     .width = static_cast<long>(in.Pixel),
                     .height = static_cast<long>(in.Line),
                     .bytesPerLine = bytesPerLine,
                     .templatePath = pTemplatePath};
  const long msg = OMRCorrect(&scan, reinterpret_cast<uint8_t **>(pDes), &width, &height, &status);
  pNi->OutImage.ImageWidth = width;
  pNi->OutImage.ImageHeight = height;
  pNi->OutImage.OutMode = in.BitsPerPixel < 9 ? NI_MODE_GRAY : NI_MODE_RGB;
  status = PMNotAvailableStatus(msg, status);
  if (pStatus) *pStatus = status;
  PMLOG(0x80000001, "Out=%d\n", static_cast<int>(msg));
  return msg;
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
