// The peak of a histogram of 8-bit levels read through a window. A lid or a
// bed spreads over several levels by its noise, where a paper of one flat
// level may stand taller in one bin: the level whose neighbourhood holds the
// most counts finds the noisy surface. Header-only: the image library and the
// SANE backend both read their lids with it.
#pragma once
#include <algorithm>
#include <cstdint>

namespace qvlevels {

constexpr int kLevels = 256;  // a histogram's bins, one a level

struct LevelPeak {
  int level;       // the peak's level
  uint64_t count;  // the counts within the window around it
};

// The level from `from` to `to` (within 0..255) whose neighbourhood (the
// levels within `spread` of it) holds the most counts, the first of equal
// ones; `from` with a count of 0 when the histogram holds nothing there.
inline LevelPeak WindowedPeak(const uint64_t *counts, int spread, int from = 0, int to = kLevels - 1) {
  LevelPeak best{.level = std::clamp(from, 0, kLevels - 1), .count = 0};
  for (int level = std::max(0, from); level <= std::min(kLevels - 1, to); ++level) {
    uint64_t n = 0;
    for (int k = std::max(0, level - spread); k <= std::min(kLevels - 1, level + spread); ++k) n += counts[k];
    if (n > best.count) best = LevelPeak{.level = level, .count = n};
  }
  return best;
}

// The peak's own level: the mean of the levels within `spread` of it,
// rounded; the peak's level when they hold nothing.
inline int WindowMean(const uint64_t *counts, const LevelPeak &peak, int spread) {
  if (peak.count == 0) return peak.level;
  uint64_t sum = 0;
  for (int k = std::max(0, peak.level - spread); k <= std::min(kLevels - 1, peak.level + spread); ++k)
    sum += uint64_t(k) * counts[k];
  return int((sum + peak.count / 2) / peak.count);
}

}  // namespace qvlevels
