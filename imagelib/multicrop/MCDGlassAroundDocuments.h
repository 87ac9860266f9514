// The glass-coverage check of a multi-crop detection: the frames the
// detection found, laid on the working page, and what the glass shows
// outside them.
#pragma once
#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDGlassCoverage.h"

struct MCDGlassAround {
  MCDLid lid;         // the lid as the glass shows it
  MCDGlassLeft left;  // what differs from it outside every frame
};

// Every check below reads glass, the working page of req (MCDGlassOf), whose
// cells the first check averages and the later ones reuse: the run keeps one
// such image a page for all of them.
MCDGlassImage MCDGlassOf(const MCDDetectRequest &req);

// The detection's frames (each document's crop box turned by its angle) on
// the working page of req, and the cells outside them that are not lid.
// A document whose box could not be measured has no frame.
MCDGlassAround MCDCheckGlassAroundDocuments(const MCDDetectRequest &req, const MCDGlassImage &glass,
                                            const MCDDetection &d);

// A dark or gray bed shows every document's edge, so what differs from the
// bed outside the frames is part of a document that a frame cut: the frame
// it touches grows over it (with the frame's slack). A piece that touches no
// frame or more than one, or that a grown frame still leaves out, sends the
// whole glass, but for a speck: a piece touching no frame and smaller than
// kMCDSpeckMm both ways is dust or lint on the bed, smaller than any document.
// The bed's level is the most frequent around the frames.
// A frame whose paper edge the bed hides (MCDBedHidesPaper: a night photo
// found by its lights) holds every mark off the bed that no other frame
// holds, specks too, with kMCDContentMarginMm on every side, held to the
// glass; two such frames would each claim such marks: the whole glass. With no such
// frame, more than kMCDDustSpecksMost loose pieces are no dust but the marks
// of a paper at the bed's level that no frame found (a night photo's lights):
// lying apart from every frame they get a frame of their own at angle 0, with
// that margin; around one frame only (their box with the margin reaches no
// other), that frame's paper edge lies past them (the frame on a night
// photo's lit front) and it holds them all with the margin. Last, a frame
// whose own content fades into the bed past a side (MCDContentFades: a sky
// into a pale mat) grows as a hidden edge does, by the fade and the margin.
constexpr double kMCDSpeckMm = 3.0;
constexpr int kMCDDustSpecksMost = 6;
struct MCDGlassGrowth {
  enum Verdict { Holds, Grown, WholeGlass, NoMemory } verdict;
  MCDLid lid;        // the bed as the glass shows it
  uint64_t cells;    // cells left outside the frames before growing, specks left out
  int grownFrames;   // pieces a frame grew over, and a hidden paper's frame grown
  int specks;        // specks left on the bed
  int hiddenFrames;  // frames whose paper edge the bed hides
  bool framedMarks;  // loose marks given a frame of their own (a document added)
  bool heldMarks;    // loose marks around one frame taken into it with the margin
  int fadingFrames;  // frames whose content fades into the bed, grown by the fade and the margin
};
MCDGlassGrowth MCDGrowFramesOverGlass(const MCDDetectRequest &req, const MCDGlassImage &glass, MCDDetection *d,
                                      uint64_t pageW, uint64_t pageH);

// On a white lid, each frame the marking placed by print on a paper whose
// edge the lid hides (MCDLidHidesPaper at the detection's level), or on a
// picture whose border the lid hides (a side that shows no paper,
// MCDFrameSidesShowPaper), grows to
// hold its content (what is not lid outside every other frame) with
// kMCDContentMarginMm on every side, held to the glass; the frames' boxes
// are page pixels on a pageW x pageH page. Run after the glass check found
// nothing outside the frames. Returns the frames grown.
int MCDMarginHiddenPapers(const MCDDetectRequest &req, const MCDGlassImage &glass, MCDDetection *d, uint64_t pageW,
                          uint64_t pageH);
