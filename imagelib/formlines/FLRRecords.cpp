// Thresholds and record lifecycles of form lines removal.
#include <cstddef>
#include <cstring>
#include <initializer_list>

#include "formlines/FLRTypes.h"
#include "structure/QLRecords.h"

namespace {

// Tenths of a millimetre in pixels: truncated, or rounded.
int32_t mm10(int32_t tenths, int32_t res) { return int32_t(int64_t(tenths) * res / 254); }
// An inch is 254 tenths of a millimetre, and adding 127 rounds to nearest. At 300 dpi, 10 tenths
// give 3127 / 254 = 12 here but 3000 / 254 = 11 when truncated. The product is 64-bit to avoid
// overflow.
int32_t mm10Rounded(int32_t tenths, int32_t res) { return int32_t((int64_t(tenths) * res + 127) / 254); }

// Lets the eight buffers be walked as an array. The assertion checks the distance from the first
// to the last, so a buffer added between them stops the build until the count is changed.
QLBuffer *objectBuffers(FLRObject *o, int32_t *n) {
  static_assert(offsetof(FLRObject, s_BitmapOfCandidateLinePixLocation_Ver) ==
                    offsetof(FLRObject, s_ProjectToHorAxis) + 7 * sizeof(QLBuffer),
                "the eight object buffers are adjacent");
  *n = 8;
  return &o->s_ProjectToHorAxis;
}

}  // namespace

void FLRInitParameters(FLRParameters *p, int32_t res) {
  if (!p) return;
  memset(p, 0, sizeof *p);
  // A negative resolution counts as 0, which makes every length threshold 0.
  if (res < 0) res = 0;
  p->iMaxSmallObjectWidth = mm10(140, res);
  p->iMaxSmallObjectHeight = mm10(140, res);
  p->iLineWidthMargin = mm10(15, res);
  p->iLen2mmA = mm10(20, res);
  p->iLen2mmB = mm10(20, res);
  p->iMinCandidateGap = mm10(20, res);
  p->iLen1mm = mm10Rounded(10, res);
  // One and a half times iLen1mm, with a half rounded up: 12 gives 37 >> 1 = 18.
  p->iMaxLineWidth = (3 * p->iLen1mm + 1) >> 1;
  p->iMaxLineWidthPlus2 = p->iMaxLineWidth + 2;
  p->iMinStraightPercent = 80;
  p->iLen2mmRounded = mm10Rounded(20, res);
  p->iMinThinLineLength = mm10(40, res);
  p->iDefaultMinLineLength = mm10(80, res);
  p->iJoinTolerance = mm10Rounded(10, res);
  p->iJoinPercent = 20;
  p->iGapTolerance = mm10Rounded(32, res);
  p->iAngleTolerance = 3200;
  p->iAngleToleranceWide = 3600;
  p->iScoreLow = 86;
  p->iScoreMid = 90;
  p->iScoreHigh = 92;
  p->iNeighbourDistanceMm = 2;
  p->iMaxPartialObjects = 3000;
  p->iLen3mm = mm10(30, res);
  // FLRResetWidthRanges does not touch these four, so they get their start value only here.
  // FLRSegmentEndsTouch uses iWidthRangeHigh as a number of positions.
  p->iWidthRangeHigh = p->iWidthRangeLow = p->iWidthRange2High = p->iWidthRange2Low = -1;
  FLRResetWidthRanges(p);
  p->iMaxBarcodeObjectWidth = mm10(320, res);
  p->iMaxBarcodeObjectHeight = mm10(36, res);
}

void FLRResetWidthRanges(FLRParameters *p) {
  p->iWidthMaxHigh = -1;
  p->iWidthMinLow = 80;
  p->iWidthMax2High = -1;
  p->iWidthMin2Low = 80;
}

// Clears the buffer pointers without freeing them, so it is meant for a new object; between
// components use FLRResetObject. The four band buffers lie outside the adjacent eight and get
// their owner separately.
void FLRInitObject(FLRObject *o, QLOwnerKey key, int32_t mode) {
  if (!o) return;
  memset(o, 0, sizeof *o);
  int32_t n = 0;
  QLBuffer *b = objectBuffers(o, &n);
  for (int32_t i = 0; i < n; ++i) QLBufferSetOwner(&b[i], key, mode);
  for (QLBuffer *band : {&o->s_BandProfileA, &o->s_BandProfileB, &o->s_BandShiftA, &o->s_BandShiftB})
    QLBufferSetOwner(band, key, mode);
  o->owner = key;
  o->mode = mode;
  FLRResetObject(o);
}

// Keeps the blocks, their capacities and their owner, and sets only the counts to 0, so the next
// component reuses the memory.
void FLRResetObject(FLRObject *o) {
  if (!o) return;
  o->iLeft = o->iRight = o->iTop = o->iBottom = 0;
  o->iPixelNumber = o->iWidth = o->iHeight = 0;
  o->iObjectType = 0;
  o->iLineWidth = 65536;
  o->iErasedPixelNumber = 0;
  o->iBorderFlags = 0;
  o->usFlags = 0;
  memset(o->iAngle, 0, sizeof o->iAngle);
  o->iNumOfAngles = 0;
  o->iNumOfCandidateLines_ProjectToHorAxis = o->iNumOfCandidateLines_ProjectToVerAxis = 0;
  o->iNumOfFullLines_ProjectToHorAxis = o->iNumOfFullLines_ProjectToVerAxis = 0;
  o->iMaxCandidateGap_Hor = o->iMaxCandidateGap_Ver = 0;
  o->iMinCandidateGap_Hor = o->iMinCandidateGap_Ver = 0;
  o->iExtentOnHorAxis = o->iExtentOnVerAxis = 0;
  memset(o->usAccumulatedWidthHistogram, 0, sizeof o->usAccumulatedWidthHistogram);
  int32_t n = 0;
  QLBuffer *b = objectBuffers(o, &n);
  for (int32_t i = 0; i < n; ++i) b[i].count = 0;
  for (QLBuffer *band : {&o->s_BandProfileA, &o->s_BandProfileB, &o->s_BandShiftA, &o->s_BandShiftB})
    band->count = 0;
}

// Sets the owner for blocks added later; the pool itself is prepared by FLRResetSegmentPool.
void FLRSetCandidateLinesOwner(FLRCandidateLines *c, QLOwnerKey key, int32_t mode) {
  if (!c) return;
  c->owner = key;
  c->mode = mode;
}

void FLRInitWorkBuffers(FLRWorkBuffers *w, QLOwnerKey key, int32_t mode) {
  if (!w) return;
  for (QLBuffer &b : w->buffers) QLBufferSetOwner(&b, key, mode);
  w->owner = key;
}

// Drops the list without freeing its nodes, which remain with their owner.
void FLRInitListHead(FLRListHead *h, QLOwnerKey key, int32_t mode) {
  if (!h) return;
  h->first = h->last = nullptr;
  h->owner = key;
  h->mode = mode;
}
