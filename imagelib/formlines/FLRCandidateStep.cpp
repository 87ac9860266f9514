// Candidate bands of one direction: shear, band lists, erasing of band
// pieces, and the thickness scans across them.
#include <vector>

#include "formlines/FLRBandErase.h"
#include "formlines/FLRCandidates.h"
#include "formlines/FLRDecide.h"
#include "formlines/FLRMeasures.h"
#include "formlines/FLRProjection.h"
#include "formlines/FLRSegments.h"
#include "structure/QLLog.h"
#include "structure/QLMemory.h"
#include "structure/QLNumeric.h"
#include "structure/QLProjection.h"
#include "structure/QLRecords.h"

namespace {

// Takes a tenth of the maximum once that exceeds len4, else len4 itself. With len4 = 47, a maximum
// of 600 gives 60 and one of 400 gives 47.
int32_t grownThreshold(int32_t maximum, int32_t len4) { return maximum > 10 * len4 ? maximum / 10 : len4; }

// Thickness scans across every run of the other axis's bitmap.
void crossScans(FLRStepContext *x, FLRObject *o, int32_t direction) {
  // Directions are 1 and 2, so 3 - direction swaps them.
  const int32_t other = 3 - direction, axis = direction == 1 ? 1 : 2;
  int32_t from = 0, s = -1, e = -1;
  while (FLRNextCandidateRun(o, from, &s, &e, axis) == QL_SUCCESS && s >= 0) {
    // The segment analysis needs the measured runs, so a run whose measurement or peak search
    // fails is skipped and the scan goes on behind it.
    if (FLRMeasureBandThickness(x->run.map, o, x->run.c, x->run.p, s, e, x->object.value, other) == QL_SUCCESS &&
        FLRWidthPeaks(x->run.map->xResolution, x->run.c, x->run.p) == QL_SUCCESS) {
      FLRClassifyBandPositions(o, x->run.c, x->run.p, other);
      FLRAnalyseSegments(x->run.map, o, x->run.c, x->run.p, x->run.req, x->object.value, other);
    }
    from = e + 1;
  }
}

}  // namespace

// Finds the candidate bands of direction d, straightens the object by two shears, then erases or
// analyses the bands and finally scans across them. Results from 0 up are FLRStepOutcome values; a
// nonzero code from a helper that is checked here is passed on unchanged and ends the step.
int32_t FLRCandidateLinesStep(FLRStepContext *x, FLRObject *o, int32_t d) {
  const bool hor = d == 1;
  // Pixels of horizontal lines pile up in the projection onto the vertical axis, so direction 1
  // works on bitmap axis 2 and direction 2 on axis 1.
  const int32_t bitmapAxis = hor ? 2 : 1;
  if (x->step.caller != FLR_BY_PARTIAL) {
    o->usFlags |= 2;
    o->iObjectType = hor ? 4 : 8;
  }
  // A position must reach 8/10 of the filtered maximum for horizontal lines and 9/10 for vertical
  // ones: a maximum of 500 gives 400 or 450. The product is formed in 64 bits so that it cannot
  // overflow.
  const int32_t filtered = hor ? x->m.filteredVer : x->m.filteredHor;
  FLRCandidateBitmap(o, bitmapAxis, hor ? &o->s_ProjectToVerAxisWork : &o->s_ProjectToHorAxisWork,
                     int32_t(int64_t(filtered) * (hor ? 8 : 9) / 10));
  if (x->step.caller != FLR_BY_WHOLE) FLRDropRejectedRuns(x->run.map, o, x->object.value, bitmapAxis, x->run.p);
  // Read after the rejected runs are dropped, so that the branches below go by the bands that
  // remain.
  const int32_t count = hor ? o->iNumOfCandidateLines_ProjectToVerAxis : o->iNumOfCandidateLines_ProjectToHorAxis;
  if (count <= 0) return x->step.caller == FLR_BY_OBJECTS ? FLR_STEP_NONE : FLR_STEP_NEXT;
  // Beyond this test count is 1 to 3, and for the partial analysis 2 or 3. The -4000 goes to the
  // log only; the caller sees FLR_STEP_NEXT.
  if (count >= 4 || (x->step.caller == FLR_BY_PARTIAL && count == 1)) {
    QLLOG(" %s.iNumOfCandidateLines_ProjectTo%sAxis = %d\n ",
          x->step.caller == FLR_BY_OBJECTS ? "flr_s_Object"
          : x->step.caller == FLR_BY_WHOLE ? "flr_sp_TheWholeObj"
                                           : "flr_s_PartialObject",
          hor ? "Ver" : "Hor", count);
    QLLOG(" Return ERROR = %d\n", -4000);
    return FLR_STEP_NEXT;
  }
  // Sheared copy in band coordinates, its box of line pixels, the band and gap lists.
  QLImageBuffer once{}, twice{};
  // Buffers and lists are given the step's own key before their first use, so that what the
  // helpers allocate is booked to the caller's owner.
  QLImageBufferSetOwner(&once, x->step.key, QL_MODE_TRACKED);
  QLImageBufferSetOwner(&twice, x->step.key, QL_MODE_TRACKED);
  QLBuffer shiftA{}, shiftB{};
  QLBufferSetOwner(&shiftA, x->step.key, QL_MODE_TRACKED);
  QLBufferSetOwner(&shiftB, x->step.key, QL_MODE_TRACKED);
  QLList bands{}, gaps{};
  QLListInit(&bands, x->step.key, QL_MODE_TRACKED);
  QLListInit(&gaps, x->step.key, QL_MODE_TRACKED);
  const QLRect box{o->iLeft, o->iRight, o->iTop, o->iBottom};
  const int32_t a = o->iAngle[0];
  if (int32_t r = QLShearImage(QL_POOL_FORMLINES, x->run.map, &box, a, &once, &shiftA, FLR_MARK_WHITE)) return r;
  const QLRect all{0, once.image.width - 1, 0, once.image.height - 1};
  // The second shear works on the full result of the first and turns a further 90 degrees: a =
  // 2000 is followed by 92000. Together they lay the bands along the image axes.
  if (int32_t r = QLShearImage(QL_POOL_FORMLINES, &once.image, &all, a + 90000, &twice, &shiftB, FLR_MARK_WHITE))
    return r;
  const QLRect whole{0, twice.image.width - 1, 0, twice.image.height - 1};
  QLRect rect{};
  // If no box of object pixels is found, the whole sheared image serves instead.
  if (QLFindValueBox(&twice.image, &whole, &rect, x->object.value, 1) != QL_SUCCESS) rect = whole;
  if (int32_t r = FLRBuildBandLists(o, &rect, &bands, &gaps, d)) return r;
  const QLBuffer *along = hor ? &o->s_VerAxisShift : &o->s_HorAxisShift;
  const QLBuffer *acrossShifts = hor ? &o->s_HorAxisShift : &o->s_VerAxisShift;
  // Bit 1 of byLineType asks for horizontal lines and bit 2 for vertical ones; with no request the
  // direction counts as not requested.
  const uint8_t requested = x->run.req && (x->run.req->byLineType & (hor ? 1 : 2));
  if (count == 1) {
    if (x->step.caller == FLR_BY_PARTIAL) return FLR_STEP_NEXT;
    if (x->step.caller == FLR_BY_OBJECTS && !requested) {
      FLRRefill(x->run.map, x->run.w, x->object.seedX, x->object.seedY, FLR_MARK_KEPT, nullptr);
      return FLR_STEP_NEXT;
    }
    FLREraseBandLines(x->run.map, o, {&twice.image, &rect, along, acrossShifts}, x->run.c, x->run.p, x->run.req,
                      x->object.value, &bands, &gaps, d);
    // A single band settles the whole-object analysis as soon as some pixel was counted as erased;
    // otherwise the next angle is tried.
    if (x->step.caller == FLR_BY_WHOLE) return o->iErasedPixelNumber ? FLR_STEP_RETURN : FLR_STEP_NEXT;
    const int32_t extAlong = hor ? o->iExtentOnHorAxis : o->iExtentOnVerAxis;
    const int32_t extAcross = hor ? o->iExtentOnVerAxis : o->iExtentOnHorAxis;
    // Only an object below both barcode limits is noted for later passes, and only if the caller
    // supplied a list.
    if (x->object.nodes && extAlong < x->run.p->iMaxBarcodeObjectWidth && extAcross < x->run.p->iMaxBarcodeObjectHeight)
      if (int32_t r = FLRAppendNode(x->object.nodes, o, x->object.seedX, x->object.seedY)) return r;
    if (o->iErasedPixelNumber < o->iPixelNumber) FLRRemarkBox(x->run.map, &box, x->object.value, FLR_MARK_KEPT);
    return FLR_STEP_NEXT;
  }
  FLRCandidateGaps(o, bitmapAxis);
  const int32_t gapMax = hor ? o->iMaxCandidateGap_Ver : o->iMaxCandidateGap_Hor;
  // The whole and partial analyses use the 1 mm length as the smallest gap, the object analysis
  // its own parameter.
  const int32_t minGap = x->step.caller == FLR_BY_OBJECTS ? x->run.p->iMinCandidateGap : x->len.len1mmPlus1;
  const std::vector<FLRBand> b = FLRBandsOf(&bands), g = FLRBandsOf(&gaps);
  int32_t status = 0;
  // The gap test comes first, so the bands are compared only when the gap is wide enough. A narrow
  // gap and alike bands then end the step in the same way.
  const bool alike = gapMax >= minGap && FLRBandsAlike(QL_POOL_FORMLINES, &twice.image, o, &rect,
                                                       {b.data(), int32_t(b.size()), g.data(), int32_t(g.size())},
                                                       x->object.value, d, &status) == 1;
  if (gapMax < minGap || alike) {
    if (x->step.caller != FLR_BY_OBJECTS) return FLR_STEP_NEXT;
    if (o->iErasedPixelNumber < o->iPixelNumber) FLRRemarkBox(x->run.map, &box, x->object.value, FLR_MARK_KEPT);
    return FLR_STEP_NEXT;
  }
  if (x->step.caller == FLR_BY_PARTIAL) {
    x->run.c->iPass = 0;
    FLRAnalyseCandidateBands(x->run.map, o, x->run.c, x->run.p, x->run.req, x->object.value, d);
  } else {
    FLREraseBandLines(x->run.map, o, {&twice.image, &rect, along, acrossShifts}, x->run.c, x->run.p, x->run.req,
                      x->object.value, &bands, &gaps, d);
    // iPass steers the decisions in FLRDecide.cpp: 1 switches on FLRCheckRemovalCoverage, 2 sends
    // segments to decideBetween. The object analysis leaves the value as its caller set it.
    if (x->step.caller == FLR_BY_WHOLE) x->run.c->iPass = 1;
    FLRAnalyseBandList(x->run.map, o, x->run.c, x->run.p, x->run.req, x->object.value, &bands, d);
  }
  // With nothing erased, an object is handed to the whole-object analysis and a whole object is
  // closed; the partial analysis goes on to the cross scans regardless.
  if (x->step.caller != FLR_BY_PARTIAL && o->iErasedPixelNumber == 0)
    return x->step.caller == FLR_BY_OBJECTS ? FLR_STEP_WHOLE : FLR_STEP_CLOSE;
  x->run.p->iCurrentExtent = hor ? o->iExtentOnHorAxis : o->iExtentOnVerAxis;
  const int32_t otherCount = hor ? o->iNumOfCandidateLines_ProjectToHorAxis : o->iNumOfCandidateLines_ProjectToVerAxis;
  const int32_t base =
      x->step.caller == FLR_BY_PARTIAL && otherCount < 2 ? (hor ? o->iExtentOnVerAxis : o->iExtentOnHorAxis) : gapMax;
  // Crossing lines must span nearly the whole gap between the bands. The allowance is one
  // millimetre when the resolution is in dots per inch: 300 * 10 / 254 = 11, so a gap of 200 asks
  // for 189.
  FLRCandidateBitmap(o, hor ? 1 : 2, hor ? &o->s_ProjectToHorAxis : &o->s_ProjectToVerAxis,
                     base - x->run.map->xResolution * 10 / 254);
  if (x->step.caller != FLR_BY_OBJECTS) x->run.c->iPass = 2;
  crossScans(x, o, d);
  return FLR_STEP_CLOSE;
}

// Handles lines of both directions at once. The partial analysis runs both without looking at
// requestBits; the others need at least two candidates on each axis and otherwise return 0 with
// nothing analysed.
int32_t FLRGridStep(FLRStepContext *x, FLRObject *o, bool dropRejected, int32_t requestBits, int32_t *pixels) {
  const int32_t len4 = x->len.len4mmRounded;
  FLRCandidateBitmap(o, 1, &o->s_ProjectToHorAxisWork, grownThreshold(x->m.filteredHor, len4) * 9 / 10);
  FLRCandidateBitmap(o, 2, &o->s_ProjectToVerAxisWork, grownThreshold(x->m.filteredVer, len4) * 8 / 10);
  if (x->step.caller == FLR_BY_PARTIAL) {
    if (o->iNumOfCandidateLines_ProjectToVerAxis > 0)
      FLRAnalyseCandidateBands(x->run.map, o, x->run.c, x->run.p, x->run.req, x->object.value, 1);
    if (o->iNumOfCandidateLines_ProjectToHorAxis > 0)
      FLRAnalyseCandidateBands(x->run.map, o, x->run.c, x->run.p, x->run.req, x->object.value, 2);
    return 0;
  }
  if (o->iNumOfCandidateLines_ProjectToHorAxis < 2 || o->iNumOfCandidateLines_ProjectToVerAxis < 2) return 0;
  if (FLRDenseGrid(o, x->run.p)) {
    FLRRefill(x->run.map, x->run.w, x->object.seedX, x->object.seedY, FLR_MARK_KEPT, pixels);
    // Equal counters say that no pixel is left over, which is what the remarking tests in
    // FLRCandidateLinesStep look at.
    o->iErasedPixelNumber = o->iPixelNumber;
    return 1;
  }
  if (dropRejected) {
    FLRDropRejectedRuns(x->run.map, o, x->object.value, 1, x->run.p);
    FLRDropRejectedRuns(x->run.map, o, x->object.value, 2, x->run.p);
  }
  // The counts are tested again because dropping rejected runs may have emptied an axis since the
  // test for two candidates.
  if (o->iNumOfCandidateLines_ProjectToVerAxis > 0 && (requestBits & 1))
    FLRAnalyseCandidateBands(x->run.map, o, x->run.c, x->run.p, x->run.req, x->object.value, 1);
  if (o->iNumOfCandidateLines_ProjectToHorAxis > 0 && (requestBits & 2))
    FLRAnalyseCandidateBands(x->run.map, o, x->run.c, x->run.p, x->run.req, x->object.value, 2);
  return 0;
}
