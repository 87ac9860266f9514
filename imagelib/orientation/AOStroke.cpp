// Stroke records: reset, line fit, features and registration in the word.
#include "orientation/AOStroke.h"

#include <cstdlib>

#include "core/PMDebug.h"

namespace {

// Stroke b of the set that stroke s belongs to.
const AOStroke &Other(const AOStroke *s, int32_t b) { return s[b - s->index]; }

// Longer stroke first, then more points. A full tie counts as a win, so of two equal strokes the
// one registered later takes the place.
bool Beats(const AOStroke *s, const AOStroke &b) {
  return s->length > b.length || (s->length == b.length && s->count >= b.count);
}

// Zero in the field means either no stroke yet or stroke 0, and the class of stroke 0 tells which.
// If stroke 0 is horizontal with length 30, a later horizontal stroke of length 30 leaves the
// field at 0 and one of 31 replaces it.
void UpdateClass(AOStroke *s, int32_t *field, uint8_t cls) {
  const int32_t b = *field;
  if (b != 0) {
    if (Beats(s, Other(s, b))) *field = s->index;
    return;
  }
  if (s->index == 0) return;
  const AOStroke &zero = Other(s, 0);
  if (zero.ori != cls || s->length > zero.length) *field = s->index;
}

}  // namespace

// The minima start at value and the maxima at 0 so that traced points can pull them inward. Index,
// length and the point lists are left as they were.
void InitialStroke(AOStroke *stroke, int32_t value) {
  MDBG(10, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "InitialStroke");
  stroke->max_x = stroke->max_y = 0;
  stroke->min_x = stroke->min_y = uint8_t(value);
  stroke->ori = 0;
  stroke->slant = stroke->bend = stroke->bend_offset = 0;
  stroke->far_x = stroke->far_y = 0;
  stroke->curve = 0;
  stroke->key_count = 0;
  stroke->aux = 0;
  stroke->count = 0;
  MDBG(10, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "InitialStroke");
}

int32_t StrokeLineFit(const uint8_t *xs, const uint8_t *ys, int32_t step, int32_t count, double *slope,
                      double *intercept) {
  if (count > 0) {
    // 64-bit sums: 199 points near row 255 already pass 2^31 in m * sxx.
    int64_t sx = 0, sy = 0, sxx = 0, sxy = 0, m = 0;
    for (int32_t i = 0; i < count; ++i) {
      const int64_t x = xs[int64_t(i) * step], y = ys[int64_t(i) * step];
      sx += x;
      sy += y;
      sxx += x * x;
      sxy += x * y;
      ++m;
    }
    // The two sides are equal when all samples share one row, a single sample included, and the
    // slope would divide by zero. Rows 0, 1, 2 with columns 0, 2, 4 give (3*10 - 3*6) / (3*5 -
    // 3*3) = 2.
    if (m * sxx != sx * sx) {
      *slope = double(m * sxy - sx * sy) / double(m * sxx - sx * sx);
      *intercept = (double(sy) - double(sx) * *slope) / double(m);
      return 0;
    }
  }
  *slope = 1000;
  *intercept = 0;
  return 90;
}

// Index, ori, length, the points and the area sums must be set before the call, and far_x, far_y
// and curve must still hold their reset values, because some paths below leave them unwritten.
void StrokeFeature(AOStroke *stroke, int32_t maxX, int32_t maxY, int32_t minX, int32_t minY, int32_t count,
                   int32_t /*reserved*/, AOWord *word, int32_t width, int32_t n) {
  MDBG(10, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "StrokeFeature");
  AOStroke &s = *stroke;
  s.max_x = uint8_t(maxX);
  s.max_y = uint8_t(maxY);
  s.min_x = uint8_t(minX);
  s.min_y = uint8_t(minY);
  s.count = count;
  if (count < 1 || count > AO_STROKE_POINTS) {
    // The builder never hands such a stroke on; its points cannot be read.
    MDBG(2, "", "", "[%s:%d] %s bad point count %d\n", kAOStrokeLogSource, __LINE__, "StrokeFeature", count);
    MDBG(10, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "StrokeFeature");
    return;
  }

  const int32_t last = count - 1;
  const int32_t x0 = s.list_x[0], y0 = s.list_y[0], xL = s.list_x[last], yL = s.list_y[last];
  int32_t best = 0;
  for (int32_t i = 1; i <= count - 2; ++i) {
    const int32_t xi = s.list_x[i], yi = s.list_y[i];
    // Cross product of the vectors from point i to both ends, which grows with the distance from
    // the chord. For ends (0,0) and (10,10), point (5,7) gives 20.
    const int32_t d = std::abs((x0 - xi) * (yL - yi) - (xL - xi) * (y0 - yi));
    if (d > best) {
      best = d;
      s.far_x = xi;
      s.far_y = yi;
      s.far_index = i;
    }
  }
  // Nothing lay off the chord, as in a straight or two-point stroke, so the second point stands
  // in.
  if (s.far_x == 0 && s.far_y == 0) {
    s.far_index = 1;
    s.far_x = s.list_x[1];
    s.far_y = s.list_y[1];
  }
  s.bend = double(best) / count;
  if (x0 == xL)
    s.bend_offset = 0;
  else
    s.bend_offset = s.far_y - (y0 + double(yL - y0) * double(s.far_x - x0) / double(xL - x0));
  double intercept = 0;
  // Replaces the rows-per-column slant left by AssignStrokeOri with columns per row; the class was
  // chosen from the former.
  StrokeLineFit(s.list_x, s.list_y, 1, count, &s.slant, &intercept);

  if ((s.ori == AO_ORI_LEFT_FALL || s.ori == AO_ORI_RIGHT_FALL) && count > 3 * n) {
    if (s.bend <= 1.5) {
      s.curve = 3;
    } else {
      const int32_t k = last;
      const int32_t rows = s.list_x[k] - s.list_x[0] + 1;
      // Each sum loses the margin beyond the end columns, leaving the paper between path and
      // margin on either side. With 20 rows, last column 10 and a left sum of 320, l is 120; if r
      // is 100 the curve is 1.
      if (s.ori == AO_ORI_LEFT_FALL) {
        const int32_t l = s.area_left[k] - rows * s.list_y[k];
        const int32_t r = s.area_right[k] - rows * s.area_right[0];
        s.curve = l <= r ? 2 : 1;
      } else {
        const int32_t l = s.area_left[k] - rows * s.list_y[0];
        const int32_t r = s.area_right[k] - rows * (width - 1 - s.list_y[k]);
        s.curve = l >= r ? 2 : 1;
      }
    }
  }

  switch (s.ori) {
    case AO_ORI_LEFT_FALL:
      if (s.curve == 1)
        AOWordListAppend(word->leftFallA, &word->nLeftFallA, s.index);
      else
        AOWordListAppend(word->leftFallB, &word->nLeftFallB, s.index);
      UpdateClass(stroke, &word->longestLeftFall, AO_ORI_LEFT_FALL);
      break;
    case AO_ORI_RIGHT_FALL:
      if (s.curve == 1)
        AOWordListAppend(word->rightFallA, &word->nRightFallA, s.index);
      else
        AOWordListAppend(word->rightFallB, &word->nRightFallB, s.index);
      UpdateClass(stroke, &word->longestRightFall, AO_ORI_RIGHT_FALL);
      break;
    case AO_ORI_HORIZONTAL:
      UpdateClass(stroke, &word->longestHorizontal, AO_ORI_HORIZONTAL);
      break;
    case AO_ORI_VERTICAL:
      UpdateClass(stroke, &word->longestVertical, AO_ORI_VERTICAL);
      break;
    default:
      break;
  }
  // Unlike UpdateClass this has no test for an empty field, so the first comparison reads the
  // record of stroke 0 whatever its class.
  if (Beats(stroke, Other(stroke, word->longestStroke))) word->longestStroke = s.index;
  MDBG(10, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "StrokeFeature");
}
