// The grey conversion of a colour or grey page by the record's grey mode:
// document tone correction, photograph correction, or a plain conversion.
#include "color/Color.h"
#include "core/PMDebug.h"
#include "core/PMPageCheck.h"
#include "core/PMPageLayout.h"
#include "core/PMPixel.h"
#include "core/PMSettings.h"
#include "core/Pixmend.h"

// Checks the record, the pointers, the scan mode, the depth and the row layout in that order, so
// each test can rely on the ones before it. Only then does Gray.Mode choose the correction. The
// return value is the message; the finer status goes to *pStatus when the caller passes one.
long GDGrayQuality(void *pSrc, void **pDes, NIDATA *pNi, long *pAutoContrast, long *pStatus) {
  PMLOG(0x80000001, "in \n");
  long msg = 0, status = 0;
  const uint8_t *src = static_cast<const uint8_t *>(pSrc);
  // A null record gives mode 0 here, which is never judged because the first branch below already
  // catches it.
  const int mode = pNi ? pNi->InImage.ScanMode & NI_MODE_MASK : 0;
  if (!pNi) {
    status = SS_BADVALUE;
    msg = ERR_BADVALUE;
  } else if (!src || !pDes || !*pDes) {  // the correction writes into the caller's buffer
    status = SS_ILLEGALINPUTBUFFER;
    msg = ERR_ILLEGALINPUTBUFFER;
  } else if (mode <= NI_MODE_BW) {
    status = SS_BADMODE;
    msg = ERR_BADVALUE;
  } else if (pNi->InImage.BitsPerPixel != 8 && pNi->InImage.BitsPerPixel != 24) {
    status = SS_BITSUNSUPPORTED;
    msg = ERR_BADVALUE;
  } else if (const PMPageFault fault = PMCheckStridedPage(pNi->InImage, PMPageRule{PM_PAGE_GRAY_OR_RGB, 0, 0}, true);
             fault != PMPageFault::None ||
             (pNi->OutImage.Gray.Mode != 0 && pNi->InImage.BytesPerLine > PMPageRowBytes(pNi->InImage))) {
    // The corrections read pixels of the mode's depth; the document mode reads
    // rows at the larger of BytesPerLine and the packed row, the others packed
    // rows only, which would take padding for pixels.
    if (fault != PMPageFault::None)
      PMLogPageRefusal("INT_GrayQuality", pNi->InImage, PMPageRule{PM_PAGE_GRAY_OR_RGB, 0, 0}, fault);
    else
      PMLOG(0x80000001, "Error!!Bad value: BytesPerLine %u longer than the packed row\n",
            static_cast<unsigned>(pNi->InImage.BytesPerLine));
    // Two causes share this branch. A page fault brings its own status; a padded row gets
    // SS_ILLEGALDATA. For example, 100 pixels of 24 bits pack into 300 bytes, so a BytesPerLine of
    // 304 passes in mode 0 and is refused in the other modes.
    status = fault != PMPageFault::None ? PMPageFaultStatus(fault) : SS_ILLEGALDATA;
    msg = ERR_BADVALUE;
  } else {
    // Dumped once checked: a misstated record would have the dump read past the page.
    PMDumpImage(src, pNi->InImage.Pixel, pNi->InImage.Line, PMStride(pNi->InImage),
                pNi->InImage.ScanMode & NI_MODE_MASK, pNi, "gray_in.tif");
    uint8_t *des = static_cast<uint8_t *>(*pDes);
    NIINIMAGE &in = pNi->InImage;
    bool dumpOutput = true;
    switch (pNi->OutImage.Gray.Mode) {
      case 0: {
        PMLOG(0x80000001, "Document Mode\n");
        // One byte longer than the Model field, which leaves room for a terminator after a
        // full-length name.
        char model[sizeof pNi->Model + 1];
        PMModelText(pNi, model, sizeof model);
        int32_t percent = 100;
        int size = sizeof percent;
        if (ReadScannerSettings(PM_INI_DEFAULT_NAME, model, "AutoPercent", &percent, &size, 'i') != 0)
          percent = 100;
        const long autoContrast =
            (pAutoContrast && *pAutoContrast == PM_AUTOCONTRAST_ON) ? PM_AUTOCONTRAST_ON : 0;
        // The mask keeps the setting in 16 bits: -1 arrives as 65535 and 65536 as 0, and the
        // percentile count treats both as 100.
        msg = GrayDocument(src, des, pNi, static_cast<long>(static_cast<uint32_t>(percent) & 0xFFFF), 100, 100, 100,
                           autoContrast);
        break;
      }
      case 1: {
        PMLOG(0x80000001, "Photo Mode\n");
        // The record is changed below to describe the gray copy, so the caller's format is kept
        // here to be put back.
        const NIINIMAGE saved = in;
        const uint8_t *gray = src;
        if (in.BitsPerPixel == 24) {
          // Refused before the conversion, while the record and the output buffer are still
          // untouched.
          if (pNi->OutImage.Gray.ColorFilter == 4) {
            PMLOG(0x80000001, "not support\n");
            msg = ERR_NOTSUPPORT;
            break;
          }
          // The gray page is built in the output buffer and then corrected in place, so no third
          // buffer is needed. From here the record must describe packed 8-bit rows.
          Color2Gray(des, src, pNi);
          in.ScanMode = NI_MODE_GRAY;
          in.BitsPerPixel = 8;
          in.SamplePerPixel = 1;
          in.BytesPerLine = in.Pixel;
          gray = des;
        }
        PMLOG(0x80000001, "pDest=%p,pSrc=%p,width=%d,height=%d\n", static_cast<void *>(des),
              static_cast<const void *>(gray), static_cast<int>(in.Pixel), static_cast<int>(in.Line));
        const long r = PhotoGray(des, gray, in.Pixel, in.Line);
        // Put back before r is examined, so a failed correction also returns the record with the
        // page's own depth and stride.
        in.BitsPerPixel = saved.BitsPerPixel;
        in.SamplePerPixel = saved.SamplePerPixel;
        in.BytesPerLine = saved.BytesPerLine;
        in.ScanMode = saved.ScanMode & NI_MODE_MASK;
        pNi->OutImage.ImageWidth = in.Pixel;
        pNi->OutImage.ImageHeight = in.Line;
        // Result 1 from PhotoGray is reported as a memory shortage, and any other nonzero result
        // as not available.
        if (r == 1) {
          PMLOG(0x80000001, "out of memory(Fail)\n");
          msg = ERR_LOWMEMORY;
        } else if (r != 0) {
          PMLOG(0x80000001, "out(Fail)\n");
          msg = ERR_NOTAVAILABLE;
        } else {
          PMLOG(0x80000001, "out(Success)\n");
        }
        break;
      }
      default:
        msg = Color2Gray(des, src, pNi);
        // The plain conversion is the one mode that leaves no output dump.
        dumpOutput = false;
        break;
    }
    status = PMNotAvailableStatus(msg, status);
    if (dumpOutput)
      PMDumpImage(des, pNi->OutImage.ImageWidth, pNi->OutImage.ImageHeight, pNi->OutImage.ImageWidth,
                  NI_MODE_GRAY, pNi, "gray_out.tif");
  }
  if (pStatus) *pStatus = status;
  return msg;
}
