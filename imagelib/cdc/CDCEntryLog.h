// Entry and exit logging of the page entries that prepare their output with
// cdcPrepareEntryOutput (edge clean, corner fill).
#pragma once
#include <cstdint>

#include "cdc/CDCLog.h"
#include "cdc/CDCPixelCopy.h"
#include "core/Pixmend.h"

// Logs the source, range and output fields these entries share.
inline void cdcLogPageEntryIn(const CDCPageEntry *pPage) {
  if (!pPage) return;
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcBitsPerPixel=%ld", pPage->lSrcBitsPerPixel);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcChannelSeq=%ld", pPage->lSrcChannelSeq);
  CDCLOG(CDC_LOG_ENTRY, "In: dEdgeFill_Top=%f", pPage->dEdgeFill_Top);
  CDCLOG(CDC_LOG_ENTRY, "In: dEdgeFill_Bottom=%f", pPage->dEdgeFill_Bottom);
  CDCLOG(CDC_LOG_ENTRY, "In: dEdgeFill_Left=%f", pPage->dEdgeFill_Left);
  CDCLOG(CDC_LOG_ENTRY, "In: dEdgeFill_Right=%f", pPage->dEdgeFill_Right);
  CDCLOG(CDC_LOG_ENTRY, "In: lDstChannelSeq=%ld", pPage->lDstChannelSeq);
  CDCLOG(CDC_LOG_ENTRY, "In: lWidth=%ld", pPage->lWidth);
  CDCLOG(CDC_LOG_ENTRY, "In: lHeight=%ld", pPage->lHeight);
  CDCLOG(CDC_LOG_ENTRY, "In: lSrcBytesPerLine=%ld", pPage->lSrcBytesPerLine);
  CDCLOG(CDC_LOG_ENTRY, "In: lDoSetDstBytesPerLine=%ld", pPage->lDoSetDstBytesPerLine);
  CDCLOG(CDC_LOG_ENTRY, "In: lSetDstBytesPerLine=%ld", pPage->lSetDstBytesPerLine);
  CDCLOG(CDC_LOG_ENTRY, "In: lResolutionX=%ld", pPage->lResolutionX);
  CDCLOG(CDC_LOG_ENTRY, "In: lResolutionY=%ld", pPage->lResolutionY);
}

// Ends such an entry: on failure frees an output the entry allocated (the
// caller must not see a half-made page), then stores and logs the status.
class CDCPageEntryExit {
 public:
  CDCPageEntryExit(uint8_t **pDst, long *plStatus) : pDst_(pDst), plStatus_(plStatus) {}

  // Set once the output buffer is the entry's own.
  bool allocated = false;

  long operator()(long m, long s) const {
    if (m != ERR_SUCCESS && allocated && pDst_ && *pDst_) {
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-*pDst=%p", (void *)*pDst_);
      FreeMemory(*pDst_);
      *pDst_ = nullptr;
    }
    *plStatus_ = s;
    if (m != ERR_SUCCESS && pDst_) CDCLOG(CDC_LOG_ENTRY, "Out: *pDst=%p", (void *)*pDst_);
    CDCLOG(CDC_LOG_ENTRY, "Out: *plStatus=%ld", s);
    CDCLOG(CDC_LOG_ENTRY, "MSGOut: %ld", m);
    return m;
  }

 private:
  uint8_t **pDst_;  // the entry's output, or null
  long *plStatus_;  // where the status goes
};
