// Turned views of 8-bit and 24-bit images for the stroke path.
#include <cmath>
#include <cstdlib>

#include "core/PMArray2D.h"
#include "orientation/AOStrokeOps.h"

namespace {

constexpr int64_t kOne = 2048;  // 1/2048 pixel steps

// Entry i of a step table; a negative index reads its magnitude, negated.
int64_t Step(const int64_t *t, int64_t i) { return i < 0 ? -t[-i] : t[i]; }

// Owns the lookup tables of one turn. The destructor releases them on each return, including the
// early -1000 after some allocations have succeeded, so the pointers must start null.
struct Tables {
  // i x cos and i x sin (1/2048 pixel), offsets of each row and column, bytes.
  int64_t *cosine = nullptr, *sine = nullptr, *rowOffset = nullptr, *colOffset = nullptr;
  int64_t **product = nullptr;  // product[i][j] = i x j for the blend
  ~Tables() {
    FreeInt64Array(&cosine);
    FreeInt64Array(&sine);
    FreeInt64Array(&rowOffset);
    FreeInt64Array(&colOffset);
    FreeInt64Array2D(&product);
  }
};

}  // namespace

// The right and bottom edges are excluded: left 10 and right 30 give a width of 20. Rows are
// packed without padding, as RotateImageBilinear writes them. The outputs are set only on success,
// and the caller then owns the buffer.
int32_t AllocSampleImage(uint8_t **out, int32_t *width, int32_t *height, int32_t bits, int32_t top, int32_t bottom,
                         int32_t left, int32_t right) {
  if (bottom <= top || right <= left) return -1002;
  const int64_t w = int64_t(right) - left, h = int64_t(bottom) - top;
  uint8_t *image = nullptr;
  if (!AllocByteArray(uint64_t(w) * uint64_t(h) * (bits == 8 ? 1u : 3u), &image)) return -1001;
  *out = image;
  *width = int32_t(w);
  *height = int32_t(h);
  return 0;
}

// Walks the window's pixels and maps each back to a source position, so the output has no holes.
// The turn is about source pixel (0, 0), which is why window rows and columns may be negative.
// Output pixels are written one after another, so dst needs window width x height x bpp bytes.
int32_t RotateImageBilinear(const uint8_t *src, uint8_t *dst, int32_t bits, int32_t width, int32_t height, double angle,
                            const AOTurnWindow &win, uint8_t fill) {
  if (bits != 8 && bits != 24) return -1;
  if (win.rowTo <= win.rowFrom || win.colTo <= win.colFrom) return 0;
  // The step tables reach max(win.rowTo, win.colTo); an index beyond would read past them.
  const int64_t reach = win.rowTo > win.colTo ? win.rowTo : win.colTo;
  if (reach < 0 || std::llabs(int64_t(win.rowFrom)) > reach || std::llabs(int64_t(win.rowTo) - 1) > reach ||
      std::llabs(int64_t(win.colFrom)) > reach || std::llabs(int64_t(win.colTo) - 1) > reach)
    return -1;
  const int32_t bpp = bits / 8;
  const double theta = -angle * M_PI / 180.0;
  // With angle 90, cs is 0 and sn is -2048, so window column c and row r read source x = -r, y =
  // c.
  const int64_t cs = int64_t(kOne * std::cos(theta)), sn = int64_t(kOne * std::sin(theta));
  const uint64_t n = uint64_t(reach) + 1;

  Tables t;
  if (!AllocInt64Array(n, &t.cosine) || !AllocInt64Array(n, &t.sine) ||
      !AllocInt64Array(uint64_t(height < 0 ? 0 : height) + 1, &t.rowOffset) ||
      (bpp == 3 && !AllocInt64Array(uint64_t(width < 0 ? 0 : width) + 1, &t.colOffset)) ||
      !AllocInt64Array2D(kOne + 1, 256, &t.product))
    return -1000;
  for (uint64_t i = 0; i < n; ++i) {
    t.cosine[i] = int64_t(i) * cs;
    t.sine[i] = int64_t(i) * sn;
  }
  const int64_t R = int64_t(width) * bpp;
  for (int64_t i = 0; i <= height; ++i) t.rowOffset[i] = i * R;
  if (bpp == 3)
    for (int64_t k = 0; k <= width; ++k) t.colOffset[k] = 3 * k;
  for (int64_t i = 0; i <= kOne; ++i)
    for (int64_t j = 0; j < 256; ++j) t.product[i][j] = i * j;

  int64_t **P = t.product;
  uint8_t *out = dst;
  for (int64_t r = win.rowFrom; r < win.rowTo; ++r) {
    for (int64_t c = win.colFrom; c < win.colTo; ++c, out += bpp) {
      const int64_t X = Step(t.cosine, c) + Step(t.sine, r);
      const int64_t Y = Step(t.cosine, r) - Step(t.sine, c);
      // The shift rounds downwards: X = -1 gives x = -1, not 0, so a position just outside the
      // image is filled instead of blended.
      const int64_t x = X >> 11, y = Y >> 11;
      // The blend also reads pixel x + 1 and row y + 1, so the last column and row can serve only
      // as neighbours.
      if (x > width - 2 || y > height - 2 || x < 0 || y < 0) {
        for (int32_t k = 0; k < bpp; ++k) out[k] = fill;
        continue;
      }
      const int64_t fx = X - (x << 11), fy = Y - (y << 11);
      const int64_t p = t.rowOffset[y] + (bpp == 3 ? t.colOffset[x] : x);
      const int64_t q = p + bpp;
      for (int32_t k = 0; k < bpp; ++k) {
        const int64_t below = P[fx][src[q + R + k]] + P[kOne - fx][src[p + R + k]];
        const int64_t above = P[fx][src[q + k]] + P[kOne - fx][src[p + k]];
        // Both weight pairs sum to 2048, so the total carries a factor of 2^22. Halfway between
        // 10, 20, 30 and 41 the result is 25.25, stored as 25.
        out[k] = uint8_t((below * fy + above * (kOne - fy)) >> 22);
      }
    }
  }
  return 0;
}

// Paints inwards from both ends of a row until a pixel whose first byte already equals value. With
// value 255, the row 7 9 255 4 255 3 becomes 255 255 255 4 255 255.
int32_t ClearRowEnds(uint8_t *image, int32_t bits, int32_t width, int32_t rows, uint8_t value) {
  if (bits != 8 && bits != 24) return -1;
  const int64_t bpp = bits / 8, R = int64_t(width) * bpp;
  for (int64_t r = 0; r < rows; ++r) {
    uint8_t *row = image + r * R;
    auto paint = [&](int64_t c) {
      for (int64_t k = 0; k < bpp; ++k) row[c * bpp + k] = value;
    };
    for (int64_t c = 0; c < width && row[c * bpp] != value; ++c) paint(c);
    for (int64_t c = int64_t(width) - 1; c >= 0 && row[c * bpp] != value; --c) paint(c);
  }
  return 0;
}
