// Line, whole-object and partial-object analysis of one component.
#include <algorithm>
#include <cstring>

#include "formlines/FLRAnalysis.h"
#include "formlines/FLRBandErase.h"
#include "formlines/FLRDecide.h"
#include "formlines/FLRMeasures.h"
#include "formlines/FLRProjection.h"
#include "formlines/FLRSegments.h"
#include "formlines/FLRSkew.h"
#include "formlines/FLRCandidates.h"
#include "structure/QLFloodFill.h"
#include "structure/QLLog.h"
#include "structure/QLMemory.h"
#include "structure/QLNumeric.h"
#include "structure/QLRecords.h"

namespace {

// Separate keys let each analysis release its own tracked blocks in one call without touching
// those of the other.
QL_OWNER_KEY(kWhole);
QL_OWNER_KEY(kPartial);

// A failed measurement becomes zero samples, so the consensus still runs and sets the angle count.
// Callers get no sign of the failure unless the consensus itself returns one.
int32_t measureAngles(const QLImage *map, FLRObject *o, uint8_t value) {
  double samples[FLR_SKEW_CAPACITY];
  int32_t count = 0;
  const int32_t r = FLRMeasureObjectSkew(map->data, map->bytesPerLine, uint16_t(map->xResolution), o, value, samples,
                                         FLR_SKEW_CAPACITY, &count);
  if (r != QL_SUCCESS) count = 0;
  return FLRAngleConsensus(samples, count, o->iAngle, FLR_MAX_ANGLES, &o->iNumOfAngles);
}

// The maxima start at -1 and the minima at 80, meaning no width seen yet. These fields sit in the
// shared parameters, so without the reset the widths of one object would carry over into the next.
void resetWidths(FLRObject *o, FLRParameters *p) {
  std::fill(o->usAccumulatedWidthHistogram, o->usAccumulatedWidthHistogram + FLR_HISTOGRAM_BINS, uint16_t(0));
  p->iWidthMaxHigh = -1;
  p->iWidthMinLow = 80;
  p->iWidthMax2High = -1;
  p->iWidthMin2Low = 80;
}

}  // namespace

// Marks one object as a line running in the given direction. An object under 1 mm across is
// refilled whole from its seed, and a thicker one goes through projection and band analysis. The
// outcome is left in iErasedPixelNumber, which is cleared first and which callers read afterwards.
int32_t FLRLineObjectAnalysis(const FLRRemoval &run, int32_t seedX, int32_t seedY, FLRObject *o, uint8_t value,
                              FLRCandidateList *nodes, int32_t direction) {
  if (direction != 1 && direction != 2) return QL_PARAERROR;
  if (!run.map || !run.c || !run.p || !o || !run.w || !run.req) return QL_PARAERROR;
  const uint8_t mark = FLRLineMark(run.req, direction);
  o->iErasedPixelNumber = 0;
  // This works on the object's own angle list and count, so a caller looping over those angles
  // sees what is written here.
  measureAngles(run.map, o, value);
  const int32_t a = FLRNormaliseAngle(o->iAngle[0]);
  run.c->iAngle = a;
  // A negative requested length selects the default; zero is a real request. The length is then
  // scaled to the angle so that it can be compared with an extent on an axis.
  const int32_t L =
      FLRScaleLengthByAngle(run.req->iMinLineLength >= 0 ? run.req->iMinLineLength : run.p->iDefaultMinLineLength, a);
  run.c->iPass = 0;
  if (int32_t r = FLRProjectObject(run.map, o, value, a)) return r;
  const bool hor = direction == 1;
  const int32_t along = hor ? o->iExtentOnHorAxis : o->iExtentOnVerAxis;
  const int32_t across = hor ? o->iExtentOnVerAxis : o->iExtentOnHorAxis;
  if (across < run.p->iLen1mm) {
    int32_t n = 0;
    // The comparison is strict: an object exactly as long as the minimum is kept. The refilled
    // pixels are counted for either mark, so a kept object also ends with a nonzero count.
    if (int32_t r = FLRRefill(run.map, run.w, seedX, seedY, L < along ? mark : uint8_t(FLR_MARK_KEPT), &n)) return r;
    o->iErasedPixelNumber = n;
  } else {
    resetWidths(o, run.p);
    FLRMaxima m;
    FLRFilterProjections(run.map, o, &m);
    const FLRLengths len = FLRAnalysisLengths(run.map->xResolution);
    // Horizontal lines show up as peaks on the vertical axis, so direction 1 searches axis 2 and
    // direction 2 searches axis 1.
    const int32_t axis = hor ? 2 : 1;
    FLRCandidateBitmap(o, axis, hor ? &o->s_ProjectToVerAxisWork : &o->s_ProjectToHorAxisWork, len.len8mmRounded);
    const int32_t count = hor ? o->iNumOfCandidateLines_ProjectToVerAxis : o->iNumOfCandidateLines_ProjectToHorAxis;
    // Only a single candidate band is treated as a line. With none or several the call succeeds
    // with a count of zero and adds no node.
    if (count != 1) return QL_SUCCESS;
    // Pass 1 brings in the coverage rule, under which a band mostly free of line pixels stays
    // unmarked.
    run.c->iPass = 1;
    FLRAnalyseCandidateBands(run.map, o, run.c, run.p, run.req, value, direction);
  }
  // Objects small enough for a barcode bar are recorded whether they were erased or kept, provided
  // the caller passed a list.
  if (nodes && along < run.p->iMaxBarcodeObjectWidth && across < run.p->iMaxBarcodeObjectHeight)
    return FLRAppendNode(nodes, o, seedX, seedY);
  return QL_SUCCESS;
}

// Retries an object at its further angles, from index 1 on, until one of them gets pixels marked.
// With fewer than two angles there is nothing to try and the object is left as it is.
int32_t FLRWholeObjectAnalysis(QLImage *map, FLRCandidateLines *c, FLRParameters *p, int32_t seedX, int32_t seedY,
                               FLRObject *o, uint8_t value, FLRCandidateList *nodes, const FLRLineRequest *req,
                               FLRWorkBuffers *w) {
  if (!map || !c || !p || !o || !w || !req) return QL_PARAERROR;
  resetWidths(o, p);
  if (o->iNumOfAngles < 2) return QL_SUCCESS;
  const FLRRemoval run{.map = map, .c = c, .p = p, .req = req, .w = w};
  FLRStepContext x{.run = run,
                   .object = {.nodes = nodes, .value = value, .seedX = seedX, .seedY = seedY},
                   .m = {},
                   .len = FLRAnalysisLengths(map->xResolution),
                   .step = {.key = kWhole, .caller = FLR_BY_WHOLE}};
  // Copied before the loop, so the later remarks cover the bounds the object had on entry.
  const QLRect box{o->iLeft, o->iRight, o->iTop, o->iBottom};
  // Steps allocate under kWhole, so each return from here on has to go through this to release
  // their blocks.
  auto finish = [&](int32_t r) { return QLFreeOwnerAndReturn(QL_POOL_FORMLINES, r, kWhole); };
  for (int32_t k = 1; k < o->iNumOfAngles && k < FLR_MAX_ANGLES; ++k) {
    const int32_t a = FLRNormaliseAngle(o->iAngle[k]);
    c->iAngle = a;
    c->iPass = 0;
    // A failed projection costs only this angle; the loop goes on and no error is returned.
    if (FLRProjectObject(map, o, value, a) != QL_SUCCESS) continue;
    const int32_t margin = p->iLineWidthMargin;
    // For an object already taken for a line, an angle is worth trying only if the object does not
    // look thicker at it. With a width of 10 and a margin of 2, an extent of 13 is skipped, 12
    // goes on with the width still 10, and 8 lowers the width to 8.
    if (o->iObjectType == 1 || o->iObjectType == 2) {
      const int32_t ext = o->iObjectType == 1 ? o->iExtentOnVerAxis : o->iExtentOnHorAxis;
      if (o->iLineWidth + margin < ext) continue;
      o->iLineWidth = std::min(o->iLineWidth, ext);
    } else if (o->iObjectType == 32) {
      // Type 32 has no single direction, so the angle is dropped only when both extents exceed the
      // width plus the margin.
      if (o->iLineWidth + margin < o->iExtentOnHorAxis && o->iLineWidth + margin < o->iExtentOnVerAxis) continue;
      o->iLineWidth = std::min({o->iLineWidth, o->iExtentOnHorAxis, o->iExtentOnVerAxis});
    }
    // Fills x.m for this angle; the thick line test below and the grid test at the end of the loop
    // both read it.
    FLRFilterProjections(map, o, &x.m);
    const int32_t thick = FLRThickStraightLine(map, o, value, p, x.m.rawHor, x.m.rawVer);
    if (thick == 1 || thick == 2) {
      o->iObjectType = thick;
      FLRLineObjectAnalysis(run, seedX, seedY, o, value, nodes, thick);
      if (o->iErasedPixelNumber < o->iPixelNumber) FLRRemarkBox(map, &box, value, FLR_MARK_KEPT);
      continue;
    }
    // An extent below the largest line width means that the line runs along the other axis. The
    // horizontal extent is tested first, so an object small both ways counts as vertical.
    int32_t direction = 0, ext = 0;
    if (o->iExtentOnHorAxis < p->iMaxLineWidth) {
      direction = 2;
      ext = o->iExtentOnVerAxis;
    } else if (o->iExtentOnVerAxis < p->iMaxLineWidth) {
      direction = 1;
      ext = o->iExtentOnHorAxis;
    }
    if (direction) {
      if (ext < p->iMinThinLineLength) {
        // Too short for even a thin line, so the component is kept whole. No counter is passed, so
        // iErasedPixelNumber does not change.
        if (FLRRefill(map, w, seedX, seedY, FLR_MARK_KEPT, nullptr) != QL_SUCCESS) continue;
      } else {
        o->iObjectType = direction;
        FLRLineObjectAnalysis(run, seedX, seedY, o, value, nodes, direction);
        // Whatever the line analysis left at value becomes kept, so no undecided pixels remain in
        // the box.
        FLRRemarkBox(map, &box, value, FLR_MARK_KEPT);
      }
    } else {
      // Too thick for one line, but longer than the default minimum and under 10 mm across: the
      // object may be a bundle of lines, which the candidate step sorts out.
      int32_t d = 0;
      if (p->iDefaultMinLineLength < o->iExtentOnHorAxis && o->iExtentOnVerAxis < x.len.len10mmRounded)
        d = 1;
      else if (o->iExtentOnHorAxis < x.len.len10mmRounded && p->iDefaultMinLineLength < o->iExtentOnVerAxis)
        d = 2;
      if (d) {
        const int32_t r = FLRCandidateLinesStep(&x, o, d);
        // A negative result is an error and ends the analysis. Of the others, one ends it with
        // success, one moves to the next angle, and the rest fall through to the grid test.
        if (r < 0) return finish(r);
        if (r == FLR_STEP_RETURN) return finish(QL_SUCCESS);
        if (r == FLR_STEP_NEXT) continue;
      }
    }
    if (o->iObjectType == 32) {
      const int32_t v = x.m.filteredVer, h = x.m.filteredHor;
      const FLRLengths &l = x.len;
      // A grid needs long lines both ways: at least 10 mm on one axis and 4 mm on the other, in
      // either order.
      if ((v >= l.len10mmRounded && h >= l.len4mmRounded) || (v >= l.len4mmRounded && h >= l.len10mmRounded)) {
        o->usFlags |= 4;
        c->iPass = 0;
        if (FLRGridStep(&x, o, true, req->byLineType, nullptr) == 1) return finish(QL_SUCCESS);
      }
    }
    // The first angle that marked anything settles the object; later angles would work on pixels
    // that are already marked.
    if (o->iErasedPixelNumber != 0) return finish(QL_SUCCESS);
  }
  return finish(QL_SUCCESS);
}

// Breaks what is left of a parent object into connected pieces and decides each one. A piece is
// flood filled from value to fill, tried at the parent's remaining angles, and its marked pixels
// are added to the parent's count. A piece only partly marked is searched again one level deeper.
// pieces is a budget shared by all levels.
int32_t FLRPartialObjectAnalysis(const FLRRemoval &run, const QLRect *rect, uint8_t value, uint8_t fill,
                                 FLRObject *parent, int32_t depth, int32_t *pieces) {
  if (!run.map || !run.c || !run.p || !run.req || !rect || !parent || !pieces || !run.w) return QL_PARAERROR;
  // Indexed by depth, so a nested level fills with another value than the level whose leftovers it
  // is searching.
  static const uint8_t kFills[] = {1, 2, 4, 8};
  // Nested levels allocate under the same key, so only depth 1 may free. Freeing deeper down would
  // release the projection buffers of the piece the outer level is still working on.
  auto done = [&](int32_t r) { return depth == 1 ? QLFreeOwnerAndReturn(QL_POOL_FORMLINES, r, kPartial) : r; };
  QLLOG("");
  FLRObject piece;
  FLRInitObject(&piece, kPartial, QL_MODE_TRACKED);
  const FLRLengths len = FLRAnalysisLengths(run.map->xResolution);
  FLRStepContext x{.run = run,
                   .object = {.nodes = nullptr, .value = fill, .seedX = 0, .seedY = 0},
                   .m = {},
                   .len = len,
                   .step = {.key = kPartial, .caller = FLR_BY_PARTIAL}};
  // Clipping to the map keeps the pixel read below in range.
  const int32_t y0 = std::max(rect->top, 0), y1 = std::min(rect->bottom, run.map->height - 1);
  const int32_t x0 = std::max(rect->left, 0), x1 = std::min(rect->right, run.map->width - 1);
  QLBuffer columnTouch{}, rowTouch{};
  QLBufferSetOwner(&columnTouch, kPartial, QL_MODE_TRACKED);
  QLBufferSetOwner(&rowTouch, kPartial, QL_MODE_TRACKED);
  for (int32_t y = y0; y <= y1; ++y)
    for (int32_t xx = x0; xx <= x1; ++xx) {
      // Tested before each pixel, since nested calls spend from the same budget. Running out
      // counts as success and leaves the pixels not yet visited at value.
      if (*pieces >= run.p->iMaxPartialObjects) return done(QL_SUCCESS);
      if (run.map->data[int64_t(y) * run.map->bytesPerLine + xx] != value) continue;
      FLRResetObject(&piece);
      QLRegionBox region{};
      // The fill changes value to fill, so later positions of the scan skip this piece and it is
      // taken up once.
      if (int32_t r = QLFloodFillEqual(QL_POOL_FORMLINES, run.map, xx, y, fill, &region,
                                       &run.w->buffers[FLR_WORK_FILL_CURRENT], &run.w->buffers[FLR_WORK_FILL_NEXT])) {
        QLLOG(" Return ERROR = %d\n", r);
        return done(r);
      }
      // Relies on FLRObject beginning with the same layout as QLRegionBox. The bounds, size and
      // pixel count used below come from this copy, so reordering either type would break them.
      memcpy(&piece, &region, sizeof region);
      x.object.seedX = xx;
      x.object.seedY = y;
      // A speck under 1 mm both ways has no usable direction, so it is decided by its surroundings
      // instead of by projection.
      if (piece.iWidth < len.len1mmPlus1 && piece.iHeight < len.len1mmPlus1) {
        ++*pieces;
        const ContourPoint centre{(piece.iLeft + piece.iRight) / 2, (piece.iTop + piece.iBottom) / 2};
        if (FLRHasNeighbourWithin(run.map, centre, run.p->iNeighbourDistanceMm, 1, FLR_MARK_KEPT, 1)) continue;
        // Mask 112 is 64 + 32 + 16, the marks a decided neighbour can carry. A white majority
        // gives no guidance, so the speck is then kept.
        uint8_t mark = FLRMajorityNeighbourMark(run.map, &piece, fill, 112);
        if (mark == FLR_MARK_WHITE) mark = FLR_MARK_KEPT;
        int32_t n = 0;
        FLRRefill(run.map, run.w, xx, y, mark, &n);
        parent->iErasedPixelNumber += n;
        if (parent->iErasedPixelNumber >= parent->iPixelNumber) return done(QL_SUCCESS);
        continue;
      }
      // One pixel more on each side, held inside the map, takes in the pixels bordering the piece,
      // where marks of its neighbours can lie.
      piece.iLeft = std::max(piece.iLeft - 1, 0);
      piece.iTop = std::max(piece.iTop - 1, 0);
      piece.iRight = std::min(piece.iRight + 1, run.map->width - 1);
      piece.iBottom = std::min(piece.iBottom + 1, run.map->height - 1);
      piece.iErasedPixelNumber = 0;
      piece.iNumOfAngles = 0;
      // Angles below index depth are left out. At depth 1 a parent with three angles passes on
      // those at index 1 and 2, so the piece gets two.
      for (int32_t k = depth; k < parent->iNumOfAngles && k < FLR_MAX_ANGLES; ++k)
        piece.iAngle[piece.iNumOfAngles++] = parent->iAngle[k];
      const QLRect grown{piece.iLeft, piece.iRight, piece.iTop, piece.iBottom};
      for (int32_t k = 0; k < piece.iNumOfAngles && piece.iErasedPixelNumber == 0; ++k) {
        const int32_t a = FLRNormaliseAngle(piece.iAngle[k]);
        // The current angle always goes into slot 0. This is harmless to the loop, which reads
        // slot 0 first and then moves on to slots not overwritten.
        piece.iAngle[0] = a;
        run.c->iAngle = a;
        run.c->iPass = 0;
        if (int32_t r = FLRProjectLinePixels(QL_POOL_FORMLINES, run.map, &grown, a, fill,
                                             {.columnCounts = &piece.s_ProjectToHorAxis,
                                              .rowShifts = &piece.s_HorAxisShift,
                                              .columnTouch = &columnTouch,
                                              .rowCounts = &piece.s_ProjectToVerAxis,
                                              .columnShifts = &piece.s_VerAxisShift,
                                              .rowTouch = &rowTouch},
                                             3))
          return done(r);
        piece.iExtentOnHorAxis = FLRProjectionExtent(&piece, 1, a);
        piece.iExtentOnVerAxis = FLRProjectionExtent(&piece, 2, a);
        if (int32_t r = FLRFilterProjections(run.map, &piece, &x.m)) return done(r);
        const int32_t X = piece.iExtentOnHorAxis, Y = piece.iExtentOnVerAxis;
        bool taken = false;
        // Flag 2 on the parent rules out the single line attempts, and the piece goes straight to
        // the grid and gap tests.
        if (!(parent->usFlags & 2)) {
          int32_t d = 0;
          // A band between 4 and 10 mm across that is longer than the default minimum and longer
          // than it is wide goes to the candidate step.
          if (run.p->iDefaultMinLineLength < X && Y < len.len10mmRounded && len.len4mmRounded < Y && Y < X) d = 1;
          else if (X < len.len10mmRounded && len.len4mmRounded < X && run.p->iDefaultMinLineLength < Y && X < Y) d = 2;
          if (d) {
            taken = true;
            ++*pieces;
            const int32_t r = FLRCandidateLinesStep(&x, &piece, d);
            if (r < 0) return done(r);
          } else if ((X < len.len1mmPlus1 && len.len4mmRounded < Y) || (Y < len.len1mmPlus1 && len.len4mmRounded < X)) {
            // A piece under 1 mm thick and over 4 mm long counts as a line only if other lines
            // cross it near both ends. Owner and mode must be set before the paths are built, as
            // the build allocates with them; the ranges live until the outermost return.
            FLRLinePath pa{}, pb{};
            pa.store.owner = pb.store.owner = kPartial;
            pa.store.mode = pb.store.mode = QL_MODE_TRACKED;
            const int32_t dir = Y < X ? 1 : 2;
            if (FLRBandHasEndLines(run.map, &piece, run.c, run.p, fill, &pa, &pb, dir)) {
              taken = true;
              // A negative request becomes -1 here and not the default length, so a piece held by
              // crossing lines passes at any length.
              const int32_t minimum =
                  run.req->iMinLineLength < 0 ? -1 : FLRScaleLengthByAngle(run.req->iMinLineLength, a);
              const bool covers = run.req->byLineType & (dir == 1 ? 1 : 2);
              const uint8_t mark = covers && (dir == 1 ? X : Y) >= minimum ? FLR_MARK_ERASED : FLR_MARK_LINE_KEPT;
              int32_t n = 0;
              FLRRefill(run.map, run.w, xx, y, mark, &n);
              piece.iErasedPixelNumber += n;
            }
          }
        }
        if (!taken) {
          const int32_t v = x.m.filteredVer, h = x.m.filteredHor;
          if ((v >= len.len10mmRounded && h >= len.len4mmRounded) || (v >= len.len4mmRounded && h >= len.len10mmRounded)) {
            *pieces += 2;
            FLRGridStep(&x, &piece, false, 3, nullptr);
          } else {
            *pieces += 2;
            uint8_t mark = 0;
            const int32_t res = run.map->xResolution;
            // The piece must be about as thick as the lines already measured: with a widest line
            // of 6, up to 8 passes. The second width counts only while it is below 2 mm.
            auto within = [&](int32_t e) {
              return e <= run.p->iWidthMaxHigh + 2 ||
                     (run.p->iWidthMax2High < run.p->iLen2mmRounded && e <= run.p->iWidthMax2High);
            };
            // A piece lying between marks may be a stretch of an interrupted line. It is erased
            // only if that direction was requested and it touches erased pixels at both ends;
            // otherwise it is kept as a line. If the width or concentration test fails, mark stays
            // 0 and the next angle is tried.
            if (FLRPieceBetweenMarks(res, &columnTouch, &rowTouch, &piece, run.p, 1)) {
              if (within(Y) && FLRProjectionConcentrated(&piece.s_ProjectToVerAxis, len.len1_6mmPlus1))
                mark = (run.req->byLineType & 1) && FLRTouchesErasedBothEnds(run.map, &piece, 1) ? FLR_MARK_ERASED
                                                                                                 : FLR_MARK_LINE_KEPT;
            } else if (FLRPieceBetweenMarks(res, &columnTouch, &rowTouch, &piece, run.p, 2)) {
              if (within(X) && FLRProjectionConcentrated(&piece.s_ProjectToHorAxis, len.len1_6mmPlus1))
                mark = (run.req->byLineType & 2) && FLRTouchesErasedBothEnds(run.map, &piece, 2) ? FLR_MARK_ERASED
                                                                                                 : FLR_MARK_LINE_KEPT;
            }
            if (mark) {
              int32_t n = 0;
              FLRRefill(run.map, run.w, xx, y, mark, &n);
              piece.iErasedPixelNumber += n;
            }
          }
        }
      }
      // No angle found a line, so the piece is kept and adds nothing to the parent's count.
      if (piece.iErasedPixelNumber == 0) {
        FLRRemarkBox(run.map, &grown, fill, FLR_MARK_KEPT);
        continue;
      }
      // The pixels still at fill become the value searched by the nested call. Depth is limited to
      // 2, so this recursion happens once at most.
      if (piece.iErasedPixelNumber < piece.iPixelNumber && depth + 1 <= 2 && depth + 1 < parent->iNumOfAngles) {
        if (int32_t r = FLRPartialObjectAnalysis(run, &grown, fill, kFills[depth + 1], &piece, depth + 1, pieces))
          return done(r);
      } else if (depth == 1 && piece.iErasedPixelNumber < piece.iPixelNumber) {
        FLRRemarkBox(run.map, &grown, 2, FLR_MARK_KEPT);
        // With its leftovers kept, the piece counts as fully handled, so the parent can reach its
        // pixel total and stop early.
        piece.iErasedPixelNumber = piece.iPixelNumber;
      }
      parent->iErasedPixelNumber += piece.iErasedPixelNumber;
      if (parent->iErasedPixelNumber >= parent->iPixelNumber) return done(QL_SUCCESS);
    }
  return done(QL_SUCCESS);
}
