// Histogram of the working copy: bottom filler and margin band, counting,
// main and highlight peaks, level bounds, smoothing.
#include "color/PGLog.h"
#include "color/PGPhotoGray.h"
#include "core/PMProductSettings.h"

// Measures the tones of the working copy for the correction cases. Initial resets the table to
// identity, counts the levels, takes the main peak, the highlight peak above the floor and the
// used range from raw counts, and smooths the histogram last, so its callers compare smoothed
// heights. With option 0 it also counts filler rows and paints the bottom band white in work
// itself. A later call with option 1 counts that painted copy, and the peaks continue from the
// values already in pk.
int PGHighlightFloor() { return PMFirmVariant() == 1 ? 128 : 173; }
int PGWindow() { return PMFirmVariant() == 1 ? 30 : 35; }

void Initial(uint8_t table[256], PGHist H, uint8_t *work, uint64_t w, uint64_t h, PGPeaks *pk, int option) {
  const int T = PGHighlightFloor();
  const uint64_t n = w * h;
  if (option == 0) {
    // Uniform filler rows at the bottom (byte n-11 is not looked at).
    if (n >= 15) {
      const uint8_t v = work[n - 15];
      if (work[n - 14] == v && work[n - 13] == v && work[n - 12] == v && work[n - 10] == v) {
        uint64_t rows = 0;
        for (uint64_t y = h; y-- > 0;) {
          const uint8_t *row = work + y * w;
          uint64_t x = 0;
          while (x < w && row[x] == v) ++x;
          if (x < w) break;
          ++rows;
        }
        pk->insertH = rows;
      }
    }
    PGEdges e;
    CheckEdge(work, h, w, &e);
    PGLOG(6, "MainColor=%d,MarkedColor=%d\n", e.mainColor, e.markedColor);
    // Capped at h so that the unsigned h - band cannot wrap.
    const uint64_t band = e.down < h ? e.down : h;
    for (uint64_t i = (h - band) * w; i < n; ++i) work[i] = 255;
  }
  for (int i = 0; i < 256; ++i) {
    H[i] = 0;
    table[i] = uint8_t(i);
  }
  for (uint64_t i = 0; i < n; ++i) ++H[work[i]];
  H[0] = H[255] = 0;  // pure black and white are not counted
  uint64_t B = 0, C = 0;
  for (int i = 0; i < 256; ++i) {
    if (H[i]) {
      if (i <= pk->levelBeg && i <= pk->topHighlight) pk->levelBeg = uint8_t(i);
      if (i >= pk->levelEnd && i >= pk->topHighlight) pk->levelEnd = uint8_t(i);
      // A brighter level takes over with slightly less than the best count: after 1600, a count of
      // 1501 is enough.
      if (H[i] > B - B / 16 && i > pk->top) {
        pk->top = pk->oriTop = uint8_t(i);
        B = H[i];
      }
    }
    if (i > T && H[i] > C) {
      pk->topHighlight = pk->oriTopHigh = uint8_t(i);
      C = H[i];
    }
  }
  // The lenient rule above can pass over the real maximum, so the largest count from ten levels
  // below the peak upwards decides; the lowest level wins a tie.
  if (pk->top >= 10) {
    int best = -1;
    for (int i = pk->top - 10; i < 256; ++i)
      if (H[i] > 0 && (best < 0 || H[i] > H[best])) best = i;
    if (best >= 0) pk->top = pk->oriTop = uint8_t(best);
  }
  if (pk->levelBeg == 255) pk->levelBeg = 0;
  if (pk->levelEnd == 0) pk->levelEnd = 255;
  PGLOG(6, "LevelBeg=%d,LevelEnd=%d\n", pk->levelBeg, pk->levelEnd);
  if (H[0] == 0) H[0] = H[1] / 2;
  H[0] = (H[0] + H[1]) / 2;
  // Works in place: H[j - 1] is already smoothed, H[j + 1] still raw. With 40 before and 80 after,
  // an empty level becomes 60, then 70.
  for (int j = 1; j <= 254; ++j) {
    if (H[j] == 0) H[j] = (H[j + 1] + H[j - 1]) / 2;
    H[j] = (H[j] + H[j + 1]) / 2;
  }
  // The loop leaves level 255 at zero, so it ends as half of level 254 and not as a count of white
  // pixels.
  if (H[255] == 0) H[255] = H[254] / 2;
  PGLOG(9, "top=%d,top_highlight=%d,LevelBeg=%d,LevelEnd=%d,OriTopHigh=%d,OriTop=%d,insert_h=%d\n", pk->top,
        pk->topHighlight, pk->levelBeg, pk->levelEnd, pk->oriTopHigh, pk->oriTop, int(pk->insertH));
}
