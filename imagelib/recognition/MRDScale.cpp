// The page brought to 200 dpi by bilinear sampling before the zone is sought.
#include <cmath>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"
#include "core/Pixmend.h"
#include "recognition/MRDForms.h"
#include "recognition/MRDLog.h"
#include "recognition/Recognition.h"

namespace {

// Owns both tables and frees them on every way out of the scaling, success included. A null member
// is skipped, so it also works when only one allocation succeeded.
struct Positions {
  double *x = nullptr, *y = nullptr;  // source position of each output column and row, pixels
  ~Positions() {
    if (x) FreeMemory(x);
    if (y) FreeMemory(y);
  }
};

// Drops the fraction before limiting the range, so 254.9 becomes 254, not 255.
uint8_t clampByte(double v) {
  const double t = std::trunc(v);
  return static_cast<uint8_t>(t < 0 ? 0 : t > 255 ? 255 : t);
}

}  // namespace

// Counts, per pixel at 200 dpi, the scaled channels plus 4 bytes: 7 for RGB, otherwise 5. An
// overflowing product is reported as UINT64_MAX, so it looks too large instead of wrapping to a
// small number.
uint64_t MRDWorkBytes(uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode) {
  const uint64_t n = PMPixelsAtResolution(width, height, resolution, 200);
  const uint64_t perPixel = ((mode & NI_MODE_MASK) == NI_MODE_RGB ? 3 : 1) + 4;
  return n > UINT64_MAX / perPixel ? UINT64_MAX : perPixel * n;
}

// Rows of page are packed without padding and colour channels are interleaved. On success the
// caller owns *scaled; on any error it is null and both sizes are 0.
int MRDScaleImage(const uint8_t *page, int32_t width, int32_t height, int32_t resolution, int32_t mode,
                  uint8_t **scaled, int32_t *scaledWidth, int32_t *scaledHeight) {
  *scaled = nullptr;
  *scaledWidth = *scaledHeight = 0;
  if (mode != 2 && mode != 4) return ERR_NOTSUPPORT;
  // The sample positions divide by the resolution and by the sides less one.
  if (!page || resolution <= 0 || width < 2 || height < 2) return ERR_NOTSUPPORT;
  const double factor = 200.0 / resolution;
  const double sw = std::trunc(width * factor), sh = std::trunc(height * factor);
  // Sides are cut to whole pixels: 2480 x 3508 at 300 dpi gives 1653 x 2338. At least 2 are needed
  // because ow - 1 and oh - 1 are divisors below, and the upper limit keeps the casts defined.
  if (sw < 2 || sh < 2 || sw > INT32_MAX || sh > INT32_MAX) return ERR_NOTSUPPORT;
  const int32_t ow = static_cast<int32_t>(sw), oh = static_cast<int32_t>(sh);
  const int32_t channels = mode == 4 ? 3 : 1;

  Positions pos;
  pos.x = static_cast<double *>(AllocateMemory64(nullptr, static_cast<uint64_t>(ow) * sizeof(double), 0));
  pos.y = static_cast<double *>(AllocateMemory64(nullptr, static_cast<uint64_t>(oh) * sizeof(double), 0));
  if (!pos.x || !pos.y) {
    MRD_LOG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  // Maps end to end, so the first and last output columns fall on the first and last source
  // columns. With 4 columns brought to 3, column 1 samples position 1.5.
  for (int32_t i = 0; i < ow; ++i) pos.x[i] = static_cast<double>(i) * (width - 1) / (ow - 1);
  for (int32_t j = 0; j < oh; ++j) pos.y[j] = static_cast<double>(j) * (height - 1) / (oh - 1);

  // Positions does not own this buffer, so a new early return below here would have to free it.
  auto *out = static_cast<uint8_t *>(
      AllocateMemory64(nullptr, static_cast<uint64_t>(ow) * static_cast<uint64_t>(oh) * channels, 0));
  if (!out) {
    MRD_LOG("Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  const int64_t stride = static_cast<int64_t>(width) * channels;
  for (int32_t j = 0; j < oh; ++j) {
    int64_t r = static_cast<int64_t>(pos.y[j]);
    int64_t r1 = r + 1;
    if (mode == 2) {
      // On the last row the base steps back one: with height 4, position 3 gives r = 2, r1 = 3 and
      // fy = 1, so row 3 gets the full weight.
      if (r >= height - 1) r = height - 2, r1 = r + 1;
    } else if (r1 > height - 1) {
      r1 = height - 1;  // the edge pixel stands in for its missing neighbour
    }
    // Must follow the adjustment of r, or the weight would belong to another pair of rows.
    const double fy = pos.y[j] - static_cast<double>(r);
    const uint8_t *row0 = page + r * stride, *row1 = page + r1 * stride;
    uint8_t *o = out + static_cast<int64_t>(j) * ow * channels;
    for (int32_t i = 0; i < ow; ++i) {
      int64_t c = static_cast<int64_t>(pos.x[i]);
      int64_t c1 = c + 1;
      if (mode == 2) {
        if (c >= width - 1) c = width - 2, c1 = c + 1;
      } else if (c1 > width - 1) {
        c1 = width - 1;
      }
      const double fx = pos.x[i] - static_cast<double>(c);
      // The four weights add up to 1, so a flat area keeps its value apart from truncation.
      const double w00 = (1 - fx) * (1 - fy), w01 = fx * (1 - fy), w10 = (1 - fx) * fy, w11 = fx * fy;
      for (int32_t k = 0; k < channels; ++k)
        o[i * channels + k] = clampByte(w00 * row0[c * channels + k] + w01 * row0[c1 * channels + k] +
                                        w10 * row1[c * channels + k] + w11 * row1[c1 * channels + k]);
    }
  }
  *scaled = out;
  *scaledWidth = ow;
  *scaledHeight = oh;
  MRD_LOG("MRD scale image finish.\n");
  return 0;
}
