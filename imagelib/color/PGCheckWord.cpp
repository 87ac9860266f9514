// Whether the working copy carries words: dark pixels of busy blocks, weighted
// towards the centre bands of the page (a photograph's busy blocks lie mostly
// near its edges).
#include <algorithm>
#include <cmath>
#include <cstring>

#include "color/PGLog.h"
#include "color/PGPhotoGray.h"
#include "core/PMMemory.h"

namespace {

// s1 to s4 are one to four ninths of the height and cw is a ninth of the width, with small fixed
// values for tiny pages.
struct Bands {
  int64_t s1, s2, s3, s4, cw, w, h, hx;  // hx: the examined height
};

// Weight of a dark pixel at (r, c); counts it as inner when it lies away from the side margins.
int64_t weight(const Bands &b, int64_t r, int64_t c, uint64_t *inner) {
  // The outer bands at top and bottom weigh least and do not count as inner.
  if (r < b.s1 || r > b.hx - b.s1) return 1;
  if (c <= b.w - 1) {
    const bool in = b.cw < c && c < b.w - b.cw;
    if ((r < b.s2 || r > b.h - b.s2) && in) return ++*inner, 6;
    if ((r < b.s3 || r > b.h - b.s3) && in) return ++*inner, 11;
    if (r < b.s4 || r > b.h - b.s4) {
      if (in) return ++*inner, 16;
      return 21;
    }
    if (in) ++*inner;
    return 21;
  }
  // Reached for columns past the right edge, which CheckWord passes when a block overhangs the
  // page; they add weight but are not counted as inner.
  if (r < b.s2 || r > b.hx - b.s2) return 6;
  if (r < b.s3 || r > b.hx - b.s3) return 11;
  if (r < b.s4 || r > b.hx - b.s4) return 16;
  return 21;
}

}  // namespace

// The block side is 10 for a short side up to 1000 and a 150th of it beyond: 3000 gives 20. It is
// capped at the short side, so a 6-pixel page gets blocks of 6.
PGWordGrid PGWordGridOf(uint64_t w, uint64_t h) {
  const uint64_t m = w < h ? w : h;
  const uint64_t a = m <= 1000 ? 10 : m / 150;
  return PGWordGrid{m < a ? m : a, h < 9 ? 1 : h / 9, w <= 8 ? 1 : w / 9};
}

// Returns 1 for words, 0 for none or an empty page, and -1 when memory runs out. The lowest
// insertH rows start no blocks.
int CheckWord(const uint8_t *work, uint64_t w, uint64_t h, uint64_t insertH, int level, int option) {
  PGLOG(3, "->%s in(w=%d,h=%d,insert_h=%d,level=%d,option=%d)\n", __func__, int(w), int(h), int(insertH), level,
        option);
  if (!work || w == 0 || h == 0) return 0;
  const uint64_t bs = PGWordGridOf(w, h).block;
  const uint64_t n = bs * bs;
  Bands b;
  const int64_t g = int64_t(h / 9);
  if (h < 9) {
    b.s1 = 1, b.s2 = 2, b.s3 = 3, b.s4 = 4;
  } else {
    b.s1 = g, b.s2 = 2 * g, b.s3 = 3 * g, b.s4 = 4 * g;
  }
  b.cw = w <= 8 ? 1 : int64_t(w / 9);
  b.w = int64_t(w);
  b.h = int64_t(h);
  b.hx = int64_t(h) - int64_t(insertH < h ? insertH : h);

  uint8_t *copy = static_cast<uint8_t *>(AllocateMemory64(nullptr, w * h, 0));
  if (!copy) {
    PGLOG(3, "<-%s out(low memory)\n", __func__);
    return -1;
  }
  uint8_t *block = static_cast<uint8_t *>(AllocateMemory64(nullptr, n, 0));
  if (!block) {
    FreeMemory(copy);
    PGLOG(3, "<-%s out(low memory) \n\n", __func__);
    return -1;
  }
  // Pure black joins white in the private copy, so clipped areas do not count as dark; the
  // caller's page stays unchanged.
  for (uint64_t i = 0; i < w * h; ++i) copy[i] = (work[i] == 0 || work[i] == 255) ? 255 : work[i];

  int64_t sum = 0;
  uint64_t countall = 0, inner = 0;
  int result = -2;  // undecided
  for (int64_t R = 0; R < b.hx && result == -2; R += int64_t(bs)) {
    // A block starting on the last examined row is skipped; at the page's end it would be one row
    // repeated.
    if (R == b.hx - 1) continue;
    for (int64_t C = 0; C < b.w; C += int64_t(bs)) {
      uint64_t total = 0;
      unsigned hist[256] = {};
      uint8_t mx = 0, mn = 255;
      for (uint64_t y = 0; y < bs; ++y) {
        // Overhanging blocks repeat the last row or column, which keeps every block at n pixels
        // for the averages and quartiles.
        const uint64_t row = std::min<uint64_t>(uint64_t(R) + y, h - 1);
        for (uint64_t x = 0; x < bs; ++x) {
          const uint64_t col = std::min<uint64_t>(uint64_t(C) + x, w - 1);
          const uint8_t v = copy[row * w + col];
          block[y * bs + x] = v;
          total += v;
          ++hist[v];
          mx = v > mx ? v : mx;
          mn = v < mn ? v : mn;
        }
      }
      const int64_t mean = int64_t(total / n);
      uint64_t sq = 0;
      for (uint64_t i = 0; i < n; ++i) sq += uint64_t((block[i] - mean) * (block[i] - mean));
      const double dev = std::sqrt(double(sq) / double(n));
      // Quartiles by running count: in a block of 100 pixels, the levels at which 25 and 75 are
      // reached.
      int q25 = 0, q75 = 0;
      uint64_t cum = 0;
      bool got25 = false;
      for (int v = 0; v < 256; ++v) {
        cum += hist[v];
        if (!got25 && cum >= n / 4) q25 = v, got25 = true;
        if (cum >= 3 * n / 4) {
          q75 = v;
          break;
        }
      }
      const int spread = mx - mn;
      // Strong contrast is enough by itself; moderate contrast also needs a wide range of levels
      // or a brightest pixel near or above level.
      const bool text = dev > 10.0 || (dev > 5.0 && (q75 + spread - q25 > 100 || level <= mx + 1));
      if (!text) continue;
      for (uint64_t y = 0; y < bs; ++y)
        for (uint64_t x = 0; x < bs; ++x)
          if (block[y * bs + x] < mean) {
            ++countall;
            sum += weight(b, R + int64_t(y), C + int64_t(x), &inner);
          }
      // Stops early once the evidence is clear. For 900 by 900 that means a sum of 36,000, 16,200
      // dark pixels and over a third of them inner, found before the last two ninths of the
      // height.
      if (sum >= int64_t(20 * (w + h)) && countall >= w * h / 50 && R < b.h - b.s2 && inner > countall / 3) {
        result = 1;
        break;
      }
    }
  }
  if (result == -2) {
    PGLOG(3, "sum=%d, countall=%d\n", int(sum), int(countall));
    // After a full scan half the weight will do if at least half the dark pixels are inner;
    // otherwise ten times the early limit must be exceeded.
    if (sum >= int64_t(10 * (w + h)) && inner >= countall / 2)
      result = 1;
    else
      result = sum > int64_t(200 * (w + h)) ? 1 : 0;
  }
  FreeMemory(block);
  FreeMemory(copy);
  PGLOG(3, "<-%s out(return=%d)\n", __func__, result);
  return result;
}
