// The angle of a document on a white lid, measured again along its sides on
// the raw page: the side fits come from the 100-dpi label image and miss a
// turned card by up to a tenth of a degree, and no last phase measures the
// sides there. Each side is sampled across its middle, where the lid gives
// way to the document, and a line fitted through the crossings.
#include <algorithm>
#include <cmath>
#include <vector>

#include "multicrop/MCDEdgeInternal.h"
#include "multicrop/MCDUnits.h"

namespace {

constexpr double kSearchMm = 2.0;        // how far outside and inside the side line a crossing is sought
constexpr double kSideShare = 0.6;       // middle share of a side that is sampled (corners may be rounded)
constexpr double kStepPx = 0.25;         // search step across the side, pixels
constexpr double kOutlierPx = 1.0;       // a crossing farther than this from the first fit is dropped
constexpr int kMinSamples = 20;          // a side with fewer crossings gives no angle
constexpr double kMaxCorrection = 0.01;  // radians: a larger change is no refinement

}  // namespace

// Least-squares slope of d over t, again without points more than kOutlierPx off the first line.
McdSlopeFit mcdFitSlope(const std::vector<double> &t, const std::vector<double> &d) {
  using Fit = McdSlopeFit;
  auto fit = [&](const std::vector<bool> &use, double *a, double *b) {
    double st = 0, sd = 0, stt = 0, std_ = 0;
    int n = 0;
    for (size_t i = 0; i < t.size(); ++i)
      if (use[i]) st += t[i], sd += d[i], stt += t[i] * t[i], std_ += t[i] * d[i], ++n;
    const double den = n * stt - st * st;
    if (n < 2 || den == 0) return 0;
    *b = (n * std_ - st * sd) / den, *a = (sd - *b * st) / n;
    return n;
  };
  std::vector<bool> use(t.size(), true);
  double a = 0, b = 0;
  if (fit(use, &a, &b) < kMinSamples) return Fit{0, 0};
  for (size_t i = 0; i < t.size(); ++i) use[i] = std::fabs(d[i] - (a + b * t[i])) <= kOutlierPx;
  const int n = fit(use, &a, &b);
  return n < kMinSamples ? Fit{0, 0} : Fit{b, n};
}

double mcdLightBedAngle(const MCDEdgeRequest &a, const McdEdge &e) {
  const McdBilinearPage raw{a.raw.image, a.raw.width, a.raw.height};
  if (!raw.img || raw.w < 2 || raw.h < 2) return e.angle;
  // The document's frame at the decided angle: u along its top side, v down its left side.
  const double ux = std::cos(e.angle), uy = -std::sin(e.angle), vx = -uy, vy = ux;
  double cx = 0, cy = 0;
  for (int k = 0; k < 4; ++k) cx += e.pt_x[k] + e.pt2_x[k], cy += e.pt_y[k] + e.pt2_y[k];
  cx /= 8, cy /= 8;
  double uMin = 1e300, uMax = -1e300, vMin = 1e300, vMax = -1e300;
  for (int k = 0; k < 4; ++k)
    for (const auto &p : {std::make_pair(e.pt_x[k], e.pt_y[k]), std::make_pair(e.pt2_x[k], e.pt2_y[k])}) {
      const double u = (p.first - cx) * ux + (p.second - cy) * uy, v = (p.first - cx) * vx + (p.second - cy) * vy;
      uMin = std::min(uMin, u), uMax = std::max(uMax, u), vMin = std::min(vMin, v), vMax = std::max(vMax, v);
    }
  const double search = kSearchMm * a.raw.resolution_Y / kMCDMmPerInch;
  const double level = a.marking.background_level;
  // Side k: 0 top, 1 right, 2 bottom, 3 left. Along the side t runs over the
  // middle share; across it the search walks inward from outside.
  double num = 0;
  long den = 0;
  for (int k = 0; k < 4; ++k) {
    const bool across = k == 0 || k == 2;  // the side runs along u
    const double lo = across ? uMin : vMin, hi = across ? uMax : vMax;
    const double edge = k == 0 ? vMin : k == 1 ? uMax : k == 2 ? vMax : uMin;
    const double inward = (k == 0 || k == 3) ? 1 : -1;
    const double margin = (hi - lo) * (1 - kSideShare) / 2;
    std::vector<double> ts, ds;
    for (double t = lo + margin; t <= hi - margin; t += 1) {
      double prev = -1, prevS = 0;
      for (double s = -search; s <= search; s += kStepPx) {
        const double across_ = edge + inward * s;
        const double u = across ? t : across_, v = across ? across_ : t;
        const double level_ = raw.at(cx + u * ux + v * vx, cy + u * uy + v * vy);
        if (level_ < 0) break;
        if (prev < 0) {
          if (level_ < level) break;  // already on a document outside the side: no crossing here
          prev = level_, prevS = s;
          continue;
        }
        if (level_ < level) {
          const double f = (prev - level) / (prev - level_);
          ts.push_back(t), ds.push_back(edge + inward * (prevS + f * (s - prevS)));
          break;
        }
        prev = level_, prevS = s;
      }
    }
    const McdSlopeFit f = mcdFitSlope(ts, ds);
    if (f.n == 0) continue;
    // A turn by d more than the frame's: the top and bottom fall by d along u
    // (v decreases), the left and right sides lean by d along v (u increases).
    const double d = across ? -f.slope : f.slope;
    num += std::atan(d) * f.n, den += f.n;
  }
  if (den == 0) return e.angle;
  const double correction = num / double(den);
  return std::fabs(correction) > kMaxCorrection ? e.angle : e.angle + correction;
}
