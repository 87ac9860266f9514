// A document's frame laid on the working page and set anew.
#include "multicrop/MCDFrameBox.h"

#include <algorithm>
#include <cmath>

#include "multicrop/MCDDetect.h"

bool MCDHasFrame(const MCDDetection &d, int i) {
  return MCDCropBoxMeasured(d.str_x[i]) && d.end_x[i] > d.str_x[i] && d.end_y[i] > d.str_y[i];
}

MCDGlassFrame MCDFrameOnGlass(const MCDDetection &d, int i, double glassX, double glassY) {
  const double c = std::cos(d.theta[i]), s = std::sin(d.theta[i]);
  const double us[4] = {double(d.str_x[i]), double(d.end_x[i]), double(d.end_x[i]), double(d.str_x[i])};
  const double vs[4] = {double(d.str_y[i]), double(d.str_y[i]), double(d.end_y[i]), double(d.end_y[i])};
  MCDGlassFrame f{};
  for (int k = 0; k < 4; ++k) f.x[k] = (us[k] * c - vs[k] * s) * glassX, f.y[k] = (us[k] * s + vs[k] * c) * glassY;
  return f;
}

void MCDSetFrameBox(MCDDetection *d, int i, const MCDGlassExtent &box, uint64_t pageW, uint64_t pageH) {
  d->str_x[i] = int(std::floor(box.u0)), d->str_y[i] = int(std::floor(box.v0));
  d->end_x[i] = int(std::ceil(box.u1)), d->end_y[i] = int(std::ceil(box.v1));
  const double c = std::cos(d->theta[i]), s = std::sin(d->theta[i]);
  const double us[4] = {box.u0, box.u1, box.u1, box.u0}, vs[4] = {box.v0, box.v0, box.v1, box.v1};
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (int k = 0; k < 4; ++k) {
    const double x = us[k] * c - vs[k] * s, y = us[k] * s + vs[k] * c;
    d->point_x[4 * i + k] = x, d->point_y[4 * i + k] = y;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  d->min_x[i] = std::max(0, int(std::floor(x0))), d->min_y[i] = std::max(0, int(std::floor(y0)));
  d->max_x[i] = int(std::min(double(pageW) - 1, std::ceil(x1)));
  d->max_y[i] = int(std::min(double(pageH) - 1, std::ceil(y1)));
}
