// Working state of one edge-partition call, shared by its phase files. The
// phases are separate functions so that tests can drive each one.
#pragma once
#include <cstddef>
#include <cstdint>
#include <vector>

#include "multicrop/MCDDetect.h"

// Which stretch a side fit sampled (the values logged as flag_pt).
enum McdFitVariant {
  kFitNone = -1,
  kFitTopLeftRows,      // 0
  kFitTopLeftCols,      // 1
  kFitTop,              // 2
  kFitTopRightRows,     // 3
  kFitTopRightCols,     // 3
  kFitRight,            // 4
  kFitBottomRightRows,  // 5
  kFitBottomRightCols,  // 6
  kFitBottom,           // 7
  kFitBottomLeftCols,   // 8
  kFitBottomLeftRows,   // 8
  kFitLeft,             // 9
};

// How the angle decision ended.
enum McdDecision {
  kDecisionAngle,      // an angle (possibly exactly 0) from one side or a weighted mean
  kDecisionNone,       // no angle: box lines
  kDecisionZeroKeep,   // two zero sides with disagreeing others: fitted lines, nothing written
  kDecisionUnresolved  // three-side rule without a matching side
};

struct McdEdge {
  int L = 0, R = 0, T = 0, B = 0;                                // the document's box, label pixels
  int pt_x[4] = {}, pt_y[4] = {}, pt2_x[4] = {}, pt2_y[4] = {};  // two edge points a side, label then raw pixels
  int edge_width[12] = {};  // border segments between the points and the box, label pixels
  int flag_pt[4] = {};      // stretch number each side fit sampled (McdFitVariant value, 0 none)
  McdFitVariant fit[4] = {kFitNone, kFitNone, kFitNone, kFitNone};  // stretch each side fit sampled
  // Side lines y = slope x + intercept (slope 1000 vertical), pixels; fit error: summed distance, pixels.
  double slope[4] = {}, intercept[4] = {}, error[4] = {};
  double theta[4] = {}, multi[4] = {};  // side angles, radians; product of neighbouring slopes (-1 square)
  // Angle decision.
  double angle = 0;                      // the decided angle, radians
  int flag_theta_is_right[4] = {};       // 1 for each side whose angle the decision trusts
  int AngleMaybeWrong = 0;               // 1 when the decision is uncertain
  bool lines_from_angle = false;         // side lines rebuilt from the decided angle
  McdDecision decision = kDecisionNone;  // how the decision ended
  // Last phase inputs.
  int edge_threshold = 0, window_margin = 0;  // raw edge test level, a level 0-255; window margin, label pixels
  int labelMinX = 0, labelMinY = 0, labelMaxX = 0, labelMaxY = 0;  // box as the crop phase received it
};

// Raw-image document test: v above or below the background band [lo, hi], or
// more than 36 brighter than the pixel u before it.
inline bool mcdPassesEdgeTest(int v, int u, int lo, int hi) { return v > hi || v < lo || v - u > 36; }

// Whether the partition runs on a white lid (the light-bed road of option 20).
inline bool mcdOnLightBed(const MCDEdgeRequest &a) { return a.run.option == 20 && a.marking.backgroundColor > 199; }

// Background band [lo, hi] of the raw-page document tests: [0, 50] on a black
// bed and the marking level +-20 on a gray one. On a white lid the documents
// are what the marking found, darker than its level, so the lid (far above a
// band of +-20) must not count as document: the band reaches up to white.
struct McdBand {
  int lo, hi;  // background band, a level 0-255
};
inline McdBand mcdRawBand(const MCDEdgeRequest &a) {
  if (a.marking.backgroundColor == 0) return McdBand{0, 50};
  if (mcdOnLightBed(a)) return McdBand{a.marking.background_level, 255};
  return McdBand{a.marking.background_level - 20, a.marking.background_level + 20};
}

// The raw gray page read between its pixels.
struct McdBilinearPage {
  const uint8_t *img;  // raw gray page, one byte a pixel
  long w, h;           // page size, pixels
  // Bilinear level at (x, y); -1 off the page.
  double at(double x, double y) const {
    if (x < 0 || y < 0 || x >= double(w - 1) || y >= double(h - 1)) return -1;
    const long x0 = long(x), y0 = long(y);
    const double fx = x - double(x0), fy = y - double(y0);
    const uint8_t *r0 = img + uint64_t(y0) * uint64_t(w) + uint64_t(x0), *r1 = r0 + w;
    return (r0[0] * (1 - fx) + r0[1] * fx) * (1 - fy) + (r1[0] * (1 - fx) + r1[1] * fx) * fy;
  }
};

// A line fitted through crossings of a side.
struct McdSlopeFit {
  double slope;  // fitted slope of the place across over the place along
  int n;         // crossings in the fit (0: too few for a slope), a count
};
// Least-squares slope of d over t, fitted again without the crossings more
// than a pixel off the first line; too few crossings give n 0.
McdSlopeFit mcdFitSlope(const std::vector<double> &t, const std::vector<double> &d);

// Phase 1 (label image): edge points, box corrections, widths, side fits. -1 when a point is missing.
int mcdFindEdgePoints(const MCDEdgeRequest &a, McdEdge *e);
void mcdCorrectBox(const MCDEdgeRequest &a, McdEdge *e);
void mcdEdgeWidths(McdEdge *e);
void mcdFitSides(const MCDEdgeRequest &a, McdEdge *e);
// Phase 1 (raw image): points carried over and moved onto the visible edge; theta and multi.
void mcdPointsToRaw(const MCDEdgeRequest &a, McdEdge *e);
void mcdSideAngles(McdEdge *e);
// Phase 2: the decision alone (theta, error, multi in; error may be floored).
void mcdDecideAngle(McdEdge *e);
// Phase 2 on a white lid: the decided angle measured again along the sides on
// the raw page (the decided one when the sides give none or move it by more
// than 0.01 rad).
double mcdLightBedAngle(const MCDEdgeRequest &a, const McdEdge &e);
// Phase 3 on a white lid: each side of the crop box (and the corners with it)
// moved onto where the document's own pixels meet the lid, walked outward from
// inside square to the side; a side touching a neighbour keeps the cut's place otherwise.
// The box's ends are its last pixels (inclusiveEnd) or one past them; true when a side moved.
bool mcdLightBedOwnSides(const MCDEdgeRequest &a, bool inclusiveEnd);
// A crop box in the frame turned by its angle.
struct McdFrameBox {
  double theta;                    // the frame's angle, radians
  int str_x, str_y, end_x, end_y;  // the box in that frame, pixels
};
// Last phase on a dark lid, for a document touching a neighbour in the label
// image: the angle measured again on its free sides and each side moved onto
// its own edge, walked inward from the lid; true when the box changed. cut:
// the box as the crop phase left it, whose touching side is the cut's line.
bool mcdDarkBedOwnSides(const MCDEdgeRequest &a, const McdEdge &e, const McdFrameBox &cut);
// Whether another document's label lies within kDarkNearLabelPx label pixels
// of the label of document serial_num (its label box from e): a neighbour it may touch.
bool mcdTouchesNeighbour(const MCDEdgeRequest &a, const McdEdge &e);
// A box on the label image, inclusive, label pixels; it may reach past the image.
struct McdLabelBox {
  long minX, minY, maxX, maxY;
};
// Whether another document's label than that of document serial_num has a pixel in box.
bool mcdNeighbourInLabelBox(const MCDEdgeRequest &a, const McdLabelBox &box);
// The last phase's angle searches step by a milliradian and hold a straight
// edge's turn to a step and a half, radians: their own play.
inline constexpr double kMcdRefineSearchPlayRad = 0.0015;
// How finely the angle phase's estimate can tell a document's turn, radians:
// its side fits run on the label image, and a least-squares line there holds
// its lean to about half a label pixel over the document's longer side. A
// short document (a stamp, a small card) reads a few tenths of a degree off;
// a search on the page's own pixels that moves the estimate by no more than
// this has measured the turn finer. 0 where the searches' own play is as
// coarse (longer documents keep their estimate: over about 85 mm on the
// usual 100-dpi label image, longer where the label image is coarser).
double mcdEstimatePlay(const McdEdge &e);

// A document's sides as the lines through its outermost edge points on the
// raw page (x, y: n points; sides: left, top, right, bottom at angle in the
// search's turned frame, u = x cos - y sin, v = x sin + y cos). Points within
// two label pixels of another document's outline are left out (its edge
// would pass for tips). A side's points more than a pixel inside its line are
// its bays (a perforation's bites), not its edge: the line runs through the
// tips. Where two or more sides' lines agree on a turn past the play, the
// angle is theirs and each side its line; else each side only moves out to
// its line (a side with bays to its tips).
struct McdSideLines {
  bool turned;   // the angle moved
  double angle;  // radians, as the search's
  int sides[4];  // left, top, right, bottom at angle
};
// The turn the lines may give: only past playRad, and to an angle within
// the search's range. kMcdLinesNoTurn: none (the sides only move out).
struct McdLinesTurn {
  double playRad;
  double lowestRad, highestRad;
};
inline constexpr McdLinesTurn kMcdLinesNoTurn{.playRad = 1e9, .lowestRad = 0, .highestRad = 0};
McdSideLines mcdSideLines(const MCDEdgeRequest &a, const int *x, const int *y, int n, double angle, const int sides[4],
                          const McdLinesTurn &turnLimits);
// Whether another document's label lies in the last phase's sampling window
// of document serial_num: its label box from e grown by growLabelPx, the
// margins left out included. Its edge points then score in the angle search
// and may widen the search's box.
bool mcdNeighbourInWindow(const MCDEdgeRequest &a, const McdEdge &e, int growLabelPx);
// Phase 2 whole: decision, rebuilt lines or box lines, border corrections.
void mcdAnglePhase(const MCDEdgeRequest &a, McdEdge *e);
// Border strip test of the corrections: 1 when the strip between c1 and c2 is dark.
int mcdStripIsDark(const MCDEdgeRequest &a, bool alongRows, int from, int to, int c1, int c2);
// Phase 3: corners, raw box, crop box, threshold; 1 when the call ends here.
int mcdCropPhase(const MCDEdgeRequest &a, McdEdge *e);
// Last phase on a black bed: angle search and sides on the raw page, output.
void mcdBlackRefine(const MCDEdgeRequest &a, McdEdge *e);
// Last phase on a gray or white bed: sampling against the band, angle search, refinement, output.
void mcdGrayRefine(const MCDEdgeRequest &a, McdEdge *e);
// Sides moved out over what of the document reaches past them (a tab): true when one moved.
bool mcdKeepProtrusions(const MCDEdgeRequest &a, const McdEdge &e);
// After sides moved out from was (left, right, top, bottom at the angle
// theta_final) to a.crop's: each corner follows the sides it lies on, and the
// page box grows to hold them.
void mcdCornersFollowSides(const MCDEdgeRequest &a, const double was[4]);

// Edge points of the gray-bed phase; appends stop at kMax.
struct McdGraySamples {
  static constexpr int kMax = 450;  // most points kept, a count
  int x[kMax] = {}, y[kMax] = {};   // edge points, raw pixels
  int n = 0;                        // points in use, a count
  void add(long px, long py) {
    if (n < kMax) x[n] = int(px), y[n] = int(py), ++n;
  }
};
// Sampling window (inclusive) and page size of the gray-bed phase.
struct McdGrayWindow {
  long strX, strY, endX, endY;  // sampling window, raw pixels, inclusive
  long W, H;                    // page size, raw pixels
};
// Angle search of the gray-bed phase: trial range, chosen angle (radians,
// the turn of the points), sides left, top, right, bottom in the turned frame
// and the indices of the kept extreme points.
struct McdGraySearch {
  double rangeStart, rangeEnd, angle;  // radians
  int sides[4], index[4];              // turned sides, raw pixels; indices of the extreme points
  bool locked;                         // the search settled on a trial near the top score (never for an ID card)
  int score;                           // points on the chosen sides, a count
  double plateauAngle;                 // middle of the top-scoring trials around the first top, radians
  int plateauSides[4];                 // the sides voted at plateauAngle, as sides
  bool estimateOffPlateau;             // the estimate's trial scores below the plateau (never for an ID card)
};
// The run of angle-search trials around the first top score that score
// within a share of it (at least a point), as trial indices.
struct McdScorePlateau {
  size_t first, last;  // the run's ends, trial indices, inclusive
  double middle;       // (first + last) / 2, trial index
  bool estimateOff;    // the estimate's trial lies outside the run and scores below its floor
};
McdScorePlateau mcdScorePlateau(const std::vector<int> &scores, double estimateTrial);
McdGraySearch mcdGrayAngleSearch(const McdGraySamples &smp, const McdGrayWindow &w, double phi, int boxL, int boxT,
                                 int boxR, int boxB, int isIdCard, int angleMaybeWrong);
// End of the gray-bed phase: far-point and border refinements of a straight
// document (|angle| below 0.006) and the results of document serial_num.
void mcdGrayResult(const MCDEdgeRequest &a, const McdGraySamples &smp, const McdGraySearch &found);
// Black-bed trim: sides left, top, right, bottom that more than 8 % of the
// kept turned points (lists of 450 entries, n in use) lie 1 mm beyond are
// walked back over the sorted lists; both lists come back sorted descending.
void mcdTrimOutliers(int keptX[], int keptY[], int n, int resolutionX, int sides[4]);
// Window and edge points of the gray-bed phase (steps 1 to 4 of its sampling):
// resolution 100 and below scan for the first pixel strictly inside the band,
// above 100 for the document patterns.
McdGrayWindow mcdGraySample(const MCDEdgeRequest &a, const McdEdge *e, McdGraySamples *out);
