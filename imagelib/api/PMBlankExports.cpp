// Blank-page exports: the blank-page module's decisions, the normal ones or
// the firm variant's, answered as status SS_BLANKPAGE or 0.
#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "blankpage/BPThreshold.h"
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
  const char *func;    // the export's name
  const uint8_t *src;  // the page
  const uint8_t *ir;   // infrared image (BlankPageDetectionIR), else NULL
  bool withIR;         // the export is BlankPageDetectionIR
  NIDATA *ni;          // the page's record
};

// The normal variant reads the infrared plane; the firm variant does not.
bool infraredUnlessFirm(PMFrame &f) { return PMFirmVariant() != 0 || PMFrameNeedsSecond(f); }

// The detectors size pixels by the mode and read rows BytesPerLine apart:
// the depth must be the mode's and the rows must hold the page.
bool detectablePage(PMFrame &f) { return PMFrameNeedsPage(f, PM_PAGE_ANY_COLOUR | NI_MODE_BW, false); }

// The detectors hold the page as a byte a pixel and a statistics plane of as
// many bytes: for a bilevel page 16 times its size.
bool blankWorkFits(PMFrame &f) { return PMFrameNeedsWorkWithin(f, PMPageByteMapBytes(f.ni->InImage, 2)); }

long decide(const BlankCall &c, long *pStatus) {
  PMFrame f = PMFrameOf(c.func, nullptr, c.src, nullptr, c.ni);
  f.noRecordStatus = SS_ILLEGALDATA;
  f.second.page = c.ir;
  f.window = false;  // the page starts at pSrc
  const bool entered =
      c.withIR ? PMFrameEnterChecks(f, {PMFrameNeedsSource, infraredUnlessFirm, PMFrameNeedsRecord, detectablePage,
                                    blankWorkFits})
               : PMFrameEnterChecks(f, {PMFrameNeedsSource, PMFrameNeedsRecord, detectablePage, blankWorkFits});
  if (!entered) return PMFrameLeave(f, pStatus);
  const bool firm = PMFirmVariant() != 0;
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
                   bpFirmShare(threshold), 1.0, ni) &
        0xFF;
  } else if (c.withIR) {
    // The infrared image is Pixel x Line bytes, one a pixel.
    BPInfraredPage page;
    page.src = c.src, page.bytesPerLine = stride, page.pixel = width, page.line = lines, page.xRes = in.XRes;
    page.bits = bits, page.threshold = threshold, page.unused = 1.0;
    page.ir = c.ir, page.irBytesPerLine = width, page.irPixel = width, page.irLine = lines;
    r = blank_page_IR(page, ni);
  } else {
    r = blank_page2(c.src, stride, width, lines, in.XRes, bits, threshold, 1.0, ni);
  }
  ni->OutImage.ImageWidth = in.Pixel;
  ni->OutImage.ImageHeight = in.Line;

  f.msg = 0, f.status = 0;
  if (r == 0) {
    BLANK_LOG(c, "out(Success-Not blank) \n");
  } else if (r == 1) {
    f.status = SS_BLANKPAGE;
    BLANK_LOG(c, "out(Success-blank) \n");
  } else if (r == 2) {
    BLANK_LOG(c, "out(Fail-low memory) \n");
    f.msg = ERR_LOWMEMORY;
  } else {
    BLANK_LOG(c, "out(Fail-unknow) \n");
    f.msg = ERR_UNKNOWN;
  }
  return PMFrameLeave(f, pStatus);
}

}  // namespace

extern "C" PM_EXPORT long BlankPageDetection(void *pSrc, void **, pLNIDATA pNi, void *, long *pStatus) try {
  return decide(BlankCall{.func = "BlankPageDetection",
                          .src = static_cast<const uint8_t *>(pSrc),
                          .ir = nullptr,
                          .withIR = false,
                          .ni = pNi},
                pStatus);
} catch (...) {
  // The detector's failures leave the status 0.
  if (pStatus) *pStatus = 0;
  return PMExportFailure(__func__, nullptr);
}

extern "C" PM_EXPORT long BlankPageDetectionIR(void *pSrc, void *pIR, void **, pLNIDATA pNi, void *, void *,
                                               long *pStatus) try {
  return decide(BlankCall{.func = "BlankPageDetectionIR",
                          .src = static_cast<const uint8_t *>(pSrc),
                          .ir = static_cast<const uint8_t *>(pIR),
                          .withIR = true,
                          .ni = pNi},
                pStatus);
} catch (...) {
  // The detector's failures leave the status 0.
  if (pStatus) *pStatus = 0;
  return PMExportFailure(__func__, nullptr);
}

#undef BLANK_LOG
