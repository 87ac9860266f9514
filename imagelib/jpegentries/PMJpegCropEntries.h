// Bodies of the JPEG crop exports, shared by the image library and the
// driver's edition of it (which switches the document operations off around
// them). `source` is the source name the log lines carry.
#pragma once
#include "core/Pixmend.h"

namespace pmjpeg {

long JpegCropEx(const char *source, void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight);

// One call of a JPEG crop export, as the export received it.
struct JpegCropRequest {
  void *pSrc;                          // this block of the page: JFIF bytes or raw lines
  unsigned long ulSrcJFIFSize;         // bytes of JFIF input (0 for raw lines)
  void *pSrcRequest;                   // the next page's first lines (continuous scan only)
  unsigned long ulSrcRequestJFIFSize;  // ... their JFIF bytes
  long lSrcRequestLines;               // ... their raw lines
  void **pDes;                         // the output, allocated here when *pDes is NULL
  unsigned long *pulDesJFIFSize;       // bytes of JFIF output
  long *plDesStripHeight;              // lines of the strip handed out
  pLNIDATA pNi;                        // the job's settings; NULL resets every slot
  pLDOCUMENTINFO pDocInfo;             // the crop's document record, or NULL
  long *pStatus;                       // the status the export answers
};
// Continuous scan: the page's strips in turn.
long JpegCropContEx(const char *source, const JpegCropRequest &request);

}  // namespace pmjpeg
