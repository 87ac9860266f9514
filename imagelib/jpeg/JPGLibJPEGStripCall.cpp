// The first checks of a strip read or write through libjpeg, the same for
// both coders.
#include "jpeg/JPGLibJPEGCall.h"

namespace {

JPGLJStripCall refusedCall(uint8_t *pbyId, long *pStatus, long msg, long status) {
  JPGLJStripCall call;
  call.refused = true;
  call.answer = jpgLJRefuse(pbyId, pStatus, msg, status);
  return call;
}

}  // namespace

// On success the returned call owns the slot's lock, so the caller must keep it alive for as long
// as it touches the slot. A refused call carries the finished answer instead.
JPGLJStripCall jpgLJOpenStripCall(uint8_t *pbyId, const void *buffer, long lLinesNum, long lBytesPerLine,
                                  int coderType, bool resetOnBadValue, long *pStatus) {
  if (lBytesPerLine <= 0 || !buffer) {
    PMLOG(0x80000001, "Error!!Bad value: pbyBuffer=%p, lLinesNum=%d, lBytesPerLine=%d\n", buffer,
          static_cast<int>(lLinesNum), static_cast<int>(lBytesPerLine));
    // pbyId has not been checked yet, so null and out-of-range ids are ruled out here before the
    // reset.
    if (resetOnBadValue && pbyId && *pbyId >= 1 && *pbyId <= JPG_LJ_MAX_ID) jpgReset(pbyId, 0);
    return refusedCall(pbyId, pStatus, ERR_BADVALUE, SS_ILLEGALDATA);
  }
  if (!pbyId) {
    PMLOG(0x80000001, "Error!!Illegal image Id address: pbyId=%p\n", static_cast<void *>(pbyId));
    return refusedCall(pbyId, pStatus, ERR_UNKNOWN, SS_FAIL);
  }
  JPGLJStripCall call;
  call.id = *pbyId;
  // Taken before coderType is read, so the slot cannot change hands between the check and its use.
  call.lock = std::unique_lock<std::recursive_mutex>(jpgSlotLock(call.id));
  if (call.id == 0 || call.id > JPG_LJ_MAX_ID || ljSlot[call.id].coderType != coderType) {
    PMLOG(0x80000001, "Error!!Wrong calling sequence. byId=%d\n", call.id);
    // A slot opened for the other coder is released too. The reset runs under the lock already
    // held, which works because the mutex is recursive.
    if (call.id >= 1 && call.id <= JPG_LJ_MAX_ID) jpgReset(pbyId, 0);
    call.refused = true;
    call.answer = jpgLJRefuse(pbyId, pStatus, ERR_NOTAVAILABLE, SS_FAIL);
    return call;
  }
  PMLOG(0x80000005, "Set variables: Id=%d\n", call.id);
  return call;
}
