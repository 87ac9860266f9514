// Band lists, gap runs and their coverage, and the marking of band pixels.
#include "formlines/FLRBandErase.h"

#include <algorithm>
#include <cstring>
#include <vector>

#include "formlines/FLRDecide.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

// The three working lists and the coverage buffer of FLREraseBandLines are registered under this
// key, so its exit path can release them by owner.
QL_OWNER_KEY(kErase);

// Adds one pair at the list's end. If no node comes back while status still reads success,
// QL_LOWMEMORY is returned, so a lost entry cannot pass for a stored one.
int32_t append(QLList *list, int32_t start, int32_t end) {
  int32_t status = QL_SUCCESS;
  QLListNode *n = QLListAddNode(QL_POOL_FORMLINES, list, 2, 0, &status);
  if (!n) return status != QL_SUCCESS ? status : QL_LOWMEMORY;
  n->payload.value[0] = start;
  n->payload.value[1] = end;
  return QL_SUCCESS;
}

// A null table, an empty one or an index outside it gives shift 0, so an object without skew needs
// no shift tables.
int32_t bandShiftAt(const QLBuffer *b, int64_t i) {
  return b && b->data && i >= 0 && i < b->count ? static_cast<const int32_t *>(b->data)[i] : 0;
}

bool inside(const QLImage *m, int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < m->width && y < m->height; }

// Does no range check: callers test inside() first. The row offset is computed in 64 bits, because
// y * bytesPerLine may exceed int32_t on large images.
uint8_t pixel(const QLImage *m, int32_t x, int32_t y) { return m->data[int64_t(y) * m->bytesPerLine + x]; }

}  // namespace

// The walk ends at the count or at a null link, whichever comes first. Callers get a copy, so they
// may reset or refill the list while they still use the pairs.
std::vector<FLRBand> FLRBandsOf(const QLList *list) {
  std::vector<FLRBand> v;
  int32_t left = list ? list->count : 0;
  for (const QLListNode *n = list ? list->head : nullptr; n && left > 0; n = n->next, --left)
    v.push_back({n->payload.value[0], n->payload.value[1]});
  return v;
}

// Reads the candidate runs from the object's bitmap into bands, then derives gaps as the stretches
// of rect before, between and after them. Bands 20..22 and 60..62 in a rect from 10 to 72 give the
// gaps 10..19, 23..59 and 63..72. Both lists are reset first, so earlier content is lost even when
// the call then fails.
int32_t FLRBuildBandLists(const FLRObject *o, const QLRect *rect, QLList *bands, QLList *gaps, int32_t direction) {
  if (!o || !rect || !bands || !gaps || (direction != 1 && direction != 2)) return QL_PARAERROR;
  QLListReset(bands);
  QLListReset(gaps);
  const bool hor = direction == 1;
  const int32_t count = hor ? o->iNumOfCandidateLines_ProjectToVerAxis : o->iNumOfCandidateLines_ProjectToHorAxis;
  int32_t from = 0;
  for (int32_t k = 0; k < count; ++k) {
    int32_t s = -1, e = -1;
    // The stored count is an upper bound: the loop also ends as soon as no further run is found.
    if (FLRNextCandidateRun(o, from, &s, &e, hor ? 2 : 1) != QL_SUCCESS || s < 0) break;
    if (int32_t r = append(bands, s, e)) return r;
    from = e + 1;
  }
  const std::vector<FLRBand> b = FLRBandsOf(bands);
  const int32_t lo = hor ? rect->top : rect->left, hi = hor ? rect->bottom : rect->right;
  // Without bands the two directions differ: horizontal reports QL_NOTHING, vertical succeeds with
  // both lists empty, and FLRCollectGapRuns then reports QL_NOTHING.
  if (b.empty()) return hor ? QL_NOTHING : QL_SUCCESS;
  // The bands lie wholly beyond one side of the rect. The bands list stays filled while gaps is
  // empty.
  if (hor && (b.front().start > hi || b.back().end < lo)) return QL_NODATA;
  // A band that starts on or before the rect's edge leaves no outer gap on that side; the same
  // holds at the far side.
  if (lo < b.front().start)
    if (int32_t r = append(gaps, lo, b.front().start - 1)) return r;
  for (size_t i = 0; i + 1 < b.size(); ++i)
    if (int32_t r = append(gaps, b[i].end + 1, b[i + 1].start - 1)) return r;
  if (b.back().end < hi)
    if (int32_t r = append(gaps, b.back().end + 1, hi)) return r;
  return QL_SUCCESS;
}

// Kind 1 collects pixels equal to value, kind 2 pixels that differ from it. A run stopped by
// another pixel is stored with that pixel's position as its end and needs at least minimum pixels;
// a run reaching the last pixel ends there and needs more than minimum. With first 5, kind 2,
// value 1 and minimum 2, the pixels 1 0 0 0 1 0 0 give 6..9, and the tail of two is dropped.
int32_t FLRCollectRuns(int32_t first, const uint8_t *pixels, int32_t count, int32_t step, uint8_t value, int32_t kind,
                       int32_t minimum, QLList *runs) {
  if (kind != 1 && kind != 2) return QL_PARAERROR;
  if (!pixels || !runs) return QL_PARAERROR;
  auto wanted = [&](int32_t i) { return (pixels[int64_t(i) * step] == value) == (kind == 1); };
  for (int32_t i = 0; i < count;) {
    if (!wanted(i)) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j < count && wanted(j)) ++j;
    if (j < count) {
      if (j - i >= minimum)
        if (append(runs, first + i, first + j)) return QL_LOWMEMORY;
    } else if (count - i > minimum) {
      if (append(runs, first + i, first + count - 1)) return QL_LOWMEMORY;
    }
    i = j;
  }
  return QL_SUCCESS;
}

// Lays two scan lines parallel to the bands, mostly through gaps, and collects the stretches
// without line pixels on the first into runs1 and on the second into runs2. The outputs are
// appended to, so callers pass them empty.
int32_t FLRCollectGapRuns(const QLImage *sheared, const QLRect *rect, const QLList *bands, uint8_t lineValue,
                          const FLRParameters *p, const FLRLineRequest *req, int32_t direction, QLList *runs1,
                          QLList *runs2) {
  if (!sheared || !sheared->data || !rect || !p || !runs1 || !runs2) return QL_PARAERROR;
  const std::vector<FLRBand> b = FLRBandsOf(bands);
  if (b.empty()) return QL_NOTHING;
  const bool hor = direction == 1;
  // The stricter of the two lengths applies; a null request counts as -1 and leaves the default in
  // force.
  const int32_t minimum = std::max(p->iDefaultMinLineLength, req ? req->iMinLineLength : -1);
  const int32_t lo = hor ? rect->top : rect->left, hi = hor ? rect->bottom : rect->right;
  int32_t r1, r2;
  const size_t n = b.size();
  // With one band both scan lines go to its wider side, at one third and two thirds of the
  // distance to the rect's edge. For band 70..72 in 0..80 that is the side above, at 70 / 3 = 23
  // and 140 / 3 = 46.
  if (n == 1) {
    const int32_t s = b[0].start, e = b[0].end;
    if (hi - e > s - lo) {
      r1 = (hi + 2 * e) / 3;
      r2 = (2 * hi + e) / 3;
    } else {
      r1 = (s + 2 * lo) / 3;
      r2 = (2 * s + lo) / 3;
    }
  } else if (n == 3) {
    r1 = (2 * b[0].end + b[1].start) / 3;
    r2 = (2 * b[2].start + b[1].end) / 3;
  } else if (n == 4) {
    // With four bands the first line stays in the first gap and the narrowest gap decides the
    // second: the middle gap if that is narrowest, otherwise the first. A tie for narrowest
    // returns success with no runs added.
    const int32_t g12 = b[1].start - b[0].end, g23 = b[2].start - b[1].end, g34 = b[3].start - b[2].end;
    r1 = (2 * b[0].end + b[1].start) / 3;
    if (g23 < g12 && g23 < g34)
      r2 = (2 * b[2].start + b[1].end) / 3;
    else if ((g34 < g12 && g34 < g23) || (g12 < g23 && g12 < g34))
      r2 = (2 * b[1].start + b[0].end) / 3;
    else
      return QL_SUCCESS;
  } else {
    // Two bands, or five and more: both lines cross the first gap. Between 22 and 60 they run at
    // 104 / 3 = 34 and 142 / 3 = 47.
    r1 = (2 * b[0].end + b[1].start) / 3;
    r2 = (2 * b[1].start + b[0].end) / 3;
  }
  const int32_t from = hor ? rect->left : rect->top, to = hor ? rect->right : rect->bottom;
  const int32_t acrossMax = hor ? sheared->height : sheared->width, alongMax = hor ? sheared->width : sheared->height;
  // Clamps the stretch to the image before a pixel pointer is formed from it; a scan line outside
  // the image is skipped in the loop below.
  const int32_t f = std::max(from, 0), t = std::min(to, alongMax - 1);
  int32_t rows[2] = {r1, r2};
  QLList *outs[2] = {runs1, runs2};
  for (int k = 0; k < 2; ++k) {
    if (rows[k] < 0 || rows[k] >= acrossMax || f > t) continue;
    const uint8_t *px = hor ? sheared->data + int64_t(rows[k]) * sheared->bytesPerLine + f
                            : sheared->data + int64_t(f) * sheared->bytesPerLine + rows[k];
    if (int32_t r = FLRCollectRuns(f, px, t - f + 1, hor ? 1 : sheared->bytesPerLine, lineValue, 2, minimum, outs[k]))
      return r;
  }
  return QL_SUCCESS;
}

// Compares each run of a with each run of b and appends the common part; sharing a single position
// is enough. 10..11 and 13..14 against 11..13 give 11..11 and 13..13. out is not reset here.
int32_t FLRIntersectRunLists(const QLList *a, const QLList *b, QLList *out) {
  if (!out) return QL_PARAERROR;
  const std::vector<FLRBand> ra = FLRBandsOf(a), rb = FLRBandsOf(b);
  for (const FLRBand &r : ra)
    for (const FLRBand &s : rb)
      if (r.end >= s.start && s.end >= r.start)
        if (append(out, std::max(r.start, s.start), std::min(r.end, s.end))) return QL_LOWMEMORY;
  return QL_SUCCESS;
}

// Keeps a run if the bands really are drawn along it. For each band, the lines across its
// thickness are rated by how many pixels within the run have a mask bit set.
int32_t FLRFilterRunsByCoverage(const QLImage *sheared, uint8_t mask, const QLList *runs, const QLList *bands,
                                QLList *out, int32_t direction) {
  if (direction != 1 && direction != 2) return QL_PARAERROR;
  if (!sheared || !sheared->data || !out) return QL_PARAERROR;
  const bool hor = direction == 1;
  int32_t partial = 0;  // runs on over the whole call
  for (const FLRBand &r : FLRBandsOf(runs)) {
    const int32_t g = r.end - r.start + 1;
    // The thresholds are 80% and 40% of the run's length, or the length less 8 where that is
    // smaller. A run of 100 needs 80 and 40, a run of 20 needs 12 and 8. At 8 or below the upper
    // threshold is zero or negative, so each line counts as full.
    const int32_t hi = std::min(g - 8, 8 * g / 10), lo = std::min(g - 8, 4 * g / 10);
    bool failed = false;
    for (const FLRBand &band : FLRBandsOf(bands)) {
      int32_t full = 0;
      for (int32_t a = band.start; a <= band.end; ++a) {
        int32_t count = 0;
        for (int32_t q = r.start; q <= r.end; ++q) {
          const int32_t x = hor ? q : a, y = hor ? a : q;
          if (inside(sheared, x, y) && (pixel(sheared, x, y) & mask)) ++count;
        }
        if (count >= hi)
          ++full;
        else if (count >= lo)
          ++partial;
      }
      // Integer division: a band one line thick has half 0 and never fails, and one of two or
      // three lines needs a single full line.
      const int32_t half = (band.end - band.start + 1) / 2;
      if (full < half && (full == 0 || full + partial < half)) failed = true;
    }
    if (!failed)
      if (append(out, r.start, r.end)) return QL_LOWMEMORY;
  }
  return QL_SUCCESS;
}

// Rebuilds runs from the stretches of zeros, shifted by origin. Both ends are inclusive here,
// unlike the ends FLRCollectRuns stores. Any nonzero value separates runs, including the -1 that
// FLRGapCoverage writes outside the runs.
int32_t FLRZeroCoverageRuns(QLList *runs, int32_t origin, const QLBuffer *coverage) {
  if (!runs || !coverage) return QL_PARAERROR;
  QLListReset(runs);
  const int16_t *v = static_cast<const int16_t *>(coverage->data);
  for (int32_t i = 0; v && i < coverage->count;) {
    if (v[i] != 0) {
      ++i;
      continue;
    }
    int32_t j = i;
    while (j + 1 < coverage->count && v[j + 1] == 0) ++j;
    if (append(runs, origin + i, origin + j)) return QL_LOWMEMORY;
    i = j + 1;
  }
  return QL_SUCCESS;
}

// Narrows runs gap by gap to the positions where no line pixel lies inside the gap. Each gap
// starts from what the previous one left. A run 33..150 whose end is a stroke at column 150
// shrinks to 33..149.
int32_t FLRGapCoverage(const QLImage *sheared, const QLRect *rect, const QLList *bands, const QLList *gaps,
                       QLList *runs, QLBuffer *coverage, uint8_t lineValue, int32_t direction) {
  (void)bands;
  if (!sheared || !sheared->data || !rect || !runs || !coverage) return QL_PARAERROR;
  // The buffer is grown below, so one of these two modes is required.
  if (coverage->mode != QL_MODE_TRACKED && coverage->mode != QL_MODE_HEAP) return QL_NODATA;
  if (runs->count < 1) return QL_NOTHING;
  const bool hor = direction == 1;
  const int32_t origin = hor ? rect->left : rect->top;
  const int32_t n = (hor ? rect->right : rect->bottom) - origin + 1;
  if (n < 1) return QL_PARAERROR;
  if (QLEnsureCapacity(QL_POOL_FORMLINES, coverage, uint64_t(n) * 2) != QL_SUCCESS) return QL_LOWMEMORY;
  coverage->count = n;
  int16_t *v = static_cast<int16_t *>(coverage->data);
  for (const FLRBand &gap : FLRBandsOf(gaps)) {
    // -1 marks positions outside the current runs; they are never counted up, so they cannot come
    // back as zeros.
    std::fill(v, v + n, int16_t(-1));
    const std::vector<FLRBand> current = FLRBandsOf(runs);
    for (const FLRBand &r : current)
      for (int32_t q = std::max(r.start, origin); q <= std::min(r.end, origin + n - 1); ++q) v[q - origin] = 0;
    // The gap's first and last line are left out, so pixels directly beside a band do not break a
    // run. A gap of one or two lines is not examined at all.
    for (int32_t a = gap.start + 1; a <= gap.end - 1; ++a)
      for (const FLRBand &r : current)
        for (int32_t q = std::max(r.start, origin); q <= std::min(r.end, origin + n - 1); ++q) {
          const int32_t x = hor ? q : a, y = hor ? a : q;
          // The counter stops at INT16_MAX; wrapping round could bring it back to 0 and make a
          // covered position look free.
          if (inside(sheared, x, y) && pixel(sheared, x, y) == lineValue && v[q - origin] < INT16_MAX)
            ++v[q - origin];
        }
    // Runs that touch are joined here, since their zeros are adjacent.
    if (int32_t r = FLRZeroCoverageRuns(runs, origin, coverage)) return r;
  }
  return QL_SUCCESS;
}

// Maps a box in band coordinates back to a bounding box in the image by undoing the shifts at its
// edges and corners, then adding the object's origin. The result is clipped to the image.
int32_t FLRSkewedBandRect(const FLRObject *o, const QLImage *image, const QLRect *band, QLRect *out,
                          const QLBuffer *alongShifts, const QLBuffer *otherShifts, int32_t direction) {
  if (direction != 1 && direction != 2) return QL_PARAERROR;
  if (!o || !image || !band || !out) return QL_PARAERROR;
  const bool hor = direction == 1;
  // Direction 1: band columns move by the per-row table (other), rows by the per-column table (along).
  const int32_t a0 = hor ? band->left : band->top, a1 = hor ? band->right : band->bottom;
  const int32_t c0 = hor ? band->top : band->left, c1 = hor ? band->bottom : band->right;
  const int32_t s0 = bandShiftAt(otherShifts, c0), s1 = bandShiftAt(otherShifts, c1);
  const int32_t tableCount = alongShifts && alongShifts->data ? alongShifts->count : 0;
  auto clampIndex = [tableCount](int32_t i) { return tableCount > 0 ? std::clamp(i, 0, tableCount - 1) : i; };
  // Widest extent along the lines: from 100..200 with edge shifts 2 and 5 it becomes 95..198. The
  // ends are clamped into the shift table, as an index beyond it would read as 0 instead of the
  // nearest shift.
  const int32_t lo = clampIndex(a0 - std::max(s0, s1)), hi = clampIndex(a1 - std::min(s0, s1));
  int32_t cmin = INT32_MAX, cmax = INT32_MIN;
  for (int32_t c : {c0, c1})
    for (int32_t a : {lo, hi}) {
      cmin = std::min(cmin, c - bandShiftAt(alongShifts, a));
      cmax = std::max(cmax, c - bandShiftAt(alongShifts, a));
    }
  const int32_t ox = o->iLeft, oy = o->iTop;
  QLRect r;
  if (hor)
    r = {a0 - std::max(s0, s1) + ox, a1 - std::min(s0, s1) + ox, cmin + oy, cmax + oy};
  else
    r = {cmin + ox, cmax + ox, a0 - std::max(s0, s1) + oy, a1 - std::min(s0, s1) + oy};
  // A box wholly outside the image ends up with its right before its left or its bottom before its
  // top, so the caller's loops do not run.
  r.left = std::max(r.left, 0);
  r.top = std::max(r.top, 0);
  r.right = std::min(r.right, image->width - 1);
  r.bottom = std::min(r.bottom, image->height - 1);
  *out = r;
  return QL_SUCCESS;
}

// Finds stretches free on both scan lines, keeps those where the bands are well covered, cuts them
// where strokes enter a gap, and marks the line pixels in the stretches that pass FLRGapCheck.
int32_t FLREraseBandLines(QLImage *work, FLRObject *o, const FLRShearedObject &sheared, const FLRCandidateLines *c,
                          const FLRParameters *p, const FLRLineRequest *req, uint8_t lineValue, QLList *bands,
                          QLList *gaps, int32_t direction) {
  if (!work || !work->data || !o || !sheared.image || !sheared.rect || !c || !p || !bands || !gaps) return QL_PARAERROR;
  if (direction != 1 && direction != 2) return QL_PARAERROR;
  QLList l1, l2, l3;
  for (QLList *l : {&l1, &l2, &l3}) QLListInit(l, kErase, QL_MODE_TRACKED);
  QLBuffer coverage{};
  QLBufferSetOwner(&coverage, kErase, QL_MODE_TRACKED);
  // Nothing is acquired before this point, and each later return goes through here, so the working
  // lists and the coverage buffer are released on failure as well.
  auto done = [&](int32_t r) {
    for (QLList *l : {&l1, &l2, &l3}) QLListFreeChunks(QL_POOL_FORMLINES, l);
    return QLFreeOwnerAndReturn(QL_POOL_FORMLINES, r, kErase);
  };
  // Any nonzero status ends the call, QL_NOTHING and QL_NODATA included.
  if (int32_t r = FLRBuildBandLists(o, sheared.rect, bands, gaps, direction)) return done(r);
  if (int32_t r = FLRCollectGapRuns(sheared.image, sheared.rect, bands, lineValue, p, req, direction, &l1, &l2))
    return done(r);
  if (FLRIntersectRunLists(&l1, &l2, &l3) == QL_LOWMEMORY) return done(QL_LOWMEMORY);
  QLListReset(&l1);
  if (int32_t r = FLRFilterRunsByCoverage(sheared.image, lineValue, &l3, bands, &l1, direction)) return done(r);
  QLListReset(&l2);
  // l1 holds runs taken over from l3, so this puts the surviving runs into l2, which
  // FLRGapCoverage then narrows in place.
  if (FLRIntersectRunLists(&l3, &l1, &l2) == QL_LOWMEMORY) return done(QL_LOWMEMORY);
  // FLRGapCoverage answers QL_NOTHING to an empty list; skipping it lets a call without usable
  // runs end as a success with nothing marked.
  if (l2.count > 0)
    if (int32_t r = FLRGapCoverage(sheared.image, sheared.rect, bands, gaps, &l2, &coverage, lineValue, direction))
      return done(r);
  const std::vector<FLRBand> runs = FLRBandsOf(&l2);
  const bool hor = direction == 1;
  // colShift is indexed by column and moves rows, rowShift is indexed by row and moves columns;
  // the direction decides which of the two runs along the lines.
  const QLBuffer *colShift = hor ? sheared.alongShifts : sheared.otherShifts,
                 *rowShift = hor ? sheared.otherShifts : sheared.alongShifts;
  for (const FLRBand &run : runs) {
    uint8_t mark = 0;
    // The check sees the whole run list besides this run and supplies the value to write. A run it
    // turns down is left unmarked, and the others continue.
    if (FLRGapCheck(run, runs.data(), int32_t(runs.size()), c->iAngle, p, req, direction, &mark) != QL_SUCCESS)
      continue;
    // The box spans the object across the lines, gaps included, because one stretch is marked on
    // the bands together.
    const QLRect band = hor ? QLRect{run.start, run.end, sheared.rect->top, sheared.rect->bottom}
                            : QLRect{sheared.rect->left, sheared.rect->right, run.start, run.end};
    QLRect img;
    FLRSkewedBandRect(o, work, &band, &img, sheared.alongShifts, sheared.otherShifts, direction);
    for (int32_t y = img.top; y <= img.bottom; ++y)
      for (int32_t x = img.left; x < img.right; ++x) {
        uint8_t &px = work->data[int64_t(y) * work->bytesPerLine + x];
        if (!(px & lineValue)) continue;
        // With skew the bounding box also covers pixels outside the stretch, so each pixel is
        // moved into band coordinates and tested there. The order matters: the second shift is
        // looked up with the coordinate the first has corrected for horizontal lines, and likewise
        // for vertical ones.
        int32_t bx, by;
        if (hor) {
          by = y + bandShiftAt(colShift, x - o->iLeft) - o->iTop;
          bx = x + bandShiftAt(rowShift, by) - o->iLeft;
        } else {
          bx = x + bandShiftAt(rowShift, y - o->iTop) - o->iLeft;
          by = y + bandShiftAt(colShift, bx) - o->iTop;
        }
        if (by >= band.top && by <= band.bottom && bx >= band.left && bx <= band.right) {
          px = mark;
          ++o->iErasedPixelNumber;
        }
      }
  }
  return done(QL_SUCCESS);
}
