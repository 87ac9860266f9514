// Crop and deskew exports: each forwards its arguments unchanged to its
// translation function.
#include "api/PMCropInterface.h"

extern "C" PM_EXPORT long DeskewCropCont(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                                         long *pStatus, long *plSrcRequestLines) {
  return INT_DeskewCropCont(pSrc, pDes, pNi, pDocInfo, pStatus, plSrcRequestLines);
}

extern "C" PM_EXPORT long GetDeskewCropContImage(void *pSrc, void **pDes, pLNIDATA pNi, void *pSrcRequest,
                                                 long *pStatus, long lSrcRequestLines) {
  return INT_GetDeskewCropContImage(pSrc, pDes, pNi, pSrcRequest, pStatus, lSrcRequestLines);
}

extern "C" PM_EXPORT long DeskewCrop(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, long *pStatus) {
  return INT_DeskewCrop(pSrc, pDes, pNi, pDocInfo, pStatus);
}
