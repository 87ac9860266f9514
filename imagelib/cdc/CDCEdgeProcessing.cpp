// Document edges: edge planes from the working images (gradient, background
// difference, colour and infrared flags) and the three cleaners that remove
// what lies beyond a side, below a bottom band or above the previous
// document's bottom. Every finder writes only its own rows, so the result does
// not depend on the thread count.
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "cdc/CDCBuffer.h"
#include "cdc/CDCEdges.h"
#include "cdc/CDCRound.h"
#include "core/PMAngle.h"
#include "core/PMTeam.h"
#include "core/PMWorkers.h"

namespace {

// An edge plane holds one byte of flags a pixel: 0x40 and 0x80 for a strong and a weak gradient,
// 0x20 for body that differs from the background, 0x10 for colour. The finders OR their bits into
// the destination, so several can run in turn on a plane that was cleared first. The infrared
// clean-up and the region filter judge gradient pixels by the body or colour bits near them, so
// those bits must be set before. The merge keeps what the infrared plane confirms, and the
// removers zero whole stretches of the plane.
constexpr uint8_t kStrong = 0x40, kWeak = 0x80, kBody = 0x20, kColour = 0x10;

// Tests one size for both planes; entries whose destination has its own size test that in
// addition.
bool BadPlane(const void *src, int w, int h, int sstep, const void *dst, int dstep) {
  return !src || !dst || w <= 0 || h <= 0 || sstep <= 0 || dstep <= 0;
}

int EdgeWrongParameters() {
  CDCLOG(CDC_LOG_ERROR, "Error!! Wrong parameters.");
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_PARAM);
  return CDC_ERR_PARAM;
}

// Width of the side bands: only vertical differences count inside them.
int SideBand(int sideAgree, int sideRange, int width) {
  // A band is at least 2 columns wide unless the plane is too narrow. The cap at half the width
  // keeps the left and right bands from overlapping: a width of 3 leaves 1 column a side.
  int t = sideAgree ? 2 : std::max(2, sideRange);
  return std::min(t, width / 2);
}

// Rows of a source plane around row y.
struct Rows3 {
  const uint8_t *u, *c, *d;  // rows y - 1, y, y + 1
  // Row above minus row below. Callers take the absolute value after summing, so neighbouring
  // differences of opposite sign cancel as noise should.
  int D(int x) const { return int(u[x]) - int(d[x]); }
  // Right minus left at distance k, summed over the three rows. Columns x - k and x + k must both
  // lie inside the row.
  int H(int x, int k) const { return (int(u[x + k]) - u[x - k]) + (int(c[x + k]) - c[x - k]) + (int(d[x + k]) - d[x - k]); }
};

Rows3 RowsAt(const uint8_t *src, int step, int y) {
  // The product is made in 64 bits so that a large plane does not overflow int. Callers pass rows
  // 1 to h - 2, for which both neighbour rows exist.
  const uint8_t *c = src + int64_t(y) * step;
  return {c - step, c, c + step};
}

// Sum of rows y-1..y+1 over columns a and a+1.
int Block3x2(const uint8_t *src, int step, int y, int a) {
  // Six pixels are summed, so callers compare the result with six times a level and with a
  // tolerance that is also multiplied by six.
  int s = 0;
  for (int r = y - 1; r <= y + 1; r++) {
    const uint8_t *p = src + int64_t(r) * step;
    s += p[a] + p[a + 1];
  }
  return s;
}

// Sum of rows r0 and r0+1 over columns x-1..x+1.
int Block2x3(const uint8_t *src, int step, int r0, int x) {
  // This is the block for the top and bottom rows, which lack a neighbour row on one side. Column
  // x needs a neighbour on both sides.
  const uint8_t *a = src + int64_t(r0) * step, *b = a + step;
  return a[x - 1] + a[x] + a[x + 1] + b[x - 1] + b[x] + b[x + 1];
}

// More than 3 of the 8 neighbours satisfy pred (rows y-1..y+1 exist).
template <typename Pred>
bool NeighboursAgree(const uint8_t *src, int step, int y, int x, int w, Pred pred) {
  int n = 0;
  for (int r = y - 1; r <= y + 1; r++) {
    const uint8_t *p = src + int64_t(r) * step;
    for (int c = x - 1; c <= x + 1; c++) {
      // Columns outside the row are left out but the demand stays at four, so a pixel in column 0
      // needs four of its five neighbours.
      if ((r == y && c == x) || c < 0 || c >= w) continue;
      if (pred(int(p[c]))) n++;
    }
  }
  return n > 3;
}

// Columns [x0, x1) of row y (rows y-1..y+1 exist, 0 <= x0, x1 <= w): body where
// the pixel and more than 3 of its 8 neighbours lie more than m from the
// background B (what NeighboursAgree tests), the neighbours' tests made once a
// tile. The loops hold no branch a pixel, so that the compiler can vectorise them.
void MarkFarTiles(const uint8_t *src, int step, int y, int x0, int x1, int w, int B, int m, uint8_t *out) {
  constexpr int kTile = 256;
  // One spare column on either side of a tile holds the neighbours of its first and last pixel.
  uint8_t far[3][kTile + 2];
  auto isFar = [&](const uint8_t *row, int x) { return uint8_t(std::abs(B - row[x]) > m); };
  for (int a = x0; a < x1; a += kTile) {
    const int b = std::min(x1, a + kTile), n = b - a;  // far[k][i] is column a - 1 + i
    for (int k = 0; k < 3; k++) {
      const uint8_t *row = src + int64_t(y - 1 + k) * step + a;
      uint8_t *f = far[k] + 1;
      // A neighbour outside the row counts as not far, which matches the columns NeighboursAgree
      // leaves out. Between tiles the real neighbour is tested.
      f[-1] = a - 1 >= 0 ? isFar(row, -1) : 0;
      for (int i = 0; i < n; i++) f[i] = isFar(row, i);
      f[n] = b < w ? isFar(row, n) : 0;
    }
    const uint8_t *u = far[0] + 1, *c = far[1] + 1, *d = far[2] + 1;
    uint8_t *o = out + a;
    for (int i = 0; i < n; i++) {
      // The tests are stored as 0 or 1, so the sum is the number of far neighbours, at most 8.
      const int around = u[i - 1] + u[i] + u[i + 1] + c[i - 1] + c[i + 1] + d[i - 1] + d[i] + d[i + 1];
      o[i] |= (c[i] && around > 3) ? kBody : 0;
    }
  }
}

#if defined(__SSE2__)
constexpr int kFarAtOnce = 16;  // columns a vector

// 1 in each byte lane whose value lies more than m from B (both bytes).
inline __m128i FarFlags(const uint8_t *p, __m128i B, __m128i m) {
  const __m128i v = _mm_loadu_si128(reinterpret_cast<const __m128i *>(p));
  // One of the two saturating differences is 0 and the other is the distance. For a pixel of 10
  // and B = 200 they are 0 and 190.
  const __m128i dist = _mm_max_epu8(_mm_subs_epu8(v, B), _mm_subs_epu8(B, v));
  // Bytes have no unsigned greater-than in SSE2, so m is subtracted with saturation: a lane that
  // reaches 0 has a distance of at most m and counts as near.
  const __m128i near = _mm_cmpeq_epi8(_mm_subs_epu8(dist, m), _mm_setzero_si128());
  return _mm_andnot_si128(near, _mm_set1_epi8(1));
}

// MarkFarTiles' result sixteen columns at a time over [x0, x1), where every
// column has both neighbours inside the row; answers the first column not done.
int MarkFarVectors(const uint8_t *src, int step, int y, int x0, int x1, int B, int m, uint8_t *out) {
  // The signed byte comparison with three is exact, because the neighbour count does not exceed 8.
  const __m128i b = _mm_set1_epi8(char(B)), mm = _mm_set1_epi8(char(m)), three = _mm_set1_epi8(3);
  const uint8_t *rows[3] = {src + int64_t(y - 1) * step, src + int64_t(y) * step, src + int64_t(y + 1) * step};
  int x = x0;
  // The last vector reads up to column x + 16, which is at most x1. The caller therefore keeps x1
  // at or below w - 1.
  for (; x + kFarAtOnce <= x1; x += kFarAtOnce) {
    __m128i around = _mm_setzero_si128();
    for (const uint8_t *row : rows)
      around = _mm_add_epi8(around, _mm_add_epi8(FarFlags(row + x - 1, b, mm), FarFlags(row + x + 1, b, mm)));
    const __m128i centre = FarFlags(rows[1] + x, b, mm);
    around = _mm_add_epi8(around, FarFlags(rows[0] + x, b, mm));
    around = _mm_add_epi8(around, FarFlags(rows[2] + x, b, mm));
    const __m128i body = _mm_and_si128(_mm_cmpgt_epi8(around, three), _mm_cmpgt_epi8(centre, _mm_setzero_si128()));
    __m128i *o = reinterpret_cast<__m128i *>(out + x);
    // The body bit is ORed into what is loaded, so flags set earlier in these sixteen bytes
    // survive.
    _mm_storeu_si128(o, _mm_or_si128(_mm_loadu_si128(o), _mm_and_si128(body, _mm_set1_epi8(char(kBody)))));
  }
  return x;
}
#endif

// MarkFarTiles with the columns whose neighbours lie inside the row done
// sixteen at a time where the machine has the vectors (same flags).
void MarkFarRun(const uint8_t *src, int step, int y, int x0, int x1, int w, int B, int m, uint8_t *out) {
#if defined(__SSE2__)
  // Columns 0 and w - 1 lack a neighbour and are left to the scalar loop.
  const int from = std::max(x0, 1), to = std::min(x1, w - 1);
  // Level and tolerance are spread as single bytes, so values outside 0 to 255 would be cut; they
  // take the scalar path, which works in int.
  if (B >= 0 && B <= 255 && m >= 0 && m <= 255 && from < to) {
    const int done = MarkFarVectors(src, step, y, from, to, B, m, out);
    if (x0 < from) MarkFarTiles(src, step, y, x0, from, w, B, m, out);
    // Finishes what is left: fewer than sixteen inner columns, and the last column of the row when
    // the run includes it.
    if (done < x1) MarkFarTiles(src, step, y, done, x1, w, B, m, out);
    return;
  }
#endif
  MarkFarTiles(src, step, y, x0, x1, w, B, m, out);
}

// Gradient thresholds of cdcGetDocEdges.
struct Thresholds {
  // Each direction has a gate below its weak and strong levels. A gradient between the gate and
  // the weak level can still be saved by a second, wider sum.
  int v0, v1, v2;  // vertical: gate, strong, weak
  int h0, h1, h2;  // horizontal
};

// Where a row's vertical and horizontal gradients pass the thresholds,
// columns [from, to) (2 <= from, to <= w - 2).
struct GradientSpan {
  int from, to;     // columns worked, [from, to)
  int w, t;         // the plane's width, the side bands' width
  bool horizontal;  // the horizontal gradient counts outside the side bands
};

void GradientColumns(const Rows3 &r, uint8_t *out, const GradientSpan &s, const Thresholds &th) {
  auto d = [&](int x) { return r.D(x); };
  auto gv = [&](int x) { return std::abs(d(x - 1) + d(x) + d(x + 1)); };
  for (int x = s.from; x < s.to; x++) {
    // The vertical gradient is summed over three columns, so a horizontal edge adds up while noise
    // in a single column carries less weight.
    const int g = gv(x);
    // With gate 25, weak 34 and strong 43, a sum of 30 is marked weak only if the wider sum below
    // exceeds 34; a sum of 20 goes straight on to the horizontal test.
    if (g > th.v0) {
      if (g > th.v1) {
        out[x] |= kStrong;
        continue;
      }
      // The second sum takes columns x - 2, x and x + 2, which is why the span has to stay two
      // columns away from the row ends.
      if (g > th.v2 || std::abs(d(x - 2) + d(x) + d(x + 2)) > th.v2) {
        out[x] |= kWeak;
        continue;
      }
    }
    // Reached only when the vertical gradient gave no flag, so a vertical hit is not overruled by
    // the horizontal one.
    if (x < s.t || x >= s.w - s.t || !s.horizontal) continue;
    const int gh = std::abs(r.H(x, 1));
    if (gh > th.h0) {
      if (gh > th.h1)
        out[x] |= kStrong;
      else if (gh > th.h2 || std::abs(r.H(x, 2)) > th.h2)
        out[x] |= kWeak;
    }
  }
}

#if defined(__SSE2__)
constexpr int kGradientAtOnce = 8;  // columns a vector, one 16-bit lane each

inline __m128i Widened(const uint8_t *p) {
  // Interleaving with zero turns eight unsigned bytes into eight 16-bit lanes.
  return _mm_unpacklo_epi8(_mm_loadl_epi64(reinterpret_cast<const __m128i *>(p)), _mm_setzero_si128());
}

// The sums here are at most 3 * 255 = 765 in size, so negating them cannot overflow a lane.
inline __m128i Abs16(__m128i v) { return _mm_max_epi16(v, _mm_sub_epi16(_mm_setzero_si128(), v)); }

// One direction's lanes: strong where g passes the gate and the strong level;
// weak where it passes the gate, not the strong level, and g or the wider g2
// passes the weak level (GradientColumns' branches).
struct GradedLanes {
  __m128i strong, weak;  // lane masks, eight 16-bit lanes: strong; weak and not strong
};

GradedLanes Graded(__m128i g, __m128i g2, int gate, int strongAt, int weakAt) {
  // The comparisons are strict, as in GradientColumns; changing one side alone would make the
  // flags depend on the column's place in the vector.
  const __m128i open = _mm_cmpgt_epi16(g, _mm_set1_epi16(int16_t(gate)));
  const __m128i strong = _mm_and_si128(open, _mm_cmpgt_epi16(g, _mm_set1_epi16(int16_t(strongAt))));
  const __m128i weakLevel = _mm_set1_epi16(int16_t(weakAt));
  const __m128i weakAny = _mm_or_si128(_mm_cmpgt_epi16(g, weakLevel), _mm_cmpgt_epi16(g2, weakLevel));
  return {strong, _mm_andnot_si128(strong, _mm_and_si128(open, weakAny))};
}

// A plane row's differences between columns x + k and x - k, eight columns.
inline __m128i Across(const uint8_t *row, int x, int k) {
  return _mm_sub_epi16(Widened(row + x + k), Widened(row + x - k));
}

// GradientColumns eight columns at a time (the lanes hold every sum exactly);
// answers the first column not done.
int GradientVectors(const Rows3 &r, uint8_t *out, const GradientSpan &s, const Thresholds &th) {
  const __m128i lanes = _mm_setr_epi16(0, 1, 2, 3, 4, 5, 6, 7);
  // SSE2 has only a greater-than for these lanes, so x >= t is written as x > t - 1.
  const __m128i bandFrom = _mm_set1_epi16(int16_t(s.t - 1)), bandTo = _mm_set1_epi16(int16_t(s.w - s.t));
  int x = s.from;
  for (; x + kGradientAtOnce <= s.to; x += kGradientAtOnce) {
    __m128i d[5];  // d(x - 2) .. d(x + 2)
    // The loads reach from column x - 2 to x + 9. As x + 8 is at most w - 2, the last byte read is
    // still inside the row.
    for (int k = 0; k < 5; k++) d[k] = _mm_sub_epi16(Widened(r.u + x + k - 2), Widened(r.d + x + k - 2));
    const __m128i gv = Abs16(_mm_add_epi16(_mm_add_epi16(d[1], d[2]), d[3]));
    const __m128i gv2 = Abs16(_mm_add_epi16(_mm_add_epi16(d[0], d[2]), d[4]));
    const GradedLanes v = Graded(gv, gv2, th.v0, th.v1, th.v2);
    __m128i strong = v.strong, weak = v.weak;
    if (s.horizontal) {
      const __m128i xs = _mm_add_epi16(_mm_set1_epi16(int16_t(x)), lanes);
      const __m128i inBand = _mm_and_si128(_mm_cmpgt_epi16(xs, bandFrom), _mm_cmpgt_epi16(bandTo, xs));
      // Lanes that already have a vertical flag are closed to the horizontal test; this stands for
      // the continue statements of the scalar loop.
      const __m128i open = _mm_andnot_si128(_mm_or_si128(v.strong, v.weak), inBand);
      const __m128i h1 = _mm_add_epi16(_mm_add_epi16(Across(r.u, x, 1), Across(r.c, x, 1)), Across(r.d, x, 1));
      const __m128i h2 = _mm_add_epi16(_mm_add_epi16(Across(r.u, x, 2), Across(r.c, x, 2)), Across(r.d, x, 2));
      const GradedLanes h = Graded(Abs16(h1), Abs16(h2), th.h0, th.h1, th.h2);
      strong = _mm_or_si128(strong, _mm_and_si128(open, h.strong));
      weak = _mm_or_si128(weak, _mm_and_si128(open, h.weak));
    }
    const __m128i flags =
        _mm_or_si128(_mm_and_si128(strong, _mm_set1_epi16(kStrong)), _mm_and_si128(weak, _mm_set1_epi16(kWeak)));
    __m128i *o = reinterpret_cast<__m128i *>(out + x);
    // Packing with unsigned saturation keeps 0x80 intact. Eight bytes are loaded and stored, so
    // the columns beyond this step are not touched.
    _mm_storel_epi64(o, _mm_or_si128(_mm_loadl_epi64(o), _mm_packus_epi16(flags, flags)));
  }
  return x;
}

// The lanes compare in 16 bits: the thresholds and column numbers must fit.
bool FitsLanes(const Thresholds &th, int w) {
  auto fits = [](int v) { return v >= INT16_MIN && v <= INT16_MAX; };
  // Columns are compared in the lanes as well, hence the limit on the width. When something does
  // not fit, GradientRow uses the scalar loop for the whole row.
  return w <= INT16_MAX && fits(th.v0) && fits(th.v1) && fits(th.v2) && fits(th.h0) && fits(th.h1) && fits(th.h2);
}
#endif

void GradientRow(const Rows3 &r, uint8_t *out, int w, int t, bool horizontal, const Thresholds &th) {
  // Narrower rows have no room for two outer columns a side and get no gradient flags.
  if (w < 4) return;
  auto d = [&](int x) { return r.D(x); };
  auto gv = [&](int x) { return std::abs(d(x - 1) + d(x) + d(x + 1)); };
  // The outer two columns a side: strong flags only.
  if (std::abs(2 * d(0) + d(1)) > th.v1) out[0] |= kStrong;
  // The columns next to the border lack the wider sum. In the outermost ones the pixel's own
  // difference counts twice in place of the missing neighbour.
  if (gv(1) > th.v1) out[1] |= kStrong;
  if (gv(w - 2) > th.v1) out[w - 2] |= kStrong;
  if (std::abs(d(w - 2) + 2 * d(w - 1)) > th.v1) out[w - 1] |= kStrong;
  GradientSpan span{.from = 2, .to = w - 2, .w = w, .t = t, .horizontal = horizontal};
#if defined(__SSE2__)
  // The vectors answer the first column not done, and the scalar loop below starts there. Without
  // vectors, span.from stays at 2.
  if (FitsLanes(th, w)) span.from = GradientVectors(r, out, span, th);
#endif
  GradientColumns(r, out, span, th);
}

// Infrared differences count only where one of the two pixels is dark: the
// source is rewritten per call into a plane where bright pairs compare equal.
struct IRRows3 {
  const uint8_t *u, *c, *d;  // rows y - 1, y, y + 1
  int T;                     // infrared level below which a pixel is dark
  // With T = 50, levels 200 and 120 compare as 0 although they differ by 80, while 200 and 40 give
  // 160. Bright structure thus makes no infrared edge.
  int Pair(int a, int b) const { return (a < T || b < T) ? a - b : 0; }
  int D(int x) const { return Pair(u[x], d[x]); }
  int H(int x, int k) const { return Pair(u[x + k], u[x - k]) + Pair(c[x + k], c[x - k]) + Pair(d[x + k], d[x - k]); }
};

}  // namespace

extern "C" {

int cdcGetDocEdges(const CdcEdgeBackground *bg, const uint8_t *src, int width, int height, int srcStep, uint8_t *dst,
                   int dstWidth, int dstHeight, int dstStep) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  CDCLOG(CDC_LOG_DETAIL, "srcImage=%p", (const void *)src);
  CDCLOG(CDC_LOG_DETAIL, "dstImage=%p", (void *)dst);
  if (BadPlane(src, width, height, srcStep, dst, dstStep) || dstWidth <= 0 || dstHeight <= 0)
    return EdgeWrongParameters();
  // Work is held to the part that both planes have.
  const int w = std::min(width, dstWidth), h = std::min(height, dstHeight);
  Thresholds th;
  // For a lumDiff of 18 the products are 25.2, 43.2 and 34.2, so the gate is 25, strong 43 and
  // weak 34. Up to 4 the gate is 0, and any nonzero gradient goes on to the other tests.
  th.v0 = bg->lumDiff > 4 ? cdcRoundHalfUp((bg->lumDiff - 4) * 1.8) : 0;
  th.v1 = cdcRoundHalfUp((bg->lumDiff + 6) * 1.8);
  th.v2 = cdcRoundHalfUp((bg->lumDiff + 1) * 1.8);
  // The horizontal gradient has its own noise value and the larger factor 2.6.
  th.h0 = bg->lumVDiff > 4 ? cdcRoundHalfUp((bg->lumVDiff - 4) * 2.6) : 0;
  th.h1 = cdcRoundHalfUp((bg->lumVDiff + 6) * 2.6);
  th.h2 = cdcRoundHalfUp((bg->lumVDiff + 1) * 2.6);
  const int t = SideBand(bg->detectSideDiff, bg->sideRange, w);
  CDCLOG(CDC_LOG_DETAIL, "Get the edge points of the image besides of the border parts.");
  // Item 0 is row 1: the first and last rows have no neighbour on one side and get no gradient
  // flags.
  pmParallelFor(h - 2, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
    const int y = 1 + int(item);
    GradientRow(RowsAt(src, srcStep, y), dst + int64_t(y) * dstStep, w, t, bg->detectHorizontal != 0, th);
  });
  CDCLOG(CDC_LOG_DETAIL, "Find the edge points of the borders of the image.");
  // Body flags need a background level to compare with; without one the plane carries gradient
  // flags alone.
  if (bg->known && bg->useLuminance) {
    if (bg->isLinePair) {
      if (bg->line && bg->lineComp) {
        // Two rows are summed, so the tolerance is doubled as well: a lumDiff of 18 gives 2 * 22 =
        // 44.
        const int J = 2 * std::min(56, bg->lumDiff + 4);
        pmParallelFor(h, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
          const int y = int(item);
          const uint8_t *c = src + int64_t(y) * srcStep;
          // Row 0 is paired with the row below it, and a plane of one row with itself, so that the
          // sum covers two values in each case.
          const uint8_t *o = y > 0 ? c - srcStep : (h > 1 ? c + srcStep : c);
          uint8_t *out = dst + int64_t(y) * dstStep;
          for (int x = 0; x < w; x++) {
            const int s = c[x] + o[x];
            // The background here is given column by column as two lines; a pixel is body only if
            // it is far from both of them.
            if (std::abs(s - 2 * bg->line[x]) > J && std::abs(s - 2 * bg->lineComp[x]) > J) out[x] |= kBody;
          }
        });
      }
    } else if (w >= 3 && h >= 2) {
      const int W0 = bg->level <= 91 ? 30 : 26;
      // K is for sums of six pixels, m for single ones. With level 100 and lumDiff 18, K is 6 * 44
      // = 264 and m is 42; at level 91 or below K becomes 6 * 48 = 288.
      const int K = 6 * std::min(48, bg->lumDiff + W0), m = std::min(56, bg->lumDiff + 24);
      CDCLOG(CDC_LOG_DETAIL, "Top side");
      // The block takes columns x - 1 to x + 1, so the outermost columns are left out even when
      // the side band is 0 wide.
      for (int x = std::max(t, 1); x < std::min(w - t, w - 1); x++)
        if (std::abs(6 * bg->level - Block2x3(src, srcStep, 0, x)) > K) dst[x] |= kBody;
      CDCLOG(CDC_LOG_DETAIL, "Main side");
      pmParallelFor(h - 2, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
        const int y = 1 + int(item);
        uint8_t *out = dst + int64_t(y) * dstStep;
        // The side bands are compared with their own left and right levels, which may differ from
        // the level of the middle.
        for (int x = 0; x < std::min(t, w); x++)
          if (x + 1 < w && std::abs(6 * bg->levelLeft - Block3x2(src, srcStep, y, x)) > K) out[x] |= kBody;
        // Between the bands single pixels are tested, and four far neighbours must confirm them so
        // that a lone speck is not taken for body.
        MarkFarRun(src, srcStep, y, t, w - t, w, bg->level, m, out);
        for (int x = std::max(t, w - t); x < w; x++)
          if (std::abs(6 * bg->levelRight - Block3x2(src, srcStep, y, x - 1)) > K) out[x] |= kBody;
      });
      CDCLOG(CDC_LOG_DETAIL, "Bottom side");
      uint8_t *last = dst + int64_t(h - 1) * dstStep;
      for (int x = std::max(t, 1); x < std::min(w - t, w - 1); x++)
        if (std::abs(6 * bg->level - Block2x3(src, srcStep, h - 2, x)) > K) last[x] |= kBody;
    }
  }
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

// Looks at the difference between the rows above and below in one column, without summing
// neighbours or testing the horizontal direction. Border columns therefore need no special case.
int cdcGetDocEdgesV(const CdcEdgePlanes *planes, const CdcVerticalBacking *backing) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!planes || !backing) return EdgeWrongParameters();
  const uint8_t *src = planes->src;
  uint8_t *dst = planes->dst;
  CDCLOG(CDC_LOG_DETAIL, "srcImage=%p", (const void *)src);
  CDCLOG(CDC_LOG_DETAIL, "dstImage=%p", (void *)dst);
  if (BadPlane(src, planes->width, planes->height, planes->srcStep, dst, planes->dstStep) || planes->dstWidth <= 0 ||
      planes->dstHeight <= 0)
    return EdgeWrongParameters();
  const int w = std::min(planes->width, planes->dstWidth), h = std::min(planes->height, planes->dstHeight);
  const int B = backing->level, N = backing->noise;
  CDCLOG(CDC_LOG_DETAIL, "Get the edge points of the image.");
  CDCLOG(CDC_LOG_DETAIL, "Edge detection on V direction.");
  // One column is compared instead of three, hence the smaller factor 0.9: a noise of 18 gives 13,
  // 22 and 17 for gate, strong and weak.
  const int T0 = N > 4 ? cdcRoundHalfUp((N - 4) * 0.9) : 0, T1 = cdcRoundHalfUp((N + 6) * 0.9), T2 = cdcRoundHalfUp((N + 1) * 0.9);
  // The limit does not fall below 78: level plus noise of 30 gives 78, of 50 gives 88.
  const int A = B + N < 41 ? 78 : B + N + 38;
  // A brightness limit makes sense only against one known level, so it is off for a line pair.
  const bool bright = backing->known && !backing->isLinePair;
  pmParallelFor(h - 2, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
    const int y = 1 + int(item);
    const Rows3 r = RowsAt(src, planes->srcStep, y);
    uint8_t *out = dst + int64_t(y) * planes->dstStep;
    for (int x = 0; x < w; x++) {
      const int D = std::abs(r.D(x));
      if (D > T0) {
        if (D > T1)
          out[x] |= kStrong;
        else if (D > T2)
          out[x] |= kWeak;
      }
      if (bright && r.c[x] > A) out[x] |= kBody;
    }
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

int cdcGetDocEdgesChrominance(const uint8_t *src, int width, int height, int srcStep, uint8_t *dst, int dstWidth,
                              int dstHeight, int dstStep, int threshold) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (BadPlane(src, width, height, srcStep, dst, dstStep) || dstWidth <= 0 || dstHeight <= 0)
    return EdgeWrongParameters();
  const int w = std::min(width, dstWidth), h = std::min(height, dstHeight), c = threshold;
  pmParallelFor(h, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
    const int y = int(item);
    const uint8_t *m = src + int64_t(y) * srcStep;
    // On the first and last row the row itself stands in for the missing neighbour.
    const uint8_t *u = y > 0 ? m - srcStep : m;
    const uint8_t *d = y < h - 1 ? m + srcStep : m;
    uint8_t *out = dst + int64_t(y) * dstStep;
    for (int x = 0; x < w; x++) {
      // A pixel that already has the colour bit has nothing to gain from the vote and is skipped.
      if (m[x] <= c || (out[x] & kColour)) continue;
      // The pixels directly above and below count as one vote together, so the vote has at most
      // seven parts.
      const int ud = (u[x] > c || d[x] > c) ? 1 : 0;
      int n = ud;
      // Border columns have neighbours on one side only, four votes in all, and so two are enough
      // there.
      if (x == 0 || x == w - 1) {
        const int i = x == 0 ? 1 : w - 2;
        // A plane of one column has no side neighbour and gets no colour flags.
        if (i < 0 || i >= w || w == 1) continue;
        n += (u[i] > c) + (m[i] > c) + (d[i] > c);
        if (n >= 2) out[x] |= kColour;
        continue;
      }
      n += (u[x - 1] > c) + (u[x + 1] > c) + (m[x - 1] > c) + (m[x + 1] > c) + (d[x - 1] > c) + (d[x + 1] > c);
      if (n >= 3) out[x] |= kColour;
    }
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

int cdcGetEdgesChrominance(const uint8_t *src, uint8_t *dst, int width, int height, int srcStep, int dstStep,
                           int threshold) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (BadPlane(src, width, height, srcStep, dst, dstStep)) return EdgeWrongParameters();
  const int c = threshold;
  pmParallelFor(height - 2, pmMembers(int64_t(width) * height), 16, [&](int64_t item) {
    const int y = 1 + int(item);
    const uint8_t *m = src + int64_t(y) * srcStep, *u = m - srcStep, *d = m + srcStep;
    uint8_t *out = dst + int64_t(y) * dstStep;
    for (int x = 1; x < width - 1; x++) {
      if (m[x] <= c || (out[x] & kColour)) continue;
      const int n = (u[x] > c || d[x] > c) + (u[x - 1] > c) + (u[x + 1] > c) + (m[x - 1] > c) + (m[x + 1] > c) +
                    (d[x - 1] > c) + (d[x + 1] > c);
      if (n >= 3) out[x] |= kColour;
    }
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

// Runs in three passes whose order matters: infrared gradients, then the dark body, then a
// clean-up that drops gradient pixels without body near them. Flags already in the destination
// take part in the clean-up as well.
int cdcGetDocIREdges(const CdcIREdgeRule *rule, const CdcEdgePlanes *planes) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!rule || !planes) return EdgeWrongParameters();
  CDCLOG(CDC_LOG_DETAIL, "srcImage=%p", (const void *)planes->src);
  CDCLOG(CDC_LOG_DETAIL, "dstImage=%p", (void *)planes->dst);
  if (BadPlane(planes->src, planes->width, planes->height, planes->srcStep, planes->dst, planes->dstStep) ||
      planes->dstWidth <= 0 || planes->dstHeight <= 0)
    return EdgeWrongParameters();
  const int w = std::min(planes->width, planes->dstWidth), h = std::min(planes->height, planes->dstHeight);
  const int t = SideBand(rule->detectSideDiff, rule->sideRange, w);
  constexpr int kLimit = 77;
  pmParallelFor(h - 2, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
    const int y = 1 + int(item);
    const uint8_t *c = planes->src + int64_t(y) * planes->srcStep;
    const IRRows3 r{c - planes->srcStep, c, c + planes->srcStep, rule->darkLevel};
    uint8_t *out = planes->dst + int64_t(y) * planes->dstStep;
    if (w < 4) return;
    auto gv = [&](int x) { return std::abs(r.D(x - 1) + r.D(x) + r.D(x + 1)); };
    // 0xC0 sets the strong and the weak bit together, since this finder has a single gradient
    // limit.
    if (std::abs(2 * r.D(0) + r.D(1)) > kLimit) out[0] |= 0xC0;
    if (gv(1) > kLimit) out[1] |= 0xC0;
    if (gv(w - 2) > kLimit) out[w - 2] |= 0xC0;
    if (std::abs(r.D(w - 2) + 2 * r.D(w - 1)) > kLimit) out[w - 1] |= 0xC0;
    for (int x = 2; x <= w - 3; x++)
      if (gv(x) > kLimit || (x >= t && x < w - t && std::abs(r.H(x, 1)) > kLimit)) out[x] |= 0xC0;
  });
  if (w >= 3 && h >= 2) {
    // A block counts as dark when its sum is below six times the dark level, that is when its mean
    // is below that level.
    const int six = 6 * rule->darkLevel;
    CDCLOG(CDC_LOG_DETAIL, "Top side");
    uint8_t *last = planes->dst + int64_t(h - 1) * planes->dstStep;
    for (int x = std::max(t, 1); x < std::min(w - t, w - 1); x++) {
      if (Block2x3(planes->src, planes->srcStep, 0, x) < six) planes->dst[x] |= kBody;
      if (Block2x3(planes->src, planes->srcStep, h - 2, x) < six) last[x] |= kBody;
    }
    CDCLOG(CDC_LOG_DETAIL, "Main side");
    pmParallelFor(h - 2, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
      const int y = 1 + int(item);
      const uint8_t *c = planes->src + int64_t(y) * planes->srcStep;
      uint8_t *out = planes->dst + int64_t(y) * planes->dstStep;
      for (int x = 0; x < w; x++) {
        if (x < t) {
          // The side bands test a block of six pixels instead of a pixel with its neighbours,
          // because part of the neighbours would lie outside the row at the border.
          if (x + 1 < w && Block3x2(planes->src, planes->srcStep, y, x) < six) out[x] |= kBody;
        } else if (x >= w - t) {
          if (Block3x2(planes->src, planes->srcStep, y, x - 1) < six) out[x] |= kBody;
        } else if (c[x] < rule->darkLevel &&
                   NeighboursAgree(planes->src, planes->srcStep, y, x, w, [&](int v) { return v < rule->darkLevel; })) {
          out[x] |= kBody;
        }
      }
    });
    CDCLOG(CDC_LOG_DETAIL, "Bottom side");
  }
  // Clean-up: a gradient pixel stays only where the dark body lies on at
  // least one side along both axes.
  CDCLOG(CDC_LOG_DETAIL, "Allocate memory.");
  // A reach of at least 1 keeps the probes from landing on the pixel itself.
  const int a = std::max(1, rule->reach);
  // The margin of a on every side lets the probes at distance a run without bounds tests. It is
  // not written here and must read as having no body flag.
  const int pw = w + 2 * a, ph = h + 2 * a;
  CDCBuffer<uint8_t> tmp;
  if (!tmp.Allocate(uint64_t(pw) * uint64_t(ph))) {
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_MEMORY);
    return CDC_ERR_MEMORY;
  }
  // The clean-up reads this copy while it clears the plane, so the result for one pixel does not
  // depend on pixels cleared before it.
  for (int y = 0; y < h; y++)
    std::memcpy(&tmp[int64_t(y + a) * pw + a], planes->dst + int64_t(y) * planes->dstStep, size_t(w));
  const uint8_t *p = tmp.get();
  pmParallelFor(h, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
    const int y = int(item);
    uint8_t *out = planes->dst + int64_t(y) * planes->dstStep;
    const uint8_t *row = p + int64_t(y + a) * pw + a;
    for (int x = 0; x < w; x++) {
      // Values up to 63 have neither gradient bit; pure body and colour pixels stay.
      if (row[x] <= 63) continue;
      const bool vOff = !(row[x - int64_t(a) * pw] & kBody) && !(row[x + int64_t(a) * pw] & kBody);
      const bool hOff = !(row[x - a] & kBody) && !(row[x + a] & kBody);
      // Body has to be found at distance a on both axes. With body to the right but none above or
      // below, vOff is true and the whole byte is cleared, its body bit included.
      if (vOff || hOff) out[x] = 0;
    }
  });
  CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pTmpImage=%p", (void *)tmp.get());
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

// Uses the infrared plane as a mask as well as a source of flags: 0x40 with infrared 0x20 becomes
// 0x60, while any edge value with infrared 0 becomes 0. Both planes share one step.
int cdcMergeIREdges(const uint8_t *pIREdge, uint8_t *pEdge, int width, int height, int step) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  CDCLOG(CDC_LOG_DETAIL, "pIREdge=%p", (const void *)pIREdge);
  CDCLOG(CDC_LOG_DETAIL, "pEdge=%p", (void *)pEdge);
  if (BadPlane(pIREdge, width, height, step, pEdge, step)) return EdgeWrongParameters();
  pmParallelFor(height, pmMembers(int64_t(width) * height), 16, [&](int64_t item) {
    const int y = int(item);
    const uint8_t *ir = pIREdge + int64_t(y) * step;
    uint8_t *out = pEdge + int64_t(y) * step;
    for (int x = 0; x < width; x++) out[x] = ir[x] ? uint8_t(out[x] | ir[x]) : 0;
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

// Keeps a gradient flag only where enough marked pixels, body or colour, lie in at least one of
// the four directions from it. The source is copied to a padded buffer first, so source and
// destination may be the same plane.
int cdcGetDocBGRegionEdgesOnly(const CdcRegionReach *across, const CdcRegionReach *down, int width, int height,
                               const uint8_t *src, int srcStep, uint8_t *dst, int dstStep) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!across || !down || BadPlane(src, width, height, srcStep, dst, dstStep) || across->range < 0 || down->range < 0)
    return EdgeWrongParameters();
  // The needed number is a share of the range: 0.5 of a range of 10 asks for 5 marked pixels among
  // the 11 positions from 0 to 10.
  const int Ch = cdcRoundHalfUp(across->share * across->range), Cv = cdcRoundHalfUp(down->share * down->range);
  // If neither direction asks for a mark there is nothing to filter, and the plane is at most
  // copied.
  if (Ch < 1 && Cv < 1) {
    if (src != dst)
      for (int y = 0; y < height; y++)
        std::memcpy(dst + int64_t(y) * dstStep, src + int64_t(y) * srcStep, size_t(width));
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
    return CDC_OK;
  }
  // Probes go as far as the range, so a margin one wider keeps them inside the buffer.
  const int mx = across->range + 1, my = down->range + 1;
  const int64_t pw = int64_t(width) + 2 * mx, ph = int64_t(height) + 2 * my;
  CDCBuffer<uint8_t> tmp;
  if (!tmp.Allocate(uint64_t(pw) * uint64_t(ph))) {
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_MEMORY);
    return CDC_ERR_MEMORY;
  }
  uint8_t *p = tmp.get();
  pmParallelFor(height, pmMembers(int64_t(width) * height), 16, [&](int64_t item) {
    const int y = int(item);
    std::memcpy(p + (y + my) * pw + mx, src + int64_t(y) * srcStep, size_t(width));
  });
  auto marked = [](uint8_t v) { return (v & (kColour | kBody)) != 0; };
  // Marked pixels along one direction: none unless the near part holds one.
  auto count = [&](const uint8_t *q, int64_t stride, int near, int range) {
    int n = 0;
    bool nearHit = false;
    // Position 0 is the pixel itself, so its own body or colour bit counts too, both for the near
    // part and for the total.
    for (int i = 0; i <= range; i++) {
      // Once the near part has passed without a mark, marks farther out cannot help and the scan
      // stops.
      if (i == near && !nearHit) return 0;
      if (marked(q[i * stride])) {
        n++;
        if (i < near) nearHit = true;
      }
    }
    return nearHit ? n : 0;
  };
  pmParallelFor(height, pmMembers(int64_t(width) * height), 16, [&](int64_t item) {
    const int y = int(item);
    const uint8_t *row = p + (y + my) * pw + mx;
    uint8_t *out = dst + int64_t(y) * dstStep;
    for (int x = 0; x < width; x++) {
      // Below 64 neither gradient bit is set, so there is nothing to take away.
      if (row[x] < 64) continue;
      const uint8_t *q = row + x;
      const bool keep =
          count(q, -1, across->nearPart, across->range) >= Ch || count(q, 1, across->nearPart, across->range) >= Ch ||
          count(q, -pw, down->nearPart, down->range) >= Cv || count(q, pw, down->nearPart, down->range) >= Cv;
      // Only the gradient bits go. The body and colour bits stay for the steps that follow.
      if (!keep) out[x] = uint8_t(row[x] & ~(kStrong | kWeak));
    }
  });
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

int cdcGetEdges(const CdcGradientRule *rule, const uint8_t *src, uint8_t *dst, int width, int height, int srcStep,
                int dstStep) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!rule || BadPlane(src, width, height, srcStep, dst, dstStep)) return EdgeWrongParameters();
  // For a lumDiff of 18, u is 38, v is 28 and wl is 6 * 30 = 180. Below 4 the gate v is negative
  // and lets every gradient through to the tests against u.
  const int u = cdcRoundHalfUp((rule->lumDiff + 1) * 2.0), v = int((rule->lumDiff - 4) * 2.0),
            wl = 6 * std::min(84, rule->lumDiff + 12);
  const int w = width;
  if (w >= 4) {
    pmParallelFor(height - 2, pmMembers(int64_t(width) * height), 16, [&](int64_t item) {
      const int y = 1 + int(item);
      const Rows3 r = RowsAt(src, srcStep, y);
      uint8_t *out = dst + int64_t(y) * dstStep;
      auto gv = [&](int x) { return std::abs(r.D(x - 1) + r.D(x) + r.D(x + 1)); };
      // With the horizontal direction on, the larger of the two gradients decides; this finder
      // knows a single, weak flag.
      auto g = [&](int x) { return rule->horizontal ? std::max(gv(x), std::abs(r.H(x, 1))) : gv(x); };
      // The outermost columns get no gradient test. They are marked as body when their block of
      // six is far from the level of that side.
      if (rule->sideMarks && std::abs(6 * rule->levelLeft - Block3x2(src, srcStep, y, 0)) > wl) out[0] |= kBody;
      // Columns 1 and w - 2 have no pixel two columns out, so the wider second sum is not tried
      // for them.
      if (g(1) > u) out[1] |= kWeak;
      for (int x = 2; x <= w - 3; x++) {
        const int G = g(x);
        // Most flat pixels can leave here before the wider sums are worked out; what passes the
        // gate still needs one of three sums above u.
        if (G <= v) continue;
        if (G > u || std::abs(r.D(x - 2) + r.D(x) + r.D(x + 2)) > u || (rule->horizontal && std::abs(r.H(x, 2)) > u))
          out[x] |= kWeak;
      }
      if (g(w - 2) > u) out[w - 2] |= kWeak;
      if (rule->sideMarks && std::abs(6 * rule->levelRight - Block3x2(src, srcStep, y, w - 2)) > wl)
        out[w - 1] |= kBody;
    });
  }
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

int cdcGetBlackBackgroundEdge(const CdcBlackEdgeRule *rule, const CdcRoiMask *mask, const uint8_t *lum, int srcStep,
                              uint8_t *edge, int edgeStep, int width, int height) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!rule || !mask) return EdgeWrongParameters();
  CDCLOG(CDC_LOG_DETAIL, "pLumImage=%p", (const void *)lum);
  CDCLOG(CDC_LOG_DETAIL, "pROI=%p", (const void *)mask->roi);
  CDCLOG(CDC_LOG_DETAIL, "pEdge=%p", (void *)edge);
  if (!lum || !edge || width <= 0 || height <= 0) return EdgeWrongParameters();
  // Above 69 the background does not count as black; the edge plane is left as it is and the call
  // succeeds.
  if (rule->level > 69) {
    CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
    return CDC_OK;
  }
  // The darkest levels get the wider tolerance. With level 20 and noise 10, K below is 6 * 34 =
  // 204 and m is 30.
  const int n = rule->level <= 23 ? 24 : 16;
  CDCBuffer<uint8_t> rowMask;
  const uint8_t *mask0;
  int64_t mstep;
  if (!mask->roi || mask->step <= 0) {
    if (!rowMask.Allocate(uint64_t(width) + 2 * uint64_t(n))) {
      CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_ERR_MEMORY);
      return CDC_ERR_MEMORY;
    }
    std::memset(rowMask.get(), mask->out, size_t(width) + 2 * size_t(n));
    std::memset(rowMask.get() + n, mask->in, size_t(width));
    mask0 = rowMask.get() + n;
    // A step of 0 makes this single row serve for all rows, so the loops need no separate case for
    // a missing region mask.
    mstep = 0;
  } else {
    mask0 = mask->roi;
    mstep = mask->step;
  }
  // Only the exact value mask->out excludes a pixel; other mask values let it be tested.
  auto skip = [&](int y, int x) { return mask0[y * mstep + x] == mask->out; };
  const int w = width, h = height;
  const int t = SideBand(rule->detectSideDiff, rule->sideRange, w);
  const int K = 6 * std::min(48, rule->noise + n), m = std::min(56, rule->noise + n - 4);
  CDCLOG(CDC_LOG_DETAIL, "Find the edge points of the borders of the image.");
  if (w >= 3 && h >= 2) {
    CDCLOG(CDC_LOG_DETAIL, "Top side");
    uint8_t *last = edge + int64_t(h - 1) * edgeStep;
    for (int x = std::max(t, 1); x < std::min(w - t, w - 1); x++) {
      if (!skip(0, x) && std::abs(6 * rule->level - Block2x3(lum, srcStep, 0, x)) > K) edge[x] |= rule->mark;
      if (!skip(h - 1, x) && std::abs(6 * rule->level - Block2x3(lum, srcStep, h - 2, x)) > K) last[x] |= rule->mark;
    }
    CDCLOG(CDC_LOG_DETAIL, "Main side");
    pmParallelFor(h - 2, pmMembers(int64_t(w) * h), 16, [&](int64_t item) {
      const int y = 1 + int(item);
      const uint8_t *c = lum + int64_t(y) * srcStep;
      uint8_t *out = edge + int64_t(y) * edgeStep;
      for (int x = 0; x < w; x++) {
        // The mask excludes the pixel being marked, but the blocks and neighbours around it are
        // read whether they are masked or not.
        if (skip(y, x)) continue;
        if (x < t) {
          if (x + 1 < w && std::abs(6 * rule->level - Block3x2(lum, srcStep, y, x)) > K) out[x] |= rule->mark;
        } else if (x >= w - t) {
          if (std::abs(6 * rule->level - Block3x2(lum, srcStep, y, x - 1)) > K) out[x] |= rule->mark;
        } else if (!(out[x] & rule->mark) && std::abs(rule->level - c[x]) > m &&
                   NeighboursAgree(lum, srcStep, y, x, w, [&](int v) { return std::abs(rule->level - v) > m; })) {
          out[x] |= rule->mark;
        }
      }
    });
    CDCLOG(CDC_LOG_DETAIL, "Bottom side");
  }
  if (rowMask.get()) CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pMaskROIMem=%p", (void *)rowMask.get());
  CDCLOG(CDC_LOG_DETAIL, "MSGOut: %d", CDC_OK);
  return CDC_OK;
}

// Clears what lies beyond a slanted side that passes through (column, row). The sign of the angle
// picks the side: above 0 the part left of the line goes, otherwise the part from the line to the
// right end.
void cdcRemoveEdgeSide(uint8_t *edge, int width, int height, int step, double angle, int column, int row) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!edge || width <= 0 || height <= 0 || step <= 0) return;
  const double rad = angle * kTruncatedRadiansPerDegree;
  const int64_t s = int64_t(std::tan(rad) * 4096 + 0.5);
  // This is the column where the line meets row 0. For a tangent of 0.1 through column 100 at row
  // 200 it is 80; row 200 then adds 20 and gives 100 again.
  const int64_t base = int64_t(column + std::tan(-rad) * row + 0.5);
  pmParallelFor(height, pmMembers(int64_t(width) * height), 16, [&](int64_t item) {
    const int i = int(item);
    // The slope is held in 1/4096 of a column, and adding 2048 before the shift rounds to the
    // nearest column.
    const int64_t xi = base + ((int64_t(i) * s + 2048) >> 12);
    uint8_t *out = edge + int64_t(i) * step;
    if (angle > 0) {
      // The line may run outside the plane, so the length is held to the width, and nothing is
      // cleared when the line lies left of column 1.
      if (xi >= 1) std::memset(out, 0, size_t(std::min<int64_t>(xi, width)));
    } else if (xi < width) {
      const int64_t from = std::max<int64_t>(xi, 0);
      std::memset(out + from, 0, size_t(width - from));
    }
  });
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

void cdcSeekAndRemoveEdgeBottom(uint8_t *edge, int width, int height, int step, double angle, int x0, int y0,
                                const CdcBottomSeek *seek) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!seek || !edge || width <= 0 || height <= 0 || step <= 0 || seek->bandRows >= seek->searchRange) return;
  const int64_t s = int64_t(std::tan(-angle * kTruncatedRadiansPerDegree) * 4096 + 0.5);
  // The given row remains the start when the search finds no band or gets no memory.
  int start = y0;
  // The search works on whole groups of runLength columns; a run length of zero or less turns it
  // off.
  const int groups = seek->runLength > 0 ? (width - seek->runLength + 1) / seek->runLength : 0;
  CDCBuffer<int> count;
  if (groups > 0 && count.Allocate(uint64_t(groups))) {
    const int stop = std::max(0, height - seek->searchRange);
    for (int r = height - 1 - seek->bandRows; r >= stop; r--) {
      int largest = 0;
      for (int j = 0; j < groups; j++) {
        const int gx = j * seek->runLength;
        // The band follows the skew: each group is shifted by the line's rise between x0 and the
        // group's first column.
        const int64_t off = ((int64_t(gx) - x0) * s + 2048) >> 12;
        for (int i = 0; i < seek->bandRows; i++) {
          const int64_t ty = r + i + off;
          if (ty < 0 || ty >= height) continue;
          const uint8_t *row = edge + ty * step + gx;
          int busy = 0;
          // Values above 15 have at least one of the four flag bits set.
          for (int k = 0; k < seek->runLength; k++) busy += row[k] > 15;
          if (busy > seek->minPixels) count[j]++;
        }
        largest = std::max(largest, count[j]);
      }
      if (largest <= seek->allowedBusy) {
        // The cut starts above the band by its largest count plus 8 rows, but not above row 0: r =
        // 90 with a count of 2 gives 80.
        start = std::max(0, r - largest - 8);
        break;
      }
    }
    CDCLOG(CDC_LOG_MEMORY, "In: Free memory-pCount=%p", (void *)count.get());
  }
  // Everything on or below the skew line through (x0, start).
  for (int x = 0; x < width; x++) {
    // Left of x0 the distance is taken as positive and the offset subtracted, so that equal
    // distances on both sides round to equal offsets.
    int64_t ly = x >= x0 ? start + (((int64_t(x) - x0) * s + 2048) >> 12) : start - (((int64_t(x0) - x) * s + 2048) >> 12);
    // The clamp ends at height - 1, so the last row is cleared in each column even where the line
    // lies below the plane.
    ly = std::clamp<int64_t>(ly, 0, height - 1);
    for (int64_t y = ly; y < height; y++) edge[y * step + x] = 0;
  }
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

// Clears the part above a slanted line that meets column 0 at leftRow plus a margin, but not below
// bottomRow plus the same margin. The three ranges of angle differ in the shape that is cleared
// near that lower limit.
void cdcRemoveLastEdgeBottom(uint8_t *edge, int width, int height, int step, int resolution, double angle,
                             int leftRow, int bottomRow, double factor) {
  CDCLOG(CDC_LOG_DETAIL, "In");
  if (!edge || width <= 0 || height <= 0 || step <= 0) {
    CDCLOG(CDC_LOG_DETAIL, "Out");
    return;
  }
  // The margin in rows grows with the resolution: 200 with a factor of 0.25 gives 50 rows.
  const int a = int(resolution * factor);
  const int L = int(std::min<int64_t>(height, int64_t(bottomRow) + a));
  const int64_t c = int64_t(leftRow) + a;
  // Under one degree the skew is ignored and whole rows are cleared, up to the nearer of the two
  // limits.
  if (std::fabs(angle) < 1) {
    const int64_t end = std::min<int64_t>(c, L);
    for (int64_t y = 0; y < end; y++) std::memset(edge + y * step, 0, size_t(width));
    CDCLOG(CDC_LOG_DETAIL, "Out");
    return;
  }
  const double rad = angle * kTruncatedRadiansPerDegree;
  const int64_t s = int64_t(std::tan(-rad) * 4096 + 0.5);
  auto lineRow = [&](int64_t x) { return std::max<int64_t>(0, c + ((x * s + 2048) >> 12)); };
  // The smallest row of the line over all columns marks the rows that lie wholly above it; the
  // loops further down start from there.
  int64_t top = lineRow(0);
  for (int x = 1; x < width; x++) top = std::min(top, lineRow(x));
  // Rows above the line's highest point go whole.
  for (int64_t y = 0; y < std::min<int64_t>(top, L); y++) std::memset(edge + y * step, 0, size_t(width));
  if (std::fabs(angle) < 25) {
    for (int x = 0; x < width; x++) {
      // The pixel on the line is cleared too, but row L and those below it are left alone.
      const int64_t last = std::min<int64_t>(lineRow(x), L - 1);
      for (int64_t y = top; y <= last; y++) edge[y * step + x] = 0;
    }
  } else {
    // Steep lines: the cleared part ends at the perpendicular through the
    // point where the line reaches row L.
    const double xL = double(L - c) / std::tan(-rad);
    const double cs = std::cos(rad);
    // Along a row, the distance from the line to the perpendicular is the column distance to xL
    // divided by the squared cosine. At 45 degrees that factor is 2, so q is 8192, and 5 columns
    // from xL give a stretch of 10.
    const int64_t q = int64_t(4096 / (cs * cs) + 0.5);
    for (int x = 0; x < width; x++) {
      // Rows that lie above the line from column x on (angle < 0) or up to
      // column x - 1 (angle > 0).
      int64_t lo, hi, from, n;
      if (angle > 0) {
        lo = lineRow(x) + 1;
        hi = x > 0 ? lineRow(x - 1) : lineRow(0);
        // Columns that have not reached xL give a negative length, which the clamp turns into 0;
        // the upper bound x keeps the stretch from starting left of column 0.
        n = std::clamp<int64_t>(int64_t(((double(x) - xL) * double(q) + 2048)) >> 12, 0, x);
        from = x - n;
      } else {
        lo = x > 0 ? lineRow(x - 1) + 1 : top;
        hi = lineRow(x);
        // Here the stretch runs to the right from x, so it is held to the columns that remain.
        n = std::clamp<int64_t>(int64_t(((xL - double(x)) * double(q) + 2048)) >> 12, 0, width - x);
        from = x;
      }
      // Rows above top are already cleared, and rows from L on must stay, so the range is cut at
      // both ends; it may end up empty.
      lo = std::max(lo, top);
      hi = std::min<int64_t>(hi, L - 1);
      for (int64_t y = lo; y <= hi; y++) std::memset(edge + y * step + from, 0, size_t(n));
    }
  }
  CDCLOG(CDC_LOG_DETAIL, "Out");
}

}  // extern "C"
