// A document's frame laid on the working page and set anew.
#include "multicrop/MCDFrameBox.h"

#include <algorithm>
#include <cmath>

#include "core/PMMemory.h"
#include "multicrop/MCDDetect.h"

bool MCDHasFrame(const MCDDetection &d, int i) {
  // The measured test comes first and reads only the left side; a start equal to its end leaves no
  // width or height, so that is no frame.
  return MCDCropBoxMeasured(d.str_x[i]) && d.end_x[i] > d.str_x[i] && d.end_y[i] > d.str_y[i];
}

MCDGlassFrame MCDFrameOnGlass(const MCDDetection &d, int i, const MCDPageScale &scale) {
  return MCDBoxOnGlass(MCDFrameBoxOf(d, i), d.theta[i], scale);
}

MCDGlassFrame MCDFoundFrameOnGlass(const MCDDetection &d, int i, const MCDPageScale &scale,
                                   const MCDCropAdjust &outward) {
  MCDGlassExtent box = MCDFrameBoxOf(d, i);
  // The adjustments are in working pixels, so toPageX and toPageY take them to page pixels, the
  // crop box's own units. An outward move is undone by moving each side in.
  box.u0 += outward.left * scale.toPageX, box.u1 -= outward.right * scale.toPageX;
  box.v0 += outward.top * scale.toPageY, box.v1 -= outward.bottom * scale.toPageY;
  if (box.u1 <= box.u0 || box.v1 <= box.v0) return MCDFrameOnGlass(d, i, scale);
  return MCDBoxOnGlass(box, d.theta[i], scale);
}

// The turn is done in page pixels and each axis scaled afterwards. With toGlassX and toGlassY
// unequal, scaling first would change the angle.
MCDGlassFrame MCDBoxOnGlass(const MCDGlassExtent &box, double angle, const MCDPageScale &scale) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double us[4] = {box.u0, box.u1, box.u1, box.u0};
  const double vs[4] = {box.v0, box.v0, box.v1, box.v1};
  MCDGlassFrame f{};
  for (int k = 0; k < 4; ++k) f.x[k] = (us[k] * c - vs[k] * s) * scale.toGlassX, f.y[k] = (us[k] * s + vs[k] * c) * scale.toGlassY;
  return f;
}

// Reads theta[i] for the corners and the page box, so the document's angle must be set before this
// call.
void MCDSetFrameBox(MCDDetection *d, int i, const MCDGlassExtent &box, uint64_t pageW, uint64_t pageH) {
  // Starts round down and ends round up, so the whole-pixel box holds all of the given one:
  // 10.4..20.2 becomes 10..21. The corners and the page box come from the unrounded box.
  d->str_x[i] = int(std::floor(box.u0)), d->str_y[i] = int(std::floor(box.v0));
  d->end_x[i] = int(std::ceil(box.u1)), d->end_y[i] = int(std::ceil(box.v1));
  double xs[4], ys[4];
  MCDBoxCorners(box, d->theta[i], xs, ys);
  const MCDGlassExtent page = MCDPageExtentOfBox(box, d->theta[i]);
  for (int k = 0; k < 4; ++k) d->point_x[4 * i + k] = xs[k], d->point_y[4 * i + k] = ys[k];
  d->min_x[i] = std::max(0, int(std::floor(page.u0))), d->min_y[i] = std::max(0, int(std::floor(page.v0)));
  // The last column is pageW - 1: with pageW 1000, an extent ending at 1003.2 is held to 999. The
  // subtraction is in double, so a zero pageW does not wrap around.
  d->max_x[i] = int(std::min(double(pageW) - 1, std::ceil(page.u1)));
  d->max_y[i] = int(std::min(double(pageH) - 1, std::ceil(page.v1)));
}

void MCDBoxCorners(const MCDGlassExtent &box, double angle, double (&xs)[4], double (&ys)[4]) {
  const double c = std::cos(angle), s = std::sin(angle);
  const double us[4] = {box.u0, box.u1, box.u1, box.u0}, vs[4] = {box.v0, box.v0, box.v1, box.v1};
  // At a quarter turn (c = 0, s = 1) the corner u = 3, v = 2 lands at x = -2, y = 3.
  for (int k = 0; k < 4; ++k) xs[k] = us[k] * c - vs[k] * s, ys[k] = us[k] * s + vs[k] * c;
}

// A turned box reaches farthest along the page's axes at its corners. Here u and v of the result
// are page x and y: a 10 x 10 box from the origin at 45 degrees gives about -7.1..7.1 by 0..14.1.
MCDGlassExtent MCDPageExtentOfBox(const MCDGlassExtent &box, double angle) {
  double xs[4], ys[4];
  MCDBoxCorners(box, angle, xs, ys);
  return MCDGlassExtent{.u0 = *std::min_element(xs, xs + 4),
                        .v0 = *std::min_element(ys, ys + 4),
                        .u1 = *std::max_element(xs, xs + 4),
                        .v1 = *std::max_element(ys, ys + 4)};
}

MCDGlassExtent MCDFrameBoxOf(const MCDDetection &d, int i) {
  return MCDGlassExtent{
      .u0 = double(d.str_x[i]), .v0 = double(d.str_y[i]), .u1 = double(d.end_x[i]), .v1 = double(d.end_y[i])};
}

bool MCDTrimFrameBox(MCDDetection *d, int i, const MCDFrameTrim &trim, double leastW, double leastH, uint64_t pageW,
                     uint64_t pageH) {
  MCDGlassExtent box = MCDFrameBoxOf(*d, i);
  box.u0 += trim.left, box.u1 -= trim.right, box.v0 += trim.top, box.v1 -= trim.bottom;
  // Tested before anything is written, so a refusal leaves the document untouched. A box 100 wide
  // trimmed by 10 and 20 leaves 70, which a leastW of 70 refuses.
  if (box.u1 - box.u0 <= leastW || box.v1 - box.v0 <= leastH) return false;
  MCDSetFrameBox(d, i, box, pageW, pageH);
  return true;
}

namespace {

// The least and greatest of b over the glass where a lies from lo to hi; the
// glass's corners given as (a, b) in order around it. False when the glass
// has no point there.
bool GlassSpan(const double (&a)[4], const double (&b)[4], double lo, double hi, double *least, double *most) {
  bool any = false;
  // The first value starts both bounds, so the caller's initial values do not matter; with no
  // point at all they stay as they were.
  const auto take = [&](double v) {
    *least = any ? std::min(*least, v) : v, *most = any ? std::max(*most, v) : v;
    any = true;
  };
  for (int k = 0; k < 4; ++k) {
    const int n = (k + 1) % 4;
    // Corners on lo or hi count here, so the crossing test below can be strict. An edge from (0,
    // 0) to (10, 20) crosses a = 4 at b = 8.
    if (a[k] >= lo && a[k] <= hi) take(b[k]);
    // Where the glass's edge from corner k to the next crosses lo or hi.
    for (const double at : {lo, hi})
      if (a[k] != a[n] && (a[k] - at) * (a[n] - at) < 0) take(b[k] + (b[n] - b[k]) * (at - a[k]) / (a[n] - a[k]));
  }
  return any;
}

}  // namespace

MCDGlassExtent MCDGrowFrameBox(const MCDGlassExtent &box, double angle, const MCDGlassExtent &extent, double margin,
                               uint64_t pageW, uint64_t pageH) {
  // With no widening to tell apart, the extent serves as its own `seen`, and only the margin is
  // held to the glass.
  return MCDGrowFrameBoxHeld(box, angle, extent, extent, margin, pageW, pageH);
}

MCDGlassExtent MCDGrowFrameBoxHeld(const MCDGlassExtent &box, double angle, const MCDGlassExtent &extent,
                                   const MCDGlassExtent &seen, double margin, uint64_t pageW, uint64_t pageH) {
  // The glass's corners in the turned frame (a page point (x, y) lies at
  // u = x cos + y sin, v = -x sin + y cos).
  const double c = std::cos(angle), s = std::sin(angle);
  const double xs[4] = {0, double(pageW), double(pageW), 0}, ys[4] = {0, 0, double(pageH), double(pageH)};
  double us[4], vs[4];
  for (int k = 0; k < 4; ++k) us[k] = xs[k] * c + ys[k] * s, vs[k] = -xs[k] * s + ys[k] * c;
  // Each side's margin is held to the glass across the extent's span beside it.
  double u0 = extent.u0 - margin, u1 = extent.u1 + margin, v0 = extent.v0 - margin, v1 = extent.v1 + margin;
  double least = 0, most = 0;
  // The u sides are held by the glass's reach over seen's v span. At angle 0 with seen.u0 = 30, a
  // margin of 50 asks for -20 and stops at 0. The inner min and max keep the limit from cutting
  // into seen where it already lies past the glass. If the glass has no point in the span, the
  // full margin stands.
  if (GlassSpan(vs, us, seen.v0, seen.v1, &least, &most))
    u0 = std::max(u0, std::min(seen.u0, least)), u1 = std::min(u1, std::max(seen.u1, most));
  if (GlassSpan(us, vs, seen.u0, seen.u1, &least, &most))
    v0 = std::max(v0, std::min(seen.v0, least)), v1 = std::min(v1, std::max(seen.v1, most));
  // The old box joins in last, so a side already farther out stays there, even past the glass.
  return MCDGlassExtent{
      .u0 = std::min(box.u0, u0), .v0 = std::min(box.v0, v0), .u1 = std::max(box.u1, u1), .v1 = std::max(box.v1, v1)};
}

double MCDMarginPagePixels(double mm, double glassPxPerMm, const MCDPageScale &scale) {
  return mm * glassPxPerMm * std::max(scale.toPageX, scale.toPageY);
}

namespace {

// A document's list of `each` entries a document, one document longer; the
// new entries zero. False when there is no memory (the list is unchanged).
template <class T>
bool LongerList(T **list, int found, int each) {
  // Widened before multiplying, so the product is not limited to int. Three documents with 4
  // entries each give old = 12 and room for 16.
  const uint64_t old = uint64_t(found) * uint64_t(each), bytes = (old + uint64_t(each)) * sizeof(T);
  T *longer = static_cast<T *>(AllocateMemory64(nullptr, bytes, PM_ALLOC_ZERO));
  if (!longer) return false;
  // Copied before the old list is freed; a null list simply starts as zeros.
  if (*list) std::copy(*list, *list + old, longer);
  MCDFreeAndClear(list);
  *list = longer;
  return true;
}

}  // namespace

// The found count rises only after every list has grown. If one allocation fails, lists already
// grown keep their first n documents' values, and the spare entry stays outside the count.
bool MCDAddFrame(MCDDetection *d, const MCDGlassExtent &box, uint64_t pageW, uint64_t pageH) {
  const int n = d->found;
  for (int **list : {&d->max_x, &d->max_y, &d->min_x, &d->min_y, &d->area_color, &d->str_x, &d->str_y, &d->end_x,
                     &d->end_y})
    if (!LongerList(list, n, 1)) return false;
  if (!LongerList(&d->theta, n, 1)) return false;
  for (double **list : {&d->point_x, &d->point_y, &d->slope, &d->intercept})
    if (!LongerList(list, n, 4)) return false;
  d->found = n + 1;
  // The angle goes in before the box because MCDSetFrameBox turns the corners by it. The new
  // document's area_color, slope and intercept stay at the zeros LongerList gave them.
  d->theta[n] = 0;
  MCDSetFrameBox(d, n, box, pageW, pageH);
  return true;
}
