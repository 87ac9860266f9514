// Edge points carried from the label image onto the full-resolution page and
// moved onto the edge visible there, within about one millimetre; then one
// angle per side and the slope products of neighbouring sides.
#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDLog.h"
#include "multicrop/MCDUnits.h"

namespace {

// Half the window around a working-page point searched at full resolution.
constexpr double kRawSearchMm = 1.0;
// How far a point found at full resolution may lie from the working page's.
constexpr double kRawToleranceMm = 1.5;

struct RawView {
  const uint8_t *img;  // raw gray page, one byte a pixel
  long w, h;           // page size, pixels
  McdBand band;        // background band of the edge test
  bool inside(long x, long y) const { return x >= 0 && y >= 0 && x < w && y < h; }
  int at(long x, long y) const { return img[uint64_t(y) * uint64_t(w) + uint64_t(x)]; }
  // Pixel (x, y) against the one before it at (bx, by); outside fails.
  bool edge(long x, long y, long bx, long by) const {
    if (!inside(x, y)) return false;
    // The pixel before it, when off the page, cannot make a jump.
    return mcdPassesEdgeTest(at(x, y), inside(bx, by) ? at(bx, by) : 255, band.lo, band.hi);
  }
};

// Window search of one point. Lines are rows (rowScan) or columns; l0 is the
// first scan line, dl the direction across lines (also toward the next line
// inward); t0 the first walk position and dt the walk direction.
struct Search {
  bool rowScan;  // true: the scan lines are rows
  long l0;       // first scan line, raw pixels
  int dl;        // +1 or -1, the step to the next line
  long lines;    // 2 x half size across, the far end excluded, raw pixels
  long t0;       // first walk position, raw pixels
  int dt;        // +1 or -1, the walk direction
  long walk;     // 2 x half size along, raw pixels
};

void searchPoint(const RawView &r, const Search &s, long rx, long ry, int tol, bool bottomLeft, int runLimit,
                 int *outX, int *outY) {
  const long ref = s.rowScan ? ry : rx;
  const long lineMax = s.rowScan ? r.h - 1 : r.w - 1;
  const long walkMax = s.rowScan ? r.w - 2 : r.h - 2;
  int candX = int(rx), candY = int(ry);
  int prevCount = 0;
  for (long i = 0; i < s.lines; ++i) {
    const long l = s.l0 + i * s.dl;
    if (l < 0 || l > lineMax) continue;
    int run = 0, count = 0;
    for (long j = 0; j < s.walk; ++j) {
      const long t = s.t0 + j * s.dt;
      if (t < 1 || t > walkMax) continue;
      const long x = s.rowScan ? t : l, y = s.rowScan ? l : t;
      const long bx = s.rowScan ? t - s.dt : l, by = s.rowScan ? l : t - s.dt;
      const long ix = s.rowScan ? x : l + s.dl, iy = s.rowScan ? l + s.dl : y;
      const long ibx = s.rowScan ? bx : ix, iby = s.rowScan ? iy : by;
      const bool q = r.edge(x, y, bx, by) && r.edge(ix, iy, ibx, iby);
      if (!q) {
        run = 0;
        continue;
      }
      if (!bottomLeft) {
        if (++run == 6) {
          if (std::labs(l - ref) < tol)
            *outX = int(x), *outY = int(y);
          else
            *outX = int(rx), *outY = int(ry);
          return;
        }
        continue;
      }
      ++count;
      if (count == 1) {
        if (std::labs(y - ry) < tol)
          candX = int(x), candY = int(y);
        else
          candX = int(rx), candY = int(ry);
      }
      if (runLimit < 2 || count >= runLimit || (prevCount > 0 && count > prevCount + 2)) {
        *outX = candX, *outY = candY;
        return;
      }
    }
    prevCount = count;
  }
  *outX = int(rx), *outY = int(ry);
}

}  // namespace

void mcdPointsToRaw(const MCDEdgeRequest &a, McdEdge *e) {
  RawView r{a.raw.image, a.raw.width, a.raw.height, mcdRawBand(a)};
  const long hx = long(a.raw.resolution_X * MCDMmToInches(kRawSearchMm)),
             hy = long(a.raw.resolution_Y * MCDMmToInches(kRawSearchMm));
  const int tolY = int(a.raw.resolution_Y * MCDMmToInches(kRawToleranceMm) + 1 + a.area.up_reduce * a.area.ScaleRatio_Y);
  const int tolX = int(a.raw.resolution_X * MCDMmToInches(kRawToleranceMm) + 1 + a.area.left_reduce * a.area.ScaleRatio_X);
  const int runLimit = (3 * a.raw.resolution_X) / 100;
  int *xs[8] = {&e->pt_x[0], &e->pt2_x[0], &e->pt_x[1], &e->pt2_x[1],
                &e->pt_x[2], &e->pt2_x[2], &e->pt_x[3], &e->pt2_x[3]};
  int *ys[8] = {&e->pt_y[0], &e->pt2_y[0], &e->pt_y[1], &e->pt2_y[1],
                &e->pt_y[2], &e->pt2_y[2], &e->pt_y[3], &e->pt2_y[3]};
  for (int i = 0; i < 8; ++i) {
    long x = *xs[i], y = *ys[i];
    // A point on the label border belongs to a document running into the cut-off margin.
    if (x < 3) x -= long(a.area.left_reduce);
    if (y < 3) y -= long(a.area.up_reduce);
    if (x >= a.labels.width - 3) x += long(a.area.right_reduce);
    if (y >= a.labels.height - 3) y += long(a.area.down_reduce);
    const long rx =
        std::min(std::max(long((x + a.area.left_reduce) * a.area.ScaleRatio_X), 0L), std::max(a.raw.width - 1, 0L));
    const long ry =
        std::min(std::max(long((y + a.area.up_reduce) * a.area.ScaleRatio_Y), 0L), std::max(a.raw.height - 1, 0L));
    Search s{};
    switch (i) {
      case 0:  // rows downward, left to right
        s = {.rowScan = true, .l0 = ry - hy, .dl = 1, .lines = 2 * hy, .t0 = rx - hx, .dt = 1, .walk = 2 * hx};
        break;
      case 1:  // right to left
        s = {.rowScan = true, .l0 = ry - hy, .dl = 1, .lines = 2 * hy, .t0 = rx + hx, .dt = -1, .walk = 2 * hx};
        break;
      case 2:  // columns leftward, top to bottom
        s = {.rowScan = false, .l0 = rx + hx, .dl = -1, .lines = 2 * hx, .t0 = ry - hy, .dt = 1, .walk = 2 * hy};
        break;
      case 3:  // bottom to top
        s = {.rowScan = false, .l0 = rx + hx, .dl = -1, .lines = 2 * hx, .t0 = ry + hy, .dt = -1, .walk = 2 * hy};
        break;
      case 4:  // rows upward, right to left
        s = {.rowScan = true, .l0 = ry + hy, .dl = -1, .lines = 2 * hy, .t0 = rx + hx, .dt = -1, .walk = 2 * hx};
        break;
      case 5:  // left to right
        s = {.rowScan = true, .l0 = ry + hy, .dl = -1, .lines = 2 * hy, .t0 = rx - hx, .dt = 1, .walk = 2 * hx};
        break;
      case 6:  // columns rightward, bottom to top
        s = {.rowScan = false, .l0 = rx - hx, .dl = 1, .lines = 2 * hx, .t0 = ry + hy, .dt = -1, .walk = 2 * hy};
        break;
      default:  // top to bottom
        s = {.rowScan = false, .l0 = rx - hx, .dl = 1, .lines = 2 * hx, .t0 = ry - hy, .dt = 1, .walk = 2 * hy};
        break;
    }
    int ox, oy;
    searchPoint(r, s, rx, ry, s.rowScan ? tolY : tolX, i == 5, runLimit, &ox, &oy);
    *xs[i] = ox, *ys[i] = oy;
  }
  MDBG(3, "", "",
       "\n  [%s:%d]  \n  coordinate based on raw_image:  \n  ( pt_x[0]  , pt_y[0]  ) : ( %d , %d )\n"
       "  ( pt2_x[0] , pt2_y[0] ) : ( %d , %d )\n  ( pt_x[1]  , pt_y[1]  ) : ( %d , %d )\n"
       "  ( pt2_x[1] , pt2_y[1] ) : ( %d , %d )\n  ( pt_x[2]  , pt_y[2]  ) : ( %d , %d )\n"
       "  ( pt2_x[2] , pt2_y[2] ) : ( %d , %d )\n  ( pt_x[3]  , pt_y[3]  ) : ( %d , %d )\n"
       "  ( pt2_x[3] , pt2_y[3] ) : ( %d , %d )\n",
       PM_SOURCE_FILE, __LINE__, e->pt_x[0], e->pt_y[0], e->pt2_x[0], e->pt2_y[0], e->pt_x[1], e->pt_y[1],
       e->pt2_x[1], e->pt2_y[1], e->pt_x[2], e->pt_y[2], e->pt2_x[2], e->pt2_y[2], e->pt_x[3], e->pt_y[3],
       e->pt2_x[3], e->pt2_y[3]);
}

void mcdSideAngles(McdEdge *e) {
  for (int k = 0; k < 4; ++k) {
    double t = 0;
    if (e->slope[k] != 1000) {
      t = std::atan(-e->slope[k]);
      if (t > 0.7853981633974483)
        t -= 1.5707963267948966;
      else if (t < -0.7853981633974483)
        t += 1.5707963267948966;
      if (std::fabs(t) < 0.001) t = 0;
    }
    e->theta[k] = t;
  }
  for (int k = 0; k < 4; ++k) {
    const double s1 = e->slope[k], s2 = e->slope[(k + 1) & 3];
    if ((s1 == 1000 && std::fabs(s2) < 0.006) || (s2 == 1000 && std::fabs(s1) < 0.006))
      e->multi[k] = -1;
    else
      e->multi[k] = s1 * s2;
  }
  MDBG(3, "", "", "\n  [%s:%d]  \n  multi[0]: %f\n  multi[1]: %f\n  multi[2]: %f\n  multi[3]: %f\n", PM_SOURCE_FILE,
       __LINE__, e->multi[0], e->multi[1], e->multi[2], e->multi[3]);
  MDBG(3, "", "", "\n  [%s:%d]  \n  theta[0]: %f\n  theta[1]: %f\n  theta[2]: %f\n  theta[3]: %f\n", PM_SOURCE_FILE,
       __LINE__, e->theta[0], e->theta[1], e->theta[2], e->theta[3]);
  MDBG(3, "", "", "\n  [%s:%d]  \n  slope[0]: %f\n  slope[1]: %f\n  slope[2]: %f\n  slope[3]: %f\n", PM_SOURCE_FILE,
       __LINE__, e->slope[0], e->slope[1], e->slope[2], e->slope[3]);
  MDBG(3, "", "", "\n  [%s:%d]  \n  error[0]: %f\n  error[1]: %f\n  error[2]: %f\n  error[3]: %f\n", PM_SOURCE_FILE,
       __LINE__, e->error[0], e->error[1], e->error[2], e->error[3]);
}
