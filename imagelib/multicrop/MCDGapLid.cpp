// The strip between two aligned documents on a gray lid, read on the working page.
#include "multicrop/MCDGapLid.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>

#include "multicrop/MCDGlassCoverage.h"

namespace {

// The middle of the strip that is read, mm across: far enough from both
// sides that neither document's edge pixels, nor a side measured half a
// millimetre off, fall in it.
constexpr double kReadWidthMm = 0.5;
// Blocks averaged along the strip, mm: the lid's pixel noise averages out,
// a line of print does not.
constexpr double kBlockMm = 0.5;
// Left out at both ends of the stretch the sides share, mm: rounded corners
// and the ends of the sides.
constexpr double kEndsMm = 1.0;
// A strip shorter than this tells nothing, mm.
constexpr double kShortestStripMm = 5.0;
// A block is lid when its mean lies this close to the lid's level, levels.
constexpr int kLidNoiseLevels = 10;

}  // namespace

bool mcdGapShowsLid(const McdGapPage &page, const McdGapStrip &strip) {
  if (!page.gray || page.width <= 0 || page.height <= 0 || page.resolution <= 0) return false;
  const double pxPerMm = page.resolution / kMmPerInch;
  const double middle = (strip.sideA + strip.sideB) / 2;
  const double half = std::min(kReadWidthMm * pxPerMm, strip.sideB - strip.sideA) / 2;
  const double from = strip.along0 + kEndsMm * pxPerMm, to = strip.along1 - kEndsMm * pxPerMm;
  if (strip.sideB <= strip.sideA || to - from < kShortestStripMm * pxPerMm) return false;
  const double c = std::cos(strip.angle), s = std::sin(strip.angle);
  const double block = std::max(1.0, kBlockMm * pxPerMm);
  const int across = std::max(1, int(std::lround(2 * half)));
  for (double b0 = from; b0 < to; b0 += block) {
    const double b1 = std::min(b0 + block, to);
    long sum = 0, count = 0;
    for (double t = b0; t < b1; t += 1.0)
      for (int k = 0; k < across; ++k) {
        const double q = middle - half + (k + 0.5) * (2 * half / across);
        const double u = strip.alongU ? q : t, v = strip.alongU ? t : q;
        const long x = std::lround(u * c - v * s), y = std::lround(u * s + v * c);
        if (x < 0 || y < 0 || x >= page.width || y >= page.height) return false;
        sum += page.gray[y * page.width + x], ++count;
      }
    if (count == 0 || std::abs(double(sum) / double(count) - page.lidLevel) > kLidNoiseLevels) return false;
  }
  return true;
}
