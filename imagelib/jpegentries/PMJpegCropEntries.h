// Bodies of the JPEG crop exports, shared by the image library and the
// driver's edition of it (which switches the document operations off around
// them). `source` is the source name the log lines carry.
#pragma once
#include "core/Pixmend.h"

namespace pmjpeg {

long JpegCropEx(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight);
long JpegCropContEx(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                    unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize, void *pSrcRequest,
                    unsigned long ulSrcRequestJFIFSize, long lSrcRequestLines, long *plDesStripHeight);

}  // namespace pmjpeg
