// Sharpen, unsharp mask, blur and selective blur: one blur with a fixed
// kernel, then every pixel combined with its blurred value.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "toolkit/FFilter.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

namespace {
constexpr uint32_t kFilterLibLogLevel = 3;

// -9 of the work buffers, told apart from -9 of the convolution for the log.
constexpr int kNoMemory = -109;

enum class Family { Sharpen, Unsharp, Blur, Unblur };

// The image a filter reads and writes.
struct FilterImage {
  const uint8_t *src;  // first source pixel
  uint8_t *dst;        // first destination pixel; may be src
  int seq;             // channel order code 0..5 of colour pixels
  int bits;            // bits per channel (8)
  int bpp;             // bytes per pixel: 1, or 3 or 4 in colour
  int width, height;   // pixels
  int srcStride;       // bytes from one source row to the next
  int dstStride;       // bytes from one destination row to the next
};
// How strongly a filter works.
struct FilterStrength {
  int type;       // fixed kernel kind, 1 or 2
  int radius;     // kernel radius, pixels (1..7)
  int threshold;  // masked forms: summed difference, levels (0..256), from which (unsharp) or below which (unblur) a
                  // pixel changes
  int amount;     // percent of the difference applied (0..400; blur 0..100)
};
struct Request {
  Family family;            // which filter
  bool colour;              // the _8u_C3 form
  FilterImage image;        // what it reads and writes
  FilterStrength strength;  // how strongly
};

// Buffer of the internal heap, released on every path.
struct Scratch {
  uint8_t *p = nullptr;  // the buffer, or NULL
  ~Scratch() {
    if (p) FreeMemoryInternal(p);
  }
};

int Validate(const Request &q) {
  if (!q.image.src || !q.image.dst) return -10;
  const bool bppOk = q.colour ? (q.image.bpp == 3 || q.image.bpp == 4) : q.image.bpp == 1;
  if (q.image.bits != 8 || !bppOk || q.image.width <= 0 || q.image.height <= 0 || q.image.srcStride <= 0 ||
      q.image.dstStride <= 0)
    return -2;
  const int64_t row = int64_t(q.image.width) * q.image.bpp;
  if (q.image.srcStride < row || q.image.dstStride < row) return -2;
  // 3-byte pixels have no room for the alpha of sequences 2, 4 and 5.
  if (q.colour && (q.image.seq < 0 || q.image.seq > 5 ||
                   (q.image.bpp == 3 && (q.image.seq == 2 || q.image.seq == 4 || q.image.seq == 5))))
    return -2;
  if (q.strength.type != 1 && q.strength.type != 2) return -2;
  if (q.strength.radius < 1 || q.strength.radius > 7) return -2;
  const bool gated = q.family == Family::Unsharp || q.family == Family::Unblur;
  if (gated && (q.strength.threshold < 0 || q.strength.threshold > 256)) return -2;
  const int maxAmount = q.family == Family::Blur ? 100 : 400;
  if (q.strength.amount < 0 || q.strength.amount > maxAmount) return -2;
  return 1;
}

inline uint8_t Sharpened(int s, int b, int32_t a) {
  return uint8_t(std::clamp(s + ((a * (s - b) + 2048) >> 12), 0, 255));
}

inline uint8_t Blurred(int s, int b, int32_t a) {
  return uint8_t(std::clamp((s * (4096 - a) + b * a + 2048) >> 12, 0, 255));
}

#if defined(__SSE2__)
// 16 pixels a step: each pixel's two products summed by one 16-bit
// multiply-add; the two packs' saturation is the clamp. Returns the first
// pixel left to the plain loop.
int BlendSse2(const uint8_t *sharp, const uint8_t *blurred, uint8_t *out, int width, int32_t weight) {
  const __m128i zero = _mm_setzero_si128(), half = _mm_set1_epi32(2048);
  const __m128i weights = _mm_set1_epi32(int32_t(uint32_t(weight) << 16 | uint32_t(4096 - weight)));
  auto blend4 = [&](__m128i s, __m128i b, bool high) {
    const __m128i pairs = high ? _mm_unpackhi_epi16(s, b) : _mm_unpacklo_epi16(s, b);
    return _mm_srai_epi32(_mm_add_epi32(_mm_madd_epi16(pairs, weights), half), 12);
  };
  int x = 0;
  for (; x + 16 <= width; x += 16) {
    const __m128i s = _mm_loadu_si128(reinterpret_cast<const __m128i *>(sharp + x));
    const __m128i b = _mm_loadu_si128(reinterpret_cast<const __m128i *>(blurred + x));
    const __m128i sLo = _mm_unpacklo_epi8(s, zero), sHi = _mm_unpackhi_epi8(s, zero);
    const __m128i bLo = _mm_unpacklo_epi8(b, zero), bHi = _mm_unpackhi_epi8(b, zero);
    const __m128i lo = _mm_packs_epi32(blend4(sLo, bLo, false), blend4(sLo, bLo, true));
    const __m128i hi = _mm_packs_epi32(blend4(sHi, bHi, false), blend4(sHi, bHi, true));
    _mm_storeu_si128(reinterpret_cast<__m128i *>(out + x), _mm_packus_epi16(lo, hi));
  }
  return x;
}
#endif

// Writes the processed channels of one pixel (n of them, from byte 0) by the
// family rule, the other colour bytes copied from w.
inline void Combine(Family f, const uint8_t *w, const uint8_t *b, uint8_t *d, int n, int gateSum, int32_t a) {
  bool open = true;
  if (f == Family::Unsharp || f == Family::Unblur) {
    int sum = 0;
    for (int c = 0; c < n; ++c) sum += std::abs(int(w[c]) - int(b[c]));
    open = f == Family::Unsharp ? sum >= gateSum : sum < gateSum;
  }
  const bool sharpen = f == Family::Sharpen || f == Family::Unsharp;
  for (int c = 0; c < n; ++c)
    d[c] = !open ? w[c] : sharpen ? Sharpened(w[c], b[c], a) : Blurred(w[c], b[c], a);
}

// Filters a validated request.
int Run(const Request &q) {
  int rc = 1;
  // locals: the per-pixel loops store bytes that may alias q, so its geometry is read once
  const int width = q.image.width, height = q.image.height, bpp = q.image.bpp;
  const size_t rowBytes = size_t(width) * size_t(bpp);
  if (q.strength.amount == 0) {
    if (q.image.dst != q.image.src) {
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(rowBytes) * height))
      for (int y = 0; y < height; ++y)
        std::memmove(q.image.dst + int64_t(y) * q.image.dstStride, q.image.src + int64_t(y) * q.image.srcStride,
                     rowBytes);
    }
    return 1;
  }
  int32_t kernel[225];
  int kw = 0, kh = 0, kc = 0;
  rc = fGetFixedFilter(kernel, &kw, &kh, &kc, q.strength.type, q.strength.radius, 12);
  if (rc < 1) return rc;
  const uint64_t bytes = uint64_t(height) * uint64_t(q.image.srcStride);
  if (bytes > 0xFFFFFFFFu) return kNoMemory;
  Scratch blurred, work;
  blurred.p = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, uint32_t(bytes), 0));
  if (!blurred.p) return kNoMemory;
  const bool luminance = q.colour && q.image.seq != 0;
  if (luminance) {
    work.p = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, uint32_t(bytes), 0));
    if (!work.p) return kNoMemory;
    rc = fConvertRGBToYCbCr_8u_C3(q.image.src, work.p, q.image.seq, 8, bpp, width, height, q.image.srcStride,
                                  q.image.srcStride, 16);
    if (rc < 1) return rc;
    if (bpp == 4) {
      // The alpha or spare byte rides in byte 3 of the work image and goes
      // back to its own position after the back conversion.
      const int keep = q.image.seq == 5 ? 0 : 3;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
      for (int y = 0; y < height; ++y) {
        const uint8_t *s = q.image.src + int64_t(y) * q.image.srcStride;
        uint8_t *t = work.p + int64_t(y) * q.image.srcStride;
        for (int x = 0; x < width; ++x) t[x * 4 + 3] = s[x * 4 + keep];
      }
    }
  }
  // The blur reads the luminance plane, or the image's own channels.
  const uint8_t *const w = luminance ? work.p : q.image.src;
  const int channels = q.colour && !luminance ? 3 : 1;
  for (int c = 0; c < channels; ++c) {
    rc = fConvolveAtCenter_8u(w + c, blurred.p + c,
                              fKernel{.weights = kernel, .width = kw, .height = kh, .count = kc, .fracBits = 12}, 8,
                              bpp, width, height, q.image.srcStride, q.image.srcStride);
    if (rc < 1) return rc;
  }
  const int32_t a = q.strength.amount * 4096 / 100;
  // Three channels are gated on their summed differences against the
  // threshold once per byte of the pixel.
  const int gateSum = channels == 3 ? q.strength.threshold * bpp : q.strength.threshold;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(rowBytes) * height))
  for (int y = 0; y < height; ++y) {
    const uint8_t *wr = w + int64_t(y) * q.image.srcStride;
    const uint8_t *br = blurred.p + int64_t(y) * q.image.srcStride;
    uint8_t *dr = q.image.dst + int64_t(y) * q.image.dstStride;
    if (q.family == Family::Blur && bpp == 1 && !q.colour) {
      fBlendRow_8u(wr, br, dr, width, a, true);
      continue;
    }
    for (int x = 0; x < width; ++x) {
      const int o = x * bpp;
      Combine(q.family, wr + o, br + o, dr + o, channels, gateSum, a);
      if (q.colour) {
        for (int c = channels; c < 3; ++c) dr[o + c] = wr[o + c];
        if (bpp == 4 && !luminance) dr[o + 3] = wr[o + 3];
      }
    }
  }
  if (luminance) {
    rc = fConvertYCbCrToRGB_8u_C3(q.image.dst, q.image.dst, q.image.seq, 8, bpp, width, height, q.image.dstStride,
                                  q.image.dstStride, 16);
    if (rc < 1) return rc;
    if (bpp == 4) {
      const int keep = q.image.seq == 5 ? 0 : 3;
#pragma omp parallel for schedule(static) num_threads(pmTeam(int64_t(width) * height))
      for (int y = 0; y < height; ++y) {
        const uint8_t *t = work.p + int64_t(y) * q.image.srcStride;
        uint8_t *d = q.image.dst + int64_t(y) * q.image.dstStride;
        for (int x = 0; x < width; ++x) d[x * 4 + keep] = t[x * 4 + 3];
      }
    }
  }
  return 1;
}

int Logged(const char *name, const Request &q) {
  MDBG(kFilterLibLogLevel, "", "", "[%s:%d] %s In\n", "FFilterLib", __LINE__, name);
  const bool plainBlur = std::strcmp(name, "PMFBlur_8u_C3") == 0;
  const bool wordyChecks = plainBlur || std::strcmp(name, "PMFBlur_8u_C1") == 0 ||
                           std::strcmp(name, "PMFUnblurMask_8u_C3") == 0;
  int rc = Validate(q);
  if (rc < 1) {
    MDBG(kFilterLogError, "", "", wordyChecks ? "[%s:%d] %s Error!! Wrong parameters!!\n" : "[%s:%d] %s Error!!\n",
         "FFilterLib", __LINE__, name);
  } else {
    rc = Run(q);
    if (rc == kNoMemory) {
      rc = -9;
      MDBG(kFilterLogError, "", "",
           plainBlur ? "[%s:%d] %s Error!! Allocate memory failed!!\n" : "[%s:%d] %s Error!!\n", "FFilterLib", __LINE__,
           name);
    } else if (rc < 1) {
      MDBG(kFilterLogError, "", "", "[%s:%d] %s Error!!\n", "FFilterLib", __LINE__, name);
    }
  }
  MDBG(kFilterLibLogLevel, "", "", "[%s:%d] %s MSGOut: %d\n", "FFilterLib", __LINE__, name, rc);
  return rc;
}

// The generic forms pick the kernel by bytes per pixel; the pointer and limit
// keep their old meaning of a bounded call.
int GenericCheck(int bits, int bpp, const void *pointer, int limit, int width) {
  if (bits != 8 || (bpp != 1 && bpp != 3 && bpp != 4) || (pointer && limit >= width)) {
    MDBG(kFilterLogError, "", "", "[%s:%d] %s Error!!\n", "FFilterLib", __LINE__, "generic");
    return -4;
  }
  return 1;
}
}  // namespace

#define PM_FILTER_ARGS                                                                                              \
  const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width, int height, \
      int srcStride, int dstStride, int filterType, int radius
#define PM_FILTER_REQ(fam, isColour, thresholdLevels)                                      \
  Request {                                                                                \
    .family = fam, .colour = isColour,                                                     \
    .image = FilterImage{.src = src,                                                       \
                         .dst = dst,                                                       \
                         .seq = channelSeq,                                                \
                         .bits = bitsPerChannel,                                           \
                         .bpp = bytesPerPixel,                                             \
                         .width = width,                                                   \
                         .height = height,                                                 \
                         .srcStride = srcStride,                                           \
                         .dstStride = dstStride},                                          \
    .strength = FilterStrength {                                                           \
      .type = filterType, .radius = radius, .threshold = thresholdLevels, .amount = amount \
    }                                                                                      \
  }

void fBlendRow_8u(const uint8_t *sharp, const uint8_t *blurred, uint8_t *out, int width, int32_t weight, bool vector) {
  int x = 0;
#if defined(__SSE2__)
  if (vector) x = BlendSse2(sharp, blurred, out, width, weight);
#endif
  (void)vector;
  for (; x < width; ++x) out[x] = Blurred(sharp[x], blurred[x], weight);
}

int PMFSharpen_8u_C1(PM_FILTER_ARGS, int amount) {
  return Logged("PMFSharpen_8u_C1", PM_FILTER_REQ(Family::Sharpen, false, 0));
}
int PMFSharpen_8u_C3(PM_FILTER_ARGS, int amount) {
  return Logged("PMFSharpen_8u_C3", PM_FILTER_REQ(Family::Sharpen, true, 0));
}
int PMFBlur_8u_C1(PM_FILTER_ARGS, int amount) {
  return Logged("PMFBlur_8u_C1", PM_FILTER_REQ(Family::Blur, false, 0));
}
int PMFBlur_8u_C3(PM_FILTER_ARGS, int amount) {
  return Logged("PMFBlur_8u_C3", PM_FILTER_REQ(Family::Blur, true, 0));
}
int PMFUnsharpMask_8u_C1(PM_FILTER_ARGS, int threshold, int amount) {
  return Logged("PMFUnsharpMask_8u_C1", PM_FILTER_REQ(Family::Unsharp, false, threshold));
}
int PMFUnsharpMask_8u_C3(PM_FILTER_ARGS, int threshold, int amount) {
  return Logged("PMFUnsharpMask_8u_C3", PM_FILTER_REQ(Family::Unsharp, true, threshold));
}
int PMFUnblurMask_8u_C1(PM_FILTER_ARGS, int threshold, int amount) {
  return Logged("PMFUnblurMask_8u_C1", PM_FILTER_REQ(Family::Unblur, false, threshold));
}
int PMFUnblurMask_8u_C3(PM_FILTER_ARGS, int threshold, int amount) {
  return Logged("PMFUnblurMask_8u_C3", PM_FILTER_REQ(Family::Unblur, true, threshold));
}

#define PM_GENERIC_ARGS                                                                                           \
  const uint8_t *src, uint8_t *dst, int channelSeq, int bitsPerChannel, int bytesPerPixel, int width, int height, \
      int srcStride, int dstStride, const void *pointer, int ignored, int limit, int filterType, int radius
#define PM_GENERIC_PASS                                                                                    \
  src, dst, channelSeq, bitsPerChannel, bytesPerPixel, width, height, srcStride, dstStride, filterType, \
      radius

int PMFSharpen(PM_GENERIC_ARGS, int amount) {
  (void)ignored;
  const int rc = GenericCheck(bitsPerChannel, bytesPerPixel, pointer, limit, width);
  if (rc < 1) return rc;
  return bytesPerPixel == 1 ? PMFSharpen_8u_C1(PM_GENERIC_PASS, amount) : PMFSharpen_8u_C3(PM_GENERIC_PASS, amount);
}
int PMFBlur(PM_GENERIC_ARGS, int amount) {
  (void)ignored;
  const int rc = GenericCheck(bitsPerChannel, bytesPerPixel, pointer, limit, width);
  if (rc < 1) return rc;
  return bytesPerPixel == 1 ? PMFBlur_8u_C1(PM_GENERIC_PASS, amount) : PMFBlur_8u_C3(PM_GENERIC_PASS, amount);
}
int PMFUnsharpMask(PM_GENERIC_ARGS, int threshold, int amount) {
  (void)ignored;
  const int rc = GenericCheck(bitsPerChannel, bytesPerPixel, pointer, limit, width);
  if (rc < 1) return rc;
  return bytesPerPixel == 1 ? PMFUnsharpMask_8u_C1(PM_GENERIC_PASS, threshold, amount)
                            : PMFUnsharpMask_8u_C3(PM_GENERIC_PASS, threshold, amount);
}
int PMFUnblurMask(PM_GENERIC_ARGS, int threshold, int amount) {
  (void)ignored;
  const int rc = GenericCheck(bitsPerChannel, bytesPerPixel, pointer, limit, width);
  if (rc < 1) return rc;
  return bytesPerPixel == 1 ? PMFUnblurMask_8u_C1(PM_GENERIC_PASS, threshold, amount)
                            : PMFUnblurMask_8u_C3(PM_GENERIC_PASS, threshold, amount);
}

#undef PM_FILTER_ARGS
#undef PM_FILTER_REQ
#undef PM_GENERIC_ARGS
#undef PM_GENERIC_PASS
