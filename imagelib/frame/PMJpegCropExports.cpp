// JPEG crop exports: their argument checks and slot release. The crop
// pipelines behind them are not built yet, so a call that passes the checks
// answers ERR_NOTAVAILABLE.
#include <atomic>
#include <climits>

#include "frame/PMDebug.h"
#include "frame/PMExportFrame.h"
#include "frame/PMJpegEntries.h"
#include "frame/PMMemory.h"

namespace {

// Per export pair: page counters of the two sides and call counters by slot.
struct CropCounters {
  // Indexed by the result of sideOf: 0 or 1.
  std::atomic<int> pages[2];
  // Indexed by the slot id in OutImage.InternalUse, valid from 0 to 8.
  std::atomic<int> calls[9];
  // Each counter is reset atomically, but the set as a whole is not: another thread may see it
  // half cleared.
  void clear() {
    for (auto &p : pages) p = 0;
    for (auto &c : calls) c = 0;
  }
};
// The whole-page exports and the strip exports count separately, so a reset through one leaves the
// counters of the other alone.
CropCounters g_wholePage, g_strips;

// Type 3 is always side 1. Type 2 alternates by page: CurPages 1 gives side 0 and CurPages 2 gives
// side 1. Other types use side 0.
int sideOf(const NIINIMAGE &in) {
  switch (in.ScanType) {
    case 3: return 1;
    case 2: return (in.CurPages % 2 == 0) ? 1 : 0;
    default: return 0;
  }
}

// Clears the call counter of the slot and the page counter of the side, then resets the pipeline's
// slot.
void releaseSlot(CropCounters &c, NIDATA *ni) {
  uint8_t &slot = ni->OutImage.InternalUse;
  PMLOG(0x80000001, "Function resets. PMJPGImageId=%d\n", slot);
  // The id is a byte from the caller's NIDATA and can be up to 255, while calls has nine entries.
  if (slot <= 8) c.calls[slot] = 0;
  c.pages[sideOf(ni->InImage)] = 0;
  // Comes last because it gets the address of the id inside the NIDATA and could change it; the
  // counter above needs the old value.
  jpgPMReset(&slot, 0);
}

// Bytes the caller must have supplied. JPEG input (bit 0x80) counts its stream size. Raw input
// counts full rows but the last one only up to its last pixel, since its padding may be absent: 10
// rows of 160 bytes with 1236 one-bit pixels need 9 * 160 + 155 = 1595.
uint64_t inputBytes(const NIINIMAGE &in, unsigned long jpegSize, long rawLines) {
  if (in.ScanMode & 0x80) return jpegSize;
  // A negative count would become a huge number in the unsigned product below.
  if (rawLines < 1) return 0;
  return static_cast<uint64_t>(rawLines - 1) * in.BytesPerLine + (static_cast<uint64_t>(in.BitsPerPixel) * in.Pixel + 7) / 8;
}

// A size beyond INT_MAX becomes 0 instead of wrapping to a negative count.
int asCount(uint64_t n) { return n <= INT_MAX ? static_cast<int>(n) : 0; }

// Shared body of the four exports. A NULL pNi resets everything; otherwise the buffers are tested,
// then the settings, and the slot is released at the end.
long crop(CropCounters &c, const char *name, void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize,
          long *pStatus, unsigned long ulSrcJFIFSize, void *pSrcRequest, unsigned long ulSrcRequestJFIFSize,
          long lSrcRequestLines, long *plDesStripHeight) {
  MDBG(0x80000001, "", "", "[%s:%d] %s In\n", PM_SOURCE_FILE, __LINE__, name);
  long msg = 0, status = 0;
  // Must precede all use of pNi. The NULL slot with flag 1 resets the whole pipeline, whereas
  // releaseSlot passes one slot and 0.
  if (!pNi) {
    MDBG(0x80000001, "", "", "[%s:%d] %s Reset all.\n", PM_SOURCE_FILE, __LINE__, name);
    c.clear();
    jpgPMReset(nullptr, 1);
    if (pStatus) *pStatus = 0;
    return 0;
  }
  const NIINIMAGE &in = pNi->InImage;
  msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrc), 1,
                             asCount(inputBytes(in, ulSrcJFIFSize, static_cast<long>(in.Line))), &status);
  // The request strip is optional, and it is tested only if the main source passed, so the first
  // error is the one reported.
  if (msg == 0 && pSrcRequest)
    msg = MemoryAllocationTest(static_cast<const uint8_t *>(pSrcRequest), 1,
                               asCount(inputBytes(in, ulSrcRequestJFIFSize, lSrcRequestLines)), &status);
  MDBG(0x80000001, "", "", "[%s:%d] %s In: pSrc=%p, pSrcRequest=%p, pDes=%p, pNi=%p\n", PM_SOURCE_FILE, __LINE__,
       name, pSrc, pSrcRequest, static_cast<void *>(pDes), static_cast<void *>(pNi));
  if (msg == 0) {
    // Refuses a crop offset, and the 0x80 bit of AutoCrop when ScanType is 0.
    if (in.x != 0 || in.y != 0 || (in.ScanType == 0 && (pNi->OutImage.AutoCrop & 0x80))) {
      msg = ERR_NOTSUPPORT, status = SS_ILLEGALDATA;
      MDBG(0x80000001, "", "", "[%s:%d] %s Error!! Out=%d, Status=%d\n", PM_SOURCE_FILE, __LINE__, name,
           static_cast<int>(msg), static_cast<int>(status));
    } else {
      // Sizes are cleared before the outcome is known, so no stale value is left behind.
      if (pulDesJFIFSize) *pulDesJFIFSize = 0;
      if (plDesStripHeight) *plDesStripHeight = 0;
      // With both pointers NULL, a call that got through the checks only releases its slot and
      // returns 0.
      if (pSrc || pDes) {
        msg = ERR_NOTAVAILABLE, status = SS_FAIL;
        MDBG(0x80000001, "", "", "[%s:%d] %s Error!!JPEG crop is not available.\n", PM_SOURCE_FILE, __LINE__, name);
      }
    }
  }
  // Reached by failed calls as well, so an error does not leave the slot or the page counter
  // occupied.
  releaseSlot(c, pNi);
  if (pStatus) *pStatus = status;
  MDBG(0x80000001, "", "", "[%s:%d] %s Out: Msg=%d, Status=%d\n", PM_SOURCE_FILE, __LINE__, name,
       static_cast<int>(msg), static_cast<int>(status));
  return msg;
}

}  // namespace

extern "C" {

PM_EXPORT long JpegCropContEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO, unsigned long *pulDesJFIFSize,
                              long *pStatus, unsigned long ulSrcJFIFSize, void *pSrcRequest,
                              unsigned long ulSrcRequestJFIFSize, long lSrcRequestLines, long *plDesStripHeight) {
  return crop(g_strips, "JpegCropContEx", pSrc, pDes, pNi, pulDesJFIFSize, pStatus, ulSrcJFIFSize, pSrcRequest,
              ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
}

// The same as JpegCropContEx without document information; the log shows the name of that export.
PM_EXPORT long JpegCropCont(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                            unsigned long ulSrcJFIFSize, void *pSrcRequest, unsigned long ulSrcRequestJFIFSize,
                            long lSrcRequestLines, long *plDesStripHeight) {
  return JpegCropContEx(pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize, pSrcRequest,
                        ulSrcRequestJFIFSize, lSrcRequestLines, plDesStripHeight);
}

// A whole page has no request strip: the NULL and zeros make crop skip the second buffer test.
PM_EXPORT long JpegCropEx(void *pSrc, void **pDes, pLNIDATA pNi, pLDOCUMENTINFO, unsigned long *pulDesJFIFSize,
                          long *pStatus, unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  return crop(g_wholePage, "JpegCropEx", pSrc, pDes, pNi, pulDesJFIFSize, pStatus, ulSrcJFIFSize, nullptr, 0, 0,
              plDesStripHeight);
}

PM_EXPORT long JpegCrop(void *pSrc, void **pDes, pLNIDATA pNi, unsigned long *pulDesJFIFSize, long *pStatus,
                        unsigned long ulSrcJFIFSize, long *plDesStripHeight) {
  return JpegCropEx(pSrc, pDes, pNi, nullptr, pulDesJFIFSize, pStatus, ulSrcJFIFSize, plDesStripHeight);
}

}  // extern "C"
