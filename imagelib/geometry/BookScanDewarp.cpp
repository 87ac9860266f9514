// Resampling of the two page grids of a book spread into one upright image:
// side by side for a vertical binding line, one above the other otherwise.
#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/BookScan.h"

namespace {

// Coordinates are widened to double before subtracting, so the difference cannot overflow; the
// cast drops the fraction, so (0,0) to (1,1) gives 1.
int64_t dist(const BscPoint &a, const BscPoint &b) {
  const double dx = double(b.x) - a.x, dy = double(b.y) - a.y;
  return int64_t(std::sqrt(dx * dx + dy * dy));
}

// The first index steps across the output columns and the second down the rows, so at(grid, 16, 0)
// is the top right corner of a page.
const BscPoint &at(const BscPoint *grid, int j, int k) { return grid[j * BSC_GRID + k]; }

// Offset of the red byte of a colour mode.
int redOffset(int mode) { return mode == 16 ? 1 : 0; }

// Column pair and weights of a source position in 1/128 pixel; false when both weights are 0.
bool columns(int64_t xs, int width, int *c0, int *c1, int *w0, int *w1) {
  const int64_t x0 = xs >> 7;
  // Positions up to one pixel left of the image are accepted and take column 0. At xs = 200 the
  // pair is columns 1 and 2 with weights 56 and 72; the weights always add up to 128, which the
  // shifts in bscWarpPage rely on.
  if (xs < -128 || x0 >= width) return false;
  if (xs < 0) {
    *c0 = *c1 = 0, *w0 = 128, *w1 = 0;
  } else if (x0 == width - 1) {
    *c0 = *c1 = int(x0), *w0 = 128, *w1 = 0;
  } else {
    *c0 = int(x0), *c1 = int(x0) + 1, *w1 = int(xs & 127), *w0 = 128 - *w1;
  }
  return true;
}

}  // namespace

// Walks the page in 16 x 16 output patches and maps each output pixel back to a source position,
// so the target has no holes. Pixels whose source lies outside the image are skipped and keep what
// the canvas held before.
void bscWarpPage(const BscImage &src, const BscPoint *grid, const BscPagePlace &page, const BscCanvas &out) {
  const int sb = bscBytesPerPixel(src.mode), db = bscBytesPerPixel(out.mode);
  if (!sb || !db || (src.mode == 2 && out.mode != 2)) return;  // no gray-to-colour variant
  const int so = src.mode == 2 ? 0 : redOffset(src.mode), dof = out.mode == 2 ? 0 : redOffset(out.mode);
  const int channels = src.mode == 2 ? 1 : 3;
  const uint64_t stride = uint64_t(src.width) * sb;
  for (int i = 1; i <= 16; ++i) {
    // Multiplying before the shift spreads the remainder over the bands without gaps or overlap: a
    // height of 100 gives borders 0, 6, 12, 18, 25 and so on up to 100. Below 16 rows some bands
    // are empty.
    const int r0 = page.y0 + int((int64_t(page.height) * (i - 1)) >> 4),
              r1 = page.y0 + int((int64_t(page.height) * i) >> 4);
    const int hb = r1 - r0;
    for (int j = 1; j <= 16; ++j) {
      const int c0 = page.x0 + int((int64_t(page.width) * (j - 1)) >> 4),
                c1 = page.x0 + int((int64_t(page.width) * j) >> 4);
      const int wb = c1 - c0;
      // The first digit picks the left or right side of the patch, the second its top or bottom.
      const BscPoint &p00 = at(grid, j - 1, i - 1), &p01 = at(grid, j - 1, i), &p10 = at(grid, j, i - 1),
                     &p11 = at(grid, j, i);
      for (int t = 0; t < hb; ++t) {
        const int oy = r0 + t;
        if (oy < 0 || oy >= out.height) continue;
        // Dividing by hb - 1 puts the last row of a band exactly on the lower grid points; a band
        // of one row uses the upper ones and avoids dividing by zero.
        const double n = hb - 1, a = n > 0 ? (n - t) / n : 1.0, b = n > 0 ? t / n : 0.0;
        const double lx = a * p00.x + b * p01.x, ly = a * p00.y + b * p01.y;
        const double rx = a * p10.x + b * p11.x, ry = a * p10.y + b * p11.y;
        uint8_t *row = out.pixels + (uint64_t(oy) * out.width) * db;
        for (int m = 0; m < wb; ++m) {
          const int ox = c0 + m;
          if (ox < 0 || ox >= out.width) continue;
          const double nn = wb - 1;
          int64_t xs, ys;
          if (nn > 0) {
            // The position is interpolated between the left and right edge points and kept in
            // 1/128 pixel: from 10 to 20 over 11 columns, m = 5 gives 15 x 128 = 1920.
            xs = int64_t(((nn - m) * lx + m * rx) * 128.0 / nn);
            ys = int64_t(((nn - m) * ly + m * ry) * 128.0 / nn);
          } else {
            xs = int64_t(lx * 128.0), ys = int64_t(ly * 128.0);
          }
          int ca, cb, wa, wbt;
          if (!columns(xs, src.width, &ca, &cb, &wa, &wbt)) continue;
          const int64_t yr = ys >> 7;
          if (ys < -128 || yr >= src.height) continue;
          int ra, rb, fy;
          bool single;
          // Rows follow the same border rule as columns(); single marks the cases where no second
          // row may be read.
          if (ys < 0) ra = rb = 0, fy = 0, single = true;
          else if (yr == src.height - 1) ra = rb = int(yr), fy = 0, single = true;
          else ra = int(yr), rb = int(yr) + 1, fy = int(ys & 127), single = false;
          const uint8_t *pa = src.pixels + ra * stride, *pb = src.pixels + rb * stride;
          int v[3];
          for (int ch = 0; ch < channels; ++ch) {
            const int o = so + ch;
            // One weighting adds 7 fraction bits and the second another 7, hence the shifts by 7
            // and by 14. The largest sum, 255 x 16384, still fits an int.
            const int top = wa * pa[ca * sb + o] + wbt * pa[cb * sb + o];
            if (single) v[ch] = top >> 7;
            else v[ch] = ((128 - fy) * top + fy * (wa * pb[ca * sb + o] + wbt * pb[cb * sb + o])) >> 14;
          }
          uint8_t *d = row + uint64_t(ox) * db;
          // The gray weights 10, 19 and 3 add up to 32, so white stays 255 after the shift by 5.
          // In four-byte modes the remaining byte is not written.
          if (out.mode == 2) d[0] = uint8_t(channels == 1 ? v[0] : (10 * v[0] + 19 * v[1] + 3 * v[2]) >> 5);
          else d[dof] = uint8_t(v[0]), d[dof + 1] = uint8_t(v[1]), d[dof + 2] = uint8_t(v[2]);
        }
      }
    }
  }
}

// Places page 1 so that its binding edge continues that of page 0, sizes a canvas around both and
// resamples each page into it. The caller sets out->mode beforehand and takes over out->pixels;
// width and height are written only on success.
long bscDewarpPages(const BscImage &src, int vertical, const BscPages &pages, BscResult *out, BscLayout *layout) {
  out->pixels = nullptr;
  const BscPoint *g0 = pages.grids, *g1 = pages.grids + BSC_GRID_POINTS;
  int64_t ow, oh, x0[2], y0[2];
  if (vertical) {
    // The longer of page 0's top and bottom edges decides which pair of facing corners is lined
    // up; equal lengths choose the bottom.
    const bool top = dist(at(g0, 0, 0), at(g0, 16, 0)) > dist(at(g0, 0, 16), at(g0, 16, 16));
    const BscPoint &a = top ? at(g0, 16, 0) : at(g0, 16, 16), &b = top ? at(g1, 0, 0) : at(g1, 0, 16);
    // The offset has the length of the corner distance and the sign of its y part. Corners
    // (500,10) and (500,18) give e = 8, so page 1 starts 8 rows lower.
    const int64_t e = b.y - a.y < 0 ? -dist(a, b) : dist(a, b);
    ow = int64_t(pages.width[0]) + pages.width[1];
    // A negative offset moves page 0 down instead of page 1 up, so no origin is negative and oh
    // covers both pages.
    if (e >= 0)
      oh = std::max<int64_t>(pages.height[1] + e, pages.height[0]), x0[0] = 0, y0[0] = 0, x0[1] = pages.width[0],
      y0[1] = e;
    else
      oh = std::max<int64_t>(pages.height[0] - e, pages.height[1]), x0[0] = 0, y0[0] = -e, x0[1] = pages.width[0],
      y0[1] = 0;
  } else {
    // The same choice turned by a quarter: the longer of the left and right edges selects the
    // corners, and e becomes a shift in x.
    const bool left = dist(at(g0, 0, 0), at(g0, 0, 16)) > dist(at(g0, 16, 0), at(g0, 16, 16));
    const BscPoint &a = left ? at(g0, 0, 16) : at(g0, 16, 16), &b = left ? at(g1, 0, 0) : at(g1, 16, 0);
    const int64_t e = b.x - a.x < 0 ? -dist(a, b) : dist(a, b);
    oh = int64_t(pages.height[0]) + pages.height[1];
    if (e >= 0)
      ow = std::max<int64_t>(pages.width[1] + e, pages.width[0]), x0[0] = 0, y0[0] = 0, x0[1] = e,
      y0[1] = pages.height[0];
    else
      ow = std::max<int64_t>(pages.width[0] - e, pages.width[1]), x0[0] = -e, y0[0] = 0, x0[1] = 0,
      y0[1] = pages.height[0];
  }
  const int db = bscBytesPerPixel(out->mode);
  // Pages come from pages.grids inside a scanned image: anything far beyond it is a fault.
  const int64_t limit = 4 * (int64_t(src.width) + src.height);
  uint8_t *o = nullptr;
  if (db && ow > 0 && oh > 0 && ow <= limit && oh <= limit)
    o = static_cast<uint8_t *>(AllocateMemory64(nullptr, uint64_t(ow) * oh * db, PM_ALLOC_ZERO));
  // An unknown output mode, an empty size and one beyond the limit also end here and return the
  // same code as a failed allocation.
  if (!o) {
    MDBG(0x80000001, "", "", "[%s:%d] Error! Allocate memory fail.\n", "BSCBookScanCorrection", __LINE__);
    return ERR_LOWMEMORY;
  }
  if (layout)
    for (int k = 0; k < 2; ++k)
      layout->p[k] = pages.width[k], layout->q[k] = pages.height[k], layout->x0[k] = int32_t(x0[k]),
      layout->y0[k] = int32_t(y0[k]);
  out->pixels = o;
  out->width = uint32_t(ow);
  out->height = uint32_t(oh);
  const BscCanvas canvas{o, int(ow), int(oh), out->mode};
  for (int k = 0; k < 2; ++k)
    bscWarpPage(src, pages.grids + k * BSC_GRID_POINTS, {pages.width[k], pages.height[k], int(x0[k]), int(y0[k])},
                canvas);
  return 0;
}
