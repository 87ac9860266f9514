// Bodies of the JPEG decoder and encoder exports, shared by the image library
// and the driver's edition of it: each exports them under its own boundary.
// `source` is the source name the log lines carry.
#pragma once
#include "core/Pixmend.h"

namespace pmjpeg {

long JpegDecoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize, long *pStatus);
long JpegEncoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize, long *pStatus);
long JpegDecoderEXIF(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                     unsigned long *pulJpegSize, long *pStatus);
long JpegEncoderEXIF(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                     unsigned long *pulJFIFSize, long *pStatus);

}  // namespace pmjpeg

// Forgets the decoder's dump page number; the library's last stop calls it.
void PMJpegExportsResetState();
