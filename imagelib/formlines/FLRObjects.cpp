// Every black component of the working image in turn: small marks and text
// are kept, lines and objects go to their analyses.
#include <algorithm>
#include <cstring>
#include <new>

#include "formlines/FLRAnalysis.h"
#include "formlines/FLRCandidates.h"
#include "formlines/FLRMain.h"
#include "formlines/FLRMeasures.h"
#include "formlines/FLRSegments.h"
#include "formlines/FLRSkew.h"
#include "structure/QLFloodFill.h"
#include "structure/QLLog.h"
#include "structure/QLMemory.h"

namespace {

// Owner key for all memory this walk takes: every buffer record is tagged with it, and the final
// call in FLRObjectsAnalysis releases the blocks by this key on success and on error alike.
QL_OWNER_KEY(kObjects);

constexpr uint8_t kValue = 1;

// State shared by the components of one page. The object, the candidate lines and the work buffers
// are reused from component to component, so a buffer grown for a large one serves the later ones;
// component() resets the object first. Member order matters, because FLRObjectsAnalysis fills the
// struct with designated initializers.
struct Walk {
  QLImage *map;               // the marked page
  FLRParameters *p;           // the run's parameters
  const FLRLineRequest *req;  // the caller's request
  FLRCandidateList *nodes;    // nodes for later passes
  FLRObject o;                // the object walked
  FLRCandidateLines c;        // its candidate lines
  FLRWorkBuffers w;           // work buffers
  FLRLengths len;             // lengths at the page's resolution
  int32_t pieces = 0;         // partial objects analysed

  void remarkIfLeft() {
    const QLRect box{o.iLeft, o.iRight, o.iTop, o.iBottom};
    if (o.iErasedPixelNumber < o.iPixelNumber) FLRRemarkBox(map, &box, kValue, FLR_MARK_KEPT);
  }
  int32_t refillKept(int32_t x, int32_t y) { return FLRRefill(map, &w, x, y, FLR_MARK_KEPT, nullptr); }
  // Direction 2 is used for components that are narrow in width and direction 1 for those low in
  // height; the direction also becomes the object type. What the analysis did not erase is marked
  // as kept.
  int32_t line(int32_t x, int32_t y, int32_t direction) {
    o.iObjectType = direction;
    const int32_t r =
        FLRLineObjectAnalysis({.map = map, .c = &c, .p = p, .req = req, .w = &w}, x, y, &o, kValue, nodes, direction);
    if (r != QL_SUCCESS) return r;
    remarkIfLeft();
    return QL_SUCCESS;
  }
  // Pieces left after erasing are judged again; what stays is kept.
  int32_t closing() {
    // Nothing is left to judge once the erased count reaches the pixel count. It is tested again
    // below because the partial analysis receives the object and can raise that count.
    if (o.iErasedPixelNumber >= o.iPixelNumber) return QL_SUCCESS;
    const QLRect box{o.iLeft, o.iRight, o.iTop, o.iBottom};
    if (c.iPass != 1)
      if (int32_t r = FLRPartialObjectAnalysis({.map = map, .c = &c, .p = p, .req = req, .w = &w}, &box, kValue, 2, &o,
                                               1, &pieces))
        return r;
    if (o.iErasedPixelNumber < o.iPixelNumber) FLRRemarkBox(map, &box, 15, FLR_MARK_KEPT);
    return QL_SUCCESS;
  }
  int32_t component(int32_t x, int32_t y);
};

// Sorts one component by ever costlier measures: first the upright box, then the extents along its
// skew, then the filtered projections. Each stage returns as soon as it can decide, so a later
// stage may rely on the earlier tests having failed.
int32_t Walk::component(int32_t x, int32_t y) {
  FLRResetObject(&o);
  QLRegionBox region{};
  if (int32_t r = QLFloodFillEqual(QL_POOL_FORMLINES, map, x, y, kValue, &region, &w.buffers[FLR_WORK_FILL_CURRENT],
                                   &w.buffers[FLR_WORK_FILL_NEXT]))
    return r;
  // The region is copied over the start of the object, so the leading fields of FLRObject must
  // keep the layout of QLRegionBox.
  memcpy(&o, &region, sizeof region);
  o.iLineWidth = std::min(o.iWidth, o.iHeight);
  // Both sides must be under the limit. With the FLRInitParameters values for 300 dpi the limit is
  // 165 px, so a box of 10 by 200 goes on; it is narrower than 18 and longer than 47, and is
  // analysed as a line in direction 2.
  if (o.iWidth < p->iMaxSmallObjectWidth && o.iHeight < p->iMaxSmallObjectHeight) return refillKept(x, y);
  if (o.iWidth < p->iMaxLineWidth) return o.iHeight < p->iMinThinLineLength ? refillKept(x, y) : line(x, y, 2);
  if (o.iHeight < p->iMaxLineWidth) return o.iWidth < p->iMinThinLineLength ? refillKept(x, y) : line(x, y, 1);

  o.iErasedPixelNumber = 0;
  double samples[FLR_SKEW_CAPACITY];
  int32_t count = 0;
  if (int32_t r = FLRMeasureObjectSkew(map->data, map->bytesPerLine, uint16_t(map->xResolution), &o, kValue, samples,
                                       FLR_SKEW_CAPACITY, &count))
    return r;
  if (int32_t r = FLRAngleConsensus(samples, count, o.iAngle, FLR_MAX_ANGLES, &o.iNumOfAngles)) return r;
  const int32_t a = FLRNormaliseAngle(o.iAngle[0]);
  o.iAngle[0] = a;
  // The candidate lines need the angle too: FLRAddSegment passes it to the thickness test of each
  // measured segment.
  c.iAngle = a;
  // A refused projection leaves the component black; running out of memory fails the page.
  if (int32_t r = FLRProjectObject(map, &o, kValue, a)) return r == QL_LOWMEMORY ? r : QL_SUCCESS;
  if (o.iExtentOnHorAxis < 0 || o.iExtentOnVerAxis < 0) return QL_PARAERROR;

  // The shorter skewed extent is compared with the shorter box side plus the margin. With a margin
  // of 17 px, a box of 400 by 300 goes to the whole-object analysis from a shorter extent of 318.
  if (p->iLineWidthMargin + o.iLineWidth < std::min(o.iExtentOnHorAxis, o.iExtentOnVerAxis)) {
    o.iObjectType = 32;
    if (int32_t r = FLRWholeObjectAnalysis(map, &c, p, x, y, &o, kValue, nodes, req, &w)) return r;
    remarkIfLeft();
    return QL_SUCCESS;
  }
  // The width ranges live in the run's parameters, not in the object, so those of an earlier
  // component would carry over without this reset.
  FLRResetWidthRanges(p);
  p->iWidthMaxHigh = -1;
  p->iWidthMinLow = 80;
  p->iWidthMax2High = -1;
  p->iWidthMin2Low = 80;
  FLRStepContext s{.run = {.map = map, .c = &c, .p = p, .req = req, .w = &w},
                   .object = {.nodes = nodes, .value = kValue, .seedX = x, .seedY = y},
                   .m = {},
                   .len = len,
                   .step = {.key = kObjects, .caller = FLR_BY_OBJECTS}};
  if (int32_t r = FLRFilterProjections(map, &o, &s.m)) return r;
  const int32_t thick = FLRThickStraightLine(map, &o, kValue, p, s.m.rawHor, s.m.rawVer);
  if (thick == 1 || thick == 2) return line(x, y, thick);
  // The same tests as on the box, now on the extents along the skew: a slanted thin line has a
  // large box but one small extent.
  if (o.iExtentOnHorAxis < p->iMaxLineWidth) {
    if (o.iExtentOnVerAxis < p->iMinThinLineLength) return refillKept(x, y);
    if (int32_t r = line(x, y, 2)) return r;
    return closing();
  }
  if (o.iExtentOnVerAxis < p->iMaxLineWidth) {
    if (o.iExtentOnHorAxis < p->iMinThinLineLength) return refillKept(x, y);
    if (int32_t r = line(x, y, 1)) return r;
    return closing();
  }
  int32_t d = 0;
  if (p->iDefaultMinLineLength < o.iExtentOnHorAxis && o.iExtentOnVerAxis < len.len10mmRounded)
    d = 1;
  else if (p->iDefaultMinLineLength < o.iExtentOnVerAxis && o.iExtentOnHorAxis < len.len10mmRounded)
    d = 2;
  if (d) {
    // A negative result is an error and FLR_STEP_NEXT ends the component. FLR_STEP_NONE and
    // FLR_STEP_WHOLE both run the whole-object analysis, but only the latter goes on to closing().
    const int32_t r = FLRCandidateLinesStep(&s, &o, d);
    if (r < 0) return r;
    if (r == FLR_STEP_NEXT) return QL_SUCCESS;
    if (r == FLR_STEP_NONE) {
      if (int32_t e = FLRWholeObjectAnalysis(map, &c, p, x, y, &o, kValue, nodes, req, &w)) return e;
      remarkIfLeft();
      return QL_SUCCESS;
    }
    if (r == FLR_STEP_WHOLE)
      if (int32_t e = FLRWholeObjectAnalysis(map, &c, p, x, y, &o, kValue, nodes, req, &w)) return e;
    return closing();
  }
  const int32_t v = s.m.filteredVer, h = s.m.filteredHor;
  // A grid needs lines in both directions: at least 10 mm in one filtered extent and 4 mm in the
  // other. Unless the grid step returns 1, the component still passes through closing().
  if ((v >= len.len10mmRounded && h >= len.len4mmRounded) || (v >= len.len4mmRounded && h >= len.len10mmRounded)) {
    o.usFlags |= 4;
    o.iObjectType = 16;
    int32_t n = 0;
    if (FLRGridStep(&s, &o, true, 3, &n) == 1) return QL_SUCCESS;
  }
  return closing();
}

}  // namespace

int32_t FLRObjectsAnalysis(QLImage *work, FLRParameters *p, const FLRLineRequest *req, FLRCandidateList *nodes) {
  if (!work || !work->data || !p || !req) return QL_PARAERROR;
  auto *walk = new (std::nothrow) Walk{.map = work,
                                       .p = p,
                                       .req = req,
                                       .nodes = nodes,
                                       .o = {},
                                       .c = {},
                                       .w = {},
                                       .len = FLRAnalysisLengths(work->xResolution)};
  if (!walk) return QL_LOWMEMORY;
  FLRInitObject(&walk->o, kObjects, QL_MODE_TRACKED);
  FLRSetCandidateLinesOwner(&walk->c, kObjects, QL_MODE_TRACKED);
  FLRResetSegmentPool(&walk->c);
  FLRInitWorkBuffers(&walk->w, kObjects, QL_MODE_TRACKED);
  int32_t result = QL_SUCCESS;
  // The break below leaves only the inner loop, so the result is tested here as well. Rows are
  // read from the live map, so pixels already remarked by an earlier component start no new one.
  for (int32_t y = 0; y < work->height && result == QL_SUCCESS; ++y) {
    const uint8_t *row = work->data + int64_t(y) * work->bytesPerLine;
    for (int32_t x = 0; x < work->width; ++x)
      if (row[x] == FLR_MARK_BLACK) {
        result = walk->component(x, y);
        if (result != QL_SUCCESS) break;
      }
  }
  // This frees the Walk alone; its buffers are raw pointers and stay allocated until the owner is
  // released at the end.
  delete walk;
  if (result != QL_SUCCESS) {
    QLLOG(" Return ERROR = %d\n", result);
  } else {
    QLLOG(" Return QL_SUCCESS!\n");
  }
  return QLFreeOwnerAndReturn(QL_POOL_FORMLINES, result, kObjects);
}
