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
  char Label[16];           // the glyph's name, NUL-terminated
  int32_t CodePoint;        // the glyph's character code
  int32_t HoleCount;        // holes of the glyph; not read (the lists go by holes)
  uint32_t Descriptor[16];  // Fourier descriptor magnitudes of the outline
  double DescriptorNorm;    // sum of the squared descriptor values
  double ResidualLimit;     // largest descriptor residual of a match
  uint32_t DistanceLimit;   // largest ranked distance of a match
  int32_t AspectMin;        // least width / height, 1/10000
  int32_t AspectMax;        // largest width / height, 1/10000
  uint8_t Signature[128];   // outline signature from the start point, 0-128 each
  int8_t PolarProfile[64];  // polar profile from the start point, -127..127
  int32_t PolarLimit;       // largest squared profile difference of a quarter
  int8_t StartSide;         // 0 or 1: which side of the centroid the turn is read from
};
static_assert(sizeof(void *) == 8 ? sizeof(AOShapeTemplate) == 320 : sizeof(AOShapeTemplate) == 316,
              "template record");

struct AOShapeGroup {
  const AOShapeTemplate *TemplateList[AO_SHAPE_LISTS];  // templates by hole count
  int32_t TemplateCount[AO_SHAPE_LISTS];                // entries of each list
  int32_t MatchCount;                                   // match records in use
  int32_t VotedCount;                                   // records already added to the votes
  int32_t MatchCodePoint[AO_SHAPE_RECORDS];             // matched glyph's character code
  char MatchLabel[AO_SHAPE_RECORDS][16];                // matched glyph's name
  int32_t MatchAngle[AO_SHAPE_RECORDS];                 // the angle it voted for, degrees
};
static_assert(sizeof(AOShapeGroup) == 12 * sizeof(void *) + 48 + 8 + 80 + 320 + 80, "group record");

struct AOShapeState {
  AOShapeGroup group[AO_SHAPE_GROUPS];  // one per script
};

struct AOShapeRanked {
  int32_t index;      // template in its list
  uint32_t distance;  // summed descriptor differences, smaller is nearer
};

struct AOShapeBest {
  int32_t index;    // template in its list
  double residual;  // descriptor residual, smaller is nearer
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
  const ContourPoint *points;  // pixels
  int32_t count;               // points
};
struct AOShapePairObject {
  int32_t parts;            // entries of part in use, 1 or 2
  AOShapePointSet part[2];  // the point sets
};
int32_t AOShapePairAligned(const AOShapePairObject *object, const double direction[2], const double point[2]);
