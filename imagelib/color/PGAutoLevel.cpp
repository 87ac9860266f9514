// Level stretch of the photo gray tone table: black and white points from the
// histogram by percentile, span or refinement, then a full or partial stretch.
#include "color/PGLog.h"
#include "color/PGPhotoGray.h"

namespace {

struct Bounds {
  int oriBeg = 0, oriEnd = 255;         // first and last used level of the histogram, 0-255
  uint64_t stop = 0;                    // pixels at levels 250-255
};

// The start is the first step from an empty level to a used one, not simply the lowest used level.
// With level 0 in use, 1 to 19 empty and 20 in use it is 20; had that gap ended above 128, or had
// there been no gap, it would be 0. An empty histogram gives 0 and 255.
Bounds bounds(const PGHist H) {
  Bounds b;
  b.oriEnd = 255;
  if (H[255] == 0) {
    for (int i = 254; i >= 0; --i)
      if (H[i]) {
        b.oriEnd = i;
        break;
      }
  }
  int mb = -1;
  for (int i = 0; i <= 254; ++i)
    if (H[i] == 0 && H[i + 1] != 0) {
      mb = i + 1;
      break;
    }
  b.oriBeg = (mb < 0 || (H[0] != 0 && mb > 128)) ? 0 : mb;
  for (int i = 250; i <= 255; ++i) b.stop += H[i];
  return b;
}

}  // namespace

void PGLevelBounds(const PGHist H, int *oriBeg, int *oriEnd) {
  const Bounds b = bounds(H);
  *oriBeg = b.oriBeg;
  *oriEnd = b.oriEnd;
}

// Each displacement step divides the pixel count by 4, as halving both sides does. Size 16,000,000
// with displacement 2 gives P = 1,000,000, thr and A = 100, and Q = 20. Q has a floor of 10, and P
// under 10,000 makes A 0, which turns the percentile search off.
PGScale PGScaleOf(uint64_t size, int displacement) {
  const int shiftBits = 2 * (displacement < 0 ? 0 : displacement);
  PGScale s;
  // Shifting a 64-bit value by 64 or more is undefined, so such a displacement gives 0.
  s.P = shiftBits >= 64 ? 0 : size >> shiftBits;
  s.thr = double(s.P) * 0.0001;
  s.A = int64_t(s.thr);
  s.Q = s.A / 5 > 10 ? uint64_t(s.A / 5) : 10;
  return s;
}

namespace {

struct Points {
  int b, e;                             // black and white points of the stretch, levels 0-255
};

// Refinement of B and E by the 0.5% share, starting with j pixels already counted.
Points refinePoints(const PGHist H, uint64_t size, Points p, uint64_t j, int W, int option) {
  uint64_t cum = j;
  const int last = p.b + W > 255 ? 255 : p.b + W;
  bool found = false;
  for (int L = p.b; L <= last; ++L) {
    cum += H[L];
    // Integer form of cum reaching 0.5% of size: for 10,000 pixels the test passes at 50.
    if (200 * cum >= size) {
      p.b = L;
      found = true;
      break;
    }
  }
  // If the share is not reached, the black point moves to the end of the window, unless nothing at
  // all was counted.
  if (!found && cum != 0) p.b = last;
  // Below W the window would run under level 0, so the white point stays put.
  if (p.e >= W) {
    uint64_t cum2 = 0;
    for (int L = p.e; L >= p.e - W; --L) {
      cum2 += H[L];
      if (200 * cum2 >= size && L > p.b) {
        p.e = L;
        break;
      }
    }
  }
  PGLOG(6, "option=%ld, AdjustBegin=%ld, AdjustEnd=%ld\n", long(option), long(p.b), long(p.e));
  return p;
}

}  // namespace

// Works on the table's values, not its indexes, so it adds to earlier mappings. With b = 50 and e
// = 200, a value of 100 becomes 255 * 50 / 150 = 85 in full and 200 * 50 / 150 = 66 in part, where
// values from e up are kept. If e is not above b, the outer cases catch every value and the
// division is not reached.
void PGStretch(uint8_t table[256], int b, int e, bool full) {
  for (int i = 0; i < 256; ++i) {
    const int v = table[i];
    int out;
    if (full)
      out = v <= b ? 0 : v >= e ? 255 : 255 * (v - b) / (e - b);
    else
      out = v >= e ? v : v <= b ? 0 : e * (v - b) / (e - b);
    table[i] = uint8_t(out);
  }
  // Past the first white entry everything becomes white, so a table that falls again cannot darken
  // highlights.
  for (int i = 1; i < 256; ++i)
    if (table[i] == 255) {
      for (int k = i; k < 256; ++k) table[k] = 255;
      break;
    }
}

// Returns 0 after stretching the table and 1 when it is left as it was. Options 0 and 2 search by
// percentile, 0 with an added confidence test; 1 judges the span; a negative option carries a
// pixel count; others change nothing.
int auto_level(uint64_t size, uint8_t table[256], const PGHist H, uint8_t oriTop, uint8_t oriTopHigh, uint8_t top,
               uint8_t topHighlight, int option, int displacement) {
  PGLOG(6, "->%s in(size=%ld,OriTop=%d,OriTopHigh=%d,top=%d,top_highlight=%d,option=%d,displacement=%d)\n",
        __func__, long(size), oriTop, oriTopHigh, top, topHighlight, option, displacement);
  auto unchanged = [&]() {
    PGLOG(6, "<-%s out (tag=%d)\n\n", __func__, 1);
    return 1;
  };
  if (top <= 10) {
    PGLOG(6, "top <= 10\n");
    return unchanged();
  }
  const int W = PGWindow();
  const PGScale sc = PGScaleOf(size, displacement);
  const Bounds bd = bounds(H);
  PGLOG(6, "OriBeg= %d%26sOriEnd= %d\n", bd.oriBeg, "", bd.oriEnd);

  Points p{bd.oriBeg, bd.oriEnd};
  bool full = true;
  if (option == 0 || option == 2) {
    // Percentile levels.
    int b1 = sc.A == 0 ? bd.oriBeg : 0;
    if (sc.A != 0)
      for (int i = bd.oriBeg; i <= 255; ++i)
        if (H[i] >= sc.Q) {
          b1 = i;
          break;
        }
    // Guards against a lone spike: with more than 19 sparse levels in the window, or too few
    // pixels in total, the start moves on to the next level holding over 100 pixels, if there is
    // one.
    uint64_t T1 = 0;
    int C1 = 0;
    for (int L = b1; L <= (b1 + W > 255 ? 255 : b1 + W); ++L) T1 += H[L], C1 += H[L] < 51;
    if (C1 > 19 || double(T1) < sc.thr)
      for (int i = b1 + 1; i <= 255; ++i)
        if (H[i] > 100) {
          b1 = i;
          break;
        }
    int e1 = 0;
    if (sc.A == 0 || bd.oriEnd == 0) {
      e1 = bd.oriEnd;
    } else {
      for (int i = bd.oriEnd; i >= 1; --i)
        if (H[i] >= sc.Q) {
          e1 = i;
          break;
        }
    }
    // When e1 is below W nothing is summed, so T2 stays 0 and the search downwards runs whenever
    // thr is above 0.
    uint64_t T2 = 0;
    int C2 = 0;
    if (e1 >= W)
      for (int L = e1 - W; L <= e1; ++L) T2 += H[L], C2 += H[L] < 11;
    if (C2 > 19 || double(T2) < sc.thr)
      for (int i = e1 - 1; i >= 0; --i)
        if (H[i] > 100) {
          e1 = i;
          break;
        }
    PGLOG(6, "begin = %d%26send= %d\n", b1, "", e1);
    p = Points{b1, e1};
    if (option == 0) {
      // Confidence: enough pixels at both ends of a wide enough span.
      const int span = p.e - p.b;
      uint64_t lo = 0, hi = 0;
      bool pass = false;
      const int last = p.b + W > 255 ? 255 : p.b + W;
      for (int L = p.b; L <= last && !pass; ++L) {
        lo += H[L];
        if (L <= p.e) {
          const int k = p.e - (L - p.b);
          // A white count of at least two thirds of the peak is replaced by its neighbour's, so
          // that blank paper does not pass for highlight detail.
          hi += (k == 255 && 3 * H[255] >= 2 * H[top]) ? H[254] : H[k];
        }
        // For P = 10,000 this asks for 50 pixels at both ends and a span of at least 100, or 1,000
        // at either end and a span of at least 170.
        pass =
            (200 * lo >= sc.P && 200 * hi >= sc.P && span > 99) || (span > 169 && (10 * lo >= sc.P || 10 * hi >= sc.P));
      }
      if (!pass) return unchanged();
    }
    p = refinePoints(H, size, p, 0, W, option);
  } else if (option == 1) {
    const uint64_t S = bd.stop + H[255];
    const int span = bd.oriEnd - bd.oriBeg;
    if (double(S) >= 0.8 * double(size) ? span <= 83 : span <= 62) return unchanged();
    int E = bd.oriEnd;
    // Moves the end down to the nearest level with at most an eighth of the count at 254: for 800
    // there, the first with 100 or fewer.
    if (topHighlight == top && oriTop != oriTopHigh)
      for (int j = 254; j >= 0; --j)
        if (H[j] <= H[254] / 8) {
          E = j;
          break;
        }
    bool switched = false;
    if (E - bd.oriBeg > 169) {
      uint64_t lo = 0, hi = 0;
      const double need = 0.005 * double(sc.P);
      for (int L = bd.oriBeg; L <= bd.oriBeg + W && L <= 255; ++L) {
        lo += H[L];
        if (bd.oriEnd - L >= 0) hi += H[bd.oriEnd - L];
        if (double(lo) >= need && double(hi) >= need) {
          switched = true;
          break;
        }
      }
    }
    if (switched) {
      // Refinement starts from the histogram's own end, not from E, which serves the partial
      // stretch alone. The final 0 is just logged.
      p = refinePoints(H, size, Points{bd.oriBeg, bd.oriEnd}, 0, W, 0);
    } else {
      p = Points{bd.oriBeg, E};
      full = false;
    }
  } else if (option < 0) {
    // An option of -300 starts the dark count at 300 pixels. Widening before the negation keeps
    // the smallest int from overflowing.
    p = refinePoints(H, size, Points{bd.oriBeg, bd.oriEnd}, uint64_t(-int64_t(option)), W, option);
    full = false;
  } else {
    return unchanged();
  }
  PGStretch(table, p.b, p.e, full);
  PGLOG(6, "<-%s out (tag=%d)\n\n", __func__, 0);
  return 0;
}
