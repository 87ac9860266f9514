// Masked projections of a rectangle along an angle.
#include <cassert>
#include <cstring>
#include <initializer_list>

#include "structure/QLMemory.h"
#include "structure/QLProjection.h"
#include "structure/QLRecords.h"
#include "structure/QLStepper.h"

namespace {

// Counts the pixels of a rectangle that pass a value test into bins slanted by an angle, as a
// profile over columns, a profile over rows, or both. planFor turns the angle into shift plans and
// profile lengths, the entry points size and clear their outputs from that plan, withPass picks
// the pixel test, and project counts. Value 1 in flags asks for the column profile and its row
// shifts, value 2 for the row profile and its column shifts. The record entry point tests the bits
// of a mask, while the raw one compares whole pixel values.
QL_OWNER_KEY(kRawProjection);

struct Plan {
  int32_t h, v;                         // angles along rows and along columns, 1/1000 degree
  QLShiftPlan column, row;  // along v (shifts per row), along h (shifts per column)
  int64_t columnLength, rowLength;      // lengths of the column and the row profile, entries
};

// Splits one angle into a near-row angle h and a near-column angle v, 90 degrees apart. With a
// reduced angle of 30000, h is 30000 and v is 120000; with 100000 the two are exchanged, so h is
// 10000 and v is 100000.
Plan planFor(int32_t angle, int32_t w, int32_t h) {
  Plan p{};
  const int32_t a = QLReduceAngle(angle);
  const int32_t b = (a + 90000) % 180000;
  const bool exchange = a >= 45000 && a <= 134999;
  p.h = exchange ? b : a;
  p.v = exchange ? a : b;
  p.column = QLPlanAlongColumns(p.v, h);
  p.row = QLPlanAlongRows(p.h, w);
  // The extra entries make room for the largest shift: 100 columns with an extra of 7 give 107
  // bins, and column 99 shifted by 7 lands in bin 106.
  p.columnLength = int64_t(w) + p.column.extra;
  p.rowLength = int64_t(h) + p.row.extra;
  return p;
}

// Fills the requested profiles; the blocks are cleared to their lengths.
template <class Pass>
void project(const uint8_t *pixels, int64_t stride, const QLRect &r, const Plan &p, int32_t flags, Pass pass,
             int32_t *columnCounts, int32_t *rowShifts, int32_t *rowCounts, int32_t *columnShifts) {
  // Both corners of the rectangle are inclusive, hence the + 1.
  const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  const uint8_t *origin = pixels + int64_t(r.top) * stride + r.left;
  if (flags & 1) {
    QLFillShifts(p.column, h, rowShifts);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *row = origin + int64_t(y) * stride;
      // Moving the bin pointer once per row applies the shift to the whole row, so pixel x counts
      // in bin rowShifts[y] + x.
      int32_t *bins = columnCounts + rowShifts[y];
      assert(rowShifts[y] >= 0 && rowShifts[y] + int64_t(w) <= p.columnLength);
      for (int32_t x = 0; x < w; ++x)
        if (pass(row[x])) ++bins[x];
    }
  }
  // Here the shift depends on the column, so it is looked up per pixel: pixel (x, y) counts in bin
  // y + columnShifts[x].
  if (flags & 2) {
    QLFillShifts(p.row, w, columnShifts);
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *row = origin + int64_t(y) * stride;
      int32_t *bins = rowCounts + y;
      for (int32_t x = 0; x < w; ++x) {
        assert(columnShifts[x] >= 0 && y + int64_t(columnShifts[x]) < p.rowLength);
        if (pass(row[x])) ++bins[columnShifts[x]];
      }
    }
  }
}

// A record grown to n int32 entries by its mode and cleared over its capacity.
int32_t growProfile(int32_t pool, QLBuffer *b, int64_t n) {
  // A record is required for a requested profile; those of an unrequested one are not passed here
  // and may be NULL.
  if (!b) return QL_PARAERROR;
  const int32_t rc = QLGrowRecord(pool, b, uint64_t(n) * 4, 0);
  if (rc != QL_SUCCESS) return rc;
  b->count = int32_t(n);
  memset(b->data, 0, size_t(b->capacity));
  return QL_SUCCESS;
}

// Passes the chosen test to run as its own lambda type, so project is instantiated per test and
// the type is not examined again for each pixel. With mask 0 and equality off, type 1 counts
// nothing and type 2 counts every pixel.
template <class Run>
int32_t withPass(int32_t type, int32_t mask, bool equality, Run run) {
  const uint8_t m = uint8_t(mask);
  if (type == 1) {
    if (equality) return run([m](uint8_t v) { return v == m; });
    return run([m](uint8_t v) { return (v & m) != 0; });
  }
  if (type == 2) {
    if (equality) return run([m](uint8_t v) { return v != m; });
    return run([m](uint8_t v) { return (v & m) == 0; });
  }
  // Any other type counts nothing, which leaves the cleared profiles at zero while the shifts are
  // still filled.
  return run([](uint8_t) { return false; });
}

// A raw output of need bytes; the block is cleared over need bytes.
int32_t rawBlock(int32_t pool, QLRawBlock out, uint64_t need, QLOwnerKey key, int32_t tooSmall) {
  if (!out.block || !out.size) return QL_PARAERROR;
  // The size is reported through an int32_t, so a larger need is refused before any allocation.
  if (need > INT32_MAX) return QL_LOWMEMORY;
  switch (out.mode) {
    case 1:
    case 8: {
      // A block that is already large enough is kept, and the memset below clears it.
      if (*out.block && *out.size >= 0 && uint64_t(*out.size) >= need) break;
      // Mode 1 hands the old block to the allocator under the caller's key; mode 8 starts from
      // nothing under this file's key. A need of 0 still asks for one byte, so that NULL can only
      // mean failure.
      void *p = QLAllocate(pool, out.mode == 1 ? *out.block : nullptr, uint32_t(need ? need : 1), QL_ALLOC_ZERO,
                           out.mode == 1 ? key : kRawProjection, __LINE__, __FILE__);
      if (!p) return QL_LOWMEMORY;
      *out.block = p;
      *out.size = int32_t(need);
      break;
    }
    case 2:
    case 4:
      // Modes 2 and 4 work in the caller's block and do not grow it.
      if (!*out.block || *out.size < 0 || uint64_t(*out.size) < need) return tooSmall;
      break;
    default:
      return QL_PARAERROR;
  }
  memset(*out.block, 0, size_t(need));
  return QL_SUCCESS;
}

// Resets the caller's pointer and size for mode 8, because such a block belongs to the call and
// must not be used after it.
void dropTemporary(QLRawBlock out) {
  if (out.mode == 8 && out.block) {
    *out.block = nullptr;
    if (out.size) *out.size = 0;
  }
}

}  // namespace

int32_t QLAngleProjection(int32_t pool, const QLImage *image, const QLRect *rect, int32_t angle, int32_t mask,
                          int32_t type, const QLProjectionBuffers &out, int32_t flags) {
  if (!image || !rect || !image->data) return QL_PARAERROR;
  const QLRect r = *rect;
  // The rectangle must lie inside the image; with NDEBUG defined this is not checked, so callers
  // have to ensure it.
  assert(r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right < image->width &&
         r.bottom < image->height);
  const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  const Plan p = planFor(angle, w, h);
  int32_t rc = QL_SUCCESS;
  if (flags & 1) {
    if ((rc = growProfile(pool, out.columnCounts, p.columnLength)) != QL_SUCCESS) return rc;
    if ((rc = growProfile(pool, out.rowShifts, h)) != QL_SUCCESS) return rc;
  }
  if (flags & 2) {
    if ((rc = growProfile(pool, out.rowCounts, p.rowLength)) != QL_SUCCESS) return rc;
    if ((rc = growProfile(pool, out.columnShifts, w)) != QL_SUCCESS) return rc;
  }
  // Read after the growth above, since growing a record may replace its data pointer.
  auto data = [](QLBuffer *b) { return b ? static_cast<int32_t *>(b->data) : nullptr; };
  return withPass(type, mask, false, [&](auto pass) {
    project(image->data, image->bytesPerLine, r, p, flags & 3, pass, data(out.columnCounts), data(out.rowShifts),
            data(out.rowCounts), data(out.columnShifts));
    return QL_SUCCESS;
  });
}

// Has no image size to check against, so the caller must guarantee that the rectangle lies within
// the pixels; only the order of its corners is tested.
int32_t QLAngleProjectionRaw(int32_t pool, const uint8_t *pixels, int32_t bytesPerLine, const QLRect *rect,
                             int32_t angle, int32_t value, int32_t type, const QLRawProjection &out, int32_t flags,
                             QLOwnerKey key) {
  if (!pixels || !rect || rect->left > rect->right || rect->top > rect->bottom) return QL_PARAERROR;
  const QLRect r = *rect;
  const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  const Plan p = planFor(angle, w, h);
  int32_t rc = QL_SUCCESS;
  // Sizes are in bytes, four per entry: a column profile of 107 entries needs 428.
  if ((flags & 1) && ((rc = rawBlock(pool, out.columnCounts, uint64_t(p.columnLength) * 4, key, QL_TOOSMALL)) ||
                      (rc = rawBlock(pool, out.rowShifts, uint64_t(h) * 4, key, QL_TOOSMALL))))
    return QLFreeOwnerAndReturn(pool, rc, kRawProjection);
  if ((flags & 2) && ((rc = rawBlock(pool, out.rowCounts, uint64_t(p.rowLength) * 4, key, QL_TOOSMALL)) ||
                      (rc = rawBlock(pool, out.columnShifts, uint64_t(w) * 4, key, QL_TOOSMALL))))
    return QLFreeOwnerAndReturn(pool, rc, kRawProjection);
  auto data = [](QLRawBlock b) { return b.block ? static_cast<int32_t *>(*b.block) : nullptr; };
  withPass(type, value, true, [&](auto pass) {
    project(pixels, bytesPerLine, r, p, flags & 3, pass, data(out.columnCounts), data(out.rowShifts),
            data(out.rowCounts), data(out.columnShifts));
    return QL_SUCCESS;
  });
  // Both lengths are optional outputs, and a profile that was not requested reports 0.
  if (out.columnLength) *out.columnLength = (flags & 1) ? int32_t(p.columnLength) : 0;
  if (out.rowLength) *out.rowLength = (flags & 2) ? int32_t(p.rowLength) : 0;
  for (QLRawBlock b : {out.columnCounts, out.rowShifts, out.rowCounts, out.columnShifts}) dropTemporary(b);
  return QLFreeOwnerAndReturn(pool, QL_SUCCESS, kRawProjection);
}
