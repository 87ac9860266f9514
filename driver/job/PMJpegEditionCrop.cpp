// The edition's JPEG crop exports: the image library's crop pipelines with the
// document operations this edition leaves out (detection, rotation, edge
// cleaning) switched off for the call and restored afterwards.
#include "api/PMDocOps.h"
#include "api/PMJpegEntries.h"
#include "core/PMDebug.h"
#include "job/EditionExport.h"
#include "jpeg/JPGCrop.h"
// These entries log "./Interface.c" as their file; the file-name macro is
// restored at the end of this file.
#pragma push_macro("PM_SOURCE_FILE")
#undef PM_SOURCE_FILE
#define PM_SOURCE_FILE "./Interface.c"

namespace {

// The crop routes call this edition's document operations and codec;
// registered as the driver loads.
const JpgCropCalls kCropCalls{.deskewCrop = INT_DeskewCrop,
                              .deskewCropCont = INT_DeskewCropCont,
                              .getDeskewCropContImage = INT_GetDeskewCropContImage,
                              .edgeCleanup = INT_EdgeCleanup,
                              .decoder = JpegDecoder,
                              .encoder = JpegEncoder,
                              .cropWorkBytes = nullptr};  // no detection or rotation: the engine's crop never runs whole
[[maybe_unused]] const bool kRegistered = (jpgCropSetHostCalls(&kCropCalls), true);

// The record's crop settings for the length of one call.
class EditionCropSettings {
 public:
  explicit EditionCropSettings(NIDATA *ni)
      : out_(ni->OutImage), autoCrop_(out_.AutoCrop), rotate_(out_.Rotate), edgeCleanup_(out_.EdgeCleanup) {
    out_.AutoCrop = static_cast<uint8_t>(out_.AutoCrop & 0x04);  // fixed size only
    out_.Rotate = 0;
    out_.EdgeCleanup = 0;
  }
  ~EditionCropSettings() {
    out_.AutoCrop = autoCrop_;
    out_.Rotate = rotate_;
    out_.EdgeCleanup = edgeCleanup_;
  }
  EditionCropSettings(const EditionCropSettings &) = delete;
  EditionCropSettings &operator=(const EditionCropSettings &) = delete;

 private:
  NIOUTIMAGE &out_;                                 // the record's output settings
  // Their crop, rotate and edge clean-up as the caller set them, put back at the end.
  decltype(NIOUTIMAGE::AutoCrop) autoCrop_;
  decltype(NIOUTIMAGE::Rotate) rotate_;              // (the same)
  decltype(NIOUTIMAGE::EdgeCleanup) edgeCleanup_;    // (the same)
};

// Several documents on a simplex page need the detection this edition lacks.
bool refused(const char *name, NIDATA *ni, long *pStatus, long *msg) {
  if (ni->InImage.ScanType != 0 || !(ni->OutImage.AutoCrop & 0x80)) return false;
  *msg = ERR_NOTSUPPORT;
  MDBG(0x80000001, "", "", "[%s:%d] %s Error!! Out=%d, Status=%d\n", PM_SOURCE_FILE, __LINE__, name,
       static_cast<int>(ERR_NOTSUPPORT), static_cast<int>(SS_ILLEGALDATA));
  if (pStatus) *pStatus = SS_ILLEGALDATA;
  return true;
}

// The crop store is the library's own object: this edition's sizes are set
// on the way into every crop (cheap, and no start is needed before a crop).
void useEditionSizes() { jpgCropSetDefaultEdition(&kJpgCropDriver); }

bool noRecord(const char *name, NIDATA *ni) {
  if (ni) return false;
  MDBG(0x80000001, "", "", "[%s:%d] %s In\n", PM_SOURCE_FILE, __LINE__, name);
  MDBG(0x80000001, "", "", "[%s:%d] %s Reset both side.\n", PM_SOURCE_FILE, __LINE__, name);
  return true;
}

}  // namespace

extern "C" {

PM_EXPORT long JpegCropEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo, unsigned long *pulDesJFIFSize,
                          long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  return EditionExport([&]() -> long {
    long msg = 0;
    useEditionSizes();
    if (noRecord("JpegCropEx", pNi)) return 0;
    if (refused("JpegCropEx", pNi, pStatus, &msg)) return msg;
    EditionCropSettings settings(pNi);
    return pmjpeg::JpegCropEx(PM_SOURCE_FILE, pSrc, pDes, pNi, pDocInfo, pulDesJFIFSize, pStatus, ulSrcJFIFSize,
                              plDesStripHeight);
  });
}

PM_EXPORT long JpegCrop(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                        unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  return EditionExport([&]() -> long {
    return JpegCropEx(pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize, plDesStripHeight);
  });
}

PM_EXPORT long JpegCropContEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO pDocInfo,
                              unsigned long *pulDesJFIFSize, long *pStatus, unsigned long ulSrcJFIFSize,
                              void *pSrcRequest, unsigned long ulSrcRequestJFIFSize, long lSrcRequestLines,
                              long *plDesStripHeight) {
  return EditionExport([&]() -> long {
    long msg = 0;
    useEditionSizes();
    if (noRecord("JpegCropContEx", pNi)) return 0;
    if (refused("JpegCropContEx", pNi, pStatus, &msg)) return msg;
    EditionCropSettings settings(pNi);
    pmjpeg::JpegCropRequest request{};
    request.pSrc = pSrc, request.ulSrcJFIFSize = ulSrcJFIFSize;
    request.pSrcRequest = pSrcRequest, request.ulSrcRequestJFIFSize = ulSrcRequestJFIFSize;
    request.lSrcRequestLines = lSrcRequestLines;
    request.pDes = pDes, request.pulDesJFIFSize = pulDesJFIFSize, request.plDesStripHeight = plDesStripHeight;
    request.pNi = pNi, request.pDocInfo = pDocInfo, request.pStatus = pStatus;
    return pmjpeg::JpegCropContEx(PM_SOURCE_FILE, request);
  });
}

PM_EXPORT long JpegCropCont(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                            unsigned long ulSrcJFIFSize, void *pSrcRequest, unsigned long ulSrcRequestJFIFSize,
                            long lSrcRequestLines, long *plDesStripHeight) {
  return EditionExport([&]() -> long {
    return JpegCropContEx(pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize, pSrcRequest,
                          ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
  });
}

}  // extern "C"

#pragma pop_macro("PM_SOURCE_FILE")
