// A run of a stroke's points made into the stroke, with its features.
#include <cstdlib>

#include "core/PMDebug.h"
#include "orientation/AOStrokeOps.h"

namespace {

// The stroke takes the field when it names none (0) or a stroke with no more points.
void Longest(const AOStroke *s, int32_t *field, bool zeroIsNone) {
  const int32_t b = *field;
  if (zeroIsNone && b == 0) {
    *field = s->index;
    return;
  }
  // Stepping by the difference of indexes reaches the other record: from stroke 7, a field of 3
  // reads s[-4]. The stroke must therefore be an element of the set, not a copy. On equal counts
  // the newer stroke wins.
  const int32_t at = b - s->index;  // records sit at their index in the set
  if (s->count >= s[at].count) *field = s->index;
}

}  // namespace

// Keeps points first to last of the stroke, moves them to the front of its arrays and enters the
// stroke in the word record. The index, ori and curve must be set beforehand, because they choose
// the lists it joins. A range outside the arrays leaves stroke and word unchanged.
void StrokeFeatureEx(AOStroke *stroke, int32_t first, int32_t last, int32_t maxRow, int32_t maxColumn,
                     int32_t minRow, int32_t minColumn, int32_t /*count*/, AOWord *word) {
  MDBG(10, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "StrokeFeatureEx");
  AOStroke &s = *stroke;
  if (first < 0 || last < first || last >= AO_STROKE_POINTS) {
    MDBG(10, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "StrokeFeatureEx");
    return;
  }
  const int32_t n = last - first + 1;
  s.max_x = uint8_t(maxRow);
  s.max_y = uint8_t(maxColumn);
  s.min_x = uint8_t(minRow);
  s.min_y = uint8_t(minColumn);
  s.count = n;

  const int32_t rF = s.list_x[first], cF = s.list_y[first], rL = s.list_x[last], cL = s.list_y[last];
  int32_t dmax = 0;
  for (int32_t m = first + 1; m < last; ++m) {
    const int32_t rm = s.list_x[m], cm = s.list_y[m];
    // This cross product grows with the distance from the chord between the end points, so its
    // maximum marks the farthest point. For chord (0,0)-(10,10) and point (5,8) it is |-50 + 80| =
    // 30. On a tie the earlier point stays.
    const int32_t d = std::abs((rF - rm) * (cL - cm) - (cF - cm) * (rL - rm));
    if (d > dmax) {
      dmax = d;
      s.far_x = rm;
      s.far_y = cm;
      s.far_index = m - first;
    }
  }
  // If no point left the chord and the far point is still 0, 0, the second point of the run takes
  // its place.
  if (s.far_x == 0 && s.far_y == 0 && first + 1 < AO_STROKE_POINTS) {
    s.far_index = 1;
    s.far_x = s.list_x[first + 1];
    s.far_y = s.list_y[first + 1];
  }
  s.bend = double(dmax) / n;

  if (first > 0) {
    int32_t *sums[] = {s.area_left, s.area_right, s.down_left_moves, s.down_right_moves, s.straight_moves};
    for (int32_t *a : sums) {
      // These arrays are running sums, so the total before the run is subtracted to restart them
      // at the new first point. It is saved first because the shift can overwrite it. Copying
      // upwards is right in place, as the source lies ahead of the target.
      const int32_t base = a[first - 1];
      for (int32_t j = 0; j < n; ++j) a[j] = a[first + j] - base;
    }
    for (int32_t j = 0; j < n; ++j) {
      s.list_x[j] = s.list_x[first + j];
      s.list_y[j] = s.list_y[first + j];
      s.ink_run[j] = s.ink_run[first + j];
    }
  }

  // The signed column distance of the far point from the chord at its row, 8 - 5 = 3 in the
  // example above. Ends on the same row would divide by zero.
  if (rF == rL)
    s.bend_offset = 0;
  else
    s.bend_offset = s.far_y - (cF + double(cL - cF) * double(s.far_x - rF) / double(rL - rF));
  double intercept = 0;
  StrokeLineFitRange(s.list_x, s.list_y, 0, n - 1, 1, n, &s.slant, &intercept);

  // Registration comes last, since Longest compares s.count, which must already be the length of
  // the run.
  switch (s.ori) {
    case AO_ORI_HORIZONTAL: Longest(stroke, &word->longestHorizontal, true); break;
    case AO_ORI_VERTICAL: Longest(stroke, &word->longestVertical, true); break;
    case AO_ORI_LEFT_FALL:
      if (s.curve == 1)
        AOWordListAppend(word->leftFallA, &word->nLeftFallA, s.index);
      else
        AOWordListAppend(word->leftFallB, &word->nLeftFallB, s.index);
      Longest(stroke, &word->longestLeftFall, true);
      break;
    case AO_ORI_RIGHT_FALL:
      if (s.curve == 1)
        AOWordListAppend(word->rightFallA, &word->nRightFallA, s.index);
      else
        AOWordListAppend(word->rightFallB, &word->nRightFallB, s.index);
      Longest(stroke, &word->longestRightFall, true);
      break;
    default: break;
  }
  Longest(stroke, &word->longestStroke, false);
  MDBG(10, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "StrokeFeatureEx");
}
