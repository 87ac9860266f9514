// Enlarged box of a whole page straightened by its skew angle.
#include <algorithm>
#include <cmath>

#include "multicrop/MCDPipeline.h"

int MCDDeskewedPageBox(uint64_t xsize, uint64_t ysize, double theta, uint64_t *width, uint64_t *height, long *xOffset,
                       long *yOffset) {
  const double c = cos(theta), s = sin(theta), X = double(xsize), Y = double(ysize);
  // Corners at 0 and size - 1 in the rotated frame x' = x c + y s, y' = y c - x s.
  double xs[4] = {0, (X - 1) * c, (Y - 1) * s, (X - 1) * c + (Y - 1) * s};
  double ys[4] = {0, (Y - 1) * c, (1 - X) * s, (Y - 1) * c + (1 - X) * s};
  std::sort(xs, xs + 4);
  std::sort(ys, ys + 4);
  const double minX = xs[0] < 0 ? xs[0] : 0, minY = ys[0] < 0 ? ys[0] : 0;
  const double bw = xs[3] - minX, bh = ys[3] - minY;
  // A NaN angle gives no box; the box never exceeds the page's diagonal.
  if (!(bw >= 0 && bh >= 0 && bw <= X + Y && bh <= X + Y)) return -1;
  *xOffset = long(minX);
  *yOffset = long(minY);
  *width = uint64_t(bw);
  *height = uint64_t(bh);
  return 0;
}
