// Segment records: the block pool, the measures taken when a segment is
// added, the class lists and the order by length.
#include <algorithm>
#include <cstring>
#include <vector>

#include "formlines/FLRMeasures.h"
#include "formlines/FLRSegments.h"
#include "structure/QLMemory.h"
#include "structure/QLNumeric.h"

namespace {

// Bits 4, 8, 16 and 32; only positions with one of them take part in the slope fits.
constexpr uint8_t kLineClasses = 0x3C;

// One type-2 fit; false when refused.
bool fit(const std::vector<ContourPoint> &pts, int32_t *angle, int32_t *score) {
  // The angle is returned in thousandths of a degree. A refused fit leaves both outputs as they
  // were, so callers set their defaults beforehand.
  double a = 0, b = 0, cc = 0, deg = 0;
  int64_t sc = 0;
  if (QLFitLine(pts.data(), int32_t(pts.size()), &a, &b, &cc, 2, &sc) != QL_SUCCESS) return false;
  QLLineAngle(&deg, a, b);
  if (angle) *angle = int32_t(1000 * deg);
  *score = int32_t(sc);
  return true;
}

// Position index j of window w (classes 4..32 only when classes is given).
int32_t spreadIndex(int32_t w, int32_t step, int32_t d, int32_t cnt, int32_t j) {
  // Spreads 24 points evenly over cnt positions, the first at 0 and the last at cnt - 1. For a
  // length of 60, d is 2 and cnt 28, so point 23 of window 1 is 2 + 1 + 2 * 27 = 57, the last
  // position before the two trimmed ones.
  return 2 + w * step + d * ((11 + j * (cnt - 1)) / 23);
}

// Fits the edge (run starts or run ends) of a segment, windows as for the slopes.
void edgeSlope(const FLRCandidateLines *c, const FLRLineSegment *s, const int32_t *edge, int32_t *angle,
               int32_t *score) {
  const int32_t n = s->length, o = s->start - c->origin;
  *angle = FLR_NO_ANGLE;
  *score = 0;
  auto take = [&](std::vector<ContourPoint> &pts, int32_t i) {
    if (i < n && (c->classBytes[o + i] & kLineClasses)) pts.push_back({i, edge[o + i]});
  };
  // Too short for a window of 24 points after trimming two positions at each end, so all that
  // remain are fitted at once.
  if (n < 28) {
    std::vector<ContourPoint> pts;
    for (int32_t i = 2; i <= n - 3; ++i) take(pts, i);
    fit(pts, angle, score);
    return;
  }
  int32_t d, count, step;
  FLRSegmentWindows(n, &d, &count, &step);
  const int32_t cnt = (n - 4) / d;
  FLRWindowScore ws[4];
  int32_t angles[4];
  for (int32_t w = 0; w < count; ++w) {
    std::vector<ContourPoint> pts;
    for (int32_t j = 0; j < 24; ++j) take(pts, spreadIndex(w, step, d, cnt, j));
    int32_t sc = 0;
    angles[w] = FLR_NO_ANGLE;
    fit(pts, &angles[w], &sc);
    ws[w] = {sc, w};
  }
  int32_t kept = 0;
  // A single window is used as it is, and of two the second is kept. With more, the best score
  // wins, and the stable sort gives a tie to the earlier window.
  if (count == 2) {
    kept = 1;
  } else if (count > 2) {
    std::stable_sort(ws, ws + count, [](const FLRWindowScore &x, const FLRWindowScore &y) {
      return FLRCompareWindowScores(&x, &y) < 0;
    });
    kept = ws[0].window;
  }
  *angle = angles[kept];
  // Sorting has reordered the scores but not the angles, so the score is looked up by window
  // number.
  for (int32_t w = 0; w < count; ++w)
    if (ws[w].window == kept) *score = int32_t(ws[w].score);
}

// A refused fit scores 0 and therefore fails the straightness limits.
int32_t fitScore(const int32_t *edge, const std::vector<int32_t> &idx) {
  std::vector<ContourPoint> pts;
  for (int32_t i : idx) pts.push_back({i, edge[i]});
  int32_t sc = 0;
  return fit(pts, nullptr, &sc) ? sc : 0;
}

// Positions outside the image count as not touching, so callers may probe past an edge; one common
// bit with the mask is enough.
bool touches(const QLImage *m, int32_t x, int32_t y, uint8_t mask) {
  return x >= 0 && y >= 0 && x < m->width && y < m->height && (m->data[int64_t(y) * m->bytesPerLine + x] & mask);
}

}  // namespace

// Windows are interleaved: each takes every d-th position and starts step after the one before. A
// length of 60 gives d = 2 and two windows. A length of 200 gives d = 8, limited to four windows
// with step 2.
void FLRSegmentWindows(int32_t n, int32_t *d, int32_t *count, int32_t *step) {
  *d = std::max((n - 4) / 24, 1);
  *count = *d;
  *step = 1;
  if (*d > 3) {
    *count = 4;
    *step = *d / 4;
  }
}

// Orders by falling score, in the form that qsort expects.
int32_t FLRCompareWindowScores(const void *a, const void *b) {
  const int32_t x = int32_t(static_cast<const FLRWindowScore *>(a)->score);
  const int32_t y = int32_t(static_cast<const FLRWindowScore *>(b)->score);
  return x > y ? -1 : x < y ? 1 : 0;
}

int32_t FLRSegmentSlopes(const FLRCandidateLines *c, FLRLineSegment *s) {
  if (!c || !s) return QL_PARAERROR;
  s->nearAngle = s->farAngle = FLR_NO_ANGLE;
  s->nearScore = s->farScore = 0;
  // A segment this short keeps FLR_NO_ANGLE and score 0, which is not an error.
  if (s->length < 8) return QL_SUCCESS;
  edgeSlope(c, s, c->runStarts, &s->nearAngle, &s->nearScore);
  edgeSlope(c, s, c->runEnds, &s->farAngle, &s->farScore);
  return QL_SUCCESS;
}

// Collects the run widths in a histogram and takes the mean of the thinnest and thickest quarters
// from it, in whole bins. Widths 3, 3, 3, 4, 5, 8 give q = 2: the thin mean is 9 / 3 = 3, the
// thick one (5 + 8 + 1) / 2 = 7, and the overall mean (26 + 3) / 6 = 4.
int32_t FLRSegmentThicknessStats(const FLRCandidateLines *c, FLRLineSegment *s) {
  if (!c || !s) return QL_PARAERROR;
  // The ends are left out of the measure: two positions each above length 8, one each for 5 to 8.
  const int32_t trim = s->length > 8 ? 2 : s->length > 4 ? 1 : 0;
  const int32_t o = s->start - c->origin + trim, n = s->length - 2 * trim;
  s->thickQuarter = s->thinQuarter = s->meanThickness = 0;
  if (n < 1) return QL_SUCCESS;
  const int32_t q = (n + 2) / 4;
  int32_t hist[FLR_HISTOGRAM_BINS] = {};
  // Widths beyond the last bin are counted as its value, which also bounds their share in the
  // means.
  for (int32_t i = 0; i < n; ++i)
    ++hist[std::clamp(c->runEnds[o + i] - c->runStarts[o + i] + 1, 0, FLR_HISTOGRAM_BINS - 1)];
  int64_t count = 0, sum = 0, m = -1, before = 0;
  bool thin = false;
  for (int32_t b = 0; b < FLR_HISTOGRAM_BINS; ++b) {
    const int64_t pc = count, ps = sum;
    count += hist[b];
    sum += int64_t(b) * hist[b];
    if (!thin && count > q) {
      s->thinQuarter = int32_t(sum / count);
      thin = true;
    }
    if (m < 0 && count > n - q) {
      m = pc;
      before = ps;
    }
  }
  // With a single position q is 0 and the thick quarter is never reached, so the whole histogram
  // is used.
  if (m < 0) m = 0;
  if (count - m > 0) s->thickQuarter = int32_t((sum - before + (count - m) / 2) / (count - m));
  s->meanThickness = int32_t((sum + count / 2) / count);
  return QL_SUCCESS;
}

// Both edges must fit a line well. Segments under 2 mm, 23 positions at 300 dpi, are never called
// straight. Each window needs a score of at least 80 and the windows together a mean of 85: 80 and
// 90 pass, 80 and 89 do not.
int32_t FLRSegmentIsStraight(uint16_t resolution, const int32_t *starts, const int32_t *ends, int32_t n) {
  if (!starts || !ends || n < int32_t(resolution * 2 / 25.4)) return 0;
  if (n < 28) {
    std::vector<int32_t> idx;
    for (int32_t i = 2; i <= n - 3; ++i) idx.push_back(i);
    return fitScore(starts, idx) > 79 && fitScore(ends, idx) > 79;
  }
  int32_t d, count, step;
  FLRSegmentWindows(n, &d, &count, &step);
  for (const int32_t *edge : {starts, ends}) {
    int32_t total = 0;
    for (int32_t w = 0; w < count; ++w) {
      std::vector<int32_t> idx;
      for (int32_t j = 0; j < 24; ++j)
        if (2 + w * step + j * d < n) idx.push_back(2 + w * step + j * d);
      const int32_t sc = fitScore(edge, idx);
      if (sc <= 79) return 0;
      total += sc;
    }
    if (total < 85 * count) return 0;
  }
  return 1;
}

// Tells whether both ends of a segment meet marked pixels, either just beyond the end or beside
// the run in the outermost k positions. The run arrays are indexed from the segment's start, while
// the map is addressed by start + i.
int32_t FLRSegmentEndsTouch(const QLImage *map, const FLRCandidateLines *c, const FLRParameters *p, int32_t start,
                            int32_t end, const int32_t *starts, const int32_t *ends, uint8_t mask,
                            int32_t direction) {
  if (!map || !map->data || !c || !p || !starts || !ends) return 0;
  const int32_t k = p->iWidthRangeHigh, n = end - start + 1;
  if (n < k || n < 1) return 0;
  const bool hor = direction == 1;
  const int32_t alongMax = hor ? map->width : map->height, acrossMax = hor ? map->height : map->width;
  // Hides the direction: along is x for direction 1 and y otherwise, so side() is written once for
  // both.
  auto at = [&](int32_t along, int32_t across) {
    return hor ? touches(map, along, across, mask) : touches(map, across, along, mask);
  };
  auto side = [&](int32_t outside, int32_t idx0, int32_t from, int32_t to) {
    if (outside >= 0 && outside < alongMax && starts[idx0] >= 0)
      for (int32_t a = starts[idx0]; a <= ends[idx0]; ++a)
        if (at(outside, a)) return true;
    for (int32_t i = from; i <= to; ++i) {
      // A negative start means there is no run at this position.
      if (starts[i] < 0) continue;
      if (starts[i] > 0 && at(start + i, starts[i] - 1)) return true;
      if (ends[i] < acrossMax - 1 && at(start + i, ends[i] + 1)) return true;
    }
    return false;
  };
  // iWidthRangeHigh begins at -1; then no position beside the runs is checked, only the pixels
  // beyond each end.
  const int32_t kk = std::max(k, 0);
  return side(start - 1, 0, 0, std::min(kk, n) - 1) && side(end + 1, n - 1, std::max(n - kk, 0), n - 1) ? 1 : 0;
}

// Links the records of one block and closes the chain at both ends; FLRAddSegment joins it to the
// block before.
int32_t FLRLinkSegmentBlock(FLRSegmentBlock *block, int32_t count) {
  if (!block) return QL_PARAERROR;
  for (int32_t i = 0; i < count; ++i) {
    block->records[i].next = i + 1 < count ? &block->records[i + 1] : nullptr;
    block->records[i].previous = i ? &block->records[i - 1] : nullptr;
  }
  return QL_SUCCESS;
}

void FLRResetSegmentPool(FLRCandidateLines *c) {
  if (!c) return;
  // Links are made only on first use. Later resets preserve them, including those that lead from
  // block to block.
  if (!c->currentBlock) FLRLinkSegmentBlock(&c->firstBlock, FLR_SEGMENT_BLOCK);
  c->lineHead = c->lineCursor = c->thickHead = c->thickCursor = c->veryThickHead = c->veryThickCursor = nullptr;
  c->currentBlock = &c->firstBlock;
  // Every block is emptied but stays chained, so FLRAddSegment can fill it again without
  // allocating.
  for (FLRSegmentBlock *b = &c->firstBlock; b; b = b->next) {
    for (FLRLineSegment &r : b->records) {
      FLRLineSegment *next = r.next, *previous = r.previous;
      r = FLRLineSegment{};
      r.next = next;
      r.previous = previous;
    }
    b->count = 0;
  }
}

int32_t FLRAddSegment(const QLImage *map, FLRCandidateLines *c, const FLRParameters *p, int32_t start, int32_t end,
                      uint8_t segmentClass, int32_t direction) {
  if (!c || !p || end < start) return QL_PARAERROR;
  if (segmentClass < 4) return QL_PARAERROR;
  if (!c->currentBlock) FLRResetSegmentPool(c);
  FLRSegmentBlock *b = c->currentBlock;
  // A full block moves on to the one kept from an earlier fill, or to a new one appended to the
  // chain. Blocks are thus filled strictly in order, which FLRBuildSegmentLists relies on.
  if (b->count >= FLR_SEGMENT_BLOCK) {
    if (b->next) {
      b = b->next;
      b->count = 0;
    } else {
      auto *nb = static_cast<FLRSegmentBlock *>(QLAllocate(QL_POOL_FORMLINES, nullptr, sizeof(FLRSegmentBlock),
                                                           QL_ALLOC_ZERO, c->owner, __LINE__, __FILE__));
      if (!nb) return QL_LOWMEMORY;
      FLRLinkSegmentBlock(nb, FLR_SEGMENT_BLOCK);
      // The record chain runs on across the block border, so it can be followed without knowing
      // the blocks.
      b->records[FLR_SEGMENT_BLOCK - 1].next = &nb->records[0];
      nb->records[0].previous = &b->records[FLR_SEGMENT_BLOCK - 1];
      b->next = nb;
      b = nb;
    }
    c->currentBlock = b;
  }
  FLRLineSegment *s = &b->records[b->count++];
  s->inUse = 1;
  s->status = 0;
  s->start = start;
  s->end = end;
  s->segmentClass = segmentClass;
  s->flags = 0;
  s->length = end - start + 1;
  s->nearAngle = s->farAngle = FLR_NO_ANGLE;
  s->nearScore = s->farScore = 0;
  s->thickQuarter = s->thinQuarter = s->meanThickness = 0;
  const int32_t o = start - c->origin;
  // A segment outside the known positions is still recorded, with its measures left at their
  // cleared values.
  if (!c->runStarts || o < 0 || end - c->origin >= c->positionCount) return QL_SUCCESS;
  const int32_t *starts = c->runStarts + o, *ends = c->runEnds + o;
  // Only these exact values are measured; class 5 or 16, for example, keeps the defaults and gets
  // neither flag.
  if (segmentClass == 4 || segmentClass == 8 || segmentClass == 32) {
    FLRSegmentSlopes(c, s);
    FLRSegmentThicknessStats(c, s);
    // The resolution is taken along the segment, since it turns the 2 mm minimum into positions.
    // Without a map it is 0 and that minimum vanishes.
    const uint16_t dpi = uint16_t(map ? (direction == 1 ? map->xResolution : map->yResolution) : 0);
    if (FLRSegmentIsStraight(dpi, starts, ends, s->length)) s->flags |= FLR_SEG_STRAIGHT;
    if (FLRThicknessStable(c->iAngle, starts, ends, s->length)) s->flags |= FLR_SEG_REGULAR;
  }
  // The mask 96 accepts pixels with bit 32 or 64.
  if (c->iPass == 2 && FLRSegmentEndsTouch(map, c, p, start, end, starts, ends, 96, direction))
    s->flags |= FLR_SEG_ENDS_TOUCH;
  return QL_SUCCESS;
}

// Threads the segments into three lists through nextInList, in the order they were added, leaving
// the pool's own links alone. Class 5 goes to the line list, 66 to the thick and 130 to the very
// thick one; a class outside the ranges, such as 20, joins none.
int32_t FLRBuildSegmentLists(FLRCandidateLines *c) {
  if (!c) return QL_PARAERROR;
  c->lineHead = c->thickHead = c->veryThickHead = nullptr;
  if (!c->currentBlock || c->firstBlock.count == 0) return QL_NOTHING;
  FLRLineSegment *lineTail = nullptr, *thickTail = nullptr, *veryTail = nullptr;
  for (FLRSegmentBlock *b = &c->firstBlock; b && b->count; b = b->next) {
    for (uint32_t i = 0; i < b->count; ++i) {
      FLRLineSegment *s = &b->records[i];
      if (!s->inUse) continue;
      s->nextInList = nullptr;
      const uint8_t k = s->segmentClass;
      FLRLineSegment **head, **tail;
      if ((k >= 4 && k <= 11) || (k >= 16 && k <= 19) || (k >= 32 && k <= 35)) {
        head = &c->lineHead;
        tail = &lineTail;
      } else if (k >= 64 && k <= 67) {
        head = &c->thickHead;
        tail = &thickTail;
      } else if (k >= 128 && k <= 131) {
        head = &c->veryThickHead;
        tail = &veryTail;
      } else {
        continue;
      }
      if (*tail)
        (*tail)->nextInList = s;
      else
        *head = s;
      *tail = s;
    }
    // A block that is not full is the last in use; those after it are left from an earlier fill.
    if (b->count < FLR_SEGMENT_BLOCK) break;
  }
  c->lineCursor = c->lineHead;
  c->thickCursor = c->thickHead;
  c->veryThickCursor = c->veryThickHead;
  return QL_SUCCESS;
}

// Insertion sort, longest first, changing only nextInList. Equal lengths have no fixed order: 5,
// 7a, 7b becomes 7b, 7a, 5, whereas two equal segments alone stay as they were.
int32_t FLRSortSegmentsByLength(FLRLineSegment **head, FLRLineSegment **cursor) {
  if (!head) return QL_PARAERROR;
  if (!*head) return QL_NOTHING;
  FLRLineSegment *sorted = *head, *rest = sorted->nextInList;
  sorted->nextInList = nullptr;
  if (rest) {
    FLRLineSegment *after = rest->nextInList;
    if (rest->length > sorted->length) {
      rest->nextInList = sorted;
      sorted = rest;
    } else {
      sorted->nextInList = rest;
      rest->nextInList = nullptr;
    }
    rest = after;
  }
  while (rest) {
    FLRLineSegment *s = rest;
    rest = rest->nextInList;
    FLRLineSegment **link = &sorted;
    while (*link && (*link)->length > s->length) link = &(*link)->nextInList;
    s->nextInList = *link;
    *link = s;
  }
  *head = sorted;
  // The old cursor may point into the middle of the sorted list, so it is set back to the head.
  if (cursor) *cursor = sorted;
  return QL_SUCCESS;
}
