// Shape tests on 256-bin histograms. The blank-page detection and the colour tools
// rely on the exact rules below (foot levels, distances, limits).
#include "toolkit/HistogramShape.h"

#include <cstdlib>

namespace {

// A bin outside the histogram holds nothing.
inline int32_t Bin(const int32_t *h, int64_t i) { return (i < 0 || i >= HIST_BINS) ? 0 : h[i]; }

struct Peak {
  int32_t bin;    // the peak's bin, a level
  int32_t value;  // its height, a count
};

// Walk over the bins that confirms a peak only after the level has been below its
// top ten times. The descent count is reset only by a confirmation.
struct PeakScan {
  int32_t best = 0;       // bin of the highest confirmed peak (0 when none)
  int32_t bestValue = 0;  // its value (h[0] when none)
  int32_t count = 0;      // peaks listed, a count
  Peak list[HIST_BINS];   // confirmed peaks in bin order

  // One pass over the bins. While rising, prev is the height of the current top and candidate its
  // bin; ten lower bins confirm it. A top of 1000 at bin 100 falling by 50 per bin is confirmed at
  // bin 110. Each confirmation uses up ten bins, so at most 25 peaks are listed and list cannot
  // overflow.
  explicit PeakScan(const int32_t *h) {
    int32_t prev = h[0], candidate = 0, descents = 0;
    bool rising = false, afterPeak = false;
    // Starting from h[0] means a confirmed peak must exceed bin 0 to become the best. Bin 0 itself
    // is never listed, so callers can get best = 0 with no matching entry.
    bestValue = h[0];
    for (int32_t i = 0; i < HIST_BINS; ++i) {
      const int32_t v = h[i];
      // After a confirmation prev holds a level on the falling slope, so a new climb is recognised
      // from a valley below that level even if it has not yet reached it. This is how a second,
      // lower peak gets found.
      if (afterPeak && i > 0 && h[i - 1] < v && h[i - 1] < prev) {
        candidate = i;
        rising = true;
        afterPeak = false;
        prev = v;
      } else if (prev < v) {
        candidate = i;
        rising = true;
        prev = v;
      } else if (!rising || v == prev) {
        // the top is kept
      } else if (++descents == 10) {
        list[count++] = {candidate, prev};
        // The strict comparison keeps the leftmost of equally high peaks.
        if (prev > bestValue) {
          best = candidate;
          bestValue = prev;
        }
        descents = 0;
        rising = false;
        afterPeak = true;
        // Lowering the reference to the current level lets later peaks be smaller than the one
        // just stored.
        prev = v;
      }
    }
  }
};

// Distance from peak p to the first bin to the right below both levels, or to 255.
int32_t RightFoot(const int32_t *h, int32_t p, int32_t top, int32_t foot) {
  // Both tests are strict, so when top or foot is 0 no non-negative count qualifies and the result
  // is the distance to bin 255.
  for (int32_t k = p + 1; k < HIST_BINS; ++k)
    if (h[k] < top && h[k] < foot) return k - p;
  return HIST_BINS - 1 - p;
}

// p + 1 - k for the first bin k left of p below both levels, or p + 1.
int32_t LeftFoot(const int32_t *h, int32_t p, int32_t top, int32_t foot) {
  // The result is one more than the plain distance: from p = 100 with the foot at bin 81 it is 20,
  // while RightFoot gives 19 for bin 119. The limits in the callers are applied to sums that
  // include this extra one.
  for (int32_t k = p - 1; k >= 0; --k)
    if (h[k] < top && h[k] < foot) return p + 1 - k;
  return p + 1;
}

// Truncates toward zero, so small totals give a foot of 0: 300 * 0.0027 is 0.81 and becomes 0.
inline int32_t Share(int32_t total, double fraction) { return static_cast<int32_t>(total * fraction); }

}  // namespace

int32_t SmoothHistogram5Tap(int32_t *hist) {
  // The copy keeps the unsmoothed neighbours available while hist is overwritten, and 64 bits hold
  // the weighted sums of large counts.
  int64_t h[HIST_BINS];
  for (int i = 0; i < HIST_BINS; ++i) h[i] = hist[i];
  // At the ends the missing taps are dropped but the divisor stays 16, so a flat histogram of 16
  // gives 11 here and 15 in bin 1.
  hist[0] = static_cast<int32_t>((6 * h[0] + 4 * h[1] + h[2]) >> 4);
  hist[1] = static_cast<int32_t>((4 * h[0] + 6 * h[1] + 4 * h[2] + h[3]) >> 4);
  for (int i = 2; i <= 253; ++i)
    hist[i] = static_cast<int32_t>((h[i - 2] + 4 * h[i - 1] + 6 * h[i] + 4 * h[i + 1] + h[i + 2]) >> 4);
  hist[254] = static_cast<int32_t>((h[252] + 4 * h[253] + 6 * h[254] + 4 * h[255]) >> 4);
  hist[255] = static_cast<int32_t>((h[253] + 4 * h[254] + 6 * h[255]) >> 4);
  return 0;
}

int32_t FindHistogramPeakRange(const int32_t *hist, int32_t total, int32_t *flag, int32_t *right, int32_t *left) {
  *flag = 1;
  const PeakScan scan(hist);
  const int32_t p = scan.best, v = scan.bestValue, foot = Share(total, 0.0027);
  // The scan needs ten lower bins after a top, so p never reaches 255 and *right is set on each
  // call.
  if (p < HIST_BINS - 1) *right = RightFoot(hist, p, v, foot);
  if (p > 0) *left = LeftFoot(hist, p, v, foot);
  // With the peak at bin 0, *left still holds the caller's value and enters this difference, so
  // the caller must initialise it.
  const int64_t diff = static_cast<int64_t>(*right) - *left;
  *flag = (diff >= -6 && diff <= 6) ? 1 : 0;
  return 0;
}

int32_t IsSinglePeakHistogram(const int32_t *hist, int32_t total, int32_t *flag) {
  *flag = 1;
  const PeakScan scan(hist);
  const int32_t p = scan.best, v = scan.bestValue;
  // Any other listed peak above 35 percent of the main height settles the answer as not single,
  // before widths are measured.
  const int32_t rival = static_cast<int32_t>(0.35 * v);
  for (int32_t i = 0; i < scan.count; ++i)
    if (scan.list[i].bin != p && scan.list[i].value > rival) {
      *flag = 0;
      return 0;
    }

  const int32_t foot = Share(total, 0.0027), half = static_cast<int32_t>(0.5 * v);
  int32_t o = -1, w = -1;
  // Right side in one walk: o is the distance to the foot, w the distance to the first bin below
  // half height. Either falls back to the distance to bin 255.
  for (int32_t k = p + 1; k < HIST_BINS && (o < 0 || w < 0); ++k) {
    if (o < 0 && hist[k] < v && hist[k] < foot) o = k - p;
    if (w < 0 && hist[k] < half) w = k - p;
  }
  if (o < 0) o = HIST_BINS - 1 - p;
  if (w < 0) w = HIST_BINS - 1 - p;

  // Left side: m and t match o and w but count one bin more, as in LeftFoot. Both stay 0 for a
  // peak at bin 0.
  int32_t m = 0, t = 0;
  if (p > 0) {
    m = -1;
    bool halfSeen = false;
    for (int32_t k = p - 1; k >= 0; --k) {
      // The foot test comes first and ends the walk, so t stays 0 if no earlier bin was below half
      // height.
      if (hist[k] < v && hist[k] < foot) {
        m = p + 1 - k;
        break;
      }
      if (!halfSeen && hist[k] < half) {
        t = p - k + 1;
        halfSeen = true;
      }
    }
    if (m < 0) {
      // No foot was found down to bin 0, so the whole left side counts.
      m = p + 1;
      if (!halfSeen) t = m;
    }
  }

  // Too wide between the feet, or lopsided by more than 25 bins while also broad at half height. A
  // top of 1000 at 128 falling by 10 per bin has o = 74 and m = 75, and 149 fails the first limit.
  if (o + m >= 71) {
    *flag = 0;
  } else if (std::abs(m - o) > 25 && t + w > 25) {
    *flag = 0;
  } else if (p <= 79) {
    // A main peak at level 79 or below gets a further test: at most one other peak may exceed 0.8
    // percent of all samples.
    const int32_t minor = Share(total, 0.008);
    int32_t others = 0;
    for (int32_t i = 0; i < scan.count; ++i)
      if (scan.list[i].bin != p && scan.list[i].value > minor) ++others;
    if (others > 1) *flag = 0;
  }
  return 0;
}

int32_t IsTwoPeakHistogram(const int32_t *hist, int32_t total, int32_t *flag) {
  *flag = 0;
  const PeakScan scan(hist);
  const int32_t p = scan.best, v = scan.bestValue;
  // q is the highest listed peak other than p, the leftmost on ties. It stays -1, with w2 = 0,
  // when there is none.
  int32_t q = -1, w2 = 0;
  for (int32_t i = 0; i < scan.count; ++i)
    if (scan.list[i].bin != p && (q < 0 || scan.list[i].value > w2)) {
      q = scan.list[i].bin;
      w2 = scan.list[i].value;
    }
  const int32_t minor = static_cast<int32_t>(0.15 * v);
  const bool significant = w2 > minor;
  bool third = false;
  if (significant && scan.count > 2) {
    for (int32_t i = 0; i < scan.count; ++i) {
      const Peak &k = scan.list[i];
      if (k.bin == p || k.bin == q) continue;
      // A third peak counts only if it is more than 20 bins from both others, so ripples beside a
      // main peak do not spoil the result.
      if ((k.value > w2 / 2 || k.value > minor) && std::abs(k.bin - p) > 20 && std::abs(k.bin - q) > 20)
        third = true;
    }
  }
  // Outside bins 46 to 139 the second peak must stay below half the main height; inside, it must
  // exceed 15 percent of it. An empty histogram leaves here, since 0 >= 0.
  if (p < 46 || p > 139) {
    if (w2 >= v / 2) return 0;
  } else if (!significant) {
    return 0;
  }

  int32_t foot = Share(total, 0.0037);
  // A foot of at least 1 lets an empty bin end the walk even when the total is small.
  if (foot < 1) foot = 1;
  const int32_t t = RightFoot(hist, p, v, foot), u = LeftFoot(hist, p, v, foot);
  int32_t vq = 0, wq = 0;
  // Without a second peak q is -1 and must not be used as an index.
  if (w2 > 0) {
    wq = RightFoot(hist, q, w2, foot);
    vq = q == 0 ? 0 : LeftFoot(hist, q, w2, foot);
  }
  *flag = (t + u <= 51 && vq + wq <= 51 && t + u >= vq + wq - 9 && std::abs(vq - wq) <= 24 &&
           std::abs(t - u) <= 24 && !third)
              ? 1
              : 0;
  return 0;
}

int32_t MeasureTwoPeakWidths(const int32_t *hist, int32_t total, int32_t peak1, int32_t limit1, int32_t peak2,
                             int32_t limit2, int32_t *width1, int32_t *width2) {
  const int32_t e = Share(total, 0.0025);
  const bool first = peak1 != 0, second = peak2 != 0;
  // -1 marks an end not found yet. A peak bin of 0 means no such peak, so its ends start at 0 and
  // add no width.
  int32_t l1 = first ? -1 : 0, r1 = first ? -1 : 0, l2 = second ? -1 : 0, r2 = second ? -1 : 0;
  const int64_t p1 = peak1, p2 = peak2;
  for (int64_t f = 1; f < HIST_BINS; ++f) {
    if (l1 < 0 && Bin(hist, p1 - f) < limit1 && Bin(hist, p1 - f) <= e) l1 = static_cast<int32_t>(f + 1);
    // An end that lies beyond the other peak means the two are not separated on that side, and 100
    // is recorded instead of the distance.
    if (r1 < 0 && Bin(hist, p1 + f) < limit1 && Bin(hist, p1 + f) <= e)
      r1 = p1 + f > p2 ? 100 : static_cast<int32_t>(f);
    // The second peak needs a count strictly below e, the first accepts e itself. With a total
    // under 400, e is 0 and only the first peak can end on an empty bin.
    if (l2 < 0 && Bin(hist, p2 - f) < limit2 && Bin(hist, p2 - f) < e)
      l2 = p2 - f < p1 ? 100 : static_cast<int32_t>(f + 1);
    if (r2 < 0 && Bin(hist, p2 + f) < limit2 && Bin(hist, p2 + f) < e) r2 = static_cast<int32_t>(f);
    if (l1 >= 0 && r1 >= 0 && l2 >= 0 && r2 >= 0) {
      *width1 = l1 + r1;
      *width2 = l2 + r2;
      return 0;
    }
  }
  return 0;
}

void AccumulateHistogram(const int32_t *src, int32_t count, int32_t *dst, int32_t *total) {
  // count is taken as given, not summed from src, and the 32-bit sums are not checked for
  // overflow.
  for (int i = 0; i < HIST_BINS; ++i) dst[i] += src[i];
  *total += count;
}

namespace {

// Bins between from and to (inclusive, either direction) whose value is non-zero,
// above each of the six bins on either side and below limit: the greatest, the
// first one found on ties. Returns -1 when there is none.
int32_t IsolatedMaximum(const int32_t *h, int32_t from, int32_t to, int32_t limit) {
  const int32_t step = from <= to ? 1 : -1;
  int32_t best = -1;
  for (int32_t b = from; b != to + step; b += step) {
    const int32_t v = h[b];
    // limit is the count of the peak already found, so that peak is excluded along with anything
    // as high.
    if (v == 0 || v >= limit) continue;
    bool isolated = true;
    for (int32_t d = 1; d <= 6 && isolated; ++d) {
      // An equal neighbour also disqualifies, so a flat top of two or more bins yields nothing.
      if (b - d >= 0 && h[b - d] >= v) isolated = false;
      if (b + d < HIST_BINS && h[b + d] >= v) isolated = false;
    }
    if (isolated && (best < 0 || v > h[best])) best = b;
  }
  return best;
}

}  // namespace

int32_t GetRegionHistogramPeaks(const uint8_t *image, int32_t stride, int32_t x0, int32_t y0, int32_t x1, int32_t y1,
                                int32_t *hist, int32_t *samples, RegionHistogramPeaks *peaks) {
  peaks->darkLevel = peaks->darkCount = peaks->brightLevel = peaks->brightCount = 0;
  for (int64_t y = y0; y <= y1; ++y) {
    const uint8_t *row = image + y * stride;
    for (int64_t x = x0; x <= x1; ++x) {
      const uint8_t v = row[x];
      // hist is not cleared, so counts continue from earlier regions. Checking at each increment
      // finds the greatest count among the levels this rectangle touches, and >= gives ties to the
      // level that reached the count last.
      const int32_t c = ++hist[v];
      ++*samples;
      if (v > 128) {
        if (c >= peaks->brightCount) {
          peaks->brightLevel = v;
          peaks->brightCount = c;
        }
      } else if (c >= peaks->darkCount) {
        peaks->darkLevel = v;
        peaks->darkCount = c;
      }
    }
  }
  // No bright pixel was seen, so a second, smaller peak is sought from 122 down to 6 and reported
  // as the bright one.
  if (peaks->brightCount == 0) {
    const int32_t b = IsolatedMaximum(hist, 122, 6, peaks->darkCount);
    if (b >= 0) {
      peaks->brightLevel = b;
      peaks->brightCount = hist[b];
    }
  }
  // The mirror case searches upward from 122. For an empty rectangle both limits are 0, nothing
  // qualifies and all four fields stay 0.
  if (peaks->darkCount == 0 && peaks->darkLevel == 0) {
    const int32_t d = IsolatedMaximum(hist, 122, HIST_BINS - 1, peaks->brightCount);
    if (d >= 0) {
      peaks->darkLevel = d;
      peaks->darkCount = hist[d];
    }
  }
  return 0;
}

int32_t BinarizeGrayWithRatio(const uint8_t *gray, int32_t width, int32_t height, uint8_t *out, int32_t unused1,
                              int32_t unused2, int32_t threshold, int32_t invert, double *ratio) {
  int64_t black = 0, white = 0;
  const int64_t n = (width > 0 && height > 0) ? static_cast<int64_t>(width) * height : 0;
  for (int64_t i = 0; i < n; ++i) {
    // A pixel equal to the threshold is not below it. Each input pixel is read before the same
    // index is written, so out may be the gray buffer itself.
    const bool below = gray[i] < threshold;
    // Inverted, the dark pixels become the white ones.
    const bool isWhite = invert ? below : !below;
    out[i] = isWhite ? 255 : 0;
    (isWhite ? white : black) += 1;
  }
  *ratio = white == 0 ? 1.0 : static_cast<double>(black) / static_cast<double>(white);
  return 0;
}

int32_t FillRegionByBlackShare(uint8_t *image, int32_t stride, int32_t unused, int32_t x0, int32_t y0, int32_t x1,
                               int32_t y1, int32_t *blackFill, int32_t *mode) {
  auto fill = [&](uint8_t value) {
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) image[y * stride + x] = value;
  };
  *blackFill = 0;
  if (*mode == 8) {
    fill(128);
    return 0;
  }
  if (y1 > y0) {
    int64_t white = 0, black = 0;
    for (int64_t y = y0; y < y1; ++y)
      for (int64_t x = x0; x < x1; ++x) {
        const uint8_t v = image[y * stride + x];
        // Only exact 0 and 255 are counted; other grays do not affect the share.
        white += v == 255;
        black += v == 0;
      }
    // Needing one white pixel also keeps the divisor above 0. One black in 100 gives 0.01 and a
    // white fill; ten in 50 give 0.2 and a black one.
    if (white >= 1 && static_cast<double>(black) / static_cast<double>(black + white) <= 0.03) {
      if (black > 0) *mode = 1;
      fill(255);
      return 0;
    }
    fill(0);
  }
  *blackFill = 1;
  return 0;
}
