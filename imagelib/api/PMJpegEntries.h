// Entries of the JPEG exports: each call checked through the export frame,
// then handed to its body in jpegentries/. The image library and the driver's
// edition of it export these under their own boundaries; `source` is the
// source name the log lines carry.
#pragma once
#include "core/Pixmend.h"
#include "jpegentries/PMJpegCropEntries.h"

namespace pmjpeg {

long JpegDecoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJpegSize, long *pStatus);
long JpegEncoder(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulJFIFSize, long *pStatus);
long JpegDecoderEXIF(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                     unsigned long *pulJpegSize, long *pStatus);
long JpegEncoderEXIF(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, void *pEXIFImageInfo,
                     unsigned long *pulJFIFSize, long *pStatus);
long JpegCropEx(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight);
// Continuous scan: the page's strips in turn.
long JpegCropContEx(const char *source, const JpegCropRequest &request);

}  // namespace pmjpeg
