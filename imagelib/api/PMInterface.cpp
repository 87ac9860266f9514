// Exported image operations of the frame: the export frame around each
// translation function.
#include "api/PMExportFrame.h"
#include "api/PMInterfaceINT.h"
#include "color/Color.h"
#include "core/PMDebug.h"
#include "threshold/Threshold.h"

namespace {

// The binarization holds planes of the page: a page whose size alone asks for
// more than the library's working memory is refused before it runs.
bool thresholdWorkFits(PMFrame &f) { return PMFrameNeedsWorkWithin(f, DTThresholdPageWorkBytes(*f.ni)); }

}  // namespace

extern "C" PM_EXPORT long lThreshold(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus) try {
  PMFrame f = PMFrameOf("lThreshold", nullptr, pSrc, pDes, pNi);
  if (PMFrameEnter(f) && thresholdWorkFits(f)) {
    const NIBW &bw = pNi->OutImage.BW;
    PMLOG(0x80000001, "In: BW.Mode=%d, BW.DyThreshold=%d, BW.BytesPerLine=%d, BW.Compression=%d\n", bw.Mode,
          bw.DyThreshold, bw.BytesPerLine, bw.Compression);
    f.msg = INT_lThreshold(pSrc, pDes, pNi, pReserved, &f.status);
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long BackgroundProcess(void *pSrc, void **pDes, pLNIDATA pNi, void *pReserved, long *pStatus) try {
  return INT_BackgroundProcess(pSrc, pDes, pNi, pReserved, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long GrayQuality(void *pSrc, void **pDes, pLNIDATA pNi, long *pAutoContrast, long *pStatus) try {
  PMFrame f = PMFrameOf("GrayQuality", nullptr, pSrc, pDes, pNi);
  if (PMFrameEnter(f)) {
    PMLOG(0x80000001, "In: Gray.Mode=%d, Gray.ColorFilter=%d\n", pNi->OutImage.Gray.Mode,
          pNi->OutImage.Gray.ColorFilter);
    f.msg = GDGrayQuality(pSrc, pDes, pNi, pAutoContrast, &f.status);
  }
  return PMFrameLeave(f, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long AutoContrast(void *pSrc, void **pDes, pLNIDATA pNi, void *, long *pStatus) try {
  long on = PM_AUTOCONTRAST_ON;
  return GrayQuality(pSrc, pDes, pNi, &on, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
