// The edition's JPEG decoder and encoder exports are the image library's own,
// built into the driver and logged as the edition's interface; the exports
// themselves only add the edition's boundary.
#include "core/PMDebug.h"
#include "job/EditionExport.h"
#undef PM_SOURCE_FILE
#define PM_SOURCE_FILE "./Interface.c"
#define JpegDecoder pmLibraryJpegDecoder
#define JpegEncoder pmLibraryJpegEncoder
#define JpegDecoderEXIF pmLibraryJpegDecoderEXIF
#define JpegEncoderEXIF pmLibraryJpegEncoderEXIF
#include "api/PMJpegExports.cpp"
#undef JpegDecoder
#undef JpegEncoder
#undef JpegDecoderEXIF
#undef JpegEncoderEXIF

extern "C" {

PM_EXPORT long JpegDecoder(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize, long *pStatus) {
  return EditionExport([&] { return pmLibraryJpegDecoder(pSrc, pDes, pNi, pulJpegSize, pStatus); });
}

PM_EXPORT long JpegEncoder(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize, long *pStatus) {
  return EditionExport([&] { return pmLibraryJpegEncoder(pSrc, pDes, pNi, pulJFIFSize, pStatus); });
}

PM_EXPORT long JpegDecoderEXIF(void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                               unsigned long *pulJpegSize, long *pStatus) {
  return EditionExport(
      [&] { return pmLibraryJpegDecoderEXIF(pSrc, pDes, pNi, pEXIFImageInfo, pulJpegSize, pStatus); });
}

PM_EXPORT long JpegEncoderEXIF(void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                               unsigned long *pulJFIFSize, long *pStatus) {
  return EditionExport(
      [&] { return pmLibraryJpegEncoderEXIF(pSrc, pDes, pNi, pEXIFImageInfo, pulJFIFSize, pStatus); });
}

}  // extern "C"
