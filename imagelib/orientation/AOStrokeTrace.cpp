// Single-stroke trace of a small line image, judged by the histograms of its
// rows and columns and cut at a junction; the cut-off pixels are given back.
#include <algorithm>
#include <cstdlib>
#include <cstring>

#include "core/PMDebug.h"
#include "orientation/AOStrokeLine.h"

namespace {

constexpr int32_t kLines = AO_TRACE_MAX;

using aoline::kOrder;
using aoline::Plane;

// The limits start inverted, so the first point widened sets them.
struct Box {
  int32_t maxR = 0, maxC = 0, minR = 200, minC = 200;  // rows and columns, pixels
  void widen(int32_t r, int32_t c) {
    maxR = std::max(maxR, r), maxC = std::max(maxC, c), minR = std::min(minR, r), minC = std::min(minC, c);
  }
};

// The point at upTo is included.
Box BoxOf(const AOStroke &s, int32_t upTo) {
  Box b;
  for (int32_t k = 0; k <= upTo; ++k) b.widen(s.list_x[k], s.list_y[k]);
  return b;
}

// Pixels of points k + 1 .. last back to untraced.
void GiveBack(const Plane &img, const AOStroke &s, int32_t k, int32_t last) {
  for (int32_t j = k + 1; j <= last; ++j) img.set(s.list_x[j], s.list_y[j], AO_LINE_UNTRACED);
}

struct Histogram {
  int32_t h[kLines] = {};  // points on each line
  int32_t repeats = 0;      // lines holding two points or more
  int32_t largest = 0;      // points on the fullest line
  int32_t atR = 0, atC = 0; // row and column of the point that made it the fullest
  // A line enters repeats at the moment it reaches two points, so it is counted once. The position
  // changes only when the maximum rises, so on a tie the line that got there first keeps it.
  void add(int32_t line, int32_t r, int32_t c) {
    const int32_t v = ++h[line];
    if (v == 2) ++repeats;
    if (v > largest) largest = v, atR = r, atC = c;
  }
};

// Split line of the jump search on one side, -1 for none.
int32_t JumpSearch(const int32_t *H, const int32_t *S, int32_t span, bool columnSide) {
  // S holds the counts of H in falling order. On the column side the first occupied line that
  // differs from S[span] and has at most one point on either neighbour is taken.
  if (columnSide && S[span] != 1) {
    for (int32_t j = 0; j < kLines; ++j) {
      if (H[j] == 0 || H[j] == S[span]) continue;
      if ((j == 0 || H[j - 1] <= 1) && (j == kLines - 1 || H[j + 1] <= 1)) return j;
    }
    return -1;
  }
  // The middle count serves as the normal thickness, and a line at least 2 above it is a bulge.
  // Counts 1 1 5 1 1 with span 4 give m = 1, and the 5 is returned at once: it exceeds m by more
  // than 2 and has a neighbour of 1. With 3 in its place the line is tentative and holds unless a
  // later bulge lacks such a neighbour.
  const int32_t m = S[(span + 1) / 2];
  int32_t candidate = -1;
  bool tentative = false;
  for (int32_t j = 0; j < kLines; ++j) {
    if (H[j] == 0 || H[j] - m < 2) continue;
    candidate = j;
    const bool single = (j > 0 && H[j - 1] == 1) || (j < kLines - 1 && H[j + 1] == 1);
    if (single) {
      if (H[j] - m > 2) return j;
      tentative = true;
    } else {
      tentative = false;
    }
  }
  return tentative ? candidate : -1;
}

}  // namespace

// Sorts counts in falling order for qsort. The subtraction cannot overflow on point counts, which
// are small and not negative.
int strokeCountCompare(const void *a, const void *b) {
  return *static_cast<const int32_t *>(b) - *static_cast<const int32_t *>(a);
}

// Tells whether the stroke runs on evenly through point k: 1 to carry on, 0 for a break where the
// callers may cut. It looks first at the steps around k and then at where the two ends lie as seen
// from k.
int32_t strokePointCheck(const AOStroke *stroke, int32_t k) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "strokePointCheck");
  const AOStroke &s = *stroke;
  const int32_t n = std::min(s.count, int32_t(AO_STROKE_POINTS));
  auto R = [&](int32_t m) { return int32_t(s.list_x[m]); };
  auto C = [&](int32_t m) { return int32_t(s.list_y[m]); };
  auto result = [&](int32_t v) {
    MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "strokePointCheck");
    return v;
  };
  // The tests below read points k - 2 to k + 2, so positions too near either end pass untested.
  if (k <= 1 || k >= n - 2) return result(1);
  // Beyond this line the last point lies at least two rows and two columns past the first.
  if (R(n - 1) - R(0) <= 1 || C(n - 1) - C(0) <= 1) return result(1);
  const int32_t r = R(k), c = C(k), rp = R(k - 1), cp = C(k - 1), rn = R(k + 1), cn = C(k + 1);
  const bool rowEnds = R(0) == R(1) && R(n - 1) == R(n - 2);
  const bool colEnds = C(0) == C(1) && C(n - 1) == C(n - 2);
  if (cp != cn && rp != rn) {
    // City-block length tells the steps apart: 1 for a straight move to a neighbour, 2 for a
    // diagonal one. A straight move before a diagonal one is judged by what follows k, the reverse
    // by what precedes it.
    const int32_t dIn = std::abs(c - cp) + std::abs(r - rp), dOut = std::abs(c - cn) + std::abs(r - rn);
    if (dIn < dOut) {
      if (r == rp) {
        if (R(k + 2) == rn) {
          // The run before k may be up to twice as long as the rest: 6 columns before and 2 after
          // is a break, since 6 > 4.
          if (!(c - C(0) <= 2 * (C(n - 1) - c))) return result(0);
        } else if (!rowEnds) {
          return result(0);
        }
      } else if (c == cp) {
        if (C(k + 2) == cn) {
          if (!(r - R(0) <= 2 * (R(n - 1) - r))) return result(0);
        } else if (!colEnds) {
          return result(0);
        }
      }
    } else if (r == rn) {
      if (!(R(k - 2) == rp || rowEnds)) return result(0);
    } else if (c == cn) {
      if (!(C(k - 2) == cp || colEnds)) return result(0);
    } else {
      return result(0);
    }
  }
  // The ends are taken one point in, so a stray first or last pixel does not decide. One end in
  // the same row as k and the other in the same column form a right angle, which is a break.
  const int32_t ar = R(1) - r, ac = C(1) - c, br = R(n - 2) - r, bc = C(n - 2) - c;
  if (bc == 0 && ar == 0) return result(0);
  if (ac == 0 && br == 0) return result(0);
  const int32_t pA = ar * ac, pB = br * bc;
  if (pA == 0 && pB == 0) return result(1);
  if (pA != 0 && pB != 0) {
    // The sign of a product tells on which diagonal an end lies. Offsets (-4,-5) and (6,7) give 20
    // and 42, so the stroke goes straight through k; opposite signs mean a bend, which passes only
    // when it is about a pixel wide. The 64-bit cast is needed because two products of byte
    // differences can exceed 32 bits when multiplied.
    if (int64_t(pA) * pB >= 0) return result(1);
    if (std::abs(ar) <= 1 && std::abs(br) <= 1) return result(1);
    if (std::abs(ac) > 1) return result(0);
    return result(std::abs(bc) <= 1 ? 1 : 0);
  }
  // Exactly one product is 0: the rule of rows or of columns.
  const bool rows = ar == 0 || br == 0;
  // With one end in the row of k the rows are compared, otherwise the columns. What remains asks
  // whether the stair keeps its steps of two or more points around k, or whether the stroke's own
  // end starts with such a step.
  auto L = [&](int32_t m) { return rows ? R(m) : C(m); };
  const int32_t l = L(k), lp = L(k - 1), ln = L(k + 1);
  if (k <= 3) return result(1);
  if (L(n - 1) == L(n - 2) && L(0) == L(1)) return result(1);
  if (l == ln) return result(l == lp || L(k - 2) == lp ? 1 : (L(0) == L(1) ? 1 : 0));
  if (l != lp) return result(0);
  return result(L(k + 2) == ln ? 1 : (L(n - 1) == L(n - 2) ? 1 : 0));
}

// Follows untraced pixels from the start point, classifies the trace and may shorten it. Returns 0
// when the image does not fit the histograms or fewer than three points are found, otherwise 1 or
// 2. The pixel marks carry over to later traces, so each path has to leave them consistent.
int32_t strokeConnectByUnClock(uint8_t *pixel, int32_t row, int32_t column, int32_t width, int32_t height,
                               int32_t stride, AOStroke *stroke) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "strokeConnectByUnClock");
  // The histograms hold 50 lines.
  if (width > kLines || height > kLines || width < 1 || height < 1 || row < 0 || column < 0 || row >= height ||
      column >= width)
    return 0;
  const Plane img{.pixel = pixel, .row = row, .column = column, .width = width, .height = height, .stride = stride};
  const int32_t sc = img.start();
  AOStroke &s = *stroke;
  InitialStroke(stroke, 200);
  Histogram rowsH, colsH;
  int32_t rmin = row, rmax = row, cmin = sc, cmax = sc;
  s.list_x[0] = uint8_t(row);
  s.list_y[0] = uint8_t(sc);
  rowsH.add(row, row, sc);
  colsH.add(sc, row, sc);
  img.set(row, sc, AO_LINE_START);

  int32_t i = 0, r = row, c = sc;
  while (i + 1 < AO_STROKE_POINTS) {
    // A point in row 0 or column 0 ends the trace. A start there therefore yields a single point
    // and the result 0.
    if (c >= width || r >= height || c < 1 || r < 1) break;
    int32_t move = -1;
    // The first untraced neighbour in kOrder wins, so the order of that table steers the trace at
    // a fork. Marking the pixel at once keeps the trace from coming back to it.
    for (int32_t k = 0; move < 0 && k < 5; ++k)
      if (img.get(r + kOrder[k].dr, c + kOrder[k].dc) == AO_LINE_UNTRACED) move = k;
    if (move < 0) break;
    r += kOrder[move].dr, c += kOrder[move].dc;
    img.set(r, c, AO_LINE_TRACED);
    ++i;
    s.list_x[i] = uint8_t(r);
    s.list_y[i] = uint8_t(c);
    rowsH.add(r, r, c);
    colsH.add(c, r, c);
    rmin = std::min(rmin, r), rmax = std::max(rmax, r), cmin = std::min(cmin, c), cmax = std::max(cmax, c);
  }
  if (i == 0) {
    img.set(row, sc, AO_LINE_LONE);
    return 0;
  }
  // Two points do not make a stroke; the second pixel is given back for another trace.
  if (i == 1) {
    img.set(s.list_x[1], s.list_y[1], AO_LINE_UNTRACED);
    img.set(row, column, AO_LINE_LONE);
    return 0;
  }
  const int32_t last = i;
  s.count = i + 1;
  const int32_t rowSpan = rmax - rmin, colSpan = cmax - cmin;

  // Classification.
  auto near1 = [](int32_t a, int32_t b) { return std::abs(a - b) <= 1; };
  // Taking the fullest row as one unbroken run ending at atC, hb is the column where it began: atC
  // 12 with 5 points gives 8. The trace has a corner when an end of that run comes within one
  // pixel of the fullest column, and likewise the other way round.
  const int32_t hb = rowsH.atC + 1 - rowsH.largest, vb = colsH.atR + 1 - colsH.largest;
  const bool rowMeets = near1(rowsH.atR, vb) || near1(rowsH.atR, colsH.atR);
  const bool columnMeets = near1(hb, colsH.atC) || near1(rowsH.atC, colsH.atC);
  const bool corner = rowMeets && columnMeets;
  int32_t result;
  bool cut;
  auto areaTest = [&] {
    // A box large against the longest runs means a slanted line. Spans 20 by 20 with runs of 3 and
    // 3 give 400 >= 45, so the result is 1 without a cut. Spans 20 by 18 with runs of 15 and 14
    // give 360 < 1050, so the result is 2, cut if there is a corner.
    if (int64_t(rowSpan) * colSpan >= 5LL * rowsH.largest * colsH.largest) {
      result = 1;
      cut = false;
    } else {
      result = 2;
      cut = corner;
    }
  };
  const int32_t r0 = s.list_x[0], c0 = s.list_y[0], rl = s.list_x[last], cl = s.list_y[last];
  // A trace that starts in a corner of its box but does not end in the opposite one has turned
  // back somewhere, so it is marked for cutting without the area test.
  if (r0 == rmin && c0 == cmin) {
    if (rl == rmax && cl == cmax)
      areaTest();
    else
      result = 1, cut = true;
  } else if (r0 == rmax && c0 == cmax) {
    if (rl == rmin && cl == cmin)
      areaTest();
    else
      result = 1, cut = true;
  } else {
    areaTest();
  }

  // Side.
  const bool rowSide = cut || rowSpan >= colSpan;
  const int32_t *H = rowSide ? rowsH.h : colsH.h;
  const int32_t span = rowSide ? rowSpan : colSpan;
  int32_t S[kLines];
  // The sorting is done on a copy, because the searches still need H in line order.
  std::memcpy(S, H, sizeof S);
  std::qsort(S, kLines, sizeof S[0], strokeCountCompare);
  auto line = [&](int32_t k) { return int32_t(rowSide ? s.list_x[k] : s.list_y[k]); };

  Box box = BoxOf(s, last);
  if (rowsH.repeats > 1 && colsH.repeats > 1) {
    // Junction walk.
    int32_t tracked = -1, cutAt = -1;
    Box kept;
    // The box grows along with the walk, so at a cut it already covers exactly the points kept.
    for (int32_t k = 0; k <= last && cutAt < 0; ++k) {
      kept.widen(s.list_x[k], s.list_y[k]);
      if (k != last) {
        // The column of this point and the row of the next both hold several points where a
        // vertical run meets a horizontal one. Counts 7 and 3 make a candidate, as 7 > 6; counts 5
        // and 3 are too alike and the point is passed over. The test below does the same with row
        // and column exchanged.
        const int32_t a = colsH.h[s.list_y[k]], b = rowsH.h[s.list_x[k + 1]];
        bool candidate = false, tracking = true;
        if (a >= 2 && b >= 2) {
          if (a > 2 * b || b > 2 * a)
            candidate = true;
          else
            tracking = false;
        } else {
          const int32_t p = rowsH.h[s.list_x[k]], q = colsH.h[s.list_y[k + 1]];
          if (p >= 2 && q >= 2) {
            if (p > 2 * q || q > 2 * p)
              candidate = true;
            else
              tracking = false;
          }
        }
        if (candidate) {
          // A candidate that runs on evenly along its line makes that line the tracked one;
          // otherwise the stroke ends here. k + 1 exists, as the last point does not get this far.
          if (strokePointCheck(stroke, k) == 1 && line(k + 1) == line(k))
            tracked = line(k);
          else
            cutAt = k;
          continue;
        }
        if (!tracking) continue;
      }
      // The last point is skipped here because the tests below read k + 1.
      if (line(k) != tracked || k == last) continue;
      if ((k > 0 && line(k - 1) == line(k)) || line(k + 1) == tracked) {
        if (!(strokePointCheck(stroke, k) == 1 && line(k + 1) == line(k))) cutAt = k;
      } else {
        // The tracked line held this point without a neighbour on it, so tracking moves to the
        // next line, from here on, with two or more points, or stops if there is none.
        tracked = -1;
        for (int32_t t = line(k); t < kLines; ++t)
          if (H[t] >= 2) {
            tracked = t;
            break;
          }
      }
    }
    if (cutAt >= 0) {
      s.count = cutAt + 1;
      // The pixels behind the cut become untraced again, so that a later trace can pick them up as
      // a stroke of their own.
      GiveBack(img, s, cutAt, last);
      box = kept;
    }
  } else if (S[0] - S[span] > 1 || S[span] > 1) {
    const int32_t at = JumpSearch(H, S, span, !rowSide);
    int32_t k = -1;
    if (at >= 0 && rowSide) {
      // A jump row nearer the top stays with the stroke, which is cut after its last point there;
      // otherwise the cut falls before the row is entered. With rows 2 to 20 and the jump at 5, 3
      // < 15 keeps row 5.
      const bool lastOfRow = at - rmin < rmax - at;
      for (int32_t j = 0; j < last && k < 0; ++j)
        if (lastOfRow ? (s.list_x[j] == at && s.list_x[j + 1] != at) : (s.list_x[j] != at && s.list_x[j + 1] == at))
          k = j;
    } else if (at >= 0) {
      int32_t f = -1, l = -1;
      for (int32_t j = 0; j <= last; ++j)
        if (s.list_y[j] == at) {
          if (f < 0) f = j;
          l = j;
        }
      if (f >= 0) {
        // Of the first and last points in the jump column, the one whose row is nearer to that of
        // the middle point becomes the cut.
        const int32_t mid = s.list_x[s.count / 2];
        const int32_t rs = std::abs(s.list_x[f] - mid) < std::abs(s.list_x[l] - mid) ? s.list_x[f] : s.list_x[l];
        for (int32_t j = 0; j <= last && k < 0; ++j)
          if (s.list_x[j] == rs && s.list_y[j] == at) k = j;
      }
    }
    // A cut at the last point cuts nothing.
    if (k >= 0 && k < last && strokePointCheck(stroke, k + 1) != 1) {
      s.count = k + 1;
      GiveBack(img, s, k, last);
      box = BoxOf(s, k);
    }
  }
  AssignStroke(stroke, box.maxR, box.maxC, box.minR, box.minC, s.count, 0);
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "strokeConnectByUnClock");
  // The result was settled by the classification; shortening the stroke does not change it.
  return result;
}
