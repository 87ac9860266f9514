// Scalers of the working images: 2x2 averaging at 16.16 fixed-point steps.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "multicrop/MCDPipeline.h"

namespace {

// Resizes page images between the caller's resolution and the working one. Going down, both
// MCDScaleImage variants share Resample, which averages a 2x2 block of gray pixels at each stepped
// source position; one derives the ratios and size from the resolution, the other takes them ready
// made. Going up, MCDScaleUp blends four page pixels per output pixel from index and weight tables
// that UpAxisOf builds once per axis. In both directions a ratio counts source pixels per output
// pixel.
int Resample(const uint8_t *src, uint64_t W, uint64_t H, uint8_t **out, double rx, double ry, uint64_t ow,
             uint64_t oh, uint64_t *memory, bool log) {
  // A buffer passed in is reused and must hold ow * oh bytes; the memory count rises only for one
  // allocated here.
  if (!*out) {
    *out = static_cast<uint8_t *>(AllocateMemory64(nullptr, ow * oh, PM_ALLOC_ZERO));
    if (!*out) return 2;
    if (memory) *memory += ow * oh;
  }
  uint8_t *dst = *out;
  // Equal ratios copy the pixels straight through, which needs the output size to match the source
  // size.
  if (rx == 1.0 && ry == 1.0) {
    memcpy(dst, src, ow * oh);
    return 0;
  }
  if (log) MDBG(2, "", "", "\n [%s:%d]  \n Ratio_X: %f\n Ratio_Y: %f\n", PM_SOURCE_FILE, __LINE__, rx, ry);
  memset(dst, 255, ow * oh);
  // Source positions in 64 bits: the 32-bit products overflow on long pages.
  const int64_t fx = int64_t(rx * 65536), fy = int64_t(ry * 65536);
  if (log) MDBG(2, "", "", "\n [%s:%d]  \n ratio_x: %d\n ratio_y: %d\n", PM_SOURCE_FILE, __LINE__, int(fx), int(fy));
  const int64_t w = int64_t(W), h = int64_t(H);
#pragma omp parallel for schedule(static) if (ow * oh > 65536)
  for (int64_t y = 0; y < int64_t(oh); ++y) {
    const int64_t sy = (fy * y) >> 16;
    uint8_t *d = dst + uint64_t(y) * ow;
    for (int64_t x = 0; x < int64_t(ow); ++x) {
      // Truncates to a whole pixel: at ratio 1.5 the step is 98304, so x = 3 gives 294912 >> 16 =
      // 4. With ow = ceil(W / rx) the last position stays inside the source.
      const int64_t sx = (fx * x) >> 16;
      auto s = [&](int64_t c, int64_t r) { return unsigned(src[uint64_t(r * w + c)]); };
      if (sx > w - 2 && sy > h - 2) {
        d[x] = uint8_t(s(sx, sy));
        continue;
      }
      // In the last column the left neighbour, in the last row the row above;
      // a one-pixel-wide or -high source pairs a pixel with itself.
      const int64_t c0 = sx <= w - 2 ? sx : std::max<int64_t>(sx - 1, 0), c1 = std::min(c0 + 1, w - 1);
      const int64_t r0 = sy <= h - 2 ? sy : std::max<int64_t>(sy - 1, 0), r1 = std::min(r0 + 1, h - 1);
      // Each halving drops its fraction, so the result can lie up to one level below the true
      // mean: 10, 11 over 12, 13 gives 10 and 12, then 11.
      const unsigned a = (s(c0, r0) + s(c1, r0)) >> 1, b = (s(c0, r1) + s(c1, r1)) >> 1;
      d[x] = uint8_t((a + b) >> 1);
    }
  }
  return 0;
}

// Weights of the bilinear scale-up in 1/kUpWeightOne steps.
constexpr int kUpWeightBits = 8, kUpWeightOne = 1 << kUpWeightBits;

// Along one axis: each working pixel's pair of page pixels and the second's
// weight, centres aligned and held to the page.
struct UpAxis {
  std::vector<uint64_t> first, second;
  std::vector<uint32_t> weight;
};

// Needs page of at least 1, since page - 1 would wrap. For 4 page pixels and 8 working ones at
// ratio 0.5, k = 1 lies at 0.25 and gets pair 0, 1 with weight 64; k = 7 is held to 3 and pairs
// that pixel with itself.
UpAxis UpAxisOf(uint64_t page, uint64_t work, double ratio) {
  UpAxis a{.first = std::vector<uint64_t>(work), .second = std::vector<uint64_t>(work), .weight = std::vector<uint32_t>(work)};
  for (uint64_t k = 0; k < work; ++k) {
    const double at = std::clamp((double(k) + 0.5) * ratio - 0.5, 0.0, double(page - 1));
    const uint64_t i = uint64_t(at);
    a.first[k] = i, a.second[k] = std::min(i + 1, page - 1);
    // Rounding can reach 256 itself, which then takes the second pixel alone.
    a.weight[k] = uint32_t(std::lround((at - double(i)) * kUpWeightOne));
  }
  return a;
}

}  // namespace

void MCDScaleUp(const MCDUpscaleSource &src, int channels, const MCDScaledSize &size, uint8_t *out) {
  // An empty page leaves out untouched and keeps UpAxisOf's precondition.
  if (!src.width || !src.height) return;
  const UpAxis ax = UpAxisOf(src.width, size.width, size.ratioX), ay = UpAxisOf(src.height, size.height, size.ratioY);
  const uint64_t stride = src.width * uint64_t(src.bytesPerPixel);
  // The weights of both axes multiply to a total of 65536, so half of that rounds to nearest; even
  // 255 everywhere stays 255 and the sum fits 32 bits.
  const uint32_t half = 1u << (2 * kUpWeightBits - 1);
#pragma omp parallel for schedule(static) if (size.width * size.height > 65536)
  for (int64_t y = 0; y < int64_t(size.height); ++y) {
    const uint8_t *r0 = src.pixels + ay.first[uint64_t(y)] * stride, *r1 = src.pixels + ay.second[uint64_t(y)] * stride;
    const uint32_t wy = ay.weight[uint64_t(y)], wy0 = kUpWeightOne - wy;
    uint8_t *d = out + uint64_t(y) * size.width * uint64_t(channels);
    for (uint64_t x = 0; x < size.width; ++x) {
      // The channels read are consecutive from firstChannel, so together they must fit in
      // bytesPerPixel.
      const uint64_t c0 = ax.first[x] * uint64_t(src.bytesPerPixel) + uint64_t(src.firstChannel);
      const uint64_t c1 = ax.second[x] * uint64_t(src.bytesPerPixel) + uint64_t(src.firstChannel);
      const uint32_t wx = ax.weight[x], wx0 = kUpWeightOne - wx;
      for (int c = 0; c < channels; ++c) {
        const uint32_t top = r0[c0 + c] * wx0 + r0[c1 + c] * wx, bottom = r1[c0 + c] * wx0 + r1[c1 + c] * wx;
        d[x * uint64_t(channels) + uint64_t(c)] = uint8_t((top * wy0 + bottom * wy + half) >> (2 * kUpWeightBits));
      }
    }
  }
}

int MCDScaleImage_300dpi(const MCDGrayPage &src, const MCDScaledSize &size, uint8_t **out, uint64_t *memory) {
  uint64_t start = 0;
  MGetTickCount(&start);
  MDBG(2, "", "", "\n =>In %s <MCDScale300> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  const int rc = Resample(src.pixels, src.width, src.height, out, size.ratioX, size.ratioY, size.width, size.height,
                          memory, false);
  MDBG(2, "", "", "\n [%s:%d]  \n Ratio_X: %f\n Ratio_Y: %f\n", PM_SOURCE_FILE, __LINE__, size.ratioX, size.ratioY);
  MDBG(2, "", "", "\n <=Out %s <MCDScale300> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  uint64_t end = 0;
  MGetTickCount(&end);
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(end - start));
  return rc;
}

int MCDScaleImage(const MCDGrayPage &src, uint16_t resX, uint16_t resY, uint8_t **out, MCDScaledSize *size,
                  uint64_t *memory) {
  uint64_t start = 0;
  MGetTickCount(&start);
  MDBG(2, "", "", "\n =>In %s <MCDScale> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  // Resolutions up to 100, zero included, keep ratio 1, so the divisions below never meet a zero;
  // 300 gives 3.
  size->ratioX = resX <= 100 ? 1.0 : resX / 100.0;
  size->ratioY = resY <= 100 ? 1.0 : resY / 100.0;
  // Rounding up keeps a partial last column: 2551 pixels at ratio 3 give 851, the last one read
  // from column 2550.
  size->width = uint64_t(int64_t(ceil(double(src.width) / size->ratioX)));
  size->height = uint64_t(int64_t(ceil(double(src.height) / size->ratioY)));
  MDBG(2, "", "", "\n [%s:%d]  \n Ratio_X: %f\n Ratio_Y: %f\n", PM_SOURCE_FILE, __LINE__, size->ratioX, size->ratioY);
  MDBG(2, "", "", "\n [%s:%d]  \n sizeof(int)=%d\n ", PM_SOURCE_FILE, __LINE__, int(sizeof(int)));
  MDBG(2, "", "", "\n [%s:%d]  \n *dstWidth: %ld\n *dstHeight: %ld\n", PM_SOURCE_FILE, __LINE__, long(size->width),
       long(size->height));
  const int rc = Resample(src.pixels, src.width, src.height, out, size->ratioX, size->ratioY, size->width, size->height,
                          memory, true);
  MDBG(2, "", "", "\n [%s:%d]  \n Ratio_X: %f\n Ratio_Y: %f\n", PM_SOURCE_FILE, __LINE__, size->ratioX, size->ratioY);
  MDBG(2, "", "", "\n <=Out %s <MCDScale> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  uint64_t end = 0;
  MGetTickCount(&end);
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(end - start));
  return rc;
}
