// A document's frame as the detection keeps it (its crop box in the frame
// turned by its angle, four corners and the page box around them), laid on
// the working page and set anew when a check grows it.
#pragma once
#include <cstdint>

#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDGlassCoverage.h"

// Whether document i has a frame: its crop box was measured and holds pixels.
bool MCDHasFrame(const MCDDetection &d, int i);

// Document i's frame on the working page: its crop box turned by its angle,
// taken to the glass by scale.
MCDGlassFrame MCDFrameOnGlass(const MCDDetection &d, int i, const MCDPageScale &scale);

// Document i's frame as the detection found it, before the caller's outward
// adjustments (working pixels a side) widened it, on the working page: where
// a paper's edge is judged, the strip the caller asked for is lid or bed, no
// paper. A frame they would leave no pixel keeps its sides.
MCDGlassFrame MCDFoundFrameOnGlass(const MCDDetection &d, int i, const MCDPageScale &scale,
                                   const MCDCropAdjust &outward);

// A crop box (page pixels in the frame turned by angle radians) on the
// working page.
MCDGlassFrame MCDBoxOnGlass(const MCDGlassExtent &box, double angle, const MCDPageScale &scale);

// Document i's crop box set to u0..u1 x v0..v1 (page pixels in its turned
// frame), its corners and its page box (held to pageW x pageH) with it.
void MCDSetFrameBox(MCDDetection *d, int i, const MCDGlassExtent &box, uint64_t pageW, uint64_t pageH);

// A crop box turned by angle (radians): its corners on the page, in the
// order top-left, top-right, bottom-right, bottom-left of the box, and their
// extent along the page's axes.
void MCDBoxCorners(const MCDGlassExtent &box, double angle, double (&xs)[4], double (&ys)[4]);
MCDGlassExtent MCDPageExtentOfBox(const MCDGlassExtent &box, double angle);

// Document i's crop box, page pixels in its turned frame.
MCDGlassExtent MCDFrameBoxOf(const MCDDetection &d, int i);

// The sides a caller asked to move in, page pixels (0 or more each).
struct MCDFrameTrim {
  int top, bottom, left, right;
};
// Document i's crop box with each side moved in by trim (its corners and page
// box with it), unless that leaves it no longer than leastW across or leastH
// down (page pixels): such a frame keeps its sides. True when trimmed.
bool MCDTrimFrameBox(MCDDetection *d, int i, const MCDFrameTrim &trim, double leastW, double leastH, uint64_t pageW,
                     uint64_t pageH);

// A margin of mm millimetres in page pixels: the glass's pixels a millimetre
// (glassPxPerMm) taken to page pixels along the finer axis, since a turned
// side runs partly along both.
double MCDMarginPagePixels(double mm, double glassPxPerMm, const MCDPageScale &scale);

// A crop box turned by angle (radians) grown to hold extent (page pixels in
// the same turned frame) with margin page pixels beyond it on every side. A
// side only moves out, and its margin reaches no farther than the glass
// (pageW x pageH page pixels) does beside the extent: nothing lies past it.
MCDGlassExtent MCDGrowFrameBox(const MCDGlassExtent &box, double angle, const MCDGlassExtent &extent, double margin,
                               uint64_t pageW, uint64_t pageH);

// The same for an extent widened past what the glass shows (a fade into the
// lid): its widening, like the margin, reaches no farther than the glass does
// beside `seen`, the extent before it.
MCDGlassExtent MCDGrowFrameBoxHeld(const MCDGlassExtent &box, double angle, const MCDGlassExtent &extent,
                                   const MCDGlassExtent &seen, double margin, uint64_t pageW, uint64_t pageH);

// A frame at angle 0 with crop box `box` (page pixels) added after the
// detection's documents, as one more document: for marks that no document
// found holds. False when there is no memory (the detection keeps what it had).
bool MCDAddFrame(MCDDetection *d, const MCDGlassExtent &box, uint64_t pageW, uint64_t pageH);
