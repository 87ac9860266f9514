// Fixed kernels and the padded centre convolution behind the filter kernels.
#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "toolkit/FFilter.h"
#include "toolkit/FConvolveSeparable.h"
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"
#include "core/PMWorkers.h"

namespace {
// Builds integer blur kernels scaled by a power of two and convolves one 8-bit channel with a
// kernel the caller supplies. A convolution first copies the channel into a padded plane, so the
// row loops need no edge tests and the output may overwrite the source. If the path allows it and
// the kernel splits, rows go through the separable pass; otherwise, or when its scratch memory is
// lacking, the full loop over the taps runs. Rows are shared among pool members, each working in
// its own slice of one scratch block.
constexpr uint32_t kFixedFilterLogLevel = 4;

// The weights add up to 571, so they are usable only after fGetFixedFilter scales them: with 12
// fraction bits the centre becomes 4096 * 127 / 571 = 911.
const int32_t k5x5[25] = {2, 7, 12, 7, 2, 7, 31, 52, 31, 7, 12, 52, 127, 52, 12, 7, 31, 52, 31, 7, 2, 7, 12, 7, 2};

// Type 2, radius 3..7: the 5 x 5 kernel smoothed radius - 2 times with
// 1-2-1 on a 17 x 17 grid whose border stays 0, halved to stay near 1024.
void GrowGaussian(int32_t *kernel, int radius) {
  // The kernel is centred on cell radius + 1, so its final extent is cells 1 to 2 * radius + 1.
  // Radius 7 fills 1 to 15, and the zero border keeps the reads at y - 1 and x + 1 inside the
  // array.
  int32_t grid[17][17] = {};
  int32_t next[17][17];
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 5; ++j) grid[radius + 1 - 2 + i][radius + 1 - 2 + j] = k5x5[i * 5 + j];
  static const int32_t w3[3][3] = {{1, 2, 1}, {2, 4, 2}, {1, 2, 1}};
  // Each round widens the kernel by one cell a side, so the 5 x 5 start, which reaches 2 cells
  // out, reaches exactly radius after radius - 2 rounds.
  for (int round = 0; round < radius - 2; ++round) {
    std::memset(next, 0, sizeof(next));
    for (int y = 1; y <= 15; ++y)
      for (int x = 1; x <= 15; ++x) {
        int32_t s = 0;
        for (int i = -1; i <= 1; ++i)
          for (int j = -1; j <= 1; ++j) s += grid[y + i][x + j] * w3[i + 1][j + 1];
        next[y][x] = s;
      }
    std::memcpy(grid, next, sizeof(grid));
    // The first round lifts the centre to 4 * 127 + 2 * 4 * 52 + 4 * 31 = 1048, which is over 1024
    // and is halved to 524. Rounding up keeps a weight of 1 at 1, so the outermost taps never
    // vanish.
    for (;;) {
      int32_t top = 0;
      for (int y = 1; y <= 15; ++y)
        for (int x = 1; x <= 15; ++x) top = std::max(top, grid[y][x]);
      if (top <= 1024) break;
      for (int y = 1; y <= 15; ++y)
        for (int x = 1; x <= 15; ++x) grid[y][x] = (grid[y][x] + 1) / 2;
    }
  }
  const int n = 2 * radius + 1;
  for (int y = 0; y < n; ++y)
    for (int x = 0; x < n; ++x) kernel[y * n + x] = grid[1 + y][1 + x];
}
}  // namespace

// The kernel buffer must have room for (2 * radius + 1) squared values, 225 at radius 7. Returns 1
// on success, -10 for a null pointer and -2 for a value out of range.
int fGetFixedFilter(int32_t *kernel, int *width, int *height, int *count, int type, int radius, int fracBits) {
  PMLOG(kFixedFilterLogLevel, "In\n");
  if (!kernel || !width || !height || !count || radius < 1 || radius > 7 || fracBits > 12) {
    if (width) *width = 0;
    if (height) *height = 0;
    if (count) *count = 0;
    const int rc = (!kernel || !width || !height || !count) ? -10 : -2;
    PMLOG(kFilterLogError, "Error!! Wrong parameters!!\n");
    PMLOG(kFixedFilterLogLevel, "MSGOut: %d\n", rc);
    return rc;
  }
  const int n = 2 * radius + 1;
  *width = n;
  *height = n;
  *count = n * n;
  if (type == 1) {
    std::fill(kernel, kernel + n * n, 1);
  } else if (type == 2 && radius == 1) {
    static const int32_t k3[9] = {1, 2, 1, 2, 4, 2, 1, 2, 1};
    std::copy(k3, k3 + 9, kernel);
  } else if (type == 2 && radius == 2) {
    std::copy(k5x5, k5x5 + 25, kernel);
  } else if (type == 2) {
    GrowGaussian(kernel, radius);
  } else {
    PMLOG(kFilterLogError, "Error!! Wrong parameters!!\n");
    PMLOG(kFixedFilterLogLevel, "MSGOut: %d\n", -2);
    return -2;
  }
  // The weights are divided by their own sum, so the tables above need no particular total.
  int64_t sum = 0;
  for (int i = 0; i < n * n; ++i) sum += kernel[i];
  // A negative fracBits passes the check and scales like 0.
  const int64_t scale = int64_t(1) << std::max(fracBits, 0);
  // The division truncates, so the total can fall slightly short of the scale: type 1 with radius
  // 1 and 12 bits gives nine weights of 4096 / 9 = 455, together 4095.
  for (int i = 0; i < n * n; ++i) kernel[i] = int32_t(scale * kernel[i] / sum);
  PMLOG(kFixedFilterLogLevel, "MSGOut: %d\n", 1);
  return 1;
}

namespace {

// The filtered channel with its edges replicated: hx columns left and right,
// hy rows above and below.
struct PaddedPlane {
  // Allocated by PadPlane; the caller of PadPlane frees it once the convolution has finished.
  uint8_t *bytes;         // one byte a pixel, rows packed
  int64_t width, height;  // pixels, edges included
  int hx, hy;             // edge columns a side, edge rows a side
};

// One byte a pixel: only the filtered channel is kept in the padded copy.
bool PadPlane(const uint8_t *src, int step, int width, int height, int srcStride, PaddedPlane *pad) {
  // The allocator takes a 32-bit size, so a larger plane is refused here rather than having its
  // size cut short.
  const uint64_t bytes = uint64_t(pad->width) * uint64_t(pad->height);
  if (bytes > 0xFFFFFFFFu) return false;
  pad->bytes = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, uint32_t(bytes), 0));
  if (!pad->bytes) return false;
  auto fillRow = [&](int64_t padRow, int srcRow) {
    const uint8_t *s = src + int64_t(srcRow) * srcStride;
    uint8_t *p = pad->bytes + padRow * pad->width;
    if (step == 1) std::memcpy(p + pad->hx, s, size_t(width));
    else
      for (int x = 0; x < width; ++x) p[pad->hx + x] = s[int64_t(x) * step];
    // Both fills read a pixel copied just above, so the row must be in place first and width must
    // be at least 1.
    std::memset(p, p[pad->hx], size_t(pad->hx));
    std::memset(p + pad->hx + width, p[pad->hx + width - 1], size_t(pad->hx));
  };
  pmParallelFor(height, pmMembers(int64_t(width) * height), 16, [&](int64_t item) {
    const int y = int(item);
    fillRow(int64_t(y) + pad->hy, y);
  });
  // These copies take whole padded rows, side edges included, which also fills the corners. They
  // must therefore wait until the first and last image rows are complete.
  for (int i = 0; i < pad->hy; ++i) {
    std::memcpy(pad->bytes + int64_t(i) * pad->width, pad->bytes + int64_t(pad->hy) * pad->width, size_t(pad->width));
    std::memcpy(pad->bytes + (pad->height - 1 - i) * pad->width, pad->bytes + (pad->height - 1 - pad->hy) * pad->width,
                size_t(pad->width));
  }
  return true;
}

// Where the filtered pixels go.
struct OutputPlane {
  uint8_t *dst;                        // first output pixel
  int step, width, height, dstStride;  // bytes between pixels, pixels, rows, bytes between rows
};

// Every tap of the kernel at every pixel.
void ConvolveGeneral(const PaddedPlane &pad, const fKernel &kernel, const OutputPlane &out) {
  const int width = out.width;
  const int64_t padW = pad.width;
  const int taps = kernel.width * kernel.height;
  // Room for 900 taps, such as a 30 x 30 kernel, on the stack; larger kernels use the vector
  // instead.
  int64_t offsets[225 * 4];
  std::vector<int64_t> bigOffsets;
  int64_t *off = offsets;
  if (taps > 225 * 4) {
    bigOffsets.resize(size_t(taps));
    off = bigOffsets.data();
  }
  // Each tap becomes a byte distance from the centre pixel. In a 5 x 5 kernel the first tap is two
  // rows up and two columns left, -2 * padW - 2.
  for (int i = 0; i < kernel.height; ++i)
    for (int j = 0; j < kernel.width; ++j) off[i * kernel.width + j] = int64_t(i - pad.hy) * padW + (j - pad.hx);
  const int F = kernel.fracBits;
  const int threads = pmMembers(int64_t(width) * out.height * taps);
  // Taps outer, pixels inner: each tap is one multiply-add along the row
  // (vectorised). Integer sums are the same in any order; 32-bit sums are
  // used where they cannot overflow.
  int64_t largest = 0;
  for (int t = 0; t < taps; ++t) largest = std::max<int64_t>(largest, std::abs(int64_t(kernel.weights[t])));
  // The rows of sums are one block whose size the allocator takes in 32 bits:
  // wider pages keep the per-pixel loop.
  const uint64_t sumBytes = uint64_t(threads) * uint64_t(width) * 4;
  // Stays null when the sums could grow too large, the block would exceed the allocator's size or
  // the allocation fails. The 64-bit loop per pixel below then does the work.
  int32_t *sums = nullptr;
  if (largest * 255 * taps < (int64_t(1) << 30) && sumBytes <= 0xFFFFFFFFu)
    sums = static_cast<int32_t *>(AllocateMemoryInternal(nullptr, uint32_t(sumBytes), 0));
  pmParallelFor(out.height, threads, 16, [&](int64_t item, int member) {
    const int y = int(item);
    const uint8_t *centre = pad.bytes + (int64_t(y) + pad.hy) * padW + pad.hx;
    uint8_t *d = out.dst + int64_t(y) * out.dstStride;
    if (sums) {
      // The member number picks the slice, so rows running at the same time never share sums. A
      // slice is reused for later rows and must be cleared each time.
      int32_t *acc = sums + int64_t(member) * width;
      std::memset(acc, 0, size_t(width) * 4);
      for (int t = 0; t < taps; ++t) {
        const uint8_t *c = centre + off[t];
        const int32_t k = kernel.weights[t];
        // From 9 fraction bits up, each product is rounded and loses two bits here, and the final
        // shift drops the other F - 2. The loop per pixel must round in the same two stages, or
        // the result would depend on which loop ran.
        if (F >= 9) {
#pragma omp simd
          for (int x = 0; x < width; ++x) acc[x] += (int32_t(c[x]) * k + 2) >> 2;
        } else {
#pragma omp simd
          for (int x = 0; x < width; ++x) acc[x] += int32_t(c[x]) * k;
        }
      }
      // With F = 12, nine taps of 455 on pixels of 255 add up to 9 * 29006 = 261054; adding 512
      // and shifting by 10 gives 255. The clamp matters for kernels with negative weights or a
      // total above one.
      for (int x = 0; x < width; ++x) {
        int64_t sum = acc[x];
        if (F >= 9)
          sum = (sum + (int64_t(1) << (F - 3))) >> (F - 2);
        else if (F >= 1)
          sum = (sum + (int64_t(1) << (F - 1))) >> F;
        d[int64_t(x) * out.step] = uint8_t(std::clamp<int64_t>(sum, 0, 255));
      }
      return;
    }
    for (int x = 0; x < width; ++x) {
      const uint8_t *c = centre + x;
      int64_t sum = 0;
      if (F >= 9) {
        for (int t = 0; t < taps; ++t) sum += (int64_t(c[off[t]]) * kernel.weights[t] + 2) >> 2;
        sum = (sum + (int64_t(1) << (F - 3))) >> (F - 2);
      } else if (F >= 1) {
        for (int t = 0; t < taps; ++t) sum += int64_t(c[off[t]]) * kernel.weights[t];
        sum = (sum + (int64_t(1) << (F - 1))) >> F;
      } else {
        for (int t = 0; t < taps; ++t) sum += int64_t(c[off[t]]) * kernel.weights[t];
      }
      d[int64_t(x) * out.step] = uint8_t(std::clamp<int64_t>(sum, 0, 255));
    }
  });
  if (sums) FreeMemoryInternal(sums);
}

// The split kernel, a row at a time; false (nothing written) when the
// scratch rows cannot be had.
bool ConvolveSeparable(const PaddedPlane &pad, const fSeparableKernel &kernel, const OutputPlane &out, bool vector) {
  const int threads = pmMembers(int64_t(out.width) * out.height * (kernel.width + kernel.height));
  // Each member's column sums, then (pixels step bytes apart) its output row.
  const int64_t span = int64_t(out.width) + kernel.width - 1;
  // With a step of 1 the row is written straight to the destination; otherwise it needs a
  // temporary row to be spread out from.
  const int64_t rowBytes = out.step == 1 ? 0 : out.width;
  // Rounded up to 16 bytes so that every slice starts at the same alignment as the block. Width
  // 100, kernel width 5 and step 3 give 104 * 2 + 100 = 308, rounded to 320.
  const int64_t memberBytes = (span * 2 + rowBytes + 15) / 16 * 16;
  const uint64_t scratchBytes = uint64_t(threads) * uint64_t(memberBytes);
  if (scratchBytes > 0xFFFFFFFFu) return false;
  uint8_t *scratch = static_cast<uint8_t *>(AllocateMemoryInternal(nullptr, uint32_t(scratchBytes), 0));
  if (!scratch) return false;
  pmParallelFor(out.height, threads, 16, [&](int64_t item, int member) {
    uint8_t *mine = scratch + int64_t(member) * memberBytes;
    uint8_t *d = out.dst + item * out.dstStride;
    // The window starts at the top left tap, not at the centre: output row y is centred on padded
    // row y + hy, so its window begins at padded row y.
    const fSeparableRow row{.window = pad.bytes + item * pad.width,
                            .padStride = pad.width,
                            .width = out.width,
                            .columnSums = reinterpret_cast<uint16_t *>(mine),
                            .out = out.step == 1 ? d : mine + span * 2};
    fConvolveRowSeparable(kernel, row, vector);
    // Only the filtered channel is stored, leaving the bytes between pixels as they were.
    if (out.step != 1)
      for (int x = 0; x < out.width; ++x) d[int64_t(x) * out.step] = row.out[x];
  });
  FreeMemoryInternal(scratch);
  return true;
}

}  // namespace

int fConvolveAtCenter_8u(const uint8_t *src, uint8_t *dst, const fKernel &kernel, int bitsPerChannel, int step,
                         int width, int height, int srcStride, int dstStride) {
  return fConvolveAtCenterBy_8u(src, dst, kernel, bitsPerChannel, step, width, height, srcStride, dstStride,
                                fConvolvePath::Fastest);
}

// Both entries log under the convolution's one name.
#define CONVOLVE_LOG(level, fmt, ...) \
  MDBG((level), "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, "fConvolveAtCenter_8u", ##__VA_ARGS__)

// Both src and dst point at the channel's first byte, and step leads to the same channel of the
// next pixel. Returns 1 when done, -10 for null pointers, -2 for bad values and -9 when the padded
// copy cannot be made.
int fConvolveAtCenterBy_8u(const uint8_t *src, uint8_t *dst, const fKernel &kernel, int bitsPerChannel, int step,
                           int width, int height, int srcStride, int dstStride, fConvolvePath path) {
  CONVOLVE_LOG(kFixedFilterLogLevel, "In\n");
  if (!src || !dst || !kernel.weights) {
    CONVOLVE_LOG(kFilterLogError, "Error!! Wrong parameters!!\n");
    return -10;
  }
  if (kernel.width < 1 || kernel.height < 1 || kernel.count < 1 || bitsPerChannel != 8 || step < 1 ||
      int64_t(srcStride) < int64_t(step) * width || int64_t(dstStride) < int64_t(step) * width || kernel.fracBits > 12 ||
      int64_t(kernel.width) * kernel.height > kernel.count) {
    CONVOLVE_LOG(kFilterLogError, "Error!! Wrong parameters!!\n");
    return -2;
  }
  // An empty image counts as success, but only after the parameters have passed.
  if (height <= 0 || width <= 0) return 1;
  const int hx = kernel.width / 2, hy = kernel.height / 2;
  PaddedPlane pad{
      .bytes = nullptr, .width = int64_t(width) + 2 * hx, .height = int64_t(height) + 2 * hy, .hx = hx, .hy = hy};
  if (!PadPlane(src, step, width, height, srcStride, &pad)) {
    CONVOLVE_LOG(kFilterLogError, "Error!!\n");
    return -9;
  }
  const OutputPlane out{.dst = dst, .step = step, .width = width, .height = height, .dstStride = dstStride};
  fSeparableKernel split;
  const bool separable = path != fConvolvePath::General && fSplitKernel(kernel, &split);
  // A failed separable pass has not touched dst, so the general loop can start afresh from the
  // same padded plane.
  if (!separable || !ConvolveSeparable(pad, split, out, path == fConvolvePath::Fastest))
    ConvolveGeneral(pad, kernel, out);
  FreeMemoryInternal(pad.bytes);
  CONVOLVE_LOG(kFixedFilterLogLevel, "MSGOut: %d\n", 1);
  return 1;
}

#undef CONVOLVE_LOG
