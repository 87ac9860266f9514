// Filter entries: a user's filter request on a gray or colour page turned
// into one filter kernel call, with the library's message and status codes.
#include <algorithm>
#include <cstring>

#include "color/Color.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/FFilter.h"

namespace {
// Turns unsharp mask, sharpen and blur requests into one checked call of a one- or three-channel
// kernel. Each entry first offers the call to its double, then copies the page description and
// hands it to Run. Run rejects unusable requests, allocates the output when the caller gave none,
// scales the 0-15 strength to kernel units and picks the kernel by bytes per pixel. The kernel's
// result goes through MapKernelResult, and on failure only a buffer that Run allocated itself is
// freed.
constexpr uint32_t kLogArgs = 2;
constexpr uint32_t kLogError = 1;

enum class Entry { Unsharp, Sharpen, Blur };

struct Codes {
  long status, message;                 // status word and message code of the call
};

// Kernel results onto the library's status and message codes.
Codes MapKernelResult(int rc) {
  // Zero passes as success as well as 1. A negative code without a case of its own becomes
  // ERR_UNKNOWN.
  if (rc >= 0) return {0, 0};
  switch (rc) {
    case -10: return {SS_BADVALUE, ERR_BADVALUE};
    case -9: return {SS_LOWMEMORY, ERR_LOWMEMORY};
    case -4: return {SS_BADMODE, ERR_NOTSUPPORT};
    case -3: return {SS_FAIL, ERR_PROCESSFAIL};
    case -2: return {SS_ILLEGALDATA, ERR_BADVALUE};
    default: return {SS_ILLEGALDATA, ERR_UNKNOWN};
  }
}

long Run(Entry e, const char *name, const FilterPage &page, uint8_t **pDst, uint8_t strength, long *pStatus) {
  MDBG(kLogArgs, "", "", "[%s:%d] %s In\n", "FFilter", __LINE__, name);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: pSrc=%p\n", "FFilter", __LINE__, name, static_cast<const void *>(page.pSrc));
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lBitsPerPixel=%ld\n", "FFilter", __LINE__, name, page.bpp);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lChannelSeq=%ld\n", "FFilter", __LINE__, name, page.seq);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lWidth=%ld\n", "FFilter", __LINE__, name, page.width);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lHeight=%ld\n", "FFilter", __LINE__, name, page.height);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lBytesPerLine=%ld\n", "FFilter", __LINE__, name, page.bpl);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: %s=%d\n", "FFilter", __LINE__, name,
       e == Entry::Unsharp ? "bySensitivity" : "byFilter", strength);
  // This check stands apart because the common exit writes through pStatus.
  if (!pStatus) {
    MDBG(kLogError, "", "", "[%s:%d] %s Error!!\n", "FFilter", __LINE__, name);
    return ERR_BADVALUE;
  }
  Codes c{0, 0};
  bool allocated = false;
  // The first failing check decides the codes. A null pDst has to be caught here, since the last
  // branch reads *pDst.
  if (!page.pSrc || !pDst) {
    c = {SS_BADVALUE, ERR_BADVALUE};
  } else if (page.bpp != 8 && page.bpp != 24 && page.bpp != 32) {
    c = {SS_BADMODE, ERR_NOTSUPPORT};
  } else if (page.height < 1 || page.width < 1 || page.bpl < (int64_t(page.width) * page.bpp + 7) / 8) {
    // A row must hold its pixels rounded up to whole bytes: 100 pixels of 24 bits need a bpl of at
    // least 300.
    c = {SS_ILLEGALDATA, ERR_BADVALUE};
  } else if (strength > 15) {
    c = {SS_ILLEGALDATA, ERR_BADVALUE};
  } else if (page.seq < 0 || page.seq > 5) {
    c = {SS_BADMODE, ERR_NOTSUPPORT};
  } else if (page.width > 0x7FFFFFFF / 4 || page.height > 0x7FFFFFFF || page.bpl > 0x7FFFFFFF) {
    c = {SS_ILLEGALDATA, ERR_BADVALUE};  // the kernels take int sizes
  } else if (!*pDst) {
    *pDst = static_cast<uint8_t *>(AllocateMemory64(nullptr, uint64_t(page.height) * uint64_t(page.bpl), 0));
    if (!*pDst) c = {SS_LOWMEMORY, ERR_LOWMEMORY};
    // Remembers ownership: the error path may free this block, but never a buffer the caller
    // supplied.
    allocated = *pDst != nullptr;
  }
  if (c.status == 0) {
    const int radius = fFilterRadius(page.xRes, page.yRes);
    const int s = strength, bytes = int(page.bpp / 8), w = int(page.width), h = int(page.height),
              stride = int(page.bpl), q = int(page.seq);
    uint8_t *dst = *pDst;
    int rc = 1;
    // Strength 0 must bypass the blur kernel, whose amount of 6 * s + 10 would still be 10
    // percent.
    if (e != Entry::Unsharp && s == 0) {
      if (dst != page.pSrc) std::memmove(dst, page.pSrc, size_t(uint64_t(page.height) * uint64_t(page.bpl)));
    } else if (e == Entry::Sharpen) {
      // The amount grows by 25 a step: strength 4 gives 100 and 15 gives 375.
      rc = bytes == 1 ? PMFSharpen_8u_C1(page.pSrc, dst, q, 8, 1, w, h, stride, stride, 2, radius, 25 * s)
                      : PMFSharpen_8u_C3(page.pSrc, dst, q, 8, bytes, w, h, stride, stride, 2, radius, 25 * s);
    } else if (e == Entry::Blur) {
      // The amount runs from 16 at strength 1 to 100 at 15, the most that PMFBlur_8u_C1 accepts.
      rc = bytes == 1 ? PMFBlur_8u_C1(page.pSrc, dst, q, 8, 1, w, h, stride, stride, 2, radius, 6 * s + 10)
                      : PMFBlur_8u_C3(page.pSrc, dst, q, 8, bytes, w, h, stride, stride, 2, radius, 6 * s + 10);
    } else {
      // Higher sensitivity lowers the threshold, in integer division: 1 gives 27, 4 gives 22, 15
      // gives 3. Sensitivity 0 still runs the kernel, but with amount 0.
      const int amount = s > 0 ? 80 : 0, threshold = 28 - 5 * s / 3;
      rc = bytes == 1
               ? PMFUnsharpMask_8u_C1(page.pSrc, dst, q, 8, 1, w, h, stride, stride, 2, radius, threshold, amount)
               : PMFUnsharpMask_8u_C3(page.pSrc, dst, q, 8, bytes, w, h, stride, stride, 2, radius, threshold, amount);
    }
    c = MapKernelResult(rc);
  }
  if (c.status != 0) {
    MDBG(kLogError, "", "", "[%s:%d] %s Error!!\n", "FFilter", __LINE__, name);
    // The pointer is cleared after the free so that the caller is not left with a dangling one.
    if (allocated) {
      FreeMemory(*pDst);
      *pDst = nullptr;
    }
    MDBG(kLogArgs, "", "", "[%s:%d] %s Out: *pDst=%p\n", "FFilter", __LINE__, name,
         pDst ? static_cast<void *>(*pDst) : nullptr);
  }
  *pStatus = c.status;
  MDBG(kLogArgs, "", "", "[%s:%d] %s Out: *pStatus=%ld\n", "FFilter", __LINE__, name, c.status);
  MDBG(kLogArgs, "", "", "[%s:%d] %s MSGOut: %ld\n", "FFilter", __LINE__, name, c.message);
  return c.message;
}
}  // namespace

// For 1000 lines of 3000 bytes at 24 bits this gives 3,000,000, or 6,000,000 when seq is not 0.
uint64_t FilterWorkBytes(const FilterPage &page) {
  if (page.height < 1 || page.bpl < 1) return 0;
  const uint64_t pageBytes = uint64_t(page.height) * uint64_t(page.bpl);
  // The colour kernels blur the luminance of a copy unless the channels come in no order.
  const bool luminanceCopy = page.bpp != 8 && page.seq != 0;
  return luminanceCopy ? 2 * pageBytes : pageBytes;
}

// The mean resolution is rounded up to a multiple of 200, and each 200 adds a pixel to a base of
// 2. 200 gives radius 3, 300 gives 4 and 600 gives 5. A mean of zero or less counts as 200, so
// results stay within 3 to 7, inside the radius range of PMFBlur_8u_C1.
int fFilterRadius(long lXResolution, long lYResolution) {
  const int64_t mean = (int64_t(lXResolution) + int64_t(lYResolution)) / 2;
  int64_t r = 200 * ((mean + 199) / 200);
  if (r <= 0) r = 200;
  return int(std::min<int64_t>(7, r / 200 + 2));
}

// The double is asked before the page is read, so it receives a null pPage unchanged.
long fUnsharpMask(const FilterPage *pPage, uint8_t **pDst, uint8_t bySensitivity, long *pStatus) {
  if (const auto d = fUnsharpMaskDouble().get()) return d(pPage, pDst, bySensitivity, pStatus);
  // A missing page reads as one without pixels.
  const FilterPage page = pPage ? *pPage : FilterPage{};
  return Run(Entry::Unsharp, "fUnsharpMask", page, pDst, bySensitivity, pStatus);
}

// Run turns byFilter 0 into a plain copy and refuses values above 15.
long fSharpen(const FilterPage *pPage, uint8_t **pDst, uint8_t byFilter, long *pStatus) {
  if (const auto d = fSharpenDouble().get()) return d(pPage, pDst, byFilter, pStatus);
  // A missing page reads as one without pixels.
  const FilterPage page = pPage ? *pPage : FilterPage{};
  return Run(Entry::Sharpen, "fSharpen", page, pDst, byFilter, pStatus);
}

long fBlur(const FilterPage *pPage, uint8_t **pDst, uint8_t byFilter, long *pStatus) {
  if (const auto d = fBlurDouble().get()) return d(pPage, pDst, byFilter, pStatus);
  // A missing page reads as one without pixels.
  const FilterPage page = pPage ? *pPage : FilterPage{};
  return Run(Entry::Blur, "fBlur", page, pDst, byFilter, pStatus);
}
