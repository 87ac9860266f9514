// Steps shared by the object analyses: projections, filtering, refills,
// candidate bitmaps and the small piece tests.
#include <algorithm>
#include <cmath>

#include "formlines/FLRAnalysis.h"
#include "formlines/FLRMeasures.h"
#include "formlines/FLRProjection.h"
#include "structure/QLFloodFill.h"
#include "structure/QLNumeric.h"
#include "structure/QLProjection.h"

// The resolution is in pixels per inch, hence 25.4. At 300 a millimetre is 11.81 pixels, which
// gives 94, 12, 19, 118 and 47 in the order below. The two "plus one" lengths cut the fraction
// before adding, so they are at least 1 however low the resolution.
FLRLengths FLRAnalysisLengths(int32_t res) {
  const double mm = res / 25.4;
  return {.len8mmRounded = int32_t(8 * mm + 0.5),
          .len1mmPlus1 = int32_t(mm) + 1,
          .len1_6mmPlus1 = int32_t(1.6 * mm) + 1,
          .len10mmRounded = int32_t(10 * mm + 0.5),
          .len4mmRounded = int32_t(4 * mm + 0.5)};
}

int32_t FLRNormaliseAngle(int64_t a) {
  a %= 180000;
  // The remainder keeps the sign of its input, so negative ones are lifted into 0 to 179999: -1000
  // becomes 179000, and 180000 becomes 0.
  return int32_t(a < 0 ? a + 180000 : a);
}

uint8_t FLRLineMark(const FLRLineRequest *req, int32_t direction) {
  // Direction 1 tests bit 1 of the request and any other direction bit 2. With byLineType 2 a line
  // of direction 1 is kept and one of direction 2 erased; without a request both are kept.
  return req && (req->byLineType & (direction == 1 ? 1 : 2)) ? FLR_MARK_ERASED : FLR_MARK_LINE_KEPT;
}

int32_t FLRProjectObject(const QLImage *map, FLRObject *o, uint8_t value, int32_t angle) {
  const QLRect box{o->iLeft, o->iRight, o->iTop, o->iBottom};
  const int32_t r =
      QLAngleProjection(QL_POOL_FORMLINES, map, &box, angle, value, 1,
                        {&o->s_ProjectToHorAxis, &o->s_HorAxisShift, &o->s_ProjectToVerAxis, &o->s_VerAxisShift}, 3);
  if (r != QL_SUCCESS) return r;
  // The extents are taken from the new projections, so after a failed projection they are left as
  // they were.
  o->iExtentOnHorAxis = FLRProjectionExtent(o, 1, angle);
  o->iExtentOnVerAxis = FLRProjectionExtent(o, 2, angle);
  return QL_SUCCESS;
}

int32_t FLRFilterProjections(const QLImage *map, FLRObject *o, FLRMaxima *m) {
  *m = FLRMaxima{};
  // The filter below changes its buffer in place, so it gets copies; the raw projections are still
  // needed for their own maxima.
  for (int32_t which : {1, 2})
    if (int32_t r = FLRCopyProjection(QL_POOL_FORMLINES, o, which)) return r;
  int32_t s = 0;
  // Blocks of 64 samples, 62 bins kept around each spectrum's middle: the
  // slow swell of a projection goes, the lines' peaks stay.
  constexpr int32_t kBlockLog2 = 6;      // samples a block, as a power of two
  constexpr int32_t kKeptBins = 62;      // spectrum bins kept a block
  QLBuffer *const kTemporary = nullptr;  // work record the filter makes for itself
  for (QLBuffer *b : {&o->s_ProjectToHorAxisWork, &o->s_ProjectToVerAxisWork})
    if (b->count > 0)
      if (int32_t r = QLFFTBandFilter(QL_POOL_FORMLINES, b, kBlockLog2, kKeptBins, kTemporary, kTemporary, kTemporary,
                                      kTemporary, kTemporary))
        return r;
  // Filtering can push samples below zero, so each maximum is held at 0 or more. The maxima are
  // written after both filters have succeeded; on an error they all stay 0.
  m->filteredHor = std::max(QLVectorMax(&o->s_ProjectToHorAxisWork, &s), 0);
  m->filteredVer = std::max(QLVectorMax(&o->s_ProjectToVerAxisWork, &s), 0);
  m->rawHor = std::max(QLVectorMax(&o->s_ProjectToHorAxis, &s), 0);
  m->rawVer = std::max(QLVectorMax(&o->s_ProjectToVerAxis, &s), 0);
  FLRSetBorderFlags(map, o);
  return QL_SUCCESS;
}

// The two work buffers are lent to the fill and serve again in the next one. The count is optional
// and reads 0 when the fill fails.
int32_t FLRRefill(QLImage *map, FLRWorkBuffers *w, int32_t x, int32_t y, uint8_t to, int32_t *pixels) {
  QLRegionBox r{};
  const int32_t code = QLFloodFillEqual(QL_POOL_FORMLINES, map, x, y, to, &r, &w->buffers[FLR_WORK_FILL_CURRENT],
                                        &w->buffers[FLR_WORK_FILL_NEXT]);
  if (pixels) *pixels = code == QL_SUCCESS ? r.pixelCount : 0;
  return code;
}

int32_t FLRCandidateBitmap(FLRObject *o, int32_t axis, const QLBuffer *projection, int32_t threshold) {
  QLBuffer *bm = axis == 1 ? &o->s_BitmapOfCandidateLinePixLocation_Hor : &o->s_BitmapOfCandidateLinePixLocation_Ver;
  // A reference into the object, so the count there changes along with the bitmap.
  int32_t &count = axis == 1 ? o->iNumOfCandidateLines_ProjectToHorAxis : o->iNumOfCandidateLines_ProjectToVerAxis;
  // Count and bitmap are emptied on every failing path before the counting step, so runs from an
  // earlier call cannot be taken for new ones. An empty projection answers QL_NOTHING, which
  // callers must tell apart from an error.
  count = 0;
  if (projection->count < 1) {
    bm->count = 0;
    return QL_NOTHING;
  }
  if (int32_t r = FLRProjectionToBitmap(QL_POOL_FORMLINES, projection, bm, threshold, 1, 1)) {
    bm->count = 0;
    return r;
  }
  return FLRCountCandidateLines(o, axis);
}

// Expects the bitmap and count that FLRCandidateBitmap left for the same axis, and keeps the two
// in step.
int32_t FLRDropRejectedRuns(const QLImage *map, FLRObject *o, uint8_t value, int32_t axis, const FLRParameters *p) {
  QLBuffer *bm = axis == 1 ? &o->s_BitmapOfCandidateLinePixLocation_Hor : &o->s_BitmapOfCandidateLinePixLocation_Ver;
  int32_t &count = axis == 1 ? o->iNumOfCandidateLines_ProjectToHorAxis : o->iNumOfCandidateLines_ProjectToVerAxis;
  const QLBuffer *shifts = axis == 1 ? &o->s_HorAxisShift : &o->s_VerAxisShift;
  int32_t from = 0, s = -1, e = -1;
  while (FLRNextCandidateRun(o, from, &s, &e, axis) == QL_SUCCESS && s >= 0) {
    // If the run 10 to 14 is rejected, its bits are cleared, a count of 3 becomes 2 and the search
    // resumes at 15. Going on from behind the run, kept or not, is what makes the loop end.
    if (!FLRBandHoldsLine(map, o, FLRBand{s, e}, o->iAngle[0], value, shifts, axis, p)) {
      FLRFillCandidateBitmap(bm, s, e, 0);
      --count;
    }
    from = e + 1;
  }
  return QL_SUCCESS;
}

int32_t FLRAppendNode(FLRCandidateList *nodes, const FLRObject *o, int32_t seedX, int32_t seedY) {
  int32_t status = QL_SUCCESS;
  FLRCandidateNode *n = FLRAppendCandidateNode(QL_POOL_FORMLINES, nodes, 2, 0, &status);
  // Without a node the result must not read as success, so a missing error code is replaced by low
  // memory.
  if (!n) return status != QL_SUCCESS ? status : QL_LOWMEMORY;
  n->iAngle = o->iAngle[0];
  n->iErasedPixelNumber = o->iErasedPixelNumber;
  n->iSeedX = seedX;
  n->iSeedY = seedY;
  n->iLeft = o->iLeft;
  n->iRight = o->iRight;
  n->iTop = o->iTop;
  n->iBottom = o->iBottom;
  return QL_SUCCESS;
}

namespace {

// One byte a pixel and no range check, so callers clip first or ask in(). The offset is 64-bit
// because row times stride can exceed an int on a large page.
uint8_t px(const QLImage *m, int32_t x, int32_t y) { return m->data[int64_t(y) * m->bytesPerLine + x]; }
bool in(const QLImage *m, int32_t x, int32_t y) { return x >= 0 && y >= 0 && x < m->width && y < m->height; }

}  // namespace

// Direction 1 looks along the left and right columns of the box, any other along the top and
// bottom rows. One erased pixel is enough at each end, but both ends need one. The mark must match
// exactly, and parts of the box off the page are passed over.
int32_t FLRTouchesErasedBothEnds(const QLImage *map, const FLRObject *o, int32_t direction) {
  if (!map || !o) return 0;
  auto holds = [&](int32_t x0, int32_t x1, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x)
        if (in(map, x, y) && px(map, x, y) == FLR_MARK_ERASED) return true;
    return false;
  };
  if (direction == 1)
    return holds(o->iLeft, o->iLeft, o->iTop, o->iBottom) && holds(o->iRight, o->iRight, o->iTop, o->iBottom);
  return holds(o->iLeft, o->iRight, o->iTop, o->iTop) && holds(o->iLeft, o->iRight, o->iBottom, o->iBottom);
}

// Tells whether some w neighbouring samples hold 95 percent of the sum. For 0, 10, 80, 10, 0 the
// need is 95: a window of 3 reaches 100 and answers 1, a window of 1 gets no further than 80 and
// answers 0. A window as long as the projection holds everything, and an all-zero projection also
// answers 1.
int32_t FLRProjectionConcentrated(const QLBuffer *projection, int32_t w) {
  if (!projection) return 0;
  const int32_t n = projection->count;
  if (w >= n) return 1;
  const int32_t *v = static_cast<const int32_t *>(projection->data);
  int64_t total = 0;
  for (int32_t i = 0; i < n; ++i) total += v[i];
  const int64_t need = int64_t(std::llround(0.95 * double(total)));
  int64_t window = 0;
  for (int32_t i = 0; i < n; ++i) {
    window += v[i];
    // Drops the sample that has just left the window, so each step costs the same whatever the
    // width.
    if (i >= w) window -= v[i - w];
    if (i >= w - 1 && window >= need) return 1;
  }
  return 0;
}

int32_t FLRPieceBetweenMarks(int32_t resolution, const QLBuffer *columnTouch, const QLBuffer *rowTouch,
                             const FLRObject *o, const FLRParameters *p, int32_t direction) {
  (void)resolution;
  if (!o || !p) return 0;
  const bool hor = direction == 1;
  const int32_t along = hor ? o->iExtentOnHorAxis : o->iExtentOnVerAxis;
  const int32_t across = hor ? o->iExtentOnVerAxis : o->iExtentOnHorAxis;
  // A piece passes if twice its length fits in the minimum line length: with 100, a length of 50
  // goes on and 51 is turned down.
  if (p->iDefaultMinLineLength < 2 * int64_t(along)) return 0;
  const QLBuffer *t = hor ? columnTouch : rowTouch;
  if (!t || !t->data || t->count < 1) return 0;
  const int32_t *v = static_cast<const int32_t *>(t->data);
  const int32_t n = t->count, mid = n / 2;
  // Walks from one end to the middle and returns the index of the largest among the first 8
  // nonzero entries, or -1 if there are none. On a tie the entry nearer the end wins.
  auto best = [&](bool fromStart) {
    int32_t seen = 0, idx = -1;
    for (int32_t k = 0; k < n - mid || k <= mid; ++k) {
      const int32_t i = fromStart ? k : n - 1 - k;
      // The loop bound covers the longer half; this stops either walk after the middle entry,
      // which both may use.
      if (fromStart ? i > mid : i < mid) break;
      if (v[i] == 0) continue;
      if (idx < 0 || v[i] > v[idx]) idx = i;
      if (++seen == 8) break;
    }
    return idx;
  };
  const int32_t a = best(true), b = best(false);
  if (a < 0 || b < 0) return 0;
  // The piece may be thicker than the touch at either end by less than 1 mm. With 12 pixels a
  // millimetre and touches of 5 and 8, a thickness of 16 passes and 17 does not.
  return across < p->iLen1mm + v[a] && across < p->iLen1mm + v[b] ? 1 : 0;
}

int32_t FLRHasNeighbourWithin(const QLImage *map, ContourPoint c, int32_t distanceMm, int32_t step, uint8_t mask,
                              int32_t zeroCounts) {
  if (!map || step < 1) return 0;
  // The distance is rounded to pixels, then cut to whole steps: 2 mm at 300 pixels per inch is 24,
  // and steps of 5 give 4 rings, the last at 20. Pixels between the rings and the centre itself
  // are not looked at.
  const int32_t rings = int32_t(distanceMm * map->xResolution / 25.4 + 0.5) / step;
  auto counts = [&](int32_t x, int32_t y) {
    const uint8_t v = px(map, x, y);
    // A zero pixel has no bits for the mask to meet, so it needs its own switch.
    return (v & mask) || (zeroCounts && v == 0);
  };
  for (int32_t r = 1; r <= rings; ++r) {
    const int32_t d = r * step, x0 = c.x - d, x1 = c.x + d, y0 = c.y - d, y1 = c.y + d;
    // The clipped ends limit the walk along a side; the unclipped ones decide whether that side is
    // on the page at all. Testing a clipped side would look at edge pixels nearer than the ring.
    const int32_t cx0 = std::max(x0, 0), cx1 = std::min(x1, map->width - 1);
    const int32_t cy0 = std::max(y0, 0), cy1 = std::min(y1, map->height - 1);
    for (int32_t x = cx0; x <= cx1; ++x) {
      if (y0 >= 0 && counts(x, y0)) return 1;
      if (y1 < map->height && counts(x, y1)) return 1;
    }
    for (int32_t y = cy0; y <= cy1; ++y) {
      if (x0 >= 0 && counts(x0, y)) return 1;
      if (x1 < map->width && counts(x1, y)) return 1;
    }
  }
  return 0;
}

// Each pixel of the piece votes with its four direct neighbours, so a mark counts by the length of
// its contact: 5 touches of one mark beat 3 of another.
uint8_t FLRMajorityNeighbourMark(const QLImage *map, const FLRObject *piece, uint8_t value, uint8_t mask) {
  if (!map || !piece) return FLR_MARK_WHITE;
  uint8_t values[8];
  int32_t counts[8] = {}, distinct = 0;
  for (int32_t y = std::max(piece->iTop, 0); y <= std::min(piece->iBottom, map->height - 1); ++y)
    for (int32_t x = std::max(piece->iLeft, 0); x <= std::min(piece->iRight, map->width - 1); ++x) {
      if (px(map, x, y) != value) continue;
      const int32_t nb[4][2] = {{x - 1, y}, {x + 1, y}, {x, y - 1}, {x, y + 1}};
      for (const auto &q : nb) {
        if (!in(map, q[0], q[1])) continue;
        const uint8_t v = px(map, q[0], q[1]);
        // The piece's own value never votes, even when it meets the mask.
        if (!(v & mask) || v == value) continue;
        int32_t k = 0;
        while (k < distinct && values[k] != v) ++k;
        if (k == distinct) {
          // The table holds 8 different marks; a ninth is passed over while those already listed
          // go on counting.
          if (distinct == 8) continue;
          values[distinct++] = v;
        }
        ++counts[k];
      }
    }
  int32_t best = -1;
  for (int32_t k = 0; k < distinct; ++k)
    if (best < 0 || counts[k] > counts[best]) best = k;
  // On equal counts the mark met first, row by row from the top, wins. With no vote the answer is
  // white.
  return best < 0 ? uint8_t(FLR_MARK_WHITE) : values[best];
}
