// Thickness of a candidate band at every position along it.
#include <cstring>

#include "formlines/FLRDecide.h"
#include "formlines/FLRMeasures.h"
#include "formlines/FLRSegments.h"
#include "structure/QLMemory.h"

namespace {

// Greatest thickness recorded, and the highest histogram bin written; bin 79 holds runs of exactly
// 79 as well as longer ones.
constexpr int32_t kCap = 79;

// Checks the upper bound but not the lower one: callers pass indices from 0. Positions past the
// table get shift 0.
int32_t rowShiftAt(const QLBuffer &b, int32_t i) {
  return b.data && i < b.count ? static_cast<const int32_t *>(b.data)[i] : 0;
}

// Grows the position arrays to n without zero fill; -2 leaves them released.
int32_t growPositions(FLRCandidateLines *c, int32_t n) {
  // Enough capacity keeps the old blocks with their old contents, so the caller clears the arrays
  // itself.
  if (c->capacity >= n && c->classBytes && c->runStarts) return QL_SUCCESS;
  void *bytes = QLAllocate(QL_POOL_FORMLINES, c->classBytes, uint32_t(n), 0, c->owner, __LINE__, __FILE__);
  // One block holds three int32_t arrays of n entries. runEnds and runThird merely point into it,
  // so runStarts is the pointer to free.
  void *ints = bytes ? QLAllocate(QL_POOL_FORMLINES, c->runStarts, uint32_t(3) * uint32_t(n) * 4, 0, c->owner,
                                  __LINE__, __FILE__)
                     : nullptr;
  // If either allocation fails, both blocks go, the pointers become null and the capacity 0, so a
  // later call starts afresh.
  if (!bytes || !ints) {
    QLFreeBlock(QL_POOL_FORMLINES, bytes ? bytes : c->classBytes);
    QLFreeBlock(QL_POOL_FORMLINES, c->runStarts);
    c->classBytes = nullptr;
    c->runStarts = c->runEnds = c->runThird = nullptr;
    c->capacity = 0;
    return QL_LOWMEMORY;
  }
  c->classBytes = static_cast<uint8_t *>(bytes);
  c->runStarts = static_cast<int32_t *>(ints);
  c->capacity = n;
  return QL_SUCCESS;
}

}  // namespace

// For each position along the band, follows the line pixels across it and stores where they start
// and end, in image coordinates, together with a histogram of the thicknesses. The band's own
// limits are relative to the object and deskewed. The results in c are overwritten by the next
// call.
int32_t FLRMeasureBandThickness(const QLImage *map, FLRObject *o, FLRCandidateLines *c, const FLRParameters *p,
                                int32_t bandStart, int32_t bandEnd, uint8_t lineValue, int32_t direction) {
  if (direction != 1 && direction != 2) return QL_PARAERROR;
  if (!map || !map->data || !o || !c || !p) return QL_PARAERROR;
  const bool hor = direction == 1;
  const int32_t n = hor ? o->iRight - o->iLeft + 1 : o->iBottom - o->iTop + 1;
  if (n < 1) return QL_PARAERROR;
  c->positionCount = n;
  c->origin = hor ? o->iLeft : o->iTop;
  if (growPositions(c, n) != QL_SUCCESS) return QL_LOWMEMORY;
  // Set on each call, even without growth, because the offsets depend on n: for 300 positions the
  // arrays start at 0, 300 and 600.
  c->runEnds = c->runStarts + n;
  c->runThird = c->runStarts + 2 * int64_t(n);
  memset(c->classBytes, 0, size_t(n));
  memset(c->runStarts, 0, size_t(n) * 3 * 4);
  memset(c->bandHistogram, 0, sizeof c->bandHistogram);

  // Across the band: rows for horizontal lines, columns for vertical ones.
  const int32_t across = hor ? map->height : map->width;
  const int32_t base = hor ? o->iTop : o->iLeft;
  const bool nearInside = o->iBorderFlags & (hor ? 1 : 16);
  const bool farInside = o->iBorderFlags & (hor ? 4 : 64);
  const QLBuffer &shifts = hor ? o->s_VerAxisShift : o->s_HorAxisShift;
  for (int32_t i = 0; i < n; ++i) {
    const int32_t along = c->origin + i;
    auto line = [&](int32_t a) {
      if (a < 0 || a >= across || along < 0 || along >= (hor ? map->width : map->height)) return false;
      const int64_t at = hor ? int64_t(a) * map->bytesPerLine + along : int64_t(along) * map->bytesPerLine + a;
      return map->data[at] == lineValue;
    };
    const int32_t s = rowShiftAt(shifts, i);
    int32_t first = bandStart, last = bandEnd;
    if (!nearInside && base + first - s < 0) first = s - base;
    if (!farInside && base + last - s > across - 1) last = across - 1 - base + s;
    int32_t count = 0, runStart = -1;
    bool seen = false, previous = false, capped = false;
    for (int32_t k = first; k <= last && !capped; ++k) {
      const int32_t a = base + k - s;
      if (!line(a)) {
        previous = false;
        continue;
      }
      if (!seen) {
        seen = true;
        runStart = a;
        // The run already fills the window's first line, so it may begin earlier: up to 80 lines
        // are followed back, moving the start and adding to the count.
        if (k == first)
          for (int32_t b = a - 1, back = 0; back < 80 && b >= 0 && line(b); --b, ++back) {
            ++count;
            --runStart;
          }
      } else if (!previous) {
        // Line pixels resume after a break. Bit 2 records this; the count goes on over both
        // pieces, so it is the number of line pixels and not the span.
        c->classBytes[i] |= 2;
      }
      previous = true;
      // The 80th pixel ends the scan for this position.
      if (++count > kCap) capped = true;
    }
    if (!capped && previous && first <= last) {
      // The run reaches the window's end: follow it past, up to the image's last line.
      int32_t a = base + last - s + 1;
      if (a < across - 1)
        for (; a <= across - 1 && count < kCap && line(a); ++a) ++count;
    }
    // A capped position is stored as exactly 79 long, whatever its real thickness.
    if (capped) {
      c->runStarts[i] = runStart;
      c->runEnds[i] = runStart + kCap - 1;
      ++c->bandHistogram[kCap];
    } else if (count == 0) {
      // The pair -1 and -2 gives length 0 under end - start + 1, the same formula as for real
      // runs.
      c->runStarts[i] = -1;
      c->runEnds[i] = -2;
      ++c->bandHistogram[0];
    } else {
      c->runStarts[i] = runStart;
      c->runEnds[i] = runStart + count - 1;
      // The count is at most 79 here: the scan caps anything above, and the extension past the
      // window stops at 79.
      ++c->bandHistogram[count];
    }
  }
  // bandHistogram covers this band alone, while the object's histogram adds up over the calls,
  // wrapping at 16 bits.
  for (int32_t b = 0; b < FLR_HISTOGRAM_BINS; ++b)
    o->usAccumulatedWidthHistogram[b] = uint16_t(o->usAccumulatedWidthHistogram[b] + c->bandHistogram[b]);
  return QL_SUCCESS;
}

namespace {

// Measuring, width peaks, classification and segments build on one another through c, so a failure
// in the first two ends this band. Nothing is returned, and the callers go on with the next band.
void analyseBand(const QLImage *map, FLRObject *o, FLRCandidateLines *c, FLRParameters *p, const FLRLineRequest *req,
                 uint8_t lineValue, int32_t start, int32_t end, int32_t direction) {
  if (FLRMeasureBandThickness(map, o, c, p, start, end, lineValue, direction) != QL_SUCCESS) return;
  // The thickness runs across the lines, so horizontal lines use the vertical resolution.
  if (FLRWidthPeaks(direction == 1 ? map->yResolution : map->xResolution, c, p) != QL_SUCCESS) return;
  FLRClassifyBandPositions(o, c, p, direction);
  FLRAnalyseSegments(map, o, c, p, req, lineValue, direction);
}

}  // namespace

// Success means that the list was walked, not that each band could be measured. The bands share c,
// so afterwards it holds what the last ones left.
int32_t FLRAnalyseBandList(const QLImage *map, FLRObject *o, FLRCandidateLines *c, FLRParameters *p,
                           const FLRLineRequest *req, uint8_t lineValue, const QLList *bands, int32_t direction) {
  if (direction != 1 && direction != 2) return QL_PARAERROR;
  if (!bands) return QL_PARAERROR;
  int32_t left = bands->count;
  for (const QLListNode *n = bands->head; n && left > 0; n = n->next, --left)
    analyseBand(map, o, c, p, req, lineValue, n->payload.value[0], n->payload.value[1], direction);
  return QL_SUCCESS;
}

// Does the same as FLRAnalyseBandList without a list, taking the runs straight from the object's
// bitmap.
int32_t FLRAnalyseCandidateBands(const QLImage *map, FLRObject *o, FLRCandidateLines *c, FLRParameters *p,
                                 const FLRLineRequest *req, uint8_t lineValue, int32_t direction) {
  if (direction != 1 && direction != 2) return QL_PARAERROR;
  if (!o) return QL_PARAERROR;
  // Horizontal lines: runs of the vertical-axis bitmap (measure axis 2), and the other way round.
  const int32_t axis = direction == 1 ? 2 : 1;
  const int32_t count = direction == 1 ? o->iNumOfCandidateLines_ProjectToVerAxis : o->iNumOfCandidateLines_ProjectToHorAxis;
  int32_t from = 0;
  for (int32_t k = 0; k < count; ++k) {
    int32_t s = -1, e = -1;
    if (FLRNextCandidateRun(o, from, &s, &e, axis) != QL_SUCCESS || s < 0) break;
    analyseBand(map, o, c, p, req, lineValue, s, e, direction);
    // The search resumes behind the run just handled; otherwise the same run would be found again.
    from = e + 1;
  }
  return QL_SUCCESS;
}
