// The flatbed result set under the frame's lock, its release and hand-out.
#include "api/PMMultiCropSet.h"

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"

namespace {
// Hands a finished set of crops to callers one document at a time: PMMultiCropHandOut gives up the
// image at the set's position, moves on and calls PMMultiCropRelease after the last. These
// functions take no lock themselves, so the caller holds PMMultiCropLock around them; the mutex is
// not recursive, so one thread must not build a second lock while it holds the first.
std::mutex g_setMutex;
}  // namespace

PMMultiCropLock::PMMultiCropLock() : lock_(g_setMutex) {}

void PMMultiCropRelease(MultiCropResult &r) {
  // Freeing the images takes the count, so it is zeroed only afterwards.
  MCDFreeImageArray(&r.MCD_pOutImage, r.MCD_OutNumber);
  MCDFreeSizeArray(&r.MCD_pOutWidth);
  MCDFreeSizeArray(&r.MCD_pOutHeight);
  MCDFreeAngleArray(&r.MCD_pAngle);
  r.MCD_OutNumber = 0;
  r.MCD_OutIndex = 0;
}

int PMMultiCropPixelBytes(const NIDATA &ni) {
  int mode = ni.OutImage.OutMode & NI_MODE_MASK;
  if (mode == 0) mode = ni.InImage.ScanMode & NI_MODE_MASK;
  switch (mode) {
    case NI_MODE_RGB: return 3;
    case NI_MODE_RGBA:
    case NI_MODE_ARGB: return 4;
    default: return 1;
  }
}

int PMMultiCropInputBytes(const NIINIMAGE &in) {
  const int mode = in.ScanMode & NI_MODE_MASK;
  if (mode == NI_MODE_GRAY && in.BitsPerPixel == 8) return 1;
  if (mode == NI_MODE_RGB && in.BitsPerPixel == 24) return 3;
  return 0;
}

long PMMultiCropHandOut(MultiCropResult &r, void **pDes, NIDATA *pNi, DOCUMENTINFO *pDocInfo, const char *func) {
  // The caller makes sure that a document is waiting: the position is used as an index without a
  // check.
  const int i = r.MCD_OutIndex;
  if (*pDes) {
    if (PMIsLibraryBlock(*pDes)) {
      FreeMemory(*pDes);
    } else {
      MDBG(0x80000001, "", "", "[%s:%d] %s Warning!!*pDes=%p is not an output of this library; left to the caller.\n",
           PM_SOURCE_FILE, __LINE__, func, *pDes);
    }
  }
  pNi->OutImage.ImageWidth = static_cast<uint32_t>(r.MCD_pOutWidth ? r.MCD_pOutWidth[i] : 0);
  pNi->OutImage.ImageHeight = static_cast<uint32_t>(r.MCD_pOutHeight ? r.MCD_pOutHeight[i] : 0);
  *pDes = r.MCD_pOutImage[i];
  // The block now belongs to the caller; clearing the slot keeps a later release from freeing it.
  r.MCD_pOutImage[i] = nullptr;
  // The record is packed: the angle goes through an aligned copy.
  float angle = 0;
  if (pDocInfo && r.MCD_pAngle && MCDGetAngle(&angle, i) == 0) pDocInfo->fSkewedAngle = angle;
  r.MCD_OutIndex = i + 1;
  // With 3 documents, position 0 becomes 1 and 2 is answered; position 2 becomes 3, 0 is answered
  // and the set is freed.
  const long waiting = r.MCD_OutNumber - r.MCD_OutIndex;
  if (waiting <= 0) PMMultiCropRelease(r);
  return waiting;
}
