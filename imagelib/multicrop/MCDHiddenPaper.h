// On a white lid the marking takes for document what lies more than its
// contrast below the lid. A paper that dark shows its edge, and its frame
// keeps to it. A paper as light as the lid is found by its print alone: its
// edge is hidden, and its frame holds that print with a margin on every side.
// So is a picture on paper as white as the lid (a photo's border): the frame
// keeps to the picture's edge, which is no paper's, and may cut into it; it
// shows as light content along a side, or as print parted by the lid (a
// caption in the border). A dark picture alone on such a border shows the
// same as a dark card: its frame keeps to the picture.
// On a dark or gray bed a paper at the bed's own level (a night photo's
// ground) is found by its marks alone, and its edge is as hidden.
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

// Depth of the band read just inside a frame's side, mm: clear of the
// edge's blur.
constexpr double kMCDSideBandMm = 0.75;
// A side whose band holds more than this share of light content (at the
// marking's level or lighter, yet off the lid's noise) is no paper's edge:
// a picture's, its light parts running into a border as white as the lid.
constexpr double kMCDLightSideShare = 0.1;

// The strip just inside a side where print is sought, mm: as deep as a
// line's descenders and the stroke above them, and past a frame that cut
// into them by a fraction of a millimetre.
constexpr double kMCDPrintStripMm = 1.5;
// A side along whose strip the marks (darker than the marking's level) come
// in this many runs or more, each parted from the next by the lid, keeps to
// print on a paper as white as the lid (a caption's letters in a photo's
// border): a paper's edge is one run along its side (a tab's too), and the
// few documents one frame may hold make one run each.
constexpr int kMCDLeastPrintRuns = 6;

// True when every side of frame keeps to a paper's edge the lid shows: the
// band just inside it holds paper darker than markLevel, or the lid itself
// (beside a tab), but little light content, and the strip just inside it
// shows no print parted by the lid. Where a side keeps to content instead,
// the frame may cut into it by less than the glass check's cells see, and
// the paper's edge lies hidden past it.
bool MCDFrameSidesShowPaper(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame &frame, int markLevel);

// Where a frame on a white lid keeps to: a paper's edge the lid shows, print on
// a paper the lid hides (MCDLidHidesPaper), or a picture on a border the lid
// hides (MCDFrameSidesShowPaper false). Either hidden edge takes the margin.
enum class MCDPaperEdge { Shown, PaperHidden, PictureOnHiddenPaper };
MCDPaperEdge MCDPaperEdgeOf(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame &frame, int markLevel);

// A side whose band holds something off the bed along less than this share of
// it keeps to no paper's edge: on a dark or gray bed it runs through the
// outermost marks of a paper at the bed's level (a night photo's lights). A
// tab's stretch of its sheet's side (15 %) still shows paper.
constexpr double kMCDBedSidePaperShare = 0.1;
constexpr int kMCDBedBands = 3;
constexpr double kMCDBedBandStepMm = 1.0;

// True when a side of frame on a dark or gray bed shows no paper's edge: each
// of kMCDBedBands bands from depthMm inside it, kMCDBedBandStepMm apart, lies
// within the bed's noise along all but less than kMCDBedSidePaperShare of it
// (a side a little out on the bed beside a seen paper meets it deeper in), or
// the band kMCDSideBandMm outside it lies off the bed's noise yet nearer the
// bed than an edge's contrast along all but that share of it (the paper runs
// on past the side at a level the bed hides: a photo's black border). A frame
// grown past an edge by a margin reads from deeper in.
bool MCDBedHidesPaper(const MCDGlassImage &glass, const MCDLid &bed, const MCDGlassFrame &frame,
                      double depthMm = kMCDSideBandMm);
