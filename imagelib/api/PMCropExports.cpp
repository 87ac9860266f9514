// Crop and deskew exports: each forwards its arguments unchanged to its
// translation function, which enters through the export frame (the
// library's own callers of the translations get the same checks).
#include "api/PMCropInterface.h"
#include "api/PMExportFrame.h"

extern "C" PM_EXPORT long DeskewCropCont(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                                         long *pStatus, long *plSrcRequestLines) try {
  return INT_DeskewCropCont(pSrc, pDes, pNi, pDocInfo, pStatus, plSrcRequestLines);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long GetDeskewCropContImage(void *pSrc, void **pDes, pLNIDATA pNi, void *pSrcRequest,
                                                 long *pStatus, long lSrcRequestLines) try {
  return INT_GetDeskewCropContImage(pSrc, pDes, pNi, pSrcRequest, pStatus, lSrcRequestLines);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}

extern "C" PM_EXPORT long DeskewCrop(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                                     long *pStatus) try {
  return INT_DeskewCrop(pSrc, pDes, pNi, pDocInfo, pStatus);
} catch (...) {
  return PMExportFailure(__func__, pStatus);
}
