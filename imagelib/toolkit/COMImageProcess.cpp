// 3x3 smoothing, gray-level morphology, masked difference and gradient marker.
//
// The filters work through a three-row window (upper, middle, lower) so that an
// output row is written only after the source row below it has been read: this
// keeps in-place use correct. Threads take contiguous blocks of rows; each one
// reads the rows bordering its block before any thread writes (a barrier), so the
// result does not depend on the thread count.
#include "toolkit/COMImageProcess.h"

#include <omp.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <limits>

#include "core/PMMemory.h"
#include "toolkit/COMLog.h"

namespace {

constexpr uint32_t kLogEdge = 0x80000005u;
constexpr uint32_t kLogFree = 0x80000003u;

// Small images are not worth waking the thread team.
constexpr int64_t kParallelPixels = 1 << 15;

// Mask of one call: the caller's, or one row of ones used for every row.
class Mask {
 public:
  Mask(const uint8_t *mask, int32_t maskStride, int32_t rowBytes) {
    if (mask && maskStride >= 1) {
      mask_ = mask;
      stride_ = maskStride;
      return;
    }
    bytes_ = static_cast<uint32_t>(rowBytes);
    ones_ = static_cast<uint8_t *>(comAllocateRetry(nullptr, bytes_));
    if (ones_) std::memset(ones_, 1, bytes_);
    mask_ = ones_;
    stride_ = 0;
  }
  ~Mask() {
    if (ones_) FreeMemoryInternal(ones_);
  }
  Mask(const Mask &) = delete;
  Mask &operator=(const Mask &) = delete;
  bool ok() const { return mask_ != nullptr; }
  uint32_t bytes() const { return bytes_; }
  const uint8_t *row(int32_t y) const { return mask_ + static_cast<int64_t>(y) * stride_; }

 private:
  const uint8_t *mask_ = nullptr;  // the mask's first row
  uint8_t *ones_ = nullptr;        // the row of ones when the caller gave no mask
  int32_t stride_ = 0;             // bytes between mask rows (0: the one row for all)
  uint32_t bytes_ = 0;             // length of the row of ones, bytes
};

int ThreadsFor(int32_t width, int32_t height) {
  if (static_cast<int64_t>(width) * height < kParallelPixels) return 1;
  return std::max(1, std::min(omp_get_max_threads(), height));
}

// Runs the three-row window over all rows. load(y, buf) fills a work row from
// source row y; emit(y, upper, middle, lower) writes output row y. Returns
// COM_NOMEMORY (after logging) when the work rows cannot be allocated.
template <class Load, class Emit>
int32_t RunWindow(int32_t height, int64_t rowBytes, int threads, Load load, Emit emit) {
  const uint64_t bytes = static_cast<uint64_t>(threads) * 4u * static_cast<uint64_t>(rowBytes);
  uint8_t *work = nullptr;
  if (bytes <= std::numeric_limits<uint32_t>::max())
    work = static_cast<uint8_t *>(comAllocateRetry(nullptr, static_cast<uint32_t>(bytes)));
  if (!work) {
    COM_LOG_NOMEM(bytes);
    return COM_NOMEMORY;
  }
#pragma omp parallel num_threads(threads)
  {
    const int n = omp_get_num_threads(), t = omp_get_thread_num();
    const int32_t per = (height + n - 1) / n;
    const int32_t y0 = std::min<int64_t>(static_cast<int64_t>(t) * per, height);
    const int32_t y1 = std::min<int64_t>(static_cast<int64_t>(y0) + per, height);
    uint8_t *up = work + static_cast<int64_t>(t) * 4 * rowBytes;
    uint8_t *mid = up + rowBytes;
    uint8_t *low = mid + rowBytes;
    uint8_t *next = low + rowBytes;  // first row of the following block
    if (y0 < y1) {
      load(y0 > 0 ? y0 - 1 : 0, up);
      load(y0, mid);
      if (y1 < height) load(y1, next);
    }
#pragma omp barrier
    for (int32_t y = y0; y < y1; ++y) {
      if (y + 1 < y1)
        load(y + 1, low);
      else if (y + 1 < height)
        std::memcpy(low, next, static_cast<size_t>(rowBytes));
      else
        std::memcpy(low, mid, static_cast<size_t>(rowBytes));  // below the last row: the last row
      emit(y, up, mid, low);
      uint8_t *old = up;
      up = mid;
      mid = low;
      low = old;
    }
  }
  FreeMemoryInternal(work);
  return COM_OK;
}

struct MaxOp {
  static constexpr uint8_t kNeutral = 0;  // level that never wins
  static uint8_t Pick(uint8_t a, uint8_t b) { return a > b ? a : b; }
};
struct MinOp {
  static constexpr uint8_t kNeutral = 255;  // level that never wins
  static uint8_t Pick(uint8_t a, uint8_t b) { return a < b ? a : b; }
};

// One pass of the masked 3x3 extreme.
template <class Op>
int32_t ExtremePass(const uint8_t *src, uint8_t *dst, const Mask &mask, int32_t width, int32_t height,
                    int32_t srcStride, int32_t dstStride) {
  // Horizontal extreme of a row: masked neighbours only; an unmasked pixel gives
  // the neutral value, so it never counts in the vertical step either.
  auto load = [&](int32_t y, uint8_t *h) {
    const uint8_t *s = src + static_cast<int64_t>(y) * srcStride;
    const uint8_t *m = mask.row(y);
    for (int32_t x = 0; x < width; ++x) {
      if (!m[x]) {
        h[x] = Op::kNeutral;
        continue;
      }
      uint8_t v = s[x];
      if (x > 0 && m[x - 1]) v = Op::Pick(v, s[x - 1]);
      if (x < width - 1 && m[x + 1]) v = Op::Pick(v, s[x + 1]);
      h[x] = v;
    }
  };
  auto emit = [&](int32_t y, const uint8_t *u, const uint8_t *c, const uint8_t *l) {
    uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
    const uint8_t *m = mask.row(y);
    for (int32_t x = 0; x < width; ++x)
      if (m[x]) d[x] = Op::Pick(Op::Pick(u[x], c[x]), l[x]);
  };
  return RunWindow(height, width, ThreadsFor(width, height), load, emit);
}

template <class Op>
int32_t Extreme(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes) {
  if (!src || !dst || width < 1 || height < 1) return COM_BADPARAM;
  Mask m(mask, maskStride, width);
  if (!m.ok()) {
    COM_LOG_NOMEM(m.bytes());
    return COM_NOMEMORY;
  }
  if (passes < 1) {
    if (src != dst) {
      for (int32_t y = 0; y < height; ++y) {
        const uint8_t *s = src + static_cast<int64_t>(y) * srcStride;
        uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
        const uint8_t *mr = m.row(y);
        for (int32_t x = 0; x < width; ++x)
          if (mr[x]) d[x] = s[x];
      }
    }
    return COM_OK;
  }
  int32_t rc = ExtremePass<Op>(src, dst, m, width, height, srcStride, dstStride);
  for (int32_t p = 1; p < passes && rc == COM_OK; ++p)
    rc = ExtremePass<Op>(dst, dst, m, width, height, dstStride, dstStride);
  return rc;
}

}  // namespace

int32_t comGaussianFilter3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width,
                                 int32_t height, int32_t srcStride, int32_t dstStride, int32_t maskStride) {
  COM_LOG_IN(kComLogFilter);
  if (!src || !dst || width < 1 || height < 1) return COM_BADPARAM;
  Mask m(mask, maskStride, width + 2);
  if (!m.ok()) {
    COM_LOG_NOMEM(m.bytes());
    return COM_NOMEMORY;
  }
  // Work rows carry one replicated pixel at each end.
  auto load = [&](int32_t y, uint8_t *r) {
    const uint8_t *s = src + static_cast<int64_t>(y) * srcStride;
    std::memcpy(r + 1, s, static_cast<size_t>(width));
    r[0] = s[0];
    r[width + 1] = s[width - 1];
  };
  auto emit = [&](int32_t y, const uint8_t *u, const uint8_t *c, const uint8_t *l) {
    uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
    const uint8_t *mr = m.row(y);
    for (int32_t x = 0; x < width; ++x) {
      if (!mr[x]) {
        d[x] = c[x + 1];
        continue;
      }
      const int32_t sum = u[x] + u[x + 2] + l[x] + l[x + 2] + 2 * (u[x + 1] + c[x] + c[x + 2] + l[x + 1]) +
                          4 * c[x + 1];
      d[x] = static_cast<uint8_t>((sum + 8) >> 4);
    }
  };
  const int32_t rc = RunWindow(height, static_cast<int64_t>(width) + 2, ThreadsFor(width, height), load, emit);
  COM_LOG_OUT(kComLogFilter);
  return rc;
}

int32_t comDilate3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                         int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes) {
  COM_LOG_IN(kComLogFilter);
  const int32_t rc = Extreme<MaxOp>(src, dst, mask, width, height, srcStride, dstStride, maskStride, passes);
  COM_LOG_OUT(kComLogFilter);
  return rc;
}

int32_t comErode3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                        int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes) {
  COM_LOG_IN(kComLogFilter);
  const int32_t rc = Extreme<MinOp>(src, dst, mask, width, height, srcStride, dstStride, maskStride, passes);
  COM_LOG_OUT(kComLogFilter);
  return rc;
}

int32_t comClose3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                        int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes) {
  COM_LOG_IN(kComLogFilter);
  int32_t rc = comDilate3x3_C1M(src, dst, mask, width, height, srcStride, dstStride, maskStride, passes);
  if (rc > 0) rc = comErode3x3_C1M(dst, dst, mask, width, height, dstStride, dstStride, maskStride, passes);
  COM_LOG_OUT(kComLogFilter);
  return rc;
}

int32_t comOpen3x3_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                       int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t passes) {
  COM_LOG_IN(kComLogFilter);
  int32_t rc = comErode3x3_C1M(src, dst, mask, width, height, srcStride, dstStride, maskStride, passes);
  if (rc > 0) rc = comDilate3x3_C1M(dst, dst, mask, width, height, dstStride, dstStride, maskStride, passes);
  COM_LOG_OUT(kComLogFilter);
  return rc;
}

int32_t comSub_M(const uint8_t *a, const uint8_t *b, const uint8_t *mask, uint8_t *out, int32_t channels,
                 int32_t width, int32_t height, const COMSubStrides &strides) {
  COM_LOG_IN(kComLogFilter);
  if (!a || !b || !out || channels < 1 || width < 1 || height < 1) return COM_BADPARAM;
  Mask m(mask, strides.mask, width);
  if (!m.ok()) {
    COM_LOG_NOMEM(m.bytes());
    COM_LOG_OUT(kComLogFilter);
    return COM_NOMEMORY;
  }
#pragma omp parallel for schedule(static) if (static_cast<int64_t>(width) * height * channels > kParallelPixels)
  for (int32_t y = 0; y < height; ++y) {
    const uint8_t *pa = a + static_cast<int64_t>(y) * strides.a;
    const uint8_t *pb = b + static_cast<int64_t>(y) * strides.b;
    uint8_t *po = out + static_cast<int64_t>(y) * strides.out;
    const uint8_t *mr = m.row(y);
    for (int32_t x = 0; x < width; ++x) {
      if (!mr[x]) continue;
      for (int32_t k = 0; k < channels; ++k) {
        const int64_t i = static_cast<int64_t>(x) * channels + k;
        po[i] = pb[i] < pa[i] ? static_cast<uint8_t>(pa[i] - pb[i]) : 0;
      }
    }
  }
  COM_LOG_OUT(kComLogFilter);
  return COM_OK;
}

int32_t cdcEdgeDetection_C1M(const uint8_t *src, uint8_t *dst, const uint8_t *mask, int32_t width, int32_t height,
                             int32_t srcStride, int32_t dstStride, int32_t maskStride, int32_t threshold,
                             int32_t bitValue) {
  COM_LOG_IN(kLogEdge);
  if (!src || !dst || width < 1 || src == dst || srcStride < 1 || height < 1 || dstStride < 1) {
    COM_LOG_BADPARAM();
    COM_LOG_RESULT(kLogEdge, COM_BADPARAM);
    return COM_BADPARAM;
  }
  Mask m(mask, maskStride, width);
  if (!m.ok()) {
    COM_LOG_NOMEM(m.bytes());
    COM_LOG_RESULT(kLogEdge, COM_NOMEMORY);
    return COM_NOMEMORY;
  }
  const int64_t limit = 3 * static_cast<int64_t>(threshold);
  const uint8_t bit = static_cast<uint8_t>(bitValue);
#pragma omp parallel for schedule(static) if (static_cast<int64_t>(width) * height > kParallelPixels)
  for (int32_t y = 1; y < height - 1; ++y) {
    const uint8_t *u = src + static_cast<int64_t>(y - 1) * srcStride;
    const uint8_t *c = u + srcStride;
    const uint8_t *l = c + srcStride;
    uint8_t *d = dst + static_cast<int64_t>(y) * dstStride;
    const uint8_t *mr = m.row(y);
    for (int32_t x = 1; x < width - 1; ++x) {
      if (!mr[x]) continue;
      const int32_t gx = (u[x + 1] + c[x + 1] + l[x + 1]) - (u[x - 1] + c[x - 1] + l[x - 1]);
      if (std::abs(gx) > limit) {
        d[x] |= bit;
        continue;
      }
      const int32_t gy = (u[x - 1] + u[x] + u[x + 1]) - (l[x - 1] + l[x] + l[x + 1]);
      if (std::abs(gy) > limit) d[x] |= bit;
    }
  }
  COM_LOG_RESULT(kLogEdge, COM_OK);
  return COM_OK;
}

void PMCOMFreeMemory(void *block) {
  PMLOG(kLogFree, "In\n");
  PMLOG(kLogFree, "In: ptr=%p\n", block);
  if (block) FreeMemoryInternal(block);
  PMLOG(kLogFree, "MSGOut\n");
}
