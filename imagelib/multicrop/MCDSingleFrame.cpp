// The single crop's frame checked against the glass and grown where it leaves
// something out.
#include "multicrop/MCDSingleFrame.h"

#include <algorithm>
#include <cmath>

#include "core/PMDebug.h"

namespace {

// Band outside the frame where its own edge pixels may still blend into the lid, mm.
constexpr double kFrameSlackMm = 1.0;
// Band along the glass's edges left to the scanner's frame and shadow, mm.
constexpr double kGlassBorderMm = 2.0;
// Margin around content whose paper edge the lid hides, mm.
constexpr double kContentMarginMm = 3.0;
// A grown frame holding this share of the glass or more: the glass is delivered.
constexpr double kWholeGlassShare = 0.9;

// Document 0's frame on the glass: its crop box turned by its angle.
MCDGlassFrame FrameOnGlass(const MCDDetection &d, double pagePerGlass) {
  const double c = std::cos(d.theta[0]), s = std::sin(d.theta[0]);
  const double us[4] = {double(d.str_x[0]), double(d.end_x[0]), double(d.end_x[0]), double(d.str_x[0])};
  const double vs[4] = {double(d.str_y[0]), double(d.str_y[0]), double(d.end_y[0]), double(d.end_y[0])};
  MCDGlassFrame f{};
  for (int k = 0; k < 4; ++k) {
    f.x[k] = (us[k] * c - vs[k] * s) / pagePerGlass;
    f.y[k] = (us[k] * s + vs[k] * c) / pagePerGlass;
  }
  return f;
}

// Document 0's crop box set to u0..u1 x v0..v1 (page pixels, turned frame),
// its corners and page box with it.
void SetFrame(MCDDetection *d, double u0, double v0, double u1, double v1, const MCDSingleFrameRequest &req) {
  d->str_x[0] = int(std::floor(u0)), d->str_y[0] = int(std::floor(v0));
  d->end_x[0] = int(std::ceil(u1)), d->end_y[0] = int(std::ceil(v1));
  const double c = std::cos(d->theta[0]), s = std::sin(d->theta[0]);
  const double us[4] = {u0, u1, u1, u0}, vs[4] = {v0, v0, v1, v1};
  double x0 = 1e300, y0 = 1e300, x1 = -1e300, y1 = -1e300;
  for (int k = 0; k < 4; ++k) {
    const double x = us[k] * c - vs[k] * s, y = us[k] * s + vs[k] * c;
    d->point_x[k] = x, d->point_y[k] = y;
    x0 = std::min(x0, x), x1 = std::max(x1, x), y0 = std::min(y0, y), y1 = std::max(y1, y);
  }
  d->min_x[0] = std::max(0, int(std::floor(x0))), d->min_y[0] = std::max(0, int(std::floor(y0)));
  d->max_x[0] = int(std::min(double(req.pageW) - 1, std::ceil(x1)));
  d->max_y[0] = int(std::min(double(req.pageH) - 1, std::ceil(y1)));
}

}  // namespace

MCDSingleFrameVerdict MCDGuardSingleFrame(const MCDSingleFrameRequest &req, MCDDetection *d) {
  const MCDLid lid = MCDLidOfGlass(req.glass, req.reportedLid);
  const MCDGlassFrame frame = FrameOnGlass(*d, req.pagePerGlass);
  const MCDGlassLeft left = MCDGlassLeftOutsideFrames(req.glass, lid, &frame, 1, kFrameSlackMm, kGlassBorderMm);
  MDBG(1, "", "", "\n[%s:%d] single frame: lid %d (+-%d), %llu cells left outside\n", PM_SOURCE_FILE, __LINE__,
       lid.level, lid.tolerance, static_cast<unsigned long long>(left.cells));
  if (left.cells == 0) return MCDSingleFrameVerdict::Holds;
  MCDGlassExtent e{};
  if (!MCDGlassExtentAt(req.glass, lid, d->theta[0], kGlassBorderMm, &e)) return MCDSingleFrameVerdict::Holds;
  const double k = req.pagePerGlass, margin = kContentMarginMm * req.glass.pxPerMm * k;
  const double u0 = std::min(double(d->str_x[0]), e.u0 * k - margin), v0 = std::min(double(d->str_y[0]), e.v0 * k - margin);
  const double u1 = std::max(double(d->end_x[0]), e.u1 * k + margin), v1 = std::max(double(d->end_y[0]), e.v1 * k + margin);
  const double glassArea = double(req.pageW) * double(req.pageH);
  if ((u1 - u0) * (v1 - v0) >= kWholeGlassShare * glassArea) {
    MDBG(1, "", "", "\n[%s:%d] single frame left things on the glass: the whole glass is delivered\n",
         PM_SOURCE_FILE, __LINE__);
    return MCDSingleFrameVerdict::WholeGlass;
  }
  SetFrame(d, u0, v0, u1, v1, req);
  MDBG(1, "", "", "\n[%s:%d] single frame left things on the glass: grown to all that is not lid with %.1f mm\n",
       PM_SOURCE_FILE, __LINE__, kContentMarginMm);
  return MCDSingleFrameVerdict::Grown;
}
