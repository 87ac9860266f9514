// Mark-sheet grid: marks mapped into template coordinates by the corner
// transform, template lines that detected marks confirm, and the cell warp.
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/OMR.h"
#include "toolkit/IMGGeometry.h"

// Supplies the geometry between scan and template. omrMapPoints carries points from one set of
// four corners to another and serves both directions, depending on the order of its arguments.
// omrBuildGrid takes marks already mapped into the template and turns the template points they
// confirm into x and y lines, which addLine keeps sorted. omrWarpCell then fills one grid cell of
// the output from its four-sided counterpart in the scan. The functions keep no state between
// calls.
#define OMRLOG(fmt, ...) MDBG(1, "", "", "%d:[%s:%d] " fmt, 0, "OMRCorrect", __LINE__, ##__VA_ARGS__)

namespace {

constexpr int32_t kMaxLines = 500;

// Adds v to the sorted list: a new line only when it stands more than 15 from
// its neighbours; a value just past the last line merges with it.
void addLine(int32_t *list, int32_t *count, int32_t v) {
  const int32_t k = *count;
  int32_t i = 1;
  while (i < k && list[i] <= v + 15) ++i;
  // Between two lines a near value is dropped, not averaged. With 0 and 100 in the list, 50 goes
  // in between, 110 turns the last line into 105, and 300 is appended. The limit of kMaxLines - 1
  // keeps one place for the sheet edge that omrBuildGrid adds unchecked.
  if (i < k) {
    if (list[i - 1] + 15 < v && k < kMaxLines - 1) {
      std::memmove(list + i + 1, list + i, sizeof(int32_t) * size_t(k - i));
      list[i] = v;
      ++*count;
    }
  } else if (list[k - 1] + 14 < v) {
    if (k < kMaxLines - 1) list[(*count)++] = v;
  } else {
    list[k - 1] = (list[k - 1] + v) >> 1;
  }
}

}  // namespace

// xy holds four runs of n values: source x, source y, then the mapped x and y written here. For n
// = 6 the mapped x begin at index 12 and the mapped y at 18. Both corner arrays must list their
// corners in the same order.
int omrMapPoints(const OmrPoint *target, const OmrPoint *source, double *xy, int32_t n) {
  imgPerspectiveCoefficients k;
  imgGetPerspectiveCoefficients({{{source[0].x, source[0].y}, {source[1].x, source[1].y}, {source[2].x, source[2].y},
                                  {source[3].x, source[3].y}}},
                                {{{target[0].x, target[0].y}, {target[1].x, target[1].y}, {target[2].x, target[2].y},
                                  {target[3].x, target[3].y}}},
                                &k);
  // Corners that allow no transform show up as coefficients that are not finite; xy is left as it
  // was then.
  for (double c : k.c)
    if (!std::isfinite(c)) return -1;
  const double *xs = xy, *ys = xy + n;
  double *mx = xy + 2 * int64_t(n), *my = xy + 3 * int64_t(n);
  for (int32_t i = 0; i < n; ++i) {
    const double d = k.c[6] * xs[i] + k.c[7] * ys[i] + 1.0;
    mx[i] = (k.c[0] * xs[i] + k.c[1] * ys[i] + k.c[2]) / d;
    my[i] = (k.c[3] * xs[i] + k.c[4] * ys[i] + k.c[5]) / d;
  }
  return 0;
}

int32_t omrBuildGrid(int32_t fullWidth, int32_t fullHeight, const double *mx, const double *my, int32_t marks,
                     const OmrPoint *sort, int32_t sortCount, OmrPoint **pGrid) {
  OMRLOG("In - marknum=%d, Transnum=%d\n", sortCount, 0);
  *pGrid = nullptr;
  if (sortCount <= 0) return 0;
  int32_t xs[kMaxLines] = {0}, ys[kMaxLines] = {0}, nx = 1, ny = 1;
  for (int32_t s = 0; s < sortCount; ++s) {
    // A line off the sheet would give cells of any size to walk.
    if (sort[s].x < 0 || sort[s].x > fullWidth || sort[s].y < 0 || sort[s].y > fullHeight) continue;
    bool confirmed = false;
    for (int32_t i = 0; i < marks && !confirmed; ++i)
      confirmed = std::fabs(mx[i] - sort[s].x) <= 15 && std::fabs(my[i] - sort[s].y) <= 15;
    if (!confirmed) continue;
    addLine(xs, &nx, sort[s].x);
    addLine(ys, &ny, sort[s].y);
  }
  xs[nx++] = fullWidth;
  ys[ny++] = fullHeight;
  const int32_t count = nx * ny;
  OmrPoint *g = static_cast<OmrPoint *>(AllocateMemory64(nullptr, uint64_t(count) * sizeof(OmrPoint), PM_ALLOC_ZERO));
  if (!g) return 0;
  for (int32_t r = 0; r < ny; ++r)
    for (int32_t c = 0; c < nx; ++c) g[r * nx + c] = {xs[c], ys[r]};
  *pGrid = g;
  OMRLOG("out - match marknum=%d, match count=%d\n", sortCount, count);
  return count;
}

long omrWarpCell(const uint8_t *src, int width, int height, int bytesPerLine, int mode, const OmrPoint quad[4],
                 const OmrPoint rect[4], uint8_t *out, int outWidth, int outHeight) {
  if (mode != 2 && mode != 4) return ERR_NOTSUPPORT;
  const int bpp = mode == 2 ? 1 : 3;
  auto len = [](const OmrPoint &a, const OmrPoint &b) { return std::hypot(double(b.x) - a.x, double(b.y) - a.y); };
  // Walk the longest destination edge; its opposite edge runs alongside.
  const double top = len(rect[0], rect[1]), bottom = len(rect[2], rect[3]), left = len(rect[0], rect[2]),
               right = len(rect[1], rect[3]);
  int a0, a1, b0, b1;  // corner indices of the walked edge and of its opposite
  if (top >= bottom && top >= left && top >= right) a0 = 0, a1 = 1, b0 = 2, b1 = 3;
  else if (bottom >= top && bottom >= left) a0 = 2, a1 = 3, b0 = 0, b1 = 1;
  else if (left >= top && left >= bottom && left >= right) a0 = 0, a1 = 2, b0 = 1, b1 = 3;
  else a0 = 1, a1 = 3, b0 = 0, b1 = 2;
  // One step per pixel of the walked edge with both ends included, so neighbouring cells meet on
  // their shared line. For each step the inner loop crosses to the opposite edge while a second
  // line crosses the scan in the same number of steps.
  const int steps = int(std::max(std::abs(rect[a1].x - rect[a0].x), std::abs(rect[a1].y - rect[a0].y)));
  for (int s = 0; s <= steps; ++s) {
    const double t = steps ? double(s) / steps : 0.0;
    auto lerp = [t](const OmrPoint &p, const OmrPoint &q, double *x, double *y) {
      *x = p.x + (q.x - p.x) * t, *y = p.y + (q.y - p.y) * t;
    };
    double dax, day, dbx, dby, sax, say, sbx, sby;
    lerp(rect[a0], rect[a1], &dax, &day);
    lerp(rect[b0], rect[b1], &dbx, &dby);
    lerp(quad[a0], quad[a1], &sax, &say);
    lerp(quad[b0], quad[b1], &sbx, &sby);
    const int m = int(std::max(std::fabs(dbx - dax), std::fabs(dby - day)) + 0.5);
    const double ddx = m ? (dbx - dax) / m : 0, ddy = m ? (dby - day) / m : 0;
    const double sdx = m ? (sbx - sax) / m : 0, sdy = m ? (sby - say) / m : 0;
    for (int i = 0; i <= m; ++i) {
      const int ox = int(dax + ddx * i + 0.5), oy = int(day + ddy * i + 0.5);
      if (ox < 0 || oy < 0 || ox >= outWidth || oy >= outHeight) continue;
      const double sx = sax + sdx * i, sy = say + sdy * i;
      // The row below is read as well, so sy must stop at height - 2; a corner set to -1 also
      // drops out here.
      if (!(sx >= 0 && sx <= width - 1 && sy >= 0 && sy <= height - 2)) continue;
      const int x0 = int(sx), y0 = int(sy);
      // Fractions in units of 1/4096: sx = 10.25 gives fx = 1024. The four weights add up to 4096
      // * 4096 = 2^24, which the shift by 24 takes out again.
      const int64_t fx = int64_t(4096 * (sx - x0)), fy = int64_t(4096 * (sy - y0));
      const int x1 = x0 + 1 < width ? x0 + 1 : x0;  // weight 0 on the last column
      const uint8_t *r0 = src + int64_t(y0) * bytesPerLine, *r1 = r0 + bytesPerLine;
      uint8_t *d = out + (int64_t(oy) * outWidth + ox) * bpp;
      for (int c = 0; c < bpp; ++c) {
        const int64_t v = (4096 - fx) * (4096 - fy) * r0[x0 * bpp + c] + fx * (4096 - fy) * r0[x1 * bpp + c] +
                          (4096 - fx) * fy * r1[x0 * bpp + c] + fx * fy * r1[x1 * bpp + c];
        d[c] = uint8_t(v >> 24);
      }
    }
  }
  return 0;
}

#undef OMRLOG
