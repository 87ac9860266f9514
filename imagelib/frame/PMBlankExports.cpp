// Blank-page exports: the blank-page module's decisions, the normal ones or
// the firm variant's, answered as status -1003 (blank) or 0.
#include "frame/PMDebug.h"
#include "frame/PMExportFrame.h"
#include "frame/PMLibrary.h"
#include "frame/PMModuleEntries.h"

namespace {

// Bits a pixel handed to the detectors; both variants describe the 32-bit
// modes as 32 bits (never as gray).
long detectorBits(int mode) {
  // A mode without a case passes through, so its own value serves as the bit count.
  switch (mode) {
    case NI_MODE_GRAY: return 8;
    case NI_MODE_RGB: return 24;
    case NI_MODE_RGBA:
    case NI_MODE_ARGB: return 32;
    default: return mode;
  }
}

// What the two exports hand to decide. withIR is kept apart from ir because the firm variant
// accepts the infrared export with a NULL infrared image.
struct BlankCall {
  const char *func;
  const uint8_t *src;
  const uint8_t *ir;  // infrared image (BlankPageDetectionIR), else NULL
  bool withIR;
  NIDATA *ni;
};

// Checks the input, logs and dumps it, calls one of three detectors and turns its answer into a
// return value and a status. The firm variant uses blank_page for both exports; the normal one
// picks blank_page_IR or blank_page2.
long decide(const BlankCall &c, long *pStatus) {
  PMLOG(0x80000001, "%s In\n", c.func);
  const bool firm = PMFirmVariant() != 0;
  long status = 0;
  // The source is tested before the NIDATA, so a call lacking both reports the buffer. Both tests
  // must come before the first use of c.ni below.
  if (!c.src || (c.withIR && !firm && !c.ir)) {
    status = SS_ILLEGALINPUTBUFFER;
  } else if (!c.ni) {
    status = SS_ILLEGALDATA;
  }
  if (status != 0) {
    const long msg = status == SS_ILLEGALINPUTBUFFER ? ERR_ILLEGALINPUTBUFFER : ERR_BADVALUE;
    if (pStatus) *pStatus = status;
    PMLOG(0x80000001, "%s Out=%d, Status=%d\n", c.func, static_cast<int>(msg), static_cast<int>(status));
    return msg;
  }
  NIDATA *ni = c.ni;
  const NIINIMAGE &in = ni->InImage;
  // Only the mode bits count here; other flags in ScanMode would match no case in detectorBits.
  const int mode = in.ScanMode & NI_MODE_MASK;
  const uint8_t threshold = ni->OutImage.BlankThreshold;
  if (c.withIR && !firm) {
    PMDumpImage(c.ir, in.Pixel, in.Line, in.Pixel, NI_MODE_GRAY, ni, "Blank_IR_in.tif");
    PMLOG(0x80000001, "%s in(new)(IR): TH= %d \n", c.func, threshold);
  } else {
    PMLOG(0x80000001, "%s in(new): TH= %d \n", c.func, threshold);
  }
  PMDumpImage(c.src, in.Pixel, in.Line, in.BytesPerLine, mode, ni, "Blank_in.tif");

  const long bits = detectorBits(mode);
  PMLOG(0x80000001,
        " pNi->InImage.BytesPerLine=%d, pNi->InImage.Pixel=%d, pNi->InImage.Line=%d, pNi->InImage.XRes=%d,mode=%d\n",
        static_cast<int>(in.BytesPerLine), static_cast<int>(in.Pixel), static_cast<int>(in.Line), in.XRes,
        static_cast<int>(bits));
  const PMModuleCalls &m = PMModules();
  const int32_t stride = static_cast<int32_t>(in.BytesPerLine);
  const int32_t width = static_cast<int32_t>(in.Pixel), lines = static_cast<int32_t>(in.Line);
  long r;
  if (firm) {
    // The background colour and, for the infrared export, the reference size go in by calls of
    // their own beforehand, as the arguments of blank_page carry neither.
    m.BackgroundColor(in.BackgroundColor);
    if (c.withIR) m.DoG4Processing(ni->OutImage.RefBlankSize);
    // The firm detector takes a falling scale: threshold 0 gives 0.5, 50 gives 0.25 and 100 gives
    // 0. Only the low byte of its answer is used. The normal detectors get the threshold
    // unchanged.
    r = m.blank_page(c.src, in.BytesPerLine, in.Pixel, in.Line, in.XRes, static_cast<uint8_t>(bits),
                     0.5 - threshold / 200.0, 1.0, ni) &
        0xFF;
  } else if (c.withIR) {
    // The infrared image is Pixel x Line bytes, one a pixel.
    r = m.blank_page_IR(c.src, stride, width, lines, c.ir, width, threshold, 1.0, width, lines, in.XRes, bits, ni);
  } else {
    r = m.blank_page2(c.src, stride, width, lines, in.XRes, bits, threshold, 1.0, ni);
  }
  // Set whatever the detector answered, failures included; the size is that of the input.
  ni->OutImage.ImageWidth = in.Pixel;
  ni->OutImage.ImageHeight = in.Line;

  // A blank page is a success: the return value stays 0 and only the status tells it. The failures
  // below show in the return value, with status 0, so a caller has to look at both.
  long msg = 0;
  status = 0;
  if (r == 0) {
    PMLOG(0x80000001, "%s out(Success-Not blank) \n", c.func);
  } else if (r == 1) {
    status = SS_BLANKPAGE;
    PMLOG(0x80000001, "%s out(Success-blank) \n", c.func);
  } else if (r == 2) {
    PMLOG(0x80000001, "%s out(Fail-low memory) \n", c.func);
    msg = ERR_LOWMEMORY;
  } else {
    PMLOG(0x80000001, "%s out(Fail-unknow) \n", c.func);
    msg = ERR_UNKNOWN;
  }
  if (pStatus) *pStatus = status;
  return msg;
}

}  // namespace

// The unnamed parameters are ignored and no image is produced; pStatus may be NULL.
extern "C" PM_EXPORT long BlankPageDetection(void *pSrc, void **, pLNIDATA pNi, void *, long *pStatus) {
  return decide(BlankCall{"BlankPageDetection", static_cast<const uint8_t *>(pSrc), nullptr, false, pNi}, pStatus);
}

extern "C" PM_EXPORT long BlankPageDetectionIR(void *pSrc, void *pIR, void **, pLNIDATA pNi, void *, void *,
                                               long *pStatus) {
  return decide(BlankCall{"BlankPageDetectionIR", static_cast<const uint8_t *>(pSrc),
                          static_cast<const uint8_t *>(pIR), true, pNi},
                pStatus);
}
