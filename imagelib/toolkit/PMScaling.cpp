// General resampler: nearest neighbour (two rounding rules) and bilinear, all in
// integer arithmetic. Per axis the source position of output index k is
// k * S / D (S source length, D output length); bilinear weights are 1/2048 steps.
#include "toolkit/PMScaling.h"

#include <cstring>

#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

constexpr int kScaleFracBits = 11;
constexpr uint32_t kScaleOne = 1u << kScaleFracBits;  // 2048

// Pixel layout of one call: IN source bytes and OUT output bytes a pixel; output
// byte c comes from source byte FIRST + c.
struct Format {
  int in;     // source bytes a pixel
  int out;    // output bytes a pixel
  int first;  // source byte of output byte 0
};

// Position of output index k on an axis S -> D: whole part and remainder of k*S/D.
inline void Position(int64_t k, int64_t S, int64_t D, int64_t *whole, int64_t *rem) {
  const int64_t p = k * S;
  *whole = p / D;
  *rem = p % D;
}

// Source index of output index k for the nearest-neighbour methods. limit is the
// last output index that follows the rounding rule when enlarging (method 2).
int32_t NearestIndex(int method, int64_t k, int64_t S, int64_t D, int64_t limit) {
  if (S == D) return static_cast<int32_t>(k);
  int64_t i, r;
  Position(k, S, D, &i, &r);
  if (method == PM_SCALE_NEAREST_TRUNCATE) {
    if (D > S) return static_cast<int32_t>(i);
    return static_cast<int32_t>(r ? i + 1 : i);  // ceil(k*S/D)
  }
  if (D > S && k > limit) return static_cast<int32_t>(S - 1);
  return static_cast<int32_t>(r >= (D + 1) / 2 ? i + 1 : i);
}

// Bilinear sample pair (i0, i1) and weight of i1 for output index k. The pair's
// second index is clamped to the axis: it only lies outside where its weight is 0.
void BilinearIndex(int64_t k, int64_t S, int64_t D, int32_t *i0, int32_t *i1, int32_t *w) {
  if (S == D) {
    *i0 = *i1 = static_cast<int32_t>(k);
    *w = 0;
    return;
  }
  if (D > S) {
    const int64_t n = (S - 1) * D / S;
    if (k != 0 && k >= n) {  // tail of an enlargement: the last sample alone
      *i0 = *i1 = static_cast<int32_t>(S - 1);
      *w = 0;
      return;
    }
  }
  int64_t i, r;
  Position(k, S, D, &i, &r);
  *i0 = static_cast<int32_t>(i);
  *i1 = static_cast<int32_t>(i + 1 < S ? i + 1 : S - 1);
  *w = static_cast<int32_t>((r << kScaleFracBits) / D);
}

// Tables of one call, in one zero-filled block: byte offsets of the left and right
// source pixel and the right weight per output column; source rows and weight per
// output row.
struct Tables {
  int32_t *colLeft;    // per output column: left source pixel, bytes into the row
  int32_t *colRight;   // per output column: right source pixel, bytes into the row
  int32_t *colWeight;  // per output column: right pixel's weight, kOne = whole
  int32_t *rowTop;     // per output row: upper source row
  int32_t *rowBottom;  // per output row: lower source row
  int32_t *rowWeight;  // per output row: lower row's weight, kOne = whole
};

template <int IN, int OUT, int FIRST>
void NearestRows(const uint8_t *src, int32_t srcStride, uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                 int32_t dstStride, const Tables &t) {
  const int64_t work = static_cast<int64_t>(dstWidth) * dstHeight * OUT;
#pragma omp parallel for schedule(static) if (work > (1 << 16))
  for (int32_t y = 0; y < dstHeight; ++y) {
    const uint8_t *s = src + static_cast<int64_t>(t.rowTop[y]) * srcStride + FIRST;
    uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
    const int32_t *off = t.colLeft;
    for (int32_t x = 0; x < dstWidth; ++x, d += OUT) {
      const uint8_t *p = s + off[x];
      for (int c = 0; c < OUT; ++c) d[c] = p[c];
    }
  }
}

template <int IN, int OUT, int FIRST>
void BilinearRows(const uint8_t *src, int32_t srcStride, uint8_t *dst, int32_t dstWidth, int32_t dstHeight,
                  int32_t dstStride, const Tables &t) {
  const int64_t work = static_cast<int64_t>(dstWidth) * dstHeight * OUT;
#pragma omp parallel for schedule(static) if (work > (1 << 15))
  for (int32_t y = 0; y < dstHeight; ++y) {
    const uint8_t *r0 = src + static_cast<int64_t>(t.rowTop[y]) * srcStride + FIRST;
    const uint8_t *r1 = src + static_cast<int64_t>(t.rowBottom[y]) * srcStride + FIRST;
    const uint32_t wy = static_cast<uint32_t>(t.rowWeight[y]);
    const uint32_t wy0 = kScaleOne - wy;
    uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
    for (int32_t x = 0; x < dstWidth; ++x, d += OUT) {
      const int32_t l = t.colLeft[x], r = t.colRight[x];
      const uint32_t wx = static_cast<uint32_t>(t.colWeight[x]);
      const uint32_t wx0 = kScaleOne - wx;
      for (int c = 0; c < OUT; ++c) {
        // At most 255 * 2^22: fits in 31 bits, so the shift truncates exactly.
        const uint32_t left = r0[l + c] * wy0 + r1[l + c] * wy;
        const uint32_t right = r0[r + c] * wy0 + r1[r + c] * wy;
        d[c] = static_cast<uint8_t>((left * wx0 + right * wx) >> (2 * kScaleFracBits));
      }
    }
  }
}

template <int IN, int OUT, int FIRST>
void CopyRows(const uint8_t *src, int32_t srcStride, uint8_t *dst, int32_t width, int32_t height,
              int32_t dstStride) {
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *s = src + static_cast<int64_t>(y) * srcStride + FIRST;
    uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
    if (IN == OUT) {
      std::memcpy(d, s, static_cast<size_t>(width) * OUT);
      continue;
    }
    for (int32_t x = 0; x < width; ++x, s += IN, d += OUT)
      for (int c = 0; c < OUT; ++c) d[c] = s[c];
  }
}

template <int IN, int OUT, int FIRST>
void ScaleRows(int method, bool sameSize, const uint8_t *src, int32_t srcStride, uint8_t *dst, int32_t dstWidth,
               int32_t dstHeight, int32_t dstStride, const Tables &t) {
  if (sameSize) {
    CopyRows<IN, OUT, FIRST>(src, srcStride, dst, dstWidth, dstHeight, dstStride);
  } else if (method == PM_SCALE_BILINEAR) {
    BilinearRows<IN, OUT, FIRST>(src, srcStride, dst, dstWidth, dstHeight, dstStride, t);
  } else {
    NearestRows<IN, OUT, FIRST>(src, srcStride, dst, dstWidth, dstHeight, dstStride, t);
  }
}

void BuildTables(int method, int bytesPerPixel, int32_t srcWidth, int32_t srcHeight, int32_t dstWidth,
                 int32_t dstHeight, const Tables &t) {
  const int64_t sw = srcWidth, dw = dstWidth, sh = srcHeight, dh = dstHeight;
  if (method == PM_SCALE_BILINEAR) {
    for (int64_t x = 0; x < dw; ++x) {
      int32_t i0, i1, w;
      BilinearIndex(x, sw, dw, &i0, &i1, &w);
      t.colLeft[x] = i0 * bytesPerPixel;
      t.colRight[x] = i1 * bytesPerPixel;
      t.colWeight[x] = w;
    }
    for (int64_t y = 0; y < dh; ++y) BilinearIndex(y, sh, dh, &t.rowTop[y], &t.rowBottom[y], &t.rowWeight[y]);
    return;
  }
  // Rounding rule of method 2 when enlarging: columns up to n, rows up to n when
  // the width is kept and below n when it changes.
  const int64_t colLimit = sw < dw ? (sw - 1) * dw / sw : 0;
  int64_t rowLimit = sh < dh ? (sh - 1) * dh / sh : 0;
  if (sw != dw) rowLimit -= 1;
  for (int64_t x = 0; x < dw; ++x) t.colLeft[x] = NearestIndex(method, x, sw, dw, colLimit) * bytesPerPixel;
  for (int64_t y = 0; y < dh; ++y) t.rowTop[y] = NearestIndex(method, y, sh, dh, rowLimit);
}

}  // namespace

int32_t PMScaling(const uint8_t *src, const PMScalePlane *from, uint8_t **dst, const PMScalePlane *to,
                  int32_t bitsPerPixel, int32_t method) {
  if (!from || !to) return ERR_BADVALUE;
  if (bitsPerPixel != 24 && bitsPerPixel != 8 && bitsPerPixel != 32) return SS_BADMODE;
  if (bitsPerPixel == 32 && to->mode != NI_MODE_RGB && from->mode != to->mode) return SS_ILLEGALDATA;

  Format f{bitsPerPixel / 8, bitsPerPixel / 8, 0};
  if (bitsPerPixel == 32 && to->mode == NI_MODE_RGB && (from->mode == NI_MODE_RGBA || from->mode == NI_MODE_ARGB)) {
    f.out = 3;
    f.first = from->mode == NI_MODE_ARGB ? 1 : 0;
  }
  if (!src || !dst || from->width < 1 || from->height < 1 || to->width < 1 || to->height < 1 ||
      static_cast<int64_t>(from->stride) < static_cast<int64_t>(from->width) * f.in ||
      static_cast<int64_t>(to->stride) < static_cast<int64_t>(to->width) * f.out)
    return ERR_BADVALUE;
  const bool sameSize = to->width == from->width && to->height == from->height;
  if (!sameSize && method != PM_SCALE_NEAREST_TRUNCATE && method != PM_SCALE_NEAREST_ROUND &&
      method != PM_SCALE_BILINEAR)
    return ERR_BADVALUE;

  const uint64_t outBytes = static_cast<uint64_t>(to->stride) * static_cast<uint64_t>(to->height);
  bool allocated = false;
  if (!*dst) {
    *dst = static_cast<uint8_t *>(AllocateMemory64(nullptr, outBytes, PM_ALLOC_ZERO));
    if (!*dst) return SS_LOWMEMORY;
    allocated = true;
  }
  uint8_t *out = *dst;

  if (sameSize && from->stride == to->stride && f.in == f.out) {
    std::memcpy(out, src, outBytes);
    return 0;
  }

  Tables t{};
  void *block = nullptr;
  if (!sameSize) {
    const uint64_t entries = 3ull * static_cast<uint64_t>(to->width) + 3ull * static_cast<uint64_t>(to->height);
    block = AllocateMemory64(nullptr, entries * sizeof(int32_t), PM_ALLOC_ZERO);
    if (!block) {
      if (allocated) {
        FreeMemory(*dst);
        *dst = nullptr;
      }
      return SS_LOWMEMORY;
    }
    int32_t *p = static_cast<int32_t *>(block);
    t.colLeft = p;
    t.colRight = p + to->width;
    t.colWeight = p + 2 * static_cast<int64_t>(to->width);
    t.rowTop = p + 3 * static_cast<int64_t>(to->width);
    t.rowBottom = t.rowTop + to->height;
    t.rowWeight = t.rowBottom + to->height;
    BuildTables(method, f.in, from->width, from->height, to->width, to->height, t);
  }

  if (f.in == 1) ScaleRows<1, 1, 0>(method, sameSize, src, from->stride, out, to->width, to->height, to->stride, t);
  else if (f.in == 3)
    ScaleRows<3, 3, 0>(method, sameSize, src, from->stride, out, to->width, to->height, to->stride, t);
  else if (f.out == 4)
    ScaleRows<4, 4, 0>(method, sameSize, src, from->stride, out, to->width, to->height, to->stride, t);
  else if (f.first == 0)
    ScaleRows<4, 3, 0>(method, sameSize, src, from->stride, out, to->width, to->height, to->stride, t);
  else ScaleRows<4, 3, 1>(method, sameSize, src, from->stride, out, to->width, to->height, to->stride, t);

  if (block) FreeMemory(block);
  return 0;
}
