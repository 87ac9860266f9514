// Line-pixel projections of an object along its skew and the candidate-line
// bitmaps made from them.
#pragma once
#include <cstdint>

#include "formlines/FLRTypes.h"

// Pixels equal to lineValue counted along the near-vertical direction (flags
// bit 0: columnCounts, rowShifts, columnTouch) and the near-horizontal one
// (bit 1: rowCounts, columnShifts, rowTouch); pixels marked 32 or 64 next to
// a line pixel go to the touch counts (which may be NULL). 0, -4, -11, -2.
struct FLRLineProjection {
  QLBuffer *columnCounts;  // flags bit 0: line pixels per column (px)
  QLBuffer *rowShifts;     // flags bit 0: skew shift of each row (px)
  QLBuffer *columnTouch;   // flags bit 0: touching pixels per column (px), may be NULL
  QLBuffer *rowCounts;     // flags bit 1: line pixels per row (px)
  QLBuffer *columnShifts;  // flags bit 1: skew shift of each column (px)
  QLBuffer *rowTouch;      // flags bit 1: touching pixels per row (px), may be NULL
};
int32_t FLRProjectLinePixels(int32_t pool, const QLImage *map, const QLRect *rect, int32_t angle, uint8_t lineValue,
                             const FLRLineProjection &out, int32_t flags);
// bitmap[i] = 1 around every position whose value exceeds threshold, widened
// by before and after positions. 0, -4, -11, -5 for an empty projection, -2.
int32_t FLRProjectionToBitmap(int32_t pool, const QLBuffer *projection, QLBuffer *bitmap, int32_t threshold,
                              int32_t before, int32_t after);
// Entries start..end (inclusive) become value; -11 for an invalid range.
int32_t FLRFillCandidateBitmap(QLBuffer *bitmap, int32_t start, int32_t end, uint8_t value);
// which 1: s_ProjectToHorAxis into its working copy, 2: s_ProjectToVerAxis. 0, -4, -11, -2.
int32_t FLRCopyProjection(int32_t pool, FLRObject *o, int32_t which);
