// The angle of print on a paper whose edge the lid hides (white paper on the
// white lid): the side of the least box that holds all that is not lid on the
// glass. Its outline is read to the pixel, so the angle is the page's at every
// resolution, not that of a piece of it the detection happened to trace.
#pragma once

#include "multicrop/MCDGlassCoverage.h"

// The print's box decides only where its outline fills the box (lines of
// text, a form, a highlighter's stroke over a corner): a print of no shape of
// its own (a signature) keeps the detection's angle. Its outline's hull over
// the box's area, at least:
constexpr double kMCDPrintBoxFill = 0.9;
// A paper turned further than this on the glass is not sought, degrees.
constexpr double kMCDPrintAngleMostDeg = 15.0;

struct MCDPrintAngle {
  bool found;    // the print has a box of its own within the angles sought
  double angle;  // radians, as a frame's (u = x cos + y sin along its top side)
  double fill;   // the outline's hull over the box's area
};

// The least box of what axes leaves on the glass beside no frame (the cells of
// MCDGlassLeftOutsideFrames, their pixels off the lid by more than its noise),
// taken to page pixels.
MCDPrintAngle MCDPrintAngleOf(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassPieceAxes &axes);
