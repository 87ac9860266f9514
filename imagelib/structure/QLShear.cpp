// Sheared copies of a rectangle along an angle.
#include <cassert>
#include <cstring>

#include "structure/QLMemory.h"
#include "structure/QLProjection.h"
#include "structure/QLRecords.h"
#include "structure/QLStepper.h"
#include "core/PMMemory.h"

namespace {

// Each entry point allocates its temporaries under a key of its own, so the release at its exits
// does not name the owner of the caller's records.
QL_OWNER_KEY(kShear);
QL_OWNER_KEY(kShearRaw);

struct Geometry {
  bool vertical;  // every column moves down by its shift
  QLShiftPlan plan;                     // shifts per row or column
  int32_t outWidth, outHeight, entries;  // output px, lines; shift entries (one per column or row)
};

// False when the output would pass 2 GiB.
bool geometryFor(int32_t angle, int32_t w, int32_t h, Geometry *g) {
  const int32_t a = QLReduceAngle(angle);
  // A reduced angle below 45000 or from 135000 up moves columns: -10000 becomes 170000, so it
  // falls in this case.
  g->vertical = a < 45000 || a >= 135000;
  int64_t ow = w, oh = h;
  if (g->vertical) {
    g->plan = QLPlanAlongRows(a, w);
    // Shifting w columns adds plan.extra lines: 100 columns at 10000 (tangent about 0.176) span
    // 17.6 lines, so extra is 18 and a height of 50 becomes 68.
    oh += g->plan.extra;
    g->entries = w;
  } else {
    g->plan = QLPlanAlongColumns(a, h);
    ow += g->plan.extra;
    g->entries = h;
  }
  // The factors are 64-bit so that the product does not wrap at 32 bits; past this test both sizes
  // and the byte count fit an int32_t.
  if (ow * oh > INT32_MAX) return false;
  g->outWidth = int32_t(ow);
  g->outHeight = int32_t(oh);
  return true;
}

// Moves each source pixel to one output position and leaves the gaps alone, so the caller must
// have written the fill value to out first. Output rows are packed at g.outWidth bytes, while
// source rows lie stride bytes apart.
void copySheared(const uint8_t *origin, int64_t stride, int32_t w, int32_t h, const Geometry &g,
                 const int32_t *shifts, uint8_t *out) {
  if (g.vertical) {
    for (int32_t r = 0; r < h; ++r) {
      const uint8_t *src = origin + int64_t(r) * stride;
      for (int32_t c = 0; c < w; ++c) {
        assert(shifts[c] >= 0 && r + shifts[c] < g.outHeight);
        out[int64_t(r + shifts[c]) * g.outWidth + c] = src[c];
      }
    }
  } else {
    for (int32_t r = 0; r < h; ++r) {
      assert(shifts[r] >= 0 && shifts[r] + w <= g.outWidth);
      memcpy(out + int64_t(r) * g.outWidth + shifts[r], origin + int64_t(r) * stride, size_t(w));
    }
  }
}

// Grows b by its mode to at least bytes, zero-filled; -4 for another mode.
int32_t growByMode(int32_t pool, QLBuffer *b, uint64_t bytes, bool *moved) {
  *moved = false;
  // A large enough buffer is reused before its mode is looked at, so one with another mode passes
  // here. Its old bytes stay, which is why QLShearImage sets the contents itself after this call.
  if (b->data && b->capacity >= 0 && uint64_t(b->capacity) >= bytes) return QL_SUCCESS;
  if (b->mode != QL_MODE_TRACKED && b->mode != QL_MODE_HEAP) return QL_PARAERROR;
  void *old = b->data;
  const int32_t rc = QLGrowRecord(pool, b, bytes, QL_ALLOC_ZERO);
  *moved = rc == QL_SUCCESS && b->data != old;
  return rc;
}

}  // namespace

int32_t QLShearImage(int32_t pool, const QLImage *src, const QLRect *rect, int32_t angle, QLImageBuffer *dst,
                     QLBuffer *shiftTable, uint8_t fill) {
  if (!dst) return QL_PARAERROR;
  if (!src || !rect || !src->data) return QL_PARAERROR;
  // A 24-bit source has no settled 8-bit output.
  if (src->bitsPerPixel != 8) return QL_NOTREADY;
  const QLRect r = *rect;
  // The rectangle must lie within the source and must not be reversed. Its right and bottom edges
  // are inclusive, so left 2 and right 5 give a width of 4.
  assert(r.left >= 0 && r.top >= 0 && r.left <= r.right && r.top <= r.bottom && r.right < src->width &&
         r.bottom < src->height);
  const int32_t w = r.right - r.left + 1, h = r.bottom - r.top + 1;
  Geometry g;
  if (!geometryFor(angle, w, h, &g)) return QL_LOWMEMORY;
  const uint64_t tableBytes = uint64_t(g.entries) * 4;
  int32_t *shifts = nullptr;
  if (shiftTable) {
    bool moved = false;
    const int32_t rc = growByMode(pool, shiftTable, tableBytes, &moved);
    if (rc != QL_SUCCESS) return rc;
    memset(shiftTable->data, 0, size_t(tableBytes));
    shiftTable->count = shiftTable->capacity / 4;
    shifts = static_cast<int32_t *>(shiftTable->data);
  } else {
    // Without a caller's table the shifts live in a block under kShear, which the returns below
    // release.
    shifts = static_cast<int32_t *>(
        QLAllocate(pool, nullptr, uint32_t(tableBytes ? tableBytes : 4), QL_ALLOC_ZERO, kShear, __LINE__, __FILE__));
    if (!shifts) return QL_LOWMEMORY;
  }
  const uint64_t n = uint64_t(g.outWidth) * uint64_t(g.outHeight);
  bool moved = false;
  const int32_t rc = growByMode(pool, &dst->buffer, n, &moved);
  if (rc != QL_SUCCESS) return QLFreeOwnerAndReturn(pool, rc, kShear);
  dst->buffer.count = int32_t(n);
  uint8_t *out = static_cast<uint8_t *>(dst->buffer.data);
  // The source is read only after this fill, so its pixels must not lie in dst->buffer.
  memset(out, fill, size_t(n));
  QLFillShifts(g.plan, g.entries, shifts);
  copySheared(src->data + int64_t(r.top) * src->bytesPerLine + r.left, src->bytesPerLine, w, h, g, shifts, out);
  // The image points into dst->buffer, so a later growth of that buffer can leave this pointer
  // stale.
  dst->image.data = out;
  dst->image.width = g.outWidth;
  dst->image.height = g.outHeight;
  dst->image.bytesPerLine = g.outWidth;
  dst->image.bitsPerPixel = 8;
  dst->image.xResolution = src->xResolution;
  dst->image.yResolution = src->yResolution;
  return QLFreeOwnerAndReturn(pool, QL_SUCCESS, kShear);
}

namespace {

// A raw block of need bytes: 1 grown under key, 2 and 4 the caller's, 8 a temporary.
int32_t rawShearBlock(int32_t pool, QLRawBlock b, uint64_t need, QLOwnerKey key) {
  if (!b.block || !b.size) return QL_PARAERROR;
  switch (b.mode) {
    case 1:
    case 8: {
      // Mode 1 keeps a block that is large enough. Mode 8 ignores what the caller passed and takes
      // a new block under kShearRaw, so it goes when that key is freed.
      if (b.mode == 1 && *b.block && *b.size >= 0 && uint64_t(*b.size) >= need) return QL_SUCCESS;
      void *p = QLAllocate(pool, b.mode == 1 ? *b.block : nullptr, uint32_t(need ? need : 1), QL_ALLOC_ZERO,
                           b.mode == 1 ? key : kShearRaw, __LINE__, __FILE__);
      if (!p) return QL_LOWMEMORY;
      *b.block = p;
      *b.size = int32_t(need);
      return QL_SUCCESS;
    }
    case 2:
    case 4:
      // The caller's own blocks are never grown: a null or short one gives QL_LOWMEMORY.
      return *b.block && *b.size >= 0 && uint64_t(*b.size) >= need ? QL_SUCCESS : QL_LOWMEMORY;
    default:
      return QL_PARAERROR;
  }
}

}  // namespace

// Shears a whole page whose rows are packed at width bytes. The shift table is optional, the
// output block is required, and both are secured before any pixel is written.
int32_t QLShearImageRaw(int32_t pool, const uint8_t *pixels, int32_t width, int32_t height, int32_t angle,
                        const QLRawShear &sheared, uint8_t fill, QLOwnerKey key) {
  if (!pixels || width < 1 || height < 1) return QL_PARAERROR;
  Geometry g;
  if (!geometryFor(angle, width, height, &g)) return QL_LOWMEMORY;
  const uint64_t tableBytes = uint64_t(g.entries) * 4;
  const uint64_t n = uint64_t(g.outWidth) * uint64_t(g.outHeight);
  int32_t *shifts = nullptr;
  int32_t rc = QL_SUCCESS;
  if (sheared.shiftTable.block) {
    if ((rc = rawShearBlock(pool, sheared.shiftTable, tableBytes, key)) != QL_SUCCESS)
      return QLFreeOwnerAndReturn(pool, rc, kShearRaw);
    shifts = static_cast<int32_t *>(*sheared.shiftTable.block);
  } else {
    shifts = static_cast<int32_t *>(
        QLAllocate(pool, nullptr, uint32_t(tableBytes), QL_ALLOC_ZERO, kShearRaw, __LINE__, __FILE__));
    if (!shifts) return QL_LOWMEMORY;
  }
  if ((rc = rawShearBlock(pool, sheared.output, n, key)) != QL_SUCCESS)
    return QLFreeOwnerAndReturn(pool, rc, kShearRaw);
  uint8_t *out = static_cast<uint8_t *>(*sheared.output.block);
  memset(out, fill, size_t(n));
  QLFillShifts(g.plan, g.entries, shifts);
  copySheared(pixels, width, width, height, g, shifts, out);
  if (sheared.outWidth) *sheared.outWidth = g.outWidth;
  if (sheared.outHeight) *sheared.outHeight = g.outHeight;
  // A mode 8 block belongs to kShearRaw and is released by the return below, so the caller's
  // pointer is cleared first.
  if (sheared.output.mode == 8) *sheared.output.block = nullptr;
  if (sheared.shiftTable.block && sheared.shiftTable.mode == 8) *sheared.shiftTable.block = nullptr;
  return QLFreeOwnerAndReturn(pool, QL_SUCCESS, kShearRaw);
}
