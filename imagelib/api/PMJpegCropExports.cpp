// JPEG crop exports (entries through the export frame in PMJpegEntries, shared with
// the driver's edition).
#include "api/PMDocOps.h"
#include "api/PMJpegEntries.h"
#include "cdc/CDC.h"
#include "core/PMDebug.h"
#include "jpeg/JPGCrop.h"

namespace {

// The crop routes below call this library's crop, edge clean-up and codec;
// registered as the library loads.
const JpgCropCalls kCropCalls{.deskewCrop = INT_DeskewCrop,
                              .deskewCropCont = INT_DeskewCropCont,
                              .getDeskewCropContImage = INT_GetDeskewCropContImage,
                              .edgeCleanup = INT_EdgeCleanup,
                              .decoder = JpegDecoder,
                              .encoder = JpegEncoder,
                              .cropWorkBytes = CDCWorkBytes};
// The comma expression makes the call for its effect and yields true, which gives the call a place
// in static initialization. Nothing reads the constant. It must stay below kCropCalls, whose
// address it passes: objects in one source file are initialized in order of definition.
[[maybe_unused]] const bool kRegistered = (jpgCropSetHostCalls(&kCropCalls), true);

// The continuous crop's call as its two forms receive it; the document record
// is the record form's to add.
pmjpeg::JpegCropRequest stripsRequest(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize,
                                      long *pStatus, unsigned long ulSrcJFIFSize, void *pSrcRequest,
                                      unsigned long ulSrcRequestJFIFSize, long lSrcRequestLines,
                                      long *plDesStripHeight) {
  // Zeroed first, so a field added to the request later starts as zero or null here until it is
  // assigned. Fields are set by name because both JPEG sizes share one type, and swapping them
  // would compile without complaint.
  pmjpeg::JpegCropRequest request{};
  request.pSrc = pSrc, request.ulSrcJFIFSize = ulSrcJFIFSize;
  request.pSrcRequest = pSrcRequest, request.ulSrcRequestJFIFSize = ulSrcRequestJFIFSize;
  request.lSrcRequestLines = lSrcRequestLines;
  request.pDes = pDes, request.pulDesJFIFSize = pulDesJFIFSize, request.plDesStripHeight = plDesStripHeight;
  // A null document record is what JpegCropCont sends on; JpegCropContEx replaces it after this
  // returns.
  request.pNi = pNi, request.pDocInfo = nullptr, request.pStatus = pStatus;
  return request;
}

}  // namespace

extern "C" {

// With C linkage the symbol name carries no argument types. Reordering or retyping a parameter
// would still link with existing callers, which would then pass values into the wrong places.
PM_EXPORT long JpegCropContEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                              unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize,
                              void *pSrcRequest, unsigned long ulSrcRequestJFIFSize, long lSrcRequestLines,
                              long *plDesStripHeight) {
  pmjpeg::JpegCropRequest request = stripsRequest(pSrc, pDes, pNi, pulDesJFIFSize, pStatus, ulSrcJFIFSize, pSrcRequest,
                                                  ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
  // Must come before the call below; otherwise the caller's document record would be dropped and
  // the crop would run as the form without one.
  request.pDocInfo = pDocInfo;
  return pmjpeg::JpegCropContEx(PM_SOURCE_FILE, request);
}

// Takes the same arguments as JpegCropContEx apart from the document record, so a change to the
// strip arguments has to be made in both exports and in stripsRequest.
PM_EXPORT long JpegCropCont(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                            unsigned long ulSrcJFIFSize, void *pSrcRequest, unsigned long ulSrcRequestJFIFSize,
                            long lSrcRequestLines, long *plDesStripHeight) {
  // Not through the exported JpegCropContEx: another loaded library may define that name too.
  return pmjpeg::JpegCropContEx(PM_SOURCE_FILE,
                                stripsRequest(pSrc, pDes, pNi, pulDesJFIFSize, pStatus, ulSrcJFIFSize, pSrcRequest,
                                              ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight));
}

PM_EXPORT long JpegCropEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, unsigned long *pulDesJFIFSize,
                          long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  // The pmjpeg qualifier selects the shared entry rather than this export, which has the same
  // name. Arguments go singly here, not in a request, so their order must match that entry's
  // parameters.
  return pmjpeg::JpegCropEx(PM_SOURCE_FILE, pSrc, pDes, pNi, pDocInfo, pulDesJFIFSize, pStatus, ulSrcJFIFSize,
                            plDesStripHeight);
}

PM_EXPORT long JpegCrop(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                        unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  // Passes null for the document record and goes straight to the shared entry, not through the
  // exported JpegCropEx, for the same reason as in JpegCropCont.
  return pmjpeg::JpegCropEx(PM_SOURCE_FILE, pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize,
                            plDesStripHeight);
}

}  // extern "C"
