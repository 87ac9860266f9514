// Position and weight tables for rational-ratio resampling.
#include "toolkit/RatioTables.h"

#include <cmath>
#include <limits>

#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

// Turns a resampling ratio into a small fraction and precomputes, for one period of it, the
// positions and weight products that would otherwise be worked out per pixel. BuildRatioTables
// picks the fraction and fills position tables whose period is the denominator.
// BuildWeightProductTables works from the caller's own weights and shares no state with it. Its
// results go back through FreeWeightProductTables with the same period.
struct Ratio {
  int32_t key, numerator, denominator;  // 1000 * r1 / r2, truncated; the ratio as a fraction
};
// Keyed by (int)(1000 * r1 / r2).
const Ratio kRatios[] = {{166, 1, 6}, {200, 1, 5}, {250, 1, 4}, {333, 1, 3}, {400, 2, 5}, {500, 1, 2},
                         {600, 3, 5}, {666, 2, 3}, {750, 3, 4}, {800, 4, 5}, {833, 5, 6}, {1000, 1, 1}};

}  // namespace

int32_t BuildRatioTables(int32_t r1, int32_t r2, int64_t **fracX, int64_t **fracY, int64_t **wholeX,
                         int64_t **wholeY, int32_t *numerator, int32_t *denominator) {
  if (r1 % 100 != 0 || r2 % 100 != 0) return ERR_NOTSUPPORT;
  const double c = r2 != 0 ? static_cast<double>(r1) / r2 : 0.0;
  int32_t num = 0, den = 0;
  const double key = 1000.0 * c;
  // The range test also keeps the cast to int32_t below in bounds. Truncation makes 200 / 300 give
  // 666.67, then 666, which selects 2 / 3.
  if (r2 > 0 && key >= 0 && key <= 1000) {  // no other ratio is served
    for (const Ratio &r : kRatios)
      if (r.key == static_cast<int32_t>(key)) {
        num = r.numerator;
        den = r.denominator;
      }
  }
  *numerator = num;
  *denominator = den;
  // An unlisted ratio counts as success with 0 / 0, and the table pointers stay as they were.
  if (den == 0) return 0;

  int64_t **tables[4] = {fracX, fracY, wholeX, wholeY};
  const uint32_t bytes = static_cast<uint32_t>(den * den * sizeof(int64_t));
  // Marks the tables this call allocated, so that a failure frees those and leaves blocks passed
  // in by the caller alone.
  bool mine[4] = {};
  for (int i = 0; i < 4; ++i) {
    if (*tables[i]) continue;
    *tables[i] = static_cast<int64_t *>(AllocateMemory(nullptr, bytes, PM_ALLOC_ZERO));
    mine[i] = true;
    if (!*tables[i]) {
      for (int j = 0; j < i; ++j)  // hand back nothing half-built
        if (mine[j]) {
          FreeMemory(*tables[j]);
          *tables[j] = nullptr;
        }
      return ERR_LOWMEMORY;
    }
  }
  for (int32_t i = 0; i < den; ++i)
    for (int32_t j = 0; j < den; ++j) {
      // With ratio 3 / 4, entry i = 1, j = 3 has x = 2.25 and y = 0.75: whole parts 2 and 0,
      // fractions 15 and 45, stored at index 7.
      const double x = j * c, y = i * c;
      const int32_t at = i * den + j;
      (*fracX)[at] = static_cast<int32_t>((x - static_cast<int32_t>(x)) * 60);
      (*fracY)[at] = static_cast<int32_t>((y - static_cast<int32_t>(y)) * 60);
      (*wholeX)[at] = static_cast<int32_t>(x);
      (*wholeY)[at] = static_cast<int32_t>(y);
    }
  return 0;
}

void FreeWeightProductTables(int32_t **tables, int32_t period) {
  if (!tables) return;
  const int64_t n = static_cast<int64_t>(period) * period;
  // Entries can be null when building stopped halfway.
  for (int64_t l = 0; l < n; ++l)
    if (tables[l]) FreeMemory(tables[l]);
  FreeMemory(tables);
}

int32_t BuildWeightProductTables(const int32_t *w1, const int32_t *w2, int32_t period, int32_t ***first,
                                 int32_t ***second, int32_t ***third) {
  const int64_t n = period > 0 ? static_cast<int64_t>(period) * period : 0;
  // The allocation size is passed as 32 bits, so a larger pointer array is refused here rather
  // than truncated.
  if (static_cast<uint64_t>(n) * sizeof(int32_t *) > std::numeric_limits<uint32_t>::max()) return ERR_LOWMEMORY;
  int32_t ***outs[3] = {first, second, third};
  int32_t **built[3] = {nullptr, nullptr, nullptr};
  bool ok = true;
  for (int s = 0; s < 3 && ok; ++s) {
    built[s] = static_cast<int32_t **>(AllocateMemory(nullptr, static_cast<uint32_t>(n * sizeof(int32_t *)),
                                                     PM_ALLOC_ZERO));
    ok = built[s] != nullptr || n == 0;
    for (int64_t l = 0; l < n && ok; ++l) {
      built[s][l] = static_cast<int32_t *>(AllocateMemory(nullptr, 256 * sizeof(int32_t), PM_ALLOC_ZERO));
      ok = built[s][l] != nullptr;
    }
  }
  if (!ok) {
    for (auto *t : built) FreeWeightProductTables(t, period);
    return ERR_LOWMEMORY;
  }
  for (int64_t l = 0; l < n; ++l)
    for (int64_t m = 0; m < 256; ++m) {
      built[0][l][m] = static_cast<int32_t>(m * w1[l] * 60);
      built[1][l][m] = static_cast<int32_t>(w2[l] * 60 * m);
      built[2][l][m] = static_cast<int32_t>(static_cast<int64_t>(w2[l]) * w1[l] * m);
    }
  // Outputs are assigned only once all three sets exist, so an error leaves the caller's pointers
  // unchanged.
  for (int s = 0; s < 3; ++s) *outs[s] = built[s];
  return 0;
}
