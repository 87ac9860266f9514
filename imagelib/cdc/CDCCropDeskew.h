// Per-strip crop and deskew: the lengths it derives from the working
// resolution and the edge-search records built from them, shared with the
// carrier-sheet road and the tests.
#pragma once

#include "cdc/CDCCrop.h"

namespace cdccrop {

// Lengths in pixels of the working image (R dots per inch); the inch figure
// each follows is beside it.
struct DeskewLengths {
  int edgeWindow;          // 0.08 in: pixels looked outward across an edge and lines summed; shadow profile length
  int shadowLines;         // 0.24 in: side hit rows averaged into a shadow profile
  int rowWindow;           // 0.24 in: rows of a top/bottom's hit history; corner rows searched
  int centreHalf;          // 0.04 in: half the middle band a top/bottom search leaves out
  int shadowRun;           // 0.04 in: rise and dark runs of the shadow walk
  int cornerGap;           // 0.04 in: columns of misses a corner's edge follow may jump
  int minCornerShadow;     // 0.05 in: narrowest side shadow measured below a corner
  int longRise;            // 0.06 in: a rise this long without its sum means no shadow
  int maxCornerShadow;     // 0.15 in: corner offsets of 0.05 to below this measure the side shadow again
  int bottomCornerMinRun;  // 0.04 in: carrier sheet: run of edge columns that makes a bottom corner
  int minVoteLength;       // pixels of straight edge the skew vote needs (share of the angle length)
  int junctionHalfBand;    // 0.05 in: rows each side of the strip junction the skew vote leaves out
  int borderCols;          // pixels: image columns of the runs-over-the-border test (half the edge window)
  int borderMinHits;       // edge pixels in those columns that mean the page runs over the border
  int sideMinHits;         // edge hits over the column window that make a side
  int topMinHits;          // edge hits over the look-back rows that make the top
  int tbMinHits;           // the same for the bottom
  int rowHits;             // hits of one row that mark a row of edge
  int rawHits;             // hits without look-back, summed over the history, that make the edge
  int cornerRun;           // pixels of listed columns that make a corner's run
  int scanAbove;           // rows above the strip a top search starts at
  int cornerMargin;        // pixels a corner lies beyond a side line before it moves it
  int minKeptShadow;       // pixels: 0.01 in on a very dark backing, else 0; least found shadow that
                           // lets the set crop adjustment stand
  double minLengthIn;      // inches: shortest document side that counts as found
  double minWidthIn;       // inches: narrowest document that counts as found
};

// The working image the lengths follow.
struct DeskewImage {
  int dpi;           // working resolution, dots per inch
  int heightPx;      // rows of the working strip
  int docTopRow;     // row of the document's top found so far
  int docBottomRow;  // row of the document's bottom found so far
};

// The backing behind the document, as measured.
struct DeskewBacking {
  int measured;  // 1 when the backing level below was measured
  int level;     // backing level, 0 (black) .. 255
};

// How the strip is scanned.
struct DeskewMode {
  int carrierSheet;      // 1 for a document inside a carrier sheet
  int detectHorizontal;  // 1 when horizontal edges are searched as well
  int pageMode;          // 1 when the whole page is one strip
  int firstStrip;        // 1 for the page's first strip
};

struct DeskewSwitches {
  DeskewImage image;      // the sample image
  DeskewBacking backing;  // the measured backing
  DeskewMode mode;        // the feed's mode
};

DeskewLengths MakeDeskewLengths(const DeskewSwitches &s);

// The backing's levels, shared by the plain and the carrier-sheet crop.
constexpr int kLightBackingMin = 97;       // backing levels from this up count as light
constexpr int kVeryDarkBackingMax = 64;    // backing levels up to this keep a least shadow
constexpr double kMinKeptShadowIn = 0.01;  // inches of that least shadow

// Tuning of the edge searches that does not follow the resolution.
constexpr uint8_t kEdgeBits = 0xF0;       // edge-plane bits of the working edge detector
constexpr int kTiltFractionBits = 12;     // fraction bits of a line's fixed-point tilt offsets
constexpr int kCompReach = 3;             // image lines along a border read for rotated-border evidence, and
                                          // the pixels from the border where a search counts it
constexpr double kBorderRunGap = 0.1;     // inches of gap a run of edge along the image border may hold
constexpr double kBorderRunMin = 0.6;     // inches a run along the border needs to count as the document's
constexpr int kEdgeOffset = 0;            // pixels the point is moved outward of the found line
constexpr float kLevelAngle = 0.1f;       // degrees below which a page counts as level
constexpr double kGapMargin = 0.3;        // inches beyond the end-of-page gap left unsearched
constexpr double kBorderRatio = 0.6;      // share of border rows with edge that means the page runs over
constexpr int kSideProfileLead = 2;       // pixels of a side's shadow profile outward of its edge
constexpr int kTopBottomProfileLead = 5;  // the same for a top or bottom edge
constexpr int kCornerProfileLead = 2;     // the same for a corner's side shadow
constexpr int kRiseSum = 18;              // levels a rise gains in all to close a shadow
constexpr int kRiseMin = 10;              // levels a full rise run gains to close a top/bottom shadow
constexpr int kStep = 16;                 // levels between neighbours that make an edge step
constexpr int kStrongStep = 40;           // levels of a drop taken as the document's own edge
constexpr int kSmallRise = 3;             // levels below which a change counts as flat

// The searches with the engine's tuning; the caller sets the skew, the gap,
// the rotated-border evidence and the shadow switches.
CdcSideSearch MakeSideSearch(const DeskewLengths &L);
CdcEdgeSearch MakeEdgeSearch(const DeskewLengths &L, int minHits);
CdcCornerSearch MakeCornerSearch(const DeskewLengths &L);

}  // namespace cdccrop
