// Stroke class from two points, and stroke copies.
#include <cstdlib>

#include "core/PMDebug.h"
#include "orientation/AOStrokeOps.h"

// Takes a first class from the slope between two points, then turns a fall into horizontal or
// vertical when its ends nearly share a row or column. On a bad count or start, slant and ori keep
// their old values.
void AssignStrokeOri(AOStroke *stroke, int32_t start) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "AssignStrokeOri");
  AOStroke &s = *stroke;
  const int32_t n = s.count;
  // Both points and the end corrections must lie among the stored points.
  const bool longer = n > 4;
  // Longer strokes leave out the point at each end: 10 points from start 0 use points 1 and 8,
  // while 4 points use 0 and 3.
  const int32_t p1 = longer ? start + 1 : start, p2 = longer ? n - 2 : n - 1;
  if (n < 1 || n > AO_STROKE_POINTS || p1 < 0 || p1 >= n || p2 < 0) {
    MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "AssignStrokeOri");
    return;
  }
  const int32_t x1 = s.list_x[p1], y1 = s.list_y[p1], x2 = s.list_x[p2], y2 = s.list_y[p2];
  if (longer) MDBG(2, "", "", "[%s:%d] x1=%d, y1=%d, x2=%d, y2=%d\n", kAOStrokeLogSource, __LINE__, x1, y1, x2, y2);
  // Rows per column, so a flat stroke is near 0. Points in one column get 1000, which falls
  // through to vertical below.
  const double slant = y1 == y2 ? 1000.0 : double(x1 - x2) / double(y1 - y2);
  s.slant = slant;
  if (longer) MDBG(2, "", "", "[%s:%d] slant=%f\n", kAOStrokeLogSource, __LINE__, slant);

  uint8_t cls;
  // Positive slopes go down to the right. 3 rows over 20 columns is 0.15 and horizontal, 10 over
  // 20 is a right fall, and exactly 5.67 or -5.67 is already vertical.
  if (slant > -0.176 && slant < 0.176)
    cls = AO_ORI_HORIZONTAL;
  else if (slant >= 0.176 && slant < 5.67)
    cls = AO_ORI_RIGHT_FALL;
  else if (slant > -5.67 && slant <= -0.176)
    cls = AO_ORI_LEFT_FALL;
  else
    cls = AO_ORI_VERTICAL;

  // Ends: the first point against the last point but one.
  const int32_t e = n >= 2 ? n - 2 : 0;
  // With two points e is 0 and the first point is compared with itself, so a two-point fall always
  // becomes horizontal or vertical.
  const bool rowsClose = std::abs(int32_t(s.list_x[0]) - s.list_x[e]) <= 1;
  const bool colsClose = std::abs(int32_t(s.list_y[0]) - s.list_y[e]) <= 1;
  if (cls == AO_ORI_RIGHT_FALL) {
    if (slant < 1) {
      if (rowsClose) cls = AO_ORI_HORIZONTAL;
    } else if (slant == 1) {
      // On the exact diagonal rows are tried before columns: (0,0), (1,1), (2,2) compares the
      // first two points and becomes horizontal.
      if (rowsClose)
        cls = AO_ORI_HORIZONTAL;
      else if (colsClose)
        cls = AO_ORI_VERTICAL;
    } else if (colsClose) {
      cls = AO_ORI_VERTICAL;
    }
  } else if (cls == AO_ORI_LEFT_FALL) {
    if (slant >= -1) {
      if (rowsClose) cls = AO_ORI_HORIZONTAL;
    } else if (colsClose) {
      cls = AO_ORI_VERTICAL;
    }
  }
  s.ori = cls;
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "AssignStrokeOri");
}

// The box and count go in first because AssignStrokeOri reads the count from the record.
void AssignStroke(AOStroke *stroke, int32_t maxRow, int32_t maxColumn, int32_t minRow, int32_t minColumn,
                  int32_t count, int32_t start) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "AssignStroke");
  stroke->max_x = uint8_t(maxRow);
  stroke->max_y = uint8_t(maxColumn);
  stroke->min_x = uint8_t(minRow);
  stroke->min_y = uint8_t(minColumn);
  stroke->count = count;
  AssignStrokeOri(stroke, start);
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "AssignStroke");
}

// Copies points, box, class and slant only; index, length, area sums and the other features of the
// destination stay. The count is copied unclamped even when fewer points were.
void CopyStroke(AOStroke *destination, const AOStroke *source) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "CopyStroke");
  int32_t n = source->count;
  if (n < 0) n = 0;
  if (n > AO_STROKE_POINTS) n = AO_STROKE_POINTS;
  for (int32_t i = 0; i < n; ++i) {
    destination->list_x[i] = source->list_x[i];
    destination->list_y[i] = source->list_y[i];
  }
  destination->count = source->count;
  destination->max_x = source->max_x;
  destination->max_y = source->max_y;
  destination->min_x = source->min_x;
  destination->min_y = source->min_y;
  destination->ori = source->ori;
  destination->slant = source->slant;
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "CopyStroke");
}

// Cuts out points first to last, both included, and works out box and class afresh, so the piece
// may differ in class from its source. The range must lie within the source's points in use; 5 to
// 14 gives 10 points.
void CopyStrokeEx(AOStroke *destination, const AOStroke *source, int32_t first, int32_t last) {
  MDBG(1, "", "", "[%s:%d] %s in \n", kAOStrokeLogSource, __LINE__, "CopyStrokeEx");
  if (first < 0 || last < first || last >= AO_STROKE_POINTS) {
    MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "CopyStrokeEx");
    return;
  }
  uint8_t maxX = 0, maxY = 0, minX = source->list_x[first], minY = source->list_y[first];
  for (int32_t i = first; i <= last; ++i) {
    const uint8_t x = source->list_x[i], y = source->list_y[i];
    // Writing never runs ahead of reading, so the destination may be the source itself.
    destination->list_x[i - first] = x;
    destination->list_y[i - first] = y;
    if (x > maxX) maxX = x;
    if (y > maxY) maxY = y;
    if (x < minX) minX = x;
    if (y < minY) minY = y;
  }
  AssignStroke(destination, maxX, maxY, minX, minY, last - first + 1, 0);
  MDBG(1, "", "", "[%s:%d] %s out\n", kAOStrokeLogSource, __LINE__, "CopyStrokeEx");
}
