// Direction labels of line pixels by their longest straight run.
#include "core/PMArray2D.h"
#include "core/PMDebug.h"
#include "orientation/AOStrokeOps.h"

namespace {

// Labels line pixels by the direction in which their straight run is longest. StrokeAnalysis
// sweeps the inner pixels row by row, left to right, and derives four counters for each from
// neighbours already visited, so the sweep order cannot change. The strictly largest counter then
// selects the label. LabelPlanes owns the counter planes and releases them on every return.
struct LabelPlanes {
  uint8_t *p[4] = {};  // vertical, horizontal, rising, falling run counters
  ~LabelPlanes() {
    for (uint8_t *&q : p) FreeByteArray(&q), q = nullptr;
  }
};

}  // namespace

void StrokeAnalysis(const uint8_t *image, uint8_t *output, int32_t width, int32_t height, int32_t stride) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "StrokeAnalysis");
  LabelPlanes planes;
  const uint64_t size = uint64_t(stride < 0 ? 0 : stride) * uint64_t(height < 0 ? 0 : height);
  bool ok = width >= 3 && height >= 3 && stride >= width;
  for (int k = 0; ok && k < 4; ++k) ok = AllocByteArray(size, &planes.p[k]) != 0;
  if (!ok) {
    // Without its counters the labelling cannot run.
    MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "StrokeAnalysis");
    return;
  }
  uint8_t *V = planes.p[0], *H = planes.p[1], *U = planes.p[2], *D = planes.p[3];
  auto at = [stride](int64_t r, int64_t c) { return r * stride + c; };
  auto ink = [&](int64_t r, int64_t c) { return image[at(r, c)] == 255; };

  // The border is left out because the neighbours above, left and right are read. Background
  // pixels are skipped without a write, so the planes must start zeroed.
  for (int64_t r = 1; r <= height - 2; ++r) {
    for (int64_t c = 1; c <= width - 2; ++c) {
      if (!ink(r, c)) continue;
      const int64_t o = at(r, c);
      // H holds the whole run length for every pixel: a run over columns 4 to 12 stores 9 at
      // column 4 and copies it along.
      if (H[at(r, c - 1)] != 0) {
        H[o] = H[at(r, c - 1)];
      } else {
        for (int64_t e = c + 1; e <= width - 1; ++e)
          if (!ink(r, e)) {
            H[o] = uint8_t(e - c);
            break;
          }
      }
      // V counts only from the top of the run down to this pixel, so a line's upper pixels have
      // small values. A run that reaches row 0 finds no end and stays 0.
      if (V[at(r - 1, c)] != 0) {
        V[o] = uint8_t(V[at(r - 1, c)] + 1);
      } else {
        for (int64_t e = r - 1; e >= 0; --e)
          if (!ink(e, c)) {
            V[o] = uint8_t(r - e);
            break;
          }
      }
      for (int side = 0; side < 2; ++side) {
        // U runs towards the upper right, D towards the upper left.
        uint8_t *P = side == 0 ? U : D;
        const int64_t dc = side == 0 ? 1 : -1;
        if (P[at(r - 1, c + dc)] != 0) {
          P[o] = uint8_t(P[at(r - 1, c + dc)] + 1);
          continue;
        }
        for (int64_t k = 1;; ++k) {
          if (r - k < 0) break;
          const int64_t cc = c + dc * k;
          // Leaving the image sideways ends a diagonal run like background does, whereas leaving
          // through the top keeps the counter at 0.
          if (cc > width - 1 || cc < 0 || !ink(r - k, cc)) {
            P[o] = uint8_t(k);
            break;
          }
        }
      }
      const int32_t v = V[o], h = H[o], u = U[o], d = D[o];
      // Ties decide nothing, so the pixel stays unlabelled.
      auto decides = [](int32_t x, int32_t a, int32_t b, int32_t e) { return x > 3 && x > a && x > b && x > e; };
      // A deciding counter below its threshold leaves the pixel as it is.
      if (decides(v, h, u, d)) {
        // On a thin vertical line from row 5 to 16, V reaches 9 at row 13, and only rows 13 to 16
        // get the label.
        if (v >= 9) output[o] = 30;
      } else if (decides(h, v, u, d)) {
        if (h >= 9) output[o] = 60;
      } else if (decides(u, v, h, d)) {
        if (u >= 5) output[o] = 90;
      } else if (decides(d, v, h, u)) {
        if (d >= 5) output[o] = 120;
      }
    }
  }
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "StrokeAnalysis");
}
