// Two-stroke figures of a stroke set and their direction codes.
#include <cmath>
#include <cstdlib>

#include "core/PMDebug.h"
#include "orientation/AOStrokeOps.h"

namespace {

// Recognises figures made of two strokes and turns them into direction bits. In strokes, list_x
// holds rows and list_y columns, so every row test reads x. FindClassType picks a partner stroke
// and returns a figure class, while TakePStrokeCheck separately judges where the stroke's extended
// line leaves the image. AssignCodeOri then merges bits stroke by stroke into a record, and
// CrossTemplate turns finished records into votes.
int32_t LastRow(const AOStroke &s) { return s.list_x[AOStrokeLastPoint(s)]; }
int32_t LastCol(const AOStroke &s) { return s.list_y[AOStrokeLastPoint(s)]; }

// Runs of equal columns among points from..to; a run of the last point alone is not counted.
void Runs(const AOStroke &s, int32_t from, int32_t to, int64_t *runs, int64_t *points) {
  *runs = *points = 0;
  int32_t j = from;
  while (j <= to) {
    int32_t e = j;
    while (e + 1 <= to && s.list_y[e + 1] == s.list_y[j]) ++e;
    // Columns 5 5 4 4 3 give 2 runs and 4 points, because the closing 3 stands alone at the end of
    // the range.
    if (!(j == to && e == to)) {
      ++*runs;
      *points += e - j + 1;
    }
    j = e + 1;
  }
}

int32_t RightFigure(const AOStroke &S, const AOStroke *set, int32_t count, const AOStroke **partner) {
  for (int32_t i = 0; i < count; ++i) {
    const AOStroke &L = set[i];
    if (L.index == S.index) continue;
    const bool downLeft = L.list_x[0] < LastRow(L) && L.list_y[0] > LastCol(L);
    // S must end exactly one row below and one column left of L's end: if L ends at (20,10), S has
    // to end at (21,9).
    if (downLeft && LastRow(S) == LastRow(L) + 1 && LastCol(S) == LastCol(L) - 1) {
      *partner = &L;
      return 5;
    }
  }
  return 0;
}

int32_t LeftFigure(const AOStroke &S, const AOStroke *set, int32_t count, const AOStroke **partner) {
  const int32_t n = S.count > AO_STROKE_POINTS ? AO_STROKE_POINTS : S.count;
  if (n < 2) return 0;
  const int32_t mid = n >> 1;
  int64_t R1, T1, R2, T2;
  Runs(S, 0, mid, &R1, &T1);
  Runs(S, mid + 1, n - 1, &R2, &T2);
  // Cross-multiplied test that the mean run T2/R2 of the second half is shorter than T1/R1, so the
  // stroke flattens towards its end. With 6 points in 2 runs, then 5 points in 4 runs, 10 < 24
  // passes. A half without runs makes both sides 0 and fails, which rejects strokes of fewer than
  // five points.
  if (!(T2 * R1 < T1 * R2)) return 0;
  if (LastCol(S) != S.min_y) return 0;
  const AOStroke *P = nullptr, *Q = nullptr;
  for (int32_t i = 0; i < count; ++i) {
    const AOStroke &L = set[i];
    if (L.index == S.index || L.ori == AO_ORI_HORIZONTAL) continue;
    if (L.ori == AO_ORI_VERTICAL) {
      const int32_t cc = AOStrokeColCentre(L);
      if (!(S.min_y < cc && cc < S.max_y && L.min_x > S.min_x && L.max_x > S.max_x)) continue;
      // The first candidate must end below its own row centre; a later one replaces it only by
      // ending lower and also starting further left.
      if (!P) {
        if (LastRow(L) > AOStrokeRowCentre(L)) P = &L;
      } else if (LastRow(L) > LastRow(*P) && L.list_y[0] < P->list_y[0]) {
        P = &L;
      }
    } else if (!Q && L.ori == AO_ORI_RIGHT_FALL) {
      const int32_t rc = AOStrokeRowCentre(L);
      if (L.min_y >= S.max_y && S.min_x < rc && rc < S.max_x) Q = &L;
    }
  }
  if (P && Q) {
    // With both partners found, the vertical one wins if it starts left of Q and close to S's end,
    // measured against its own point count: for 20 points, 5 rows away gives 0.25 and class 1, 6
    // rows gives 0.30 and class 3.
    const bool vertical = P->list_y[0] < Q->list_y[0] &&
                          std::abs(P->list_x[0] - LastRow(S)) / double(P->count) < 0.3;
    *partner = vertical ? P : Q;
    return vertical ? 1 : 3;
  }
  if (P) return *partner = P, 1;
  if (Q) return *partner = Q, 3;
  return 0;
}

}  // namespace

// Returns 5 for a right-falling stroke, 1 or 3 for a left-falling one, and 0 for no figure.
// *partner is written only with a nonzero result, so callers set it beforehand.
int32_t FindClassType(const AOStroke *stroke, const AOStroke *set, int32_t count, const AOStroke **partner) {
  MDBG(2, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "FindClassType");
  int32_t result = 0;
  if (stroke->ori == AO_ORI_RIGHT_FALL)
    result = RightFigure(*stroke, set, count, partner);
  else if (stroke->ori == AO_ORI_LEFT_FALL)
    result = LeftFigure(*stroke, set, count, partner);
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "FindClassType");
  return result;
}

int32_t TakePStrokeCheck(const AOStroke *stroke, int32_t width, int32_t height) {
  MDBG(2, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "TakePStrokeCheck");
  const AOStroke &s = *stroke;
  MDBG(2, "", "", "[%s:%d] width=%d, height=%d,list_x=%d,list_y=%d,ori=%d,slant=%f\n", kAOStrokeLogSource, __LINE__,
       width, height, s.list_x[0], s.list_y[0], s.ori, s.slant);
  auto out = [&](int32_t v) {
    MDBG(2, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "TakePStrokeCheck");
    return v;
  };
  if (s.ori != AO_ORI_LEFT_FALL || !(AOStrokeColCentre(s) < width / 2)) return out(0);
  const int32_t m = (s.count > AO_STROKE_POINTS ? AO_STROKE_POINTS : s.count) / 2;
  const double xm = s.list_x[m < 0 ? 0 : m], ym = s.list_y[m < 0 ? 0 : m];
  // k is columns per row, so the line through the middle point is column = ym + k * (row - xm).
  // Only a line running from the top edge to the left edge gives 1. In a 40 x 40 image, middle
  // (10,8) with slant -1 meets row 0 at column 18 and column 0 at row 18, which passes.
  const double k = s.slant == 0 ? 1000 : 1 / s.slant;
  const double c0 = std::trunc(ym - k * xm);
  // The clamp to 2e9 keeps the cast to int32_t defined for nearly flat or steep lines.
  MDBG(2, "", "", "[%s:%d] nMidSize=%d, x=%d,y=%d,ntmp=%d , slatn=%f \n", kAOStrokeLogSource, __LINE__, m, int32_t(xm),
       int32_t(ym), int32_t(std::fmax(-2e9, std::fmin(2e9, c0))), k);
  double starx = 0;
  if (!(c0 >= 0 && c0 <= width)) {
    // Row where the line meets the last column, needed when it misses the top edge; any result but
    // 0 ends in rejection.
    starx = std::trunc((width - 1 - ym + k * xm) / k);
    if (starx < 0 || starx >= height) starx = -1;
  }
  const double r0 = std::trunc((k * xm - ym) / k);
  double endy = 0;
  bool fail = false;
  if (!(r0 >= 0 && r0 <= height)) {
    endy = std::trunc((height - 1) * k + ym - k * xm);
    if (endy < 0 || endy >= width) endy = -1, fail = true;
  }
  MDBG(2, "", "", "[%s:%d] starx=%d, endy=%d in \n", kAOStrokeLogSource, __LINE__,
       int32_t(std::fmax(-2e9, std::fmin(2e9, starx))), int32_t(std::fmax(-2e9, std::fmin(2e9, endy))));
  if (fail) return out(0);
  if (starx == 0 && endy == 0) return 1;  // no exit line on success
  return out(0);
}

// Each bit names the way the stroke leaves the point: a vertical stroke gives 64 from its top, 4
// from its bottom and 68 from between. Bits are ORed in, so the caller clears code before the
// first stroke.
void AssignCodeOri(int32_t x, int32_t y, int32_t maxX, int32_t maxY, int32_t minX, int32_t minY,
                   AOStrokeCode *record, int32_t cls) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "AssignCodeOri");
  uint8_t bits = 0;
  switch (cls) {
    case AO_ORI_HORIZONTAL: bits = y <= minY ? 1 : (y >= maxY ? 16 : 17); break;
    case AO_ORI_VERTICAL: bits = x <= minX ? 64 : (x >= maxX ? 4 : 68); break;
    case AO_ORI_LEFT_FALL: bits = x <= minX ? 32 : (x >= maxX ? 2 : 34); break;
    case AO_ORI_RIGHT_FALL: bits = x <= minX ? 128 : (x >= maxX ? 8 : 136); break;
    default: break;
  }
  record->code |= bits;
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "AssignCodeOri");
}

int32_t CrossTemplate(const AOStrokeCode *records, int32_t count, int32_t slot, int32_t *votes) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "CrossTemplate");
  int32_t hit = 0;
  for (int32_t i = 0; i < count; ++i)
    if (records[i].code == AO_CODE_CROSS) {
      // Only the first matching record votes. Its weight must have been filled by
      // OnlyStrokeIntegrate, as StrokeIntegrate does not write it.
      votes[slot] += records[i].weight;
      hit = 1;
      break;
    }
  MDBG(2, "", "", "[%s:%d] nHit=%d\n", kAOStrokeLogSource, __LINE__, hit);
  MDBG(1, "", "", "[%s:%d] %s out \n", kAOStrokeLogSource, __LINE__, "CrossTemplate");
  return hit;
}
