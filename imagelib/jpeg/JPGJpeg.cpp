// Module frame: result mapping, quality byte, and the reset and assignment of
// ids over both codecs.
#include <atomic>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "jpeg/JPGJpegLib.h"
#include "jpeg/JPGLibJPEGSlots.h"

// Keeps the libjpeg slots behind image ids 1 to 64 and clears them together with the PMJPG codec's
// state for the same id. jpgAssign first releases the id the caller holds, then asks for a new one
// and maps the result to a message and status. Entry 0 is no image; its lock serves ids out of
// range.
JPGLJSlot ljSlot[65];

namespace {
std::recursive_mutex slotLocks[65];
std::atomic<int> nljLibraryHasReset{0};
}  // namespace

std::recursive_mutex &jpgSlotLock(int id) { return slotLocks[id >= 0 && id <= 64 ? id : 0]; }

// The low four bits scale 20 to 98 in integer steps: 0 gives 20, 7 gives 20 + 546 / 15 = 56, 15
// gives 98.
int jpgQualityOfByte(long lQuality) { return 20 + 78 * static_cast<int>(lQuality & 15) / 15; }

// Bit 6 overrides the choice in bits 4 and 5; 0x27 selects entry 2, which is 16.
int jpgSamplingOfByte(long lQuality) {
  if (lQuality & 0x40) return 255;
  static const int kSampling[4] = {32, 0, 16, 48};
  return kSampling[(lQuality >> 4) & 3];
}

// Takes no lock itself; jpgReset holds the slot's lock around it. Until a first reset has
// completed, it zeroes fields without destroying or freeing anything.
void jpgLJClearSlot(int id) {
  JPGLJSlot &s = ljSlot[id];
  s.msgCode = 0;
  s.statusCode = 0;
  std::memset(s.lastErrorMsg, 0, sizeof s.lastErrorMsg);
  const bool hasReset = nljLibraryHasReset.load() != 0;
  if (hasReset && jpgPMIsLibJPEGLoaded()) {
    // A destroy that fails comes back through the error hook.
    if (s.coderType == JPG_CODER_ENCODER && s.jcs.err && setjmp(s.jcsErr.jump) == 0)
      LibJPEG.destroy_compress(&s.jcs);
    else if (s.coderType == JPG_CODER_DECODER && s.jds.err && setjmp(s.jdsErr.jump) == 0)
      LibJPEG.destroy_decompress(&s.jds);
  }
  // Must follow the destroy calls, which need the structures and the jump buffers intact.
  std::memset(&s.jcs, 0, sizeof s.jcs);
  std::memset(&s.jds, 0, sizeof s.jds);
  std::memset(&s.jcsErr, 0, sizeof s.jcsErr);
  std::memset(&s.jdsErr, 0, sizeof s.jdsErr);
  s.channelSeq = 0;
  s.imagePosY = 0;
  if (hasReset) {
    // buffer may be the same block as ownBuffer; the comparison prevents a double free.
    if (s.buffer && s.buffer != s.ownBuffer) FreeMemoryInternal(s.buffer);
    if (s.ownBuffer) FreeMemoryInternal(s.ownBuffer);
  }
  s.buffer = nullptr;
  s.ownBuffer = nullptr;
  s.bufferSize = 0;
  s.coderType = JPG_CODER_NONE;
}

extern "C" {

long jpgGetPMMessage(int nResult, long *pStatus) {
  long msg = 0, status = 0;
  if (nResult < 0) {
    switch (nResult) {
      case -2: msg = ERR_BADVALUE, status = SS_ILLEGALDATA; break;
      case -3: msg = ERR_PROCESSFAIL, status = SS_FAIL; break;
      case -4: msg = ERR_NOTSUPPORT, status = SS_ILLEGALDATA; break;
      case -6: msg = ERR_NOTAVAILABLE, status = SS_FAIL; break;
      case -9: msg = ERR_LOWMEMORY, status = SS_LOWMEMORY; break;
      case -10: msg = ERR_BADVALUE, status = SS_BADVALUE; break;
      // Message 0 with a failing status, so callers must look at both.
      case -301: msg = 0, status = SS_ILLEGALDATA; break;
      case -302: msg = ERR_NOTAVAILABLE, status = SS_ILLEGALDATA; break;
      default: msg = ERR_UNKNOWN, status = SS_ILLEGALDATA; break;
    }
  }
  if (pStatus) *pStatus = status;
  return msg;
}

long jpgReset(uint8_t *id, int all) {
  // A function set here replaces the whole reset.
  if (const auto d = jpgResetDouble().get()) return d(id, all);
  if (!all && !id) return 0;
  if (all) PMLOG(0x80000003, "LIBJPEG_VERSION=%d\n", JPEG_LIB_VERSION);
  const int target = all ? 0 : *id;
  for (int i = 1; i <= 64; ++i) {
    if (!all && i != target) continue;
    std::lock_guard<std::recursive_mutex> lock(slotLocks[i]);
    jpgLJClearSlot(i);
  }
  // Set after the loop, so the first reset clears slots without releasing.
  nljLibraryHasReset.store(1);
  if (all) {
    int every = -1;
    PMJPGResetJpeg(&every);
  } else if (target >= 1 && target <= 64) {
    int one = target;
    PMJPGResetJpeg(&one);
  }
  if (id) *id = 0;
  return 0;
}

long jpgAssign(uint8_t *pbyImageId, long *pStatus) {
  long status = SS_BADVALUE, msg = ERR_BADVALUE;
  if (pbyImageId) {
    // Also zeroes the caller's id, so a failed assignment leaves 0.
    jpgReset(pbyImageId, 0);
    *pbyImageId = 0;
    int id = 0;
    msg = jpgGetPMMessage(jpgAssignImageId(&id), &status);
    if (msg >= 0) *pbyImageId = static_cast<uint8_t>(id);
  }
  if (pStatus) *pStatus = status;
  return msg;
}

int jpgDoRunIntelJpeg(void) { return 0; }
void jpgEncoderRun(void) {}
void jpgDecoderRun(void) {}
void jpgEncoderStop(void) {
  if (const auto d = jpgEncoderStopDouble().get()) return d();
}
void jpgDecoderStop(void) {
  if (const auto d = jpgDecoderStopDouble().get()) return d();
}

}  // extern "C"
