// The strip between two aligned documents on a gray lid, read on the working page.
#include "multicrop/MCDGapLid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "multicrop/MCDGlassCoverage.h"
#include "multicrop/MCDUnits.h"

namespace {

// The strip is read across all its width but this much beside each side,
// mm: neither document's edge pixels, nor a side measured half a millimetre
// off, fall in what is read.
constexpr double kSideClearMm = 0.5;
// A strip narrower than this once cleared of its sides tells nothing, mm.
constexpr double kNarrowestReadMm = 0.25;
// Left out at both ends of the stretch the sides share, mm: rounded corners
// and the ends of the sides.
constexpr double kEndsMm = 1.0;
// A strip shorter than this tells nothing, mm.
constexpr double kShortestStripMm = 5.0;

}  // namespace

bool MCDGapShowsLid(const MCDGapPage &page, const MCDGapStrip &strip) {
  if (!page.gray || page.width <= 0 || page.height <= 0 || page.resolution <= 0) return false;
  const double pxPerMm = page.resolution / kMCDMmPerInch;
  const double near = strip.sideA + kSideClearMm * pxPerMm, far = strip.sideB - kSideClearMm * pxPerMm;
  const double from = strip.along0 + kEndsMm * pxPerMm, to = strip.along1 - kEndsMm * pxPerMm;
  if (far - near < kNarrowestReadMm * pxPerMm || to - from < kShortestStripMm * pxPerMm) return false;
  const double c = std::cos(strip.angle), s = std::sin(strip.angle);
  // The strip is judged in the glass check's cells and by its floor of the
  // lid's noise: the strip is too small to measure the noise on.
  const double block = std::max(1.0, kMCDGlassCellMm * pxPerMm);
  for (double b0 = from; b0 < to; b0 += block)
    for (double q0 = near; q0 < far; q0 += block) {
      const double b1 = std::min(b0 + block, to), q1 = std::min(q0 + block, far);
      long sum = 0, count = 0;
      for (double t = b0; t < b1; t += 1.0)
        for (double q = q0; q < q1; q += 1.0) {
          const double u = strip.alongU ? q : t, v = strip.alongU ? t : q;
          const long x = std::lround(u * c - v * s), y = std::lround(u * s + v * c);
          if (x < 0 || y < 0 || x >= page.width || y >= page.height) return false;
          sum += page.gray[y * page.width + x], ++count;
        }
      if (count == 0 || std::abs(double(sum) / double(count) - page.lidLevel) > kMCDLidMinTolerance) return false;
    }
  return true;
}
