// White and black corner regions of the working copy; only measured and logged.
#include "color/PGLog.h"
#include "color/PGPhotoGray.h"

namespace {

// Run of value from (y, x) along the row in direction dx and along the column in direction dy.
void runs(const uint8_t *p, uint64_t h, uint64_t w, uint64_t y, uint64_t x, int dx, int dy, uint8_t value,
          uint64_t *alongRow, uint64_t *alongCol) {
  uint64_t n = 0;
  // The signed counter can step to -1, which ends a run going left or up at the border. The corner
  // pixel itself is counted.
  for (int64_t c = int64_t(x); c >= 0 && c < int64_t(w) && p[y * w + uint64_t(c)] == value; c += dx) ++n;
  *alongRow = n;
  n = 0;
  for (int64_t r = int64_t(y); r >= 0 && r < int64_t(h) && p[uint64_t(r) * w + x] == value; r += dy) ++n;
  *alongCol = n;
}

// Stores the run along the row and then along the column for each corner, in the order top left,
// top right, bottom left, bottom right. The result has one bit per matching corner: top right and
// bottom left give 2 + 4 = 6.
int corners(const uint8_t *p, uint64_t corner[8], uint64_t h, uint64_t w, uint8_t value, const char *fn) {
  // Cleared before the checks, so a null or empty page also leaves zeros.
  for (int i = 0; i < 8; ++i) corner[i] = 0;
  if (!p || h == 0 || w == 0) return 0;
  const struct {
    uint64_t y, x;
    int dx, dy;
  } at[4] = {{0, 0, 1, 1}, {0, w - 1, -1, 1}, {h - 1, 0, 1, -1}, {h - 1, w - 1, -1, -1}};
  int sum = 0;
  for (int k = 0; k < 4; ++k) {
    if (p[at[k].y * w + at[k].x] != value) continue;
    runs(p, h, w, at[k].y, at[k].x, at[k].dx, at[k].dy, value, &corner[2 * k], &corner[2 * k + 1]);
    sum |= 1 << k;
    PGLOG(9, "Corner %c: %ld %ld\n", 'A' + k, long(corner[2 * k]), long(corner[2 * k + 1]));
  }
  for (int i = 0; i < 2; ++i)
    PGLOG(9, "Corner[0][%d]= %ld\tCorner[1][%d]= %ld\tCorner[2][%d]= %ld\tCorner[3][%d]= %ld\n", i,
          long(corner[i]), i, long(corner[2 + i]), i, long(corner[4 + i]), i, long(corner[6 + i]));
  PGLOG(9, "<-%s out(return sum= %d)\n", fn, sum);
  return sum;
}

}  // namespace

// Passes its own name because __func__ inside the helper would log the helper's.
int CutCorner(const uint8_t *work, uint64_t corner[8], uint64_t h, uint64_t w) {
  return corners(work, corner, h, w, 255, __func__);
}

int CutCornerBlack(const uint8_t *work, uint64_t corner[8], uint64_t h, uint64_t w) {
  return corners(work, corner, h, w, 0, __func__);
}
