// Blank-page exports: the blank-page module's decisions, the normal ones or
// the firm variant's, answered as status SS_BLANKPAGE or 0.
#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "core/PMPageCheck.h"
#include "blankpage/BlankPage.h"
#include "core/PMDebug.h"
#include "core/Pixmend.h"

// Log lines carry the export's name.
#define BLANK_LOG(c, fmt, ...) \
  MDBG(0x80000001, "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, (c).func, ##__VA_ARGS__)

namespace {

// Bits a pixel handed to the detectors; both variants describe the 32-bit
// modes as 32 bits (never as gray).
long detectorBits(int mode) {
  switch (mode) {
    case NI_MODE_GRAY: return 8;
    case NI_MODE_RGB: return 24;
    case NI_MODE_RGBA:
    case NI_MODE_ARGB: return 32;
    default: return mode;
  }
}

struct BlankCall {
  const char *func;
  const uint8_t *src;
  const uint8_t *ir;  // infrared image (BlankPageDetectionIR), else NULL
  bool withIR;
  NIDATA *ni;
};

long decide(const BlankCall &c, long *pStatus) {
  BLANK_LOG(c, "In\n");
  const bool firm = PMFirmVariant() != 0;
  long status = 0;
  if (!c.src || (c.withIR && !firm && !c.ir)) {
    status = SS_ILLEGALINPUTBUFFER;
  } else if (!c.ni) {
    status = SS_ILLEGALDATA;
  } else {
    // The detectors size pixels by the mode and read rows BytesPerLine apart:
    // the depth must be the mode's and the rows must hold the page.
    const PMPageRule rule{PM_PAGE_ANY_COLOUR | NI_MODE_BW, 0, 0};
    const PMPageFault fault = PMCheckPage(c.ni->InImage, rule);
    if (fault != PMPageFault::None) PMLogPageRefusal(c.func, c.ni->InImage, rule, fault);
    status = PMPageFaultStatus(fault);
  }
  if (status != 0) {
    const long msg = status == SS_ILLEGALINPUTBUFFER ? ERR_ILLEGALINPUTBUFFER : ERR_BADVALUE;
    if (pStatus) *pStatus = status;
    BLANK_LOG(c, "Out=%d, Status=%d\n", static_cast<int>(msg), static_cast<int>(status));
    return msg;
  }
  NIDATA *ni = c.ni;
  const NIINIMAGE &in = ni->InImage;
  const int mode = in.ScanMode & NI_MODE_MASK;
  const uint8_t threshold = ni->OutImage.BlankThreshold;
  if (c.withIR && !firm) {
    PMDumpImage(c.ir, in.Pixel, in.Line, in.Pixel, NI_MODE_GRAY, ni, "Blank_IR_in.tif");
    BLANK_LOG(c, "in(new)(IR): TH= %d \n", threshold);
  } else {
    BLANK_LOG(c, "in(new): TH= %d \n", threshold);
  }
  PMDumpImage(c.src, in.Pixel, in.Line, in.BytesPerLine, mode, ni, "Blank_in.tif");

  const long bits = detectorBits(mode);
  MDBG(0x80000001, "", "",
       "[%s:%d]  pNi->InImage.BytesPerLine=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d, pNi->InImage.XRes=%d,"
       "mode=%d\n",
       PM_SOURCE_FILE, __LINE__, static_cast<int>(in.BytesPerLine), static_cast<int>(in.Pixel),
       static_cast<int>(in.Line), in.XRes, static_cast<int>(bits));
  const int32_t stride = static_cast<int32_t>(in.BytesPerLine);
  const int32_t width = static_cast<int32_t>(in.Pixel), lines = static_cast<int32_t>(in.Line);
  long r;
  if (firm) {
    BackgroundColor(in.BackgroundColor);
    if (c.withIR) DoG4Processing(ni->OutImage.RefBlankSize);
    r = blank_page(c.src, in.BytesPerLine, in.Pixel, in.Line, in.XRes, static_cast<uint8_t>(bits),
                   0.5 - threshold / 200.0, 1.0, ni) &
        0xFF;
  } else if (c.withIR) {
    // The infrared image is Pixel x Line bytes, one a pixel.
    r = blank_page_IR(c.src, stride, width, lines, c.ir, width, threshold, 1.0, width, lines, in.XRes, bits, ni);
  } else {
    r = blank_page2(c.src, stride, width, lines, in.XRes, bits, threshold, 1.0, ni);
  }
  ni->OutImage.ImageWidth = in.Pixel;
  ni->OutImage.ImageHeight = in.Line;

  long msg = 0;
  status = 0;
  if (r == 0) {
    BLANK_LOG(c, "out(Success-Not blank) \n");
  } else if (r == 1) {
    status = SS_BLANKPAGE;
    BLANK_LOG(c, "out(Success-blank) \n");
  } else if (r == 2) {
    BLANK_LOG(c, "out(Fail-low memory) \n");
    msg = ERR_LOWMEMORY;
  } else {
    BLANK_LOG(c, "out(Fail-unknow) \n");
    msg = ERR_UNKNOWN;
  }
  if (pStatus) *pStatus = status;
  return msg;
}

}  // namespace

extern "C" PM_EXPORT long BlankPageDetection(void *pSrc, void **, pLNIDATA pNi, void *, long *pStatus) try {
  return decide(BlankCall{"BlankPageDetection", static_cast<const uint8_t *>(pSrc), nullptr, false, pNi}, pStatus);
} catch (...) {
  // The detector's failures leave the status 0.
  if (pStatus) *pStatus = 0;
  return PMExportFailure(__func__, nullptr);
}

extern "C" PM_EXPORT long BlankPageDetectionIR(void *pSrc, void *pIR, void **, pLNIDATA pNi, void *, void *,
                                               long *pStatus) try {
  return decide(BlankCall{"BlankPageDetectionIR", static_cast<const uint8_t *>(pSrc),
                          static_cast<const uint8_t *>(pIR), true, pNi},
                pStatus);
} catch (...) {
  // The detector's failures leave the status 0.
  if (pStatus) *pStatus = 0;
  return PMExportFailure(__func__, nullptr);
}
