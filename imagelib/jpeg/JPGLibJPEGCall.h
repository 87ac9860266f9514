// Calls into libjpeg from a slot operation: the error hook jumps back here, and
// the codes it recorded are read and cleared after every call.
#pragma once
#include <mutex>

#include "core/Pixmend.h"
#include "core/PMDebug.h"
#include "jpeg/JPGLibJPEGSlots.h"

// Runs f; false when libjpeg left it through the error hook.
template <class F>
__attribute__((noinline)) bool jpgLJRun(JPGLJError &err, F &&f) {
  if (setjmp(err.jump) != 0) return false;
  f();
  return true;
}

// Takes the codes the hook recorded. A recorded failure, or an exit the hook's
// table leaves without codes, fails the operation; a recorded status alone is a
// warning and the operation carries on.
inline bool jpgLJCheck(JPGLJSlot &s, bool ran, long *msg, long *status) {
  const long m = s.msgCode, st = s.statusCode;
  s.msgCode = 0;
  s.statusCode = 0;
  if (m < 0) {
    *msg = m;
    *status = st ? st : SS_FAIL;
    return false;
  }
  if (st < 0) *status = st;
  if (!ran && st == 0) {
    *msg = ERR_UNKNOWN;
    *status = SS_ILLEGALDATA;
    return false;
  }
  return true;
}

// Byte offsets of R, G, B in a pixel of a channel sequence, and the pixel size.
struct JPGLJLayout {
  int r, g, b, pad, size;               // byte offsets (pad -1 for none) and bytes per pixel
};
inline JPGLJLayout jpgLJLayoutOf(long seq) {
  static const JPGLJLayout kLayouts[6] = {{0, 0, 0, -1, 1}, {0, 1, 2, -1, 3}, {0, 1, 2, 3, 4},
                                          {2, 1, 0, -1, 3}, {2, 1, 0, 3, 4},  {1, 2, 3, 0, 4}};
  return kLayouts[seq >= 0 && seq <= 5 ? seq : 0];
}

// Refuses a slot operation before it started: no id held.
inline long jpgLJRefuse(uint8_t *pbyId, long *pStatus, long msg, long status) {
  if (pbyId) *pbyId = 0;
  if (pStatus) *pStatus = status;
  return msg;
}

// Ends a slot operation: a failure releases the id, success hands it back.
inline long jpgLJFinishCall(uint8_t *pbyId, int id, long msg, long status, long *pStatus) {
  PMLOG(0x80000004, "Out: pbyId[0]=%d\n", id);
  if (msg < 0) {
    uint8_t byte = static_cast<uint8_t>(id);
    jpgReset(&byte, 0);
    *pbyId = 0;
  } else {
    *pbyId = static_cast<uint8_t>(id);
  }
  if (pStatus) *pStatus = status;
  return msg;
}

// A strip call past its first checks: the slot's lock held and its id, or
// refused with the call's answer.
struct JPGLJStripCall {
  std::unique_lock<std::recursive_mutex> lock;  // the slot's lock
  int id = 0;                           // slot id
  bool refused = false;                 // flag: the checks failed
  long answer = 0;                      // the call's answer when refused
};

// The checks a strip read or write makes before it works on its slot: the
// buffer, the id's address and the calling sequence (the slot must hold the
// coder coderType). resetOnBadValue: a bad buffer also releases the id.
JPGLJStripCall jpgLJOpenStripCall(uint8_t *pbyId, const void *buffer, long lLinesNum, long lBytesPerLine,
                                  int coderType, bool resetOnBadValue, long *pStatus);
