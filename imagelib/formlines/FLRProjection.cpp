// Line-pixel projections and candidate-line bitmaps.
#include "formlines/FLRProjection.h"

#include <cassert>
#include <cstdint>
#include <cstring>

#include "structure/QLLog.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"
#include "structure/QLStepper.h"
#include "core/PMMemory.h"

namespace {

// Grows b to bytes by its mode (1 tracked with half again reserved, 2 the
// library allocator with half again, zero-filled); capacity = bytes.
int32_t grow(int32_t pool, QLBuffer *b, uint64_t bytes) {
  // A record whose mode was never set is refused here, before its capacity is looked at, so
  // QLBufferSetOwner must come before the first use.
  if (b->mode != QL_MODE_TRACKED && b->mode != QL_MODE_HEAP) return QL_NODATA;
  if (b->data && b->capacity >= 0 && uint64_t(b->capacity) >= bytes) return QL_SUCCESS;
  void *p = nullptr;
  // The limit keeps n + n / 2 inside 32 bits and lets the capacity fit an int32_t. A request for
  // zero bytes still takes one, so success leaves a non-null pointer.
  if (bytes <= INT32_MAX / 2) {
    const uint32_t n = uint32_t(bytes ? bytes : 1);
    p = b->mode == QL_MODE_TRACKED ? QLAllocateGrow(pool, b->data, n, QL_ALLOC_ZERO, b->owner, __LINE__, __FILE__)
                                   : AllocateMemory(b->data, n + n / 2, QL_ALLOC_ZERO);
  }
  // Failure, including a request over the limit, releases the old block and empties the record, so
  // no caller goes on with a block that is too small.
  if (!p) {
    if (b->data) {
      if (b->mode == QL_MODE_TRACKED)
        QLFreeBlock(pool, b->data);
      else
        FreeMemory(b->data);
    }
    b->data = nullptr;
    b->capacity = 0;
    return QL_LOWMEMORY;
  }
  b->data = p;
  b->capacity = int32_t(bytes);
  return QL_SUCCESS;
}

// count int32 entries, zeroed over the capacity; a NULL record is skipped.
int32_t prepare(int32_t pool, QLBuffer *b, int64_t count) {
  // Lets the optional touch records be passed through without a test at each call.
  if (!b) return QL_SUCCESS;
  const int32_t rc = grow(pool, b, uint64_t(count) * 4);
  if (rc != QL_SUCCESS) return rc;
  b->count = int32_t(count);
  // Clearing the whole capacity matters when a block is reused: a record of 400 bytes now holding
  // 50 entries would otherwise keep old values in its last 200 bytes, and FLRCopyProjection copies
  // by capacity.
  memset(b->data, 0, size_t(b->capacity));
  return QL_SUCCESS;
}

int32_t *ints(QLBuffer *b) { return b ? static_cast<int32_t *>(b->data) : nullptr; }

}  // namespace

// Adds each line pixel to a bin shifted by its row or column, so that pixels along the skew fall
// into the same bin. Both projections are made in one pass over the rectangle, whose right and
// bottom edges are inclusive.
int32_t FLRProjectLinePixels(int32_t pool, const QLImage *map, const QLRect *rect, int32_t angle, uint8_t lineValue,
                             const FLRLineProjection &out, int32_t flags) {
  if (!map || !map->data || !rect) return QL_PARAERROR;
  // The row projection needs its records as much as the column one.
  if ((flags & 1) && (!out.columnCounts || !out.rowShifts)) return QL_PARAERROR;
  if ((flags & 2) && (!out.rowCounts || !out.columnShifts)) return QL_PARAERROR;
  const QLRect r = *rect;
  // Checked in debug builds only; with NDEBUG the caller alone keeps the rectangle inside the map,
  // and the pixel loop reads it unchecked.
  assert(r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right < map->width &&
         r.bottom < map->height);
  const int32_t W = r.right - r.left + 1, H = r.bottom - r.top + 1;
  // The two directions are perpendicular, and the one nearer to horizontal becomes h. For a0 =
  // 91000, b0 is 181000 % 180000 = 1000 and the two are exchanged: h = 1000, v = 91000. For 44999
  // they are not, and v = 134999.
  const int32_t a0 = QLReduceAngle(angle), b0 = (a0 + 90000) % 180000;
  const bool exchange = a0 >= 45000 && a0 <= 134999;
  const int32_t h = exchange ? b0 : a0, v = exchange ? a0 : b0;
  const QLShiftPlan colPlan = QLPlanAlongColumns(v, H), rowPlan = QLPlanAlongRows(h, W);
  int32_t rc;
  if (flags & 1) {
    // The shifts push pixels past the width of the rectangle, so the bins need the extra room
    // given by the plan.
    const int64_t length = int64_t(W) + colPlan.extra;
    if ((rc = prepare(pool, out.columnCounts, length)) || (rc = prepare(pool, out.columnTouch, length)) ||
        (rc = prepare(pool, out.rowShifts, H)))
      return rc;
    QLFillShifts(colPlan, H, ints(out.rowShifts));
  }
  if (flags & 2) {
    const int64_t length = int64_t(H) + rowPlan.extra;
    if ((rc = prepare(pool, out.rowCounts, length)) || (rc = prepare(pool, out.rowTouch, length)) ||
        (rc = prepare(pool, out.columnShifts, W)))
      return rc;
    QLFillShifts(rowPlan, W, ints(out.columnShifts));
  }
  const int64_t stride = map->bytesPerLine;
  const uint8_t *data = map->data;
  // Neighbours are looked up in the whole map, not just the rectangle; only the edges of the image
  // limit them.
  auto touches = [&](int32_t x, int32_t y) {
    const uint8_t *p = data + int64_t(y) * stride + x;
    return (x > 0 && p[-1] == lineValue) || (x < map->width - 1 && p[1] == lineValue) ||
           (y > 0 && p[-stride] == lineValue) || (y < map->height - 1 && p[stride] == lineValue);
  };
  // Taken only after every prepare call, since growing a record can move its block.
  int32_t *cc = ints(out.columnCounts), *ct = ints(out.columnTouch), *rs = ints(out.rowShifts);
  int32_t *rcnt = ints(out.rowCounts), *rt = ints(out.rowTouch), *cs = ints(out.columnShifts);
  for (int32_t y = 0; y < H; ++y) {
    const uint8_t *row = data + int64_t(r.top + y) * stride + r.left;
    for (int32_t x = 0; x < W; ++x) {
      const uint8_t p = row[x];
      int32_t *colBin = (flags & 1) ? cc + rs[y] + x : nullptr;
      int32_t *rowBin = (flags & 2) ? rcnt + y + cs[x] : nullptr;
      if (p == lineValue) {
        if (colBin) ++*colBin;
        if (rowBin) ++*rowBin;
      } else if ((p == FLR_MARK_LINE_KEPT || p == FLR_MARK_ERASED) && ((flags & 1 && ct) || (flags & 2 && rt)) &&
                 touches(r.left + x, r.top + y)) {
        if (colBin && ct) ++ct[rs[y] + x];
        if (rowBin && rt) ++rt[y + cs[x]];
      }
    }
  }
  return QL_SUCCESS;
}

// Marks a window around each value strictly above the threshold and clips it to the ends of the
// bitmap.
int32_t FLRProjectionToBitmap(int32_t pool, const QLBuffer *projection, QLBuffer *bitmap, int32_t threshold,
                              int32_t before, int32_t after) {
  if (!projection || !bitmap || before < 0 || after < 0) return QL_PARAERROR;
  if (!projection->data || projection->count < 0) return QL_NODATA;
  if (projection->count == 0) return QL_NOTHING;
  const int32_t n = projection->count;
  const int32_t rc = grow(pool, bitmap, uint64_t(n));
  if (rc != QL_SUCCESS) return rc;
  bitmap->count = n;
  uint8_t *bits = static_cast<uint8_t *>(bitmap->data);
  memset(bits, 0, size_t(n));
  const int32_t *v = static_cast<const int32_t *>(projection->data);
  int64_t done = -1;  // last position already set
  for (int32_t i = 0; i < n; ++i) {
    if (v[i] <= threshold) continue;
    // Computed in 64 bits so that a large widening cannot overflow.
    int64_t from = int64_t(i) - before, to = int64_t(i) + after;
    if (from < 0) from = 0;
    if (to > n - 1) to = n - 1;
    // Overlapping windows are written once. With before 0 and after 2, values over the threshold
    // at 1 and 5 of 7 set 1 to 3 and 5 to 6, the 7 being clipped.
    if (from <= done) from = done + 1;
    for (int64_t k = from; k <= to; ++k) bits[k] = 1;
    if (to > done) done = to;
  }
  return QL_SUCCESS;
}

int32_t FLRFillCandidateBitmap(QLBuffer *bitmap, int32_t start, int32_t end, uint8_t value) {
  if (!bitmap) return QL_PARAERROR;
  // The end is inclusive, so an end equal to the count is already outside: 4 to 6 is refused for 6
  // entries.
  if (end < start || !bitmap->data || start < 0 || end >= bitmap->count) {
    QLLOG(" ql_sp_BitmapOfCandidateLinePixLocation->ql_s_Buf.cpBuf = %d\n iStartIndex = %d\n, iEndIndex = %d\n "
          "ql_sp_BitmapOfCandidateLinePixLocation->ql_s_Buf.iDataNumber = %d\n ",
          int32_t(uintptr_t(bitmap->data)), start, end, bitmap->count);
    return QL_NODATA;
  }
  memset(static_cast<uint8_t *>(bitmap->data) + start, value, size_t(end - start + 1));
  return QL_SUCCESS;
}

int32_t FLRCopyProjection(int32_t pool, FLRObject *o, int32_t which) {
  if (!o || (which != 1 && which != 2)) return QL_PARAERROR;
  const QLBuffer *src = which == 1 ? &o->s_ProjectToHorAxis : &o->s_ProjectToVerAxis;
  QLBuffer *dst = which == 1 ? &o->s_ProjectToHorAxisWork : &o->s_ProjectToVerAxisWork;
  // An empty source copies no bytes and leaves the block of the working copy as it was; only the
  // count follows.
  if (src->capacity > 0 && src->data) {
    const int32_t rc = QLGrowRecord(pool, dst, uint64_t(src->capacity), 0);
    if (rc != QL_SUCCESS) return rc;
    memcpy(dst->data, src->data, size_t(src->capacity));
  }
  dst->count = src->count;
  return QL_SUCCESS;
}
