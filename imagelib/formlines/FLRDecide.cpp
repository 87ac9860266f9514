// Segment decision: long straight regular segments are lines; short ones join
// their neighbours into lines; the result marks the band's pixels.
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "formlines/FLRDecide.h"
#include "formlines/FLRSegments.h"
#include "structure/QLMemory.h"

namespace {

QL_OWNER_KEY(kAnalyse);

// A segment with one of these flags has its verdict; FLRAnalyseSegments marks the pixels of such
// segments and leaves the rest alone.
constexpr uint16_t kDecided = FLR_SEG_ERASE | FLR_SEG_SHORT | FLR_SEG_UNREQUESTED;

// The sum is formed in 64 bits so that two large angles cannot overflow.
int32_t segmentAngle(const FLRLineSegment *s) { return int32_t((int64_t(s->nearAngle) + s->farAngle) / 2); }

bool parallelEdges(const FLRLineSegment *s, int32_t tolerance) {
  return std::abs(int64_t(s->nearAngle) - s->farAngle) % 360000 < tolerance;
}

bool requested(const FLRLineRequest *req, int32_t direction) {
  return req && (req->byLineType & (direction == 1 ? 1 : 2));
}

// The two quarter values may differ by up to 3: 4 and 7 pass, 4 and 8 do not.
bool evenThickness(const FLRLineSegment *s) { return s->thinQuarter + 3 >= s->thickQuarter; }

// The flag of a line that is not erased: 0x80 (long enough), 0x100 (too short), 0x200 (not requested).
uint16_t verdict(bool req, int32_t minimum, int32_t length) {
  // The comparison is strict: with a minimum of 120, a length of 121 is erased and 120 is too
  // short. Callers pass -1 for no minimum, which lets every length through.
  return !req ? FLR_SEG_UNREQUESTED : minimum < length ? FLR_SEG_ERASE : FLR_SEG_SHORT;
}

// Holds the thresholds for one run over the band's segments. The methods are const, yet they write
// flags and status into the segments, and those marks are how one decision influences the next.
struct Decider {
  const FLRCandidateLines *c;  // the band's segments
  const FLRParameters *p;      // the run's thresholds
  bool req;                    // flag: lines of this direction were requested

  bool alike(const FLRLineSegment *a, const FLRLineSegment *b) const {
    const int32_t t = p->iJoinTolerance;
    return std::abs(a->thickQuarter - b->thickQuarter) < t && std::abs(a->thinQuarter - b->thinQuarter) < t &&
           std::abs(a->meanThickness - b->meanThickness) < t;
  }
  // Thickness is limited on one side only: a piece may be thinner than s by any amount, but must
  // stay less than the join tolerance thicker.
  bool qualifies(const FLRLineSegment *n, const FLRLineSegment *s) const {
    const int32_t t = p->iJoinTolerance;
    return n->nearScore >= p->iScoreLow && n->farScore >= p->iScoreLow && (n->flags & FLR_SEG_REGULAR) &&
           evenThickness(n) && n->thickQuarter < s->thickQuarter + t && n->thinQuarter < s->thinQuarter + t &&
           n->meanThickness < s->meanThickness + t;
  }

  // Step 3: joins a short segment with alike neighbours; false when dropped.
  bool join(FLRLineSegment *s, int32_t minimum, bool *touched, int32_t *joined) const {
    // js and je are the ends of the joined stretch and move only when a neighbour is taken. A
    // neighbour that does not fit is walked past, but the distance is still measured from js or
    // je, so several misfits end the walk. With s at 100..140 and 60..95 taken before it, js
    // becomes 60 and the joined length 81.
    int32_t js = s->start, je = s->end;
    *touched = false;
    auto consider = [&](FLRLineSegment *n, int32_t *edge, int32_t newEdge) {
      if (n->segmentClass != s->segmentClass || !alike(n, s)) return;
      // A neighbour that already has a verdict is taken without the parallel test, and touched
      // tells decideMain that the stretch belongs to a line decided earlier.
      const bool decided = n->flags & kDecided;
      if (!decided && !parallelEdges(n, p->iAngleToleranceWide)) return;
      if (decided) *touched = true;
      *edge = newEdge;
    };
    for (FLRLineSegment *last = s, *n = s->previous;
         n && n->inUse && last->start - n->end - 1 <= p->iReserved0 && js - n->end < p->iGapTolerance;
         last = n, n = n->previous)
      consider(n, &js, n->start);
    for (FLRLineSegment *last = s, *n = s->next;
         n && n->inUse && n->start - last->end - 1 <= p->iReserved0 && n->start - je < p->iGapTolerance;
         last = n, n = n->next)
      consider(n, &je, n->end);
    const int32_t t = je - js + 1;
    *joined = t;
    (void)minimum;
    // The stretch must be longer than the thin-line minimum and more than eight times the mean
    // thickness: at thickness 5 a length of 40 is dropped and 41 is kept.
    return !(t <= p->iMinThinLineLength || 80 * int64_t(s->meanThickness) >= 10 * int64_t(t));
  }

  // Steps 5 and 6: takes alike neighbours into the line; returns the line's far edge.
  int32_t absorb(FLRLineSegment *s, bool forwards, std::vector<FLRLineSegment *> *line) const {
    // f is the far edge of the last piece taken, h that of the last piece walked over. Holes
    // between adjacent pieces are measured from h, the reach of the line from f, so skipped pieces
    // do not lengthen the line.
    const int32_t gap = p->iGapTolerance, g = s->thickQuarter;
    int32_t f = forwards ? s->end : s->start, h = f, stepped = 0;
    const FLRLineSegment *steppedPiece = nullptr;
    auto step = [forwards](FLRLineSegment *n) { return forwards ? n->next : n->previous; };
    for (FLRLineSegment *n = step(s);; n = step(n)) {
      const int32_t near = n ? (forwards ? n->start : n->end) : 0, far = n ? (forwards ? n->end : n->start) : 0;
      if (!n || !n->inUse || (forwards ? near - h - 1 : h - near - 1) > p->iReserved0) {
        if (n) n->status = 64;
        break;
      }
      // The directions differ here: forwards a visited piece ends the walk, while backwards it is
      // stepped over like a piece of another class.
      if (forwards && (n->flags & FLR_SEG_VISITED)) break;
      if ((n->flags & FLR_SEG_VISITED) || n->segmentClass != s->segmentClass) {
        n->status = 32;
        h = far;
        continue;
      }
      if (!qualifies(n, s)) {
        h = far;
        continue;
      }
      // A piece too far from f is still reached if exactly one short, uneven piece was stepped
      // over and lies near enough. With gap 10 and f = 100, a piece starting at 118 is too far,
      // but a stepped piece ending at 112 bridges it, as 112 + 10 is above 118.
      const bool tooFar = forwards ? near >= f + gap : f >= near + gap;
      const bool bridged =
          stepped == 1 && (forwards ? steppedPiece->end + gap > near : steppedPiece->start < near + gap);
      if (tooFar && !bridged) {
        n->status = 64;
        break;
      }
      if (n->length < p->iMinThinLineLength && !parallelEdges(n, p->iAngleTolerance)) {
        h = far;
        ++stepped;
        steppedPiece = n;
        continue;
      }
      const FLRLineSegment *beyond = step(n);
      // A piece at least twice as thick as g is taken only if the piece beyond it is that thick
      // too; a lone thick spot is passed over. With g = 4, a mean of 7 is taken at once, while 8
      // depends on the next piece.
      if (int64_t(n->meanThickness) * 10 < int64_t(g) * 20 ||
          (beyond && beyond->inUse && int64_t(beyond->meanThickness) * 10 >= int64_t(g) * 20)) {
        n->status = 16;
        // The visited flag keeps decideMain from judging the piece again on its own; it gets its
        // verdict from the line it joined.
        n->flags |= FLR_SEG_VISITED;
        f = h = far;
        line->push_back(n);
      } else {
        h = far;
      }
      stepped = 0;
    }
    return f;
  }

  // Judges one segment and lets it gather a line. A long segment gets its verdict from its own
  // length first, a short one must join neighbours and waits for the length of the gathered line.
  // That verdict is then handed to the absorbed pieces.
  void decideMain(FLRLineSegment *s, const FLRLineRequest *r) const {
    if (s->flags & FLR_SEG_VISITED) return;
    // Set before the tests, so a segment that fails them is not judged again and is not absorbed
    // by a later line.
    s->flags |= FLR_SEG_VISITED;
    const int32_t angle = segmentAngle(s);
    const int32_t minimum = r && r->iMinLineLength >= 0 ? FLRScaleLengthByAngle(r->iMinLineLength, angle) : -1;
    const int32_t H = FLRScaleLengthByAngle(p->iDefaultMinLineLength, angle);
    const bool good = s->nearScore >= p->iScoreLow && s->farScore >= p->iScoreLow && evenThickness(s);
    const bool isLong = s->length > H;
    if (!good) return;
    if (!isLong) {
      if ((s->flags & (FLR_SEG_STRAIGHT | FLR_SEG_REGULAR)) != (FLR_SEG_STRAIGHT | FLR_SEG_REGULAR) ||
          !parallelEdges(s, p->iAngleToleranceWide))
        return;
      bool touched = false;
      int32_t t = 0;
      if (!join(s, minimum, &touched, &t)) return;
      // The stretch touches a line already decided, so the joined length alone gives the verdict
      // and nothing is absorbed.
      if (touched) {
        s->flags |= verdict(req, minimum, t);
        return;
      }
    }
    if (!(s->flags & FLR_SEG_REGULAR)) return;
    s->status = 16;
    if (!isLong) {
      // A provisional flag, WORK1 if requested and WORK2 if not, holds the place of the verdict
      // until the line's full extent is known.
      s->flags |= req ? FLR_SEG_WORK1 : FLR_SEG_WORK2;
    } else if (!req) {
      s->flags |= FLR_SEG_UNREQUESTED;
    } else if (minimum < s->length) {
      s->flags |= FLR_SEG_ERASE;
      s->status = 2;
    } else {
      s->flags |= FLR_SEG_SHORT;
    }
    std::vector<FLRLineSegment *> line;
    const int32_t first = absorb(s, false, &line);
    const int32_t last = absorb(s, true, &line);
    // The extent counts the holes and skipped pieces between the outermost pieces taken, not just
    // the pixels of the line.
    const int32_t e = last - first + 1;
    uint16_t pass = 0;
    if (s->flags & FLR_SEG_WORK1) {
      // With H = 100 and a minimum of 150, an extent of 160 is erased, 120 is marked too short,
      // and 90 loses the provisional flag and stays undecided. Assigning the whole flag word also
      // clears the regular flag, so qualifies turns this segment down for later lines.
      if (e >= std::max(H, minimum))
        s->flags = pass = FLR_SEG_ERASE;
      else if (e < H)
        s->flags &= uint16_t(~FLR_SEG_WORK1);
      else
        s->flags = pass = FLR_SEG_SHORT;
    } else if (s->flags & FLR_SEG_WORK2) {
      if (e < minimum)
        s->flags &= uint16_t(~FLR_SEG_WORK2);
      else
        s->flags = pass = FLR_SEG_UNREQUESTED;
    } else if (s->flags & (FLR_SEG_ERASE | FLR_SEG_UNREQUESTED)) {
      pass = s->flags & (FLR_SEG_ERASE | FLR_SEG_UNREQUESTED);
    } else if (s->flags & FLR_SEG_SHORT) {
      // A segment too short by itself is erased after all when the gathered line reaches the
      // minimum; here an equal length is enough.
      if (e >= minimum) s->flags = uint16_t((s->flags & ~FLR_SEG_SHORT) | FLR_SEG_ERASE);
      pass = s->flags & (FLR_SEG_ERASE | FLR_SEG_SHORT);
    }
    // Only this line's absorbed segments carry status 16 here.
    if (pass)
      for (FLRLineSegment *n : line) n->flags |= pass;
  }

  bool usable(const FLRLineSegment *s, const FLRLineSegment *n, bool forwards) const {
    if (!n || !n->inUse) return false;
    const bool near = forwards ? n->start < s->end + p->iGapTolerance : s->start < n->end + p->iGapTolerance;
    return near && ((n->flags & FLR_SEG_ERASE) || parallelEdges(n, p->iAngleToleranceWide));
  }
  bool notThicker(const FLRLineSegment *s, const FLRLineSegment *n) const {
    const int32_t t = p->iJoinTolerance;
    return s->nearScore >= p->iScoreMid && s->farScore >= p->iScoreMid && evenThickness(s) &&
           s->thickQuarter < n->thickQuarter + t && s->thinQuarter < n->thinQuarter + t &&
           s->meanThickness < n->meanThickness + t;
  }

  // Judges a segment between other lines, for iPass 2. A usable neighbour that is not clearly
  // thinner settles it; with no usable neighbour on either side, the segment counts if lines
  // crossing its two ends are connected.
  void decideBetween(const QLImage *map, FLRLineSegment *s, const FLRLineRequest *r, int32_t direction,
                     FLRLinePath *a, FLRLinePath *b) const {
    if (s->flags & FLR_SEG_VISITED) return;
    s->flags |= FLR_SEG_VISITED;
    const int32_t minimum =
        r && r->iMinLineLength >= 0 ? FLRScaleLengthByAngle(r->iMinLineLength, segmentAngle(s)) : -1;
    if ((s->flags & (FLR_SEG_STRAIGHT | FLR_SEG_REGULAR)) != (FLR_SEG_STRAIGHT | FLR_SEG_REGULAR) ||
        !parallelEdges(s, p->iAngleToleranceWide) || !(s->flags & FLR_SEG_ENDS_TOUCH))
      return;
    const bool prevOk = usable(s, s->previous, false), nextOk = usable(s, s->next, true);
    if (prevOk && notThicker(s, s->previous)) s->flags |= verdict(req, minimum, s->length);
    if (nextOk && !(s->flags & FLR_SEG_ERASE) && notThicker(s, s->next)) s->flags |= verdict(req, minimum, s->length);
    // One usable neighbour is enough to stop here, even if the thickness comparison gave no
    // verdict.
    if (prevOk || nextOk) return;
    const int32_t o = c->origin, m = s->meanThickness;
    // Segment positions are image coordinates, while the run arrays start at the band's origin.
    const int32_t i0 = s->start - o, i1 = s->end - o;
    const int32_t mid0 = (c->runStarts[i0] + c->runEnds[i0]) / 2, mid1 = (c->runStarts[i1] + c->runEnds[i1]) / 2;
    // Brings any angle, negative ones included, into 0..179999: -10000 becomes 170000.
    int32_t ang = ((c->iAngle % 180000) + 180000) % 180000;
    // The crossing paths start at the middle of the run, half the mean thickness inside each end:
    // a segment starting at 200 with thickness 6 gives 203.
    if (direction == 1) {
      *a = FLRLinePath{
          .line = {.x = s->start + m / 2, .y = mid0, .axis = 2, .angle = 0, .valid = 1}, .span = {}, .store = a->store};
      *b = FLRLinePath{
          .line = {.x = s->end - m / 2, .y = mid1, .axis = 2, .angle = 0, .valid = 1}, .span = {}, .store = b->store};
      // Turns a near-horizontal angle by 90 degrees to the crossing direction, with the result in
      // 45001..135000: 2000 becomes 92000, 178000 becomes 88000, and 60000 stays.
      ang = ang <= 45000 ? ang + 90000 : ang >= 135001 ? ang - 90000 : ang;
    } else {
      *a = FLRLinePath{
          .line = {.x = mid0, .y = s->start + m / 2, .axis = 1, .angle = 0, .valid = 1}, .span = {}, .store = a->store};
      *b = FLRLinePath{
          .line = {.x = mid1, .y = s->end - m / 2, .axis = 1, .angle = 0, .valid = 1}, .span = {}, .store = b->store};
      // The counterpart for vertical segments: 88000 becomes 178000 and 92000 becomes 2000.
      ang = (ang >= 45000 && ang <= 89999) ? ang + 90000 : (ang >= 90000 && ang - 90000 < 55000) ? ang - 90000 : ang;
    }
    a->line.angle = b->line.angle = ang;
    if (FLRCrossLinesConnected(map, p, m, a, b, 111)) s->flags |= verdict(req, minimum, s->length);
  }
};

}  // namespace

// Works from lineCursor to the end of the list and leaves the cursor null, so the list must be
// sorted, which sets the cursor, before each call. Order matters, as an earlier segment may absorb
// later ones.
void FLRDecideSegments(const QLImage *map, FLRCandidateLines *c, const FLRParameters *p, const FLRLineRequest *req,
                       int32_t direction, FLRLinePath *a, FLRLinePath *b) {
  if (!c || !p) return;
  const Decider d{c, p, requested(req, direction)};
  for (; c->lineCursor; c->lineCursor = c->lineCursor->nextInList) {
    if (c->iPass == 2) {
      if (map && a && b) d.decideBetween(map, c->lineCursor, req, direction, a, b);
    } else {
      d.decideMain(c->lineCursor, req);
    }
  }
}

// Withdraws erasing from the whole band when the decided segments cover too little of it. They
// must fill half the length, begin in the first third and end in the last: for origin 0 and 300
// positions, a sum of 150, a start up to 99 and an end from 199. Other verdicts stay.
int32_t FLRCheckRemovalCoverage(FLRCandidateLines *c) {
  if (!c || c->iPass != 1) return QL_SUCCESS;
  int64_t sum = 0;
  int32_t lo = INT32_MAX, hi = INT32_MIN;
  for (const FLRLineSegment *s = c->lineHead; s; s = s->nextInList)
    if (s->flags & kDecided) {
      sum += s->length;
      lo = std::min(lo, s->start);
      hi = std::max(hi, s->end);
    }
  const int32_t first = c->origin, last = c->origin + c->positionCount - 1;
  if (sum >= (last - first + 1) / 2 && lo <= (last + 2 * first) / 3 && hi >= (first + 2 * last) / 3)
    return QL_SUCCESS;
  for (FLRLineSegment *s = c->lineHead; s; s = s->nextInList) s->flags &= uint16_t(~FLR_SEG_ERASE);
  return QL_SUCCESS;
}

// Cuts the band's class bytes into segments, decides them, and writes the verdicts into the map.
// The caller must have filled runStarts, runEnds and classBytes for positionCount positions.
int32_t FLRAnalyseSegments(const QLImage *map, FLRObject *o, FLRCandidateLines *c, FLRParameters *p,
                           const FLRLineRequest *req, uint8_t lineValue, int32_t direction) {
  if (direction != 1 && direction != 2) return QL_PARAERROR;
  if (!map || !map->data || !o || !c || !p || !c->runStarts) return QL_PARAERROR;
  const bool hor = direction == 1;
  c->origin = hor ? o->iLeft : o->iTop;
  FLRLinePath a{}, b{};
  a.store.owner = b.store.owner = kAnalyse;
  a.store.mode = b.store.mode = QL_MODE_TRACKED;
  FLRResetSegmentPool(c);
  const int32_t n = c->positionCount;
  for (int32_t i = 0; i < n;) {
    // The two low bits are flags, not part of the class: bytes 4, 6, 4, 0, 8 give one segment of
    // class 4 over three positions, a hole, and one of class 8.
    const uint8_t k = c->classBytes[i] & 0xFC;
    int32_t j = i + 1;
    while (j < n && (c->classBytes[j] & 0xFC) == k) ++j;
    if (k) FLRAddSegment(map, c, p, c->origin + i, c->origin + j - 1, k, direction);
    i = j;
  }
  // A failure here ends the analysis before any pixel of the map is changed.
  if (FLRBuildSegmentLists(c) != QL_SUCCESS || FLRSortSegmentsByLength(&c->lineHead, &c->lineCursor) != QL_SUCCESS)
    return QLFreeOwnerAndReturn(QL_POOL_FORMLINES, QL_NOTHING, kAnalyse);
  FLRDecideSegments(map, c, p, req, direction, &a, &b);
  // Must run between deciding and marking, since it may take back the erase flags that choose the
  // mark.
  FLRCheckRemovalCoverage(c);
  const bool req_ = requested(req, direction);
  const int32_t across = hor ? map->height : map->width;
  for (const FLRLineSegment *s = c->lineHead; s; s = s->nextInList) {
    if (!(s->flags & kDecided)) continue;
    const uint8_t mark = !req_ ? FLR_MARK_LINE_KEPT : (s->flags & FLR_SEG_ERASE) ? FLR_MARK_ERASED : FLR_MARK_LINE_KEPT;
    for (int32_t pos = s->start; pos <= s->end; ++pos) {
      const int32_t i = pos - c->origin;
      // A negative run start means that there is no run at this position.
      if (i < 0 || i >= n || c->runStarts[i] < 0) continue;
      const bool several = c->classBytes[i] & 2;
      for (int32_t q = std::max(c->runStarts[i], 0); q <= std::min(c->runEnds[i], across - 1); ++q) {
        uint8_t &px = hor ? map->data[int64_t(q) * map->bytesPerLine + pos] : map->data[int64_t(pos) * map->bytesPerLine + q];
        // With bit 2 set in the class byte, everything between the run's ends is marked whatever
        // its value; otherwise only pixels of the object are, which spares other objects and
        // pixels marked before.
        if (several || px == lineValue) {
          px = mark;
          // Counts kept lines as well as erased ones, so a nonzero count means that a line was
          // decided, not that pixels were removed.
          ++o->iErasedPixelNumber;
        }
      }
    }
  }
  return QLFreeOwnerAndReturn(QL_POOL_FORMLINES, QL_SUCCESS, kAnalyse);
}

// Measures a run together with neighbours close enough to continue it. For run 100..150, a
// neighbour 60..95 and a tolerance of 5, the hole is 4, so the length becomes 91. Distances are
// taken from the run itself, so a neighbour's neighbour is not reached through it.
int32_t FLRGapCheck(FLRBand run, const FLRBand *runs, int32_t count, int32_t angle, const FLRParameters *p,
                    const FLRLineRequest *req, int32_t direction, uint8_t *mark) {
  if (!p || !mark || (count > 0 && !runs)) return QL_PARAERROR;
  int32_t s = run.start, e = run.end;
  for (int32_t i = 0; i < count; ++i) {
    const FLRBand r = runs[i];
    if (r.start == run.start && r.end == run.end) continue;
    if (r.end < run.start && run.start - r.end - 1 <= p->iGapTolerance) s = r.start;
    if (r.start > run.end && r.start - run.end - 1 <= p->iGapTolerance) e = r.end;
  }
  const int32_t base = req && req->iMinLineLength >= 0 ? req->iMinLineLength : p->iDefaultMinLineLength;
  // Too short gives -27 together with a valid mark, so the caller can use the mark in both cases.
  if (e - s + 1 < FLRScaleLengthByAngle(base, angle)) {
    *mark = FLR_MARK_KEPT;
    return -27;
  }
  *mark = requested(req, direction) ? FLR_MARK_ERASED : FLR_MARK_LINE_KEPT;
  return QL_SUCCESS;
}
