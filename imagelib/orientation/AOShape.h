// Glyph shape analysis: Fourier descriptors of outer contours against built-in
// shape templates of five scripts, with the polar-profile and aspect checks.
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"
#include "orientation/AOModule.h"

#define AO_SHAPE_GROUPS 5
#define AO_SHAPE_LISTS 12
#define AO_SHAPE_RECORDS 20
#define AO_SHAPE_LATIN 3

// Memory pool of the shape analysis.
constexpr int32_t kAOShapePool = QL_POOL_ORIENTATION;

struct AOShapeTemplate {
  char Label[16];
  int32_t CodePoint;
  int32_t HoleCount;
  uint32_t Descriptor[16];
  double DescriptorNorm;
  double ResidualLimit;
  uint32_t DistanceLimit;
  int32_t AspectMin;
  int32_t AspectMax;
  uint8_t Signature[128];
  int8_t PolarProfile[64];
  int32_t PolarLimit;
  int8_t StartSide;
};
static_assert(sizeof(void *) == 8 ? sizeof(AOShapeTemplate) == 320 : sizeof(AOShapeTemplate) == 316,
              "template record");

struct AOShapeGroup {
  const AOShapeTemplate *TemplateList[AO_SHAPE_LISTS];
  int32_t TemplateCount[AO_SHAPE_LISTS];
  int32_t MatchCount;
  int32_t VotedCount;
  int32_t MatchCodePoint[AO_SHAPE_RECORDS];
  char MatchLabel[AO_SHAPE_RECORDS][16];
  int32_t MatchAngle[AO_SHAPE_RECORDS];
};
static_assert(sizeof(AOShapeGroup) == 12 * sizeof(void *) + 48 + 8 + 80 + 320 + 80, "group record");

struct AOShapeState {
  AOShapeGroup group[AO_SHAPE_GROUPS];
};

struct AOShapeRanked {
  int32_t index;
  uint32_t distance;
};

struct AOShapeBest {
  int32_t index;
  double residual;
};

// The process-wide state with the built-in templates.
AOShapeState *AOShapeGlobalState();
// Clears the match records of a state (every group).
void AOShapeClearMatches(AOShapeState *state);

int32_t AOShapeAnalyze(AOShapeState *state, AOPContourGroup *groups, int32_t groupCount, int32_t maxHoles,
                       double lineAngle, int32_t minPoints, AOPVotes *votes, int32_t voteLimit);
void AOShapeAddRecordedVotes(AOShapeState *state, AOPVotes *votes);
int32_t AOShapeNearestTemplate(const AOShapeTemplate *templates, int32_t count, const AOShapeTemplate *candidate,
                               AOShapeBest *best);
void AOShapeRankTemplates(const AOShapeTemplate *templates, int32_t count, const AOShapeTemplate *candidate,
                          AOShapeRanked *ranked, int32_t maxRanked, int32_t *rankedCount);
int32_t AOShapeSignatureShift(const AOShapeTemplate *tmpl, const AOShapeTemplate *candidate);
int32_t AOShapeRefineStart(const QLScaledVector *distances, const AOShapeTemplate *tmpl, int32_t start);

// Steps of the analysis, exposed for the tests.
// Descriptor and signature of a contour into candidate; the toolkit's code.
int32_t AOShapeDescribe(const ContourPoint *points, int32_t n, AOShapeTemplate *candidate);
// Clockwise turn (0..360) of a point about the centroid for a start side; -1 when r = 0.
double AOShapeTurnAngle(double x, double y, double cx, double cy, int32_t startSide);
// 1 when the turn m passes the axis test of a line angle for a script group.
int32_t AOShapeAxisPasses(double lineAngle, double m, int32_t scriptGroup);
int32_t AOShapeVoteAngle(double lineAngle, double m);

// Uncalled fixed-point forms.
int32_t AOShapeRefineStartInt(const QLIntVector *distances, const AOShapeTemplate *tmpl, int32_t start);
int32_t AOShapeFFTFixed(const QLVector *input, QLVector *output);
int32_t AOShapeDescriptorFixed(const QLVector *transform, QLVector *output);

// Checks.
int32_t AOShapeCheckProfile(const ContourPoint *points, int32_t n, QLCentroid *centroid, int32_t l,
                            const AOShapeTemplate *tmpl);
int32_t AOShapeCheckAspect(const ContourPoint *points, int32_t n, double centroid[2], int32_t l,
                           const AOShapeTemplate *tmpl);
int32_t AOShapePolarProfile(const ContourPoint *points, int32_t n, QLCentroid *centroid, QLVector *profile, int32_t l,
                            int32_t startSide, double rot);
int32_t AOShapeShiftProfile(const QLVector *profile, int32_t k, QLVector *shifted);
int32_t AOShapeResampleProfile(int8_t *out, int32_t count, double positiveRange, double positiveScale,
                               double negativeRange, double negativeScale, const QLVector *profile);
int32_t AOShapePolarProfileFixed(const ContourPoint *points, int32_t n, QLCentroid *centroid, QLVector *profile,
                                 int32_t l, int32_t startSide, double rot);
// Two point sets: see the definition.
struct AOShapePointSet {
  const ContourPoint *points;
  int32_t count;
};
struct AOShapePairObject {
  int32_t parts;
  AOShapePointSet part[2];
};
int32_t AOShapePairAligned(const AOShapePairObject *object, const double direction[2], const double point[2]);
