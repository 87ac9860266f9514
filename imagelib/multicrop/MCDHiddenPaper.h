// On a white lid the marking takes for document what lies more than its
// contrast below the lid. A paper that dark shows its edge, and its frame
// keeps to it. A paper as light as the lid is found by its print alone: its
// edge is hidden, and its frame holds that print with a margin on every side.
#pragma once

#include "multicrop/MCDGlassCoverage.h"

// Margin around the content of a paper whose edge the lid hides, mm.
constexpr double kMCDContentMarginMm = 3.0;

// A frame whose page lies lighter than the marking's level over this share
// of it or more holds print on a paper the marking did not take: between
// the strokes of text, or the bars of a code, the paper shows. A paper the
// marking takes lies darker all over but for its lightest parts.
constexpr double kMCDHiddenPaperShare = 0.25;

// Spacing of the pixels read under a frame, mm.
constexpr double kMCDPaperSampleMm = 0.5;

// True when kMCDHiddenPaperShare or more of the working page under frame lies
// at markLevel or lighter, markLevel being the light-bed marking's level (it
// takes what is darker for document): the marking placed the frame by print
// on a paper whose edge the lid hides.
bool MCDLidHidesPaper(const MCDGlassImage &glass, const MCDGlassFrame &frame, int markLevel);
