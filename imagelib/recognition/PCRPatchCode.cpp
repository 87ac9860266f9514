// Entry layer of the patch-code module: argument checks, the type table and
// the one map from core results to message and status codes.
#include <atomic>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "recognition/Recognition.h"
#include "core/Pixmend.h"
#include "recognition/PCRPatchCode.h"

namespace {

// Patterns of patch codes 1 to 10.
constexpr int kPatterns[10] = {12, 9, 10, 6, 5, 3, 14, 13, 11, 7};

// A flag, not a count: one pcrClearRunning undoes any number of pcrSetRunning calls.
std::atomic<int> g_running{0};

struct Codes {
  long msg, status;  // message code returned, status reported
};

// Core result to message and status; found is the reader's status for a search that ran.
Codes mapResult(int r, long found) {
  // Tested before the sign of r, so a page that is too small ends as a success with nothing found,
  // whatever value the code has.
  if (r == PCR_TOOSMALL) return {ERR_SUCCESS, SS_NOTFOUND};
  if (r >= 0) return {ERR_SUCCESS, found};
  switch (r) {
    case PCR_NOBUFFER: return {ERR_BADVALUE, SS_BADVALUE};
    case PCR_NOMEMORY: return {ERR_LOWMEMORY, SS_LOWMEMORY};
    case PCR_NOTSUPPORT: return {ERR_NOTSUPPORT, SS_NOTSUPPORT};
    case PCR_FAIL: return {ERR_PROCESSFAIL, SS_FAIL};
    // Shares its message code with PCR_NOBUFFER; the two differ only in the status.
    case PCR_BADPARAM: return {ERR_BADVALUE, SS_ILLEGALDATA};
    default: return {ERR_UNKNOWN, SS_ILLEGALDATA};
  }
}

// Checks common to both directions; false with *c set on a refusal.
bool checkLayout(long bits, long seq, Codes *c) {
  if (bits != 1 && bits != 8 && bits != 24 && bits != 32) return *c = {ERR_NOTSUPPORT, SS_BADMODE}, false;
  // One-bit pixels are one sample of 1 bit, the others have samples of 8 bits: 24 bits give 3.
  const int samples = bits == 1 ? 1 : static_cast<int>(bits / 8);
  // The sign is tested before seq is narrowed to int.
  if (seq < 0 || !pcrLayoutSupported(bits == 1 ? 1 : 8, samples, static_cast<int>(seq)))
    return *c = {ERR_NOTSUPPORT, SS_BADMODE}, false;
  return true;
}

// Stores the status, logs both codes and returns the message. pStatus must not be null, so the
// entry points test it before their first call here.
long finish(const char *func, Codes c, long *pStatus) {
  *pStatus = c.status;
  MDBG(0x80000002, "", "", "[%s:%d] %s Out: *pStatus=%d\n", PM_SOURCE_FILE, __LINE__, func, static_cast<int>(c.status));
  MDBG(0x80000002, "", "", "[%s:%d] %s MSGOut: %d\n", PM_SOURCE_FILE, __LINE__, func, static_cast<int>(c.msg));
  return c.msg;
}

}  // namespace

// Statuses count downwards from SS_PATCHCODE1. SS_PATCHCODE1 - 3 gives n = 4 and pattern 6, binary
// 0110, which the sheet creator draws with bars two and three wide. Any status outside the ten
// codes gives -1.
int pcrPatternOfStatus(long status) {
  const long n = SS_PATCHCODE1 - status + 1;  // patch code number
  return n >= 1 && n <= 10 ? kPatterns[n - 1] : -1;
}

// Inverse of pcrPatternOfStatus, except that an unknown pattern gives 0 instead of -1.
long pcrStatusOfPattern(int pattern) {
  for (int i = 0; i < 10; ++i)
    if (kPatterns[i] == pattern) return SS_PATCHCODE1 - i;
  return 0;
}

extern "C" void pcrSetRunning(void) {
  // An installed double takes over the whole call, and the flag stays as it is.
  if (const auto d = pcrSetRunningDouble().get()) return d();
  g_running.store(1);
}
extern "C" void pcrClearRunning(void) {
  if (const auto d = pcrClearRunningDouble().get()) return d();
  g_running.store(0);
}

// Checks run from the pointers to the layout to the sizes, and the first refusal decides the
// codes. The core is called only with values that fit its int parameters.
extern "C" long pcrPatchCodeReader(const uint8_t *pSrc, long lBitsPerPixel, long lChannelSeq, long lWidth,
                                   long lHeight, long lBytesPerLine, long lXResolution, long lYResolution,
                                   long *pStatus) {
  if (const auto d = pcrPatchCodeReaderDouble().get())
    return d(pSrc, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution, pStatus);
  PMLOG(0x80000002, "In: pSrc=%p\n", static_cast<const void *>(pSrc));
  PMLOG(0x80000002, "In: lBitsPerPixel=%d\n", static_cast<int>(lBitsPerPixel));
  PMLOG(0x80000002, "In: lChannelSeq=%d\n", static_cast<int>(lChannelSeq));
  PMLOG(0x80000002, "In: lWidth=%d\n", static_cast<int>(lWidth));
  PMLOG(0x80000002, "In: lHeight=%d\n", static_cast<int>(lHeight));
  PMLOG(0x80000002, "In: lBytesPerLine=%d\n", static_cast<int>(lBytesPerLine));
  PMLOG(0x80000002, "In: lXResolution=%d\n", static_cast<int>(lXResolution));
  PMLOG(0x80000002, "In: lYResolution=%d\n", static_cast<int>(lYResolution));
  // With nowhere to put a status, only the message code can be returned.
  if (!pStatus) return ERR_BADVALUE;
  Codes c{};
  if (!pSrc) return finish(__func__, {ERR_BADVALUE, SS_BADVALUE}, pStatus);
  if (!checkLayout(lBitsPerPixel, lChannelSeq, &c)) return finish(__func__, c, pStatus);
  // Bytes needed for a row, rounded up: 10 pixels of 1 bit take (10 + 7) / 8 = 2. Longer rows are
  // accepted, shorter ones refused below.
  const int64_t packed = (static_cast<int64_t>(lBitsPerPixel) * lWidth + 7) / 8;
  // The width limit keeps width * 32 bits within an int; the other upper limits protect the casts
  // in the core call.
  if (lWidth <= 0 || lHeight <= 0 || lWidth > INT32_MAX / 32 || lHeight > INT32_MAX || lBytesPerLine < packed ||
      lBytesPerLine > INT32_MAX)
    return finish(__func__, {ERR_BADVALUE, SS_ILLEGALDATA}, pStatus);
  // A missing or negative resolution counts as 200.
  if (lXResolution < 1) lXResolution = 200;
  if (lYResolution < 1) lYResolution = 200;
  const int bits = lBitsPerPixel == 1 ? 1 : 8;
  const int samples = lBitsPerPixel == 1 ? 1 : static_cast<int>(lBitsPerPixel / 8);
  // No table entry is 0, so if the core leaves this untouched, a completed search reports status
  // 0.
  int pattern = 0;
  const int r = PMPCRPatchCodeReader(&pattern, pSrc, bits, samples, static_cast<int>(lChannelSeq),
                                     static_cast<int>(lWidth), static_cast<int>(lHeight),
                                     static_cast<int>(lBytesPerLine), static_cast<int>(lXResolution),
                                     static_cast<int>(lYResolution));
  // The pattern is looked up even after an error; mapResult then ignores it.
  return finish(__func__, mapResult(r, pcrStatusOfPattern(pattern)), pStatus);
}

// When *pDst is null the page is allocated here and passes to the caller, also when it was too
// small to draw on. Otherwise the caller's buffer must hold row * lHeight bytes. After a failure a
// page allocated here is released and *pDst is null again, while a caller's buffer stays with the
// caller.
extern "C" long pcrPatchCodeCreator(long lType, uint8_t **pDst, long *plBytesPerLine, long lBitsPerPixel,
                                    long lChannelSeq, long lWidth, long lHeight, long lXResolution,
                                    long lYResolution, long *pStatus) {
  if (const auto d = pcrPatchCodeCreatorDouble().get())
    return d(lType, pDst, plBytesPerLine, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lXResolution, lYResolution,
             pStatus);
  PMLOG(0x80000002, "In: lType=%d\n", static_cast<int>(lType));
  PMLOG(0x80000002, "In: lBitsPerPixel=%d\n", static_cast<int>(lBitsPerPixel));
  PMLOG(0x80000002, "In: lChannelSeq=%d\n", static_cast<int>(lChannelSeq));
  PMLOG(0x80000002, "In: lWidth=%d\n", static_cast<int>(lWidth));
  PMLOG(0x80000002, "In: lHeight=%d\n", static_cast<int>(lHeight));
  PMLOG(0x80000002, "In: lXResolution=%d\n", static_cast<int>(lXResolution));
  PMLOG(0x80000002, "In: lYResolution=%d\n", static_cast<int>(lYResolution));
  if (!pStatus) return ERR_BADVALUE;
  if (!pDst || !plBytesPerLine) return finish(__func__, {ERR_BADVALUE, SS_BADVALUE}, pStatus);
  // Rows are packed without padding. The length is handed out before the layout and size checks,
  // so the caller receives it even when those refuse the request.
  const int64_t row = (static_cast<int64_t>(lBitsPerPixel) * lWidth + 7) / 8;
  *plBytesPerLine = static_cast<long>(row);
  MDBG(0x80000002, "", "", "[%s:%d] %s Out: *plBytesPerLine=%d\n", PM_SOURCE_FILE, __LINE__, __func__,
       static_cast<int>(row));
  Codes c{};
  if (!checkLayout(lBitsPerPixel, lChannelSeq, &c)) return finish(__func__, c, pStatus);
  const int pattern = pcrPatternOfStatus(lType);
  // A negative pattern means that lType is none of the ten patch-code statuses.
  if (lWidth <= 0 || lHeight <= 0 || lWidth > INT32_MAX / 32 || lHeight > INT32_MAX || pattern < 0)
    return finish(__func__, {ERR_BADVALUE, SS_ILLEGALDATA}, pStatus);
  if (lXResolution < 1) lXResolution = 200;
  if (lYResolution < 1) lYResolution = 200;
  // Must be noted before the allocation, which makes *pDst non-null; the cleanup below depends on
  // it.
  const bool own = *pDst == nullptr;
  if (own) {
    *pDst = static_cast<uint8_t *>(AllocateMemory64(nullptr, static_cast<uint64_t>(row) * lHeight, 0));
    if (!*pDst) {
      PMLOG(0x80000001, "Error!! Memory allocated failed.\n");
      return finish(__func__, {ERR_LOWMEMORY, SS_LOWMEMORY}, pStatus);
    }
  }
  const int bits = lBitsPerPixel == 1 ? 1 : 8;
  const int samples = lBitsPerPixel == 1 ? 1 : static_cast<int>(lBitsPerPixel / 8);
  const int r = PMPCRPatchCodeCreator(pattern, *pDst, bits, samples, static_cast<int>(lChannelSeq),
                                      static_cast<int>(lWidth), static_cast<int>(lHeight), static_cast<int>(row),
                                      static_cast<int>(lXResolution), static_cast<int>(lYResolution));
  // A page of our own that was too small is handed back white, not as raw memory.
  if (r == PCR_TOOSMALL && own) {
    const uint8_t white = 0xFF;
    std::memset(*pDst, white, static_cast<size_t>(row) * static_cast<size_t>(lHeight));
    // Clears the fourth byte of each pixel, as the core does on the sheets it draws. Rows are
    // exactly width * 4 bytes, so the step of 4 stays on the same byte across row ends.
    if (lBitsPerPixel == 32) {
      const int alpha = lChannelSeq == 5 ? 0 : 3;
      for (uint64_t i = alpha; i < static_cast<uint64_t>(row) * lHeight; i += 4) (*pDst)[i] = 0;
    }
  }
  // Releases a page allocated here only; a caller's buffer is never freed, whatever the result.
  if (r < 0 && own) {
    FreeMemory(*pDst);
    *pDst = nullptr;
  }
  MDBG(0x80000002, "", "", "[%s:%d] %s Out: *pDst=%p\n", PM_SOURCE_FILE, __LINE__, __func__,
       static_cast<void *>(*pDst));
  // A drawn sheet reports status 0; a page that was too small reports SS_NOTFOUND, still with
  // ERR_SUCCESS as the message.
  return finish(__func__, mapResult(r, 0), pStatus);
}
