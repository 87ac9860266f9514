// JPEG crop exports (bodies in jpegentries/, which the driver's edition shares).
#include "core/PMDebug.h"
#include "jpegentries/PMJpegCropEntries.h"

extern "C" {

PM_EXPORT long JpegCropContEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                              unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize,
                              void *pSrcRequest, unsigned long ulSrcRequestJFIFSize, long lSrcRequestLines,
                              long *plDesStripHeight) {
  return pmjpeg::JpegCropContEx(PM_SOURCE_FILE, pSrc, pDes, pNi, pDocInfo, pulDesJFIFSize, pStatus, ulSrcJFIFSize,
                                pSrcRequest, ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
}

PM_EXPORT long JpegCropCont(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                            unsigned long ulSrcJFIFSize, void *pSrcRequest, unsigned long ulSrcRequestJFIFSize,
                            long lSrcRequestLines, long *plDesStripHeight) {
  return pmjpeg::JpegCropContEx(PM_SOURCE_FILE, pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize,
                                pSrcRequest, ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
}

PM_EXPORT long JpegCropEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, unsigned long *pulDesJFIFSize,
                          long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  return pmjpeg::JpegCropEx(PM_SOURCE_FILE, pSrc, pDes, pNi, pDocInfo, pulDesJFIFSize, pStatus, ulSrcJFIFSize,
                            plDesStripHeight);
}

PM_EXPORT long JpegCrop(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                        unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  return pmjpeg::JpegCropEx(PM_SOURCE_FILE, pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize,
                            plDesStripHeight);
}

}  // extern "C"
