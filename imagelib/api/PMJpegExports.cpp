// JPEG exports: whole-image and strip decoding, encoding and their EXIF forms
// (entries through the export frame in PMJpegEntries, shared with the driver's edition).
#include "core/PMDebug.h"
#include "api/PMJpegEntries.h"

extern "C" {

PM_EXPORT long JpegDecoder(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize, long *pStatus) {
  return pmjpeg::JpegDecoder(PM_SOURCE_FILE, pSrc, pDes, pNi, pulJpegSize, pStatus);
}

PM_EXPORT long JpegEncoder(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize, long *pStatus) {
  return pmjpeg::JpegEncoder(PM_SOURCE_FILE, pSrc, pDes, pNi, pulJFIFSize, pStatus);
}

PM_EXPORT long JpegDecoderEXIF(void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo, unsigned long *pulJpegSize,
                               long *pStatus) {
  return pmjpeg::JpegDecoderEXIF(PM_SOURCE_FILE, pSrc, pDes, pNi, pEXIFImageInfo, pulJpegSize, pStatus);
}

PM_EXPORT long JpegEncoderEXIF(void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo, unsigned long *pulJFIFSize,
                               long *pStatus) {
  return pmjpeg::JpegEncoderEXIF(PM_SOURCE_FILE, pSrc, pDes, pNi, pEXIFImageInfo, pulJFIFSize, pStatus);
}

}  // extern "C"
