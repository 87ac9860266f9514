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
constexpr uint32_t kLogArgs = 2;
constexpr uint32_t kLogError = 1;

enum class Entry { Unsharp, Sharpen, Blur };

struct Codes {
  long status, message;
};

// Kernel results onto the library's status and message codes.
Codes MapKernelResult(int rc) {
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

long Run(Entry e, const char *name, const uint8_t *pSrc, uint8_t **pDst, long bpp, long seq, long width, long height,
         long bpl, long xRes, long yRes, uint8_t strength, long *pStatus) {
  MDBG(kLogArgs, "", "", "[%s:%d] %s In\n", "FFilter", __LINE__, name);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: pSrc=%p\n", "FFilter", __LINE__, name, static_cast<const void *>(pSrc));
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lBitsPerPixel=%ld\n", "FFilter", __LINE__, name, bpp);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lChannelSeq=%ld\n", "FFilter", __LINE__, name, seq);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lWidth=%ld\n", "FFilter", __LINE__, name, width);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lHeight=%ld\n", "FFilter", __LINE__, name, height);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: lBytesPerLine=%ld\n", "FFilter", __LINE__, name, bpl);
  MDBG(kLogArgs, "", "", "[%s:%d] %s In: %s=%d\n", "FFilter", __LINE__, name,
       e == Entry::Unsharp ? "bySensitivity" : "byFilter", strength);
  if (!pStatus) {
    MDBG(kLogError, "", "", "[%s:%d] %s Error!!\n", "FFilter", __LINE__, name);
    return ERR_BADVALUE;
  }
  Codes c{0, 0};
  bool allocated = false;
  if (!pSrc || !pDst) {
    c = {SS_BADVALUE, ERR_BADVALUE};
  } else if (bpp != 8 && bpp != 24 && bpp != 32) {
    c = {SS_BADMODE, ERR_NOTSUPPORT};
  } else if (height < 1 || width < 1 || bpl < (int64_t(width) * bpp + 7) / 8) {
    c = {SS_ILLEGALDATA, ERR_BADVALUE};
  } else if (strength > 15) {
    c = {SS_ILLEGALDATA, ERR_BADVALUE};
  } else if (seq < 0 || seq > 5) {
    c = {SS_BADMODE, ERR_NOTSUPPORT};
  } else if (width > 0x7FFFFFFF / 4 || height > 0x7FFFFFFF || bpl > 0x7FFFFFFF) {
    c = {SS_ILLEGALDATA, ERR_BADVALUE};  // the kernels take int sizes
  } else if (!*pDst) {
    *pDst = static_cast<uint8_t *>(AllocateMemory64(nullptr, uint64_t(height) * uint64_t(bpl), 0));
    if (!*pDst) c = {SS_LOWMEMORY, ERR_LOWMEMORY};
    allocated = *pDst != nullptr;
  }
  if (c.status == 0) {
    const int radius = fFilterRadius(xRes, yRes);
    const int s = strength, bytes = int(bpp / 8), w = int(width), h = int(height), stride = int(bpl), q = int(seq);
    uint8_t *dst = *pDst;
    int rc = 1;
    if (e != Entry::Unsharp && s == 0) {
      if (dst != pSrc) std::memmove(dst, pSrc, size_t(uint64_t(height) * uint64_t(bpl)));
    } else if (e == Entry::Sharpen) {
      rc = bytes == 1 ? PMFSharpen_8u_C1(pSrc, dst, q, 8, 1, w, h, stride, stride, 2, radius, 25 * s)
                      : PMFSharpen_8u_C3(pSrc, dst, q, 8, bytes, w, h, stride, stride, 2, radius, 25 * s);
    } else if (e == Entry::Blur) {
      rc = bytes == 1 ? PMFBlur_8u_C1(pSrc, dst, q, 8, 1, w, h, stride, stride, 2, radius, 6 * s + 10)
                      : PMFBlur_8u_C3(pSrc, dst, q, 8, bytes, w, h, stride, stride, 2, radius, 6 * s + 10);
    } else {
      const int amount = s > 0 ? 80 : 0, threshold = 28 - 5 * s / 3;
      rc = bytes == 1
               ? PMFUnsharpMask_8u_C1(pSrc, dst, q, 8, 1, w, h, stride, stride, 2, radius, threshold, amount)
               : PMFUnsharpMask_8u_C3(pSrc, dst, q, 8, bytes, w, h, stride, stride, 2, radius, threshold, amount);
    }
    c = MapKernelResult(rc);
  }
  if (c.status != 0) {
    MDBG(kLogError, "", "", "[%s:%d] %s Error!!\n", "FFilter", __LINE__, name);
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

int fFilterRadius(long lXResolution, long lYResolution) {
  const int64_t mean = (int64_t(lXResolution) + int64_t(lYResolution)) / 2;
  int64_t r = 200 * ((mean + 199) / 200);
  if (r <= 0) r = 200;
  return int(std::min<int64_t>(7, r / 200 + 2));
}

long fUnsharpMask(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lWidth,
                  long lHeight, long lBytesPerLine, long lXResolution, long lYResolution, uint8_t bySensitivity,
                  long *pStatus) {
  if (const auto d = fUnsharpMaskDouble().get())
    return d(pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution,
             bySensitivity, pStatus);
  return Run(Entry::Unsharp, "fUnsharpMask", pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine,
             lXResolution, lYResolution, bySensitivity, pStatus);
}

long fSharpen(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
              long lBytesPerLine, long lXResolution, long lYResolution, uint8_t byFilter, long *pStatus) {
  if (const auto d = fSharpenDouble().get())
    return d(pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution,
             byFilter, pStatus);
  return Run(Entry::Sharpen, "fSharpen", pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine,
             lXResolution, lYResolution, byFilter, pStatus);
}

long fBlur(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
           long lBytesPerLine, long lXResolution, long lYResolution, uint8_t byFilter, long *pStatus) {
  if (const auto d = fBlurDouble().get())
    return d(pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine, lXResolution, lYResolution,
             byFilter, pStatus);
  return Run(Entry::Blur, "fBlur", pSrc, pDst, lBitsPerPixel, lChannelSeq, lWidth, lHeight, lBytesPerLine,
             lXResolution, lYResolution, byFilter, pStatus);
}
