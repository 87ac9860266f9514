// Peaks, dark share and the final mapping of the photo gray correction.
#include "color/PGLog.h"
#include "color/PGPhotoGray.h"

// Ties go to the lowest level, and 255 is left out so that plain white is not taken for a peak. An
// output stays unwritten if no level qualifies, so the caller must set both beforehand.
void FindMax(const PGHist H, uint8_t *top, uint8_t *topHighlight) {
  const int T = PGHighlightFloor();
  uint64_t best = 0, bestHigh = 0;
  for (int i = 0; i <= 254; ++i) {
    if (H[i] > best) best = H[i], *top = uint8_t(i);
    if (i > T && H[i] > bestHigh) bestHigh = H[i], *topHighlight = uint8_t(i);
  }
  PGLOG(6, "top=%d,top_highlight=%d\n", *top, *topHighlight);
}

// Level T itself counts as dark. Counts are cut to 32 bits before they are added.
void ScaleSum(const PGHist H, uint64_t *dark, uint64_t *total) {
  const int T = PGHighlightFloor();
  uint64_t d = 0, t = 0;
  for (int i = 0; i < 256; ++i) {
    const uint32_t c = uint32_t(H[i]);
    if (i <= T) d += c;
    t += c;
  }
  *dark = d;
  *total = t;
  PGLOG(6, "dark=%ld,total=%ld\n", long(d), long(t));
}

// Each pixel depends on its own input alone, which lets large pages be split between threads.
// newSize and option are just logged.
void FinalColor(uint8_t *out, const uint8_t *in, const uint8_t *, const uint8_t table[256], uint64_t size,
                uint64_t newSize, int option) {
  PGLOG(6, "size=%ld,new_size=%ld,option=%d\n", long(size), long(newSize), option);
#pragma omp parallel for schedule(static) if (size > (1 << 18))
  for (int64_t i = 0; i < int64_t(size); ++i) out[i] = table[in[i]];
}
