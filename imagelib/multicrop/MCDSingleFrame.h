// The single crop's last word on every lid: the one frame must hold all
// that lies on the glass. Where the glass outside it still shows something
// (on a white lid a text block inside a paper the lid hides, on any lid one
// of several documents or a corner of one), the frame's sides grow to hold
// what it left out with a margin, or the whole glass is delivered. On a
// white lid a frame placed by print on a paper whose edge the lid hides, and
// on a dark or gray bed a frame through marks on a paper at the bed's level
// (a night photo's lights), holds all that print with a margin on every side.
// A lone speck far from the frame is dust, as the glass rule has it
// (MCDDustPieces): the frame does not grow over it.
#pragma once
#include <cstdint>

#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDGlassCoverage.h"

enum class MCDSingleFrameVerdict {
  Holds,       // nothing is left outside the frame
  Grown,       // document 0's frame grew to hold what it left out, or its hidden paper's print, with a margin
  WholeGlass,  // the grown frame would nearly be the glass: deliver the glass
};

struct MCDSingleFrameRequest {
  MCDGlassImage glass;    // the working gray page
  MCDPageScale scale;     // the caller's page against the working page
  uint64_t pageW, pageH;  // the caller's page, pixels
  int reportedLid;        // the lid's working level: the scanner's report, a pale lid's at 128 (dark or gray: below 200)
  MCDLid whiteLidCells;   // a white lid as the glass's cells show it (MCDWhiteLidOfGlass); unread on a bed
  int lightBedMark;       // the light-bed marking's level (darker is document); 0 when the page took another road
  MCDCropAdjust outward;  // the caller's outward adjustments the frame holds, working pixels a side
  double groupGapMm;      // marks nearer each other than this are one group (the caller's merge distance), mm
};

// Checks document 0 of d and grows its frame (crop box, corners and page box)
// when something is left outside it.
MCDSingleFrameVerdict MCDGuardSingleFrame(const MCDSingleFrameRequest &req, MCDDetection *d);
