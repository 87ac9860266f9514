// Working copy of the photo gray correction: pixel replication for small
// pages, blended sampling for large ones.
#include <cmath>
#include <cstring>

#include "color/PGLog.h"
#include "color/PGPhotoGray.h"

// Chooses a working size near one to two thousand pixels on the longer side and fills it from the
// page. The sign of times carries the direction: PGWorkingSize makes it negative for an
// enlargement, where ReduceEnlarge repeats pixels, and positive for a reduction, which goes to
// ShrinkingOri. A page of 2480 by 3508 gives times 3 and 826 by 1169, while a longer side of 600
// first gives k = 3, then 4, as 1800 is short of 2000. Sizes and times must come from the same
// call.
PGWorkSize PGWorkingSize(uint64_t width, uint64_t height) {
  PGWorkSize s;
  if (width == 0 || height == 0) return s;
  const uint64_t mx = width > height ? width : height;
  const double m = width / 1000.0 >= 1.0 ? width / 1000.0 : 1.0;
  s.r = static_cast<int>(std::log(m) / 0.301);
  s.resolutionOption = (height < 1000 || width < 1000) ? -1 : 0;
  s.times = static_cast<int64_t>(mx / 1000);
  if (s.times >= 1) {
    s.newW = width / uint64_t(s.times);
    s.newH = height / uint64_t(s.times);
  } else {
    uint64_t k = 2000 / mx;
    if (k > 1 && mx * k < 2000) ++k;
    s.newW = k * width;
    s.newH = k * height;
    s.times = -static_cast<int64_t>(k);
  }
  return s;
}

void ShrinkingOri(const uint8_t *src, uint8_t *dst, int bits, uint64_t width, uint64_t height, uint64_t *outH,
                  uint64_t *outW, uint64_t stepY, uint64_t stepX, int reserve) {
  PGLOG(6, "bits=%d,width=%d,height=%d,step_y=%d,step_x=%d,reserve=%d\n", bits, int(width), int(height), int(stepY),
        int(stepX), reserve);
  if (bits != 8 && bits != 24) {
    PGLOG(6, "<-%s out(Mode not Support) \n", __func__);
    return;
  }
  if (!src || !dst || stepY == 0 || stepX == 0) return;
  // Rounds down, so columns and lines left over from the last full step are dropped.
  const uint64_t oh = height / stepY, ow = width / stepX;
  *outH = oh;
  *outW = ow;
  const int64_t px = bits / 8;
  const int64_t stride = int64_t(width) * px;
#pragma omp parallel for schedule(static) if (oh * ow > 65536)
  // Each pass writes only its own output row and reads only the source, so rows can run in
  // parallel.
  for (int64_t y = 0; y < int64_t(oh); ++y) {
    const uint64_t Y = uint64_t(y) * stepY;
    const uint8_t *row = src + int64_t(Y) * stride;
    uint8_t *out = dst + y * int64_t(ow) * px;
    for (uint64_t x = 0; x < ow; ++x) {
      const uint64_t X = x * stepX;
      for (int64_t c = 0; c < px; ++c) {
        const uint8_t *p = row + int64_t(X) * px + c;
        // Pixels on the page border are copied as they are, because some of their neighbours would
        // lie outside the page.
        if (X != 0 && Y != 0 && Y != height - 1 && X != width - 1) {
          // The mean of the eight neighbours weighs as much as the pixel itself: neighbours at 200
          // around a 100 give 150.
          const unsigned s = p[-stride - px] + p[-stride] + p[-stride + px] + p[-px] + p[px] + p[stride - px] +
                             p[stride] + p[stride + px];
          out[int64_t(x) * px + c] = static_cast<uint8_t>((s / 8 + *p) / 2);
        } else {
          out[int64_t(x) * px + c] = *p;
        }
      }
    }
  }
}

int ReduceEnlarge(const uint8_t *src, uint8_t *work, uint64_t width, uint64_t height, uint64_t newW, uint64_t newH,
                  int64_t times) {
  PGLOG(6, "width=%d,height=%d,new_w=%d,new_h=%d,times=%d\n", int(width), int(height), int(newW), int(newH),
        int(times));
  if (newW == 0 || newH == 0) return 0;
  if (times < 0) {
    const uint64_t k = uint64_t(-times);
    PGLOG(6, "Room out.\n");
    PGLOG(6, "times=%d,newh=%d, neww=%d\n", int(times), int(newH), int(newW));
#pragma omp parallel for schedule(static) if (newW * newH > 65536)
    for (int64_t i = 0; i < int64_t(newH); ++i) {
      const uint8_t *row = src + (uint64_t(i) / k) * width;
      uint8_t *out = work + uint64_t(i) * newW;
      for (uint64_t j = 0; j < newW; ++j) {
        const uint64_t c = j / k;
        // Should newW exceed k times the width, the last column is repeated instead of reading
        // into the next row.
        out[j] = row[c < width ? c : width - 1];
      }
    }
    PGLOG(6, "After assign data _output[].\n");
  } else {
    PGLOG(6, "Room in.\n");
    uint64_t h = newH, w = newW;
    // The steps are derived again from the sizes and return the same size: width 11 at times 4 has
    // 2 columns, so the step is 5, and 11 / 5 is 2 again.
    ShrinkingOri(src, work, 8, width, height, &h, &w, height / newH, width / newW, 0);
  }
  return 0;
}
