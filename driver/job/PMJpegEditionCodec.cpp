// The edition's JPEG decoder and encoder exports: the image library's bodies,
// linked into the driver and logged as the edition's interface; the exports
// themselves only add the edition's boundary.
#include "job/EditionExport.h"
#include "api/PMJpegEntries.h"

namespace {

// Every log line of the edition carries this source name.
constexpr const char *kSource = "./Interface.c";

}  // namespace

extern "C" {

PM_EXPORT long JpegDecoder(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize, long *pStatus) {
  return EditionExport([&] { return pmjpeg::JpegDecoder(kSource, pSrc, pDes, pNi, pulJpegSize, pStatus); });
}

PM_EXPORT long JpegEncoder(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize, long *pStatus) {
  return EditionExport([&] { return pmjpeg::JpegEncoder(kSource, pSrc, pDes, pNi, pulJFIFSize, pStatus); });
}

PM_EXPORT long JpegDecoderEXIF(void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo, unsigned long *pulJpegSize,
                               long *pStatus) {
  return EditionExport(
      [&] { return pmjpeg::JpegDecoderEXIF(kSource, pSrc, pDes, pNi, pEXIFImageInfo, pulJpegSize, pStatus); });
}

PM_EXPORT long JpegEncoderEXIF(void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo, unsigned long *pulJFIFSize,
                               long *pStatus) {
  return EditionExport(
      [&] { return pmjpeg::JpegEncoderEXIF(kSource, pSrc, pDes, pNi, pEXIFImageInfo, pulJFIFSize, pStatus); });
}

}  // extern "C"
