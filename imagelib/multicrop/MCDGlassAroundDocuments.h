// The glass-coverage check of a multi-crop detection: the frames the
// detection found, laid on the working page, and what the glass shows
// outside them.
#pragma once
#include "multicrop/MCDDetectDocuments.h"
#include "multicrop/MCDGlassCoverage.h"
#include "multicrop/MCDLooseMarks.h"

struct MCDGlassAround {
  MCDLid lid;         // the lid as the glass shows it
  MCDGlassLeft left;  // what differs from it outside every frame
};

// Every check below reads glass, the working page of req (MCDGlassOf), whose
// cells the first check averages and the later ones reuse: the run keeps one
// such image a page for all of them.
MCDGlassImage MCDGlassOf(const MCDDetectRequest &req);

// The detection's frames (each document's crop box turned by its angle) on
// the working page of req, and the cells outside them that are not lid (the
// white lid as the run measured it once, MCDWhiteLidOfGlass).
// A document whose box could not be measured has no frame.
MCDGlassAround MCDCheckGlassAroundDocuments(const MCDDetectRequest &req, const MCDGlassImage &glass, const MCDLid &lid,
                                            const MCDDetection &d);

// What lies outside the frames handed out by the one rule (MCDHandOutLooseMarks):
// a part of a document its frame cut, a group of marks the one frame within
// reach holds with kMCDContentMarginMm (the frame grown by that margin, then
// the caller's merge distance), a group that gets a frame of its own, or a
// lone speck left as dust. Then each frame whose paper edge is not seen (a
// frame that took marks past its sides too) holds all its cells with the
// margin, and a frame whose content fades into the lid (MCDContentFades: a
// sky into a pale mat) takes the fade too; margins are held to the glass.
// The frames' boxes are page pixels on a pageW x pageH page. The whole glass
// only where the frames would outnumber what a page can carry (MCDMostFrames).
struct MCDGlassGrowth {
  enum Verdict { Holds, Grown, WholeGlass, NoMemory } verdict;
  MCDLid lid;         // the lid or bed as the glass shows it
  uint64_t cells;     // cells outside the frames handed to a frame
  int grownFrames;    // frames grown (over a part they cut, a group, their hidden paper's content or a fade)
  int specks;         // lone specks left on the glass
  int hiddenFrames;   // frames whose paper edge is not seen
  int heldGroups;     // groups of marks the one frame within reach holds with the margin
  int addedFrames;    // frames of their own given to groups no one frame reaches
  int fadingFrames;   // frames whose content fades into the lid, grown by the fade and the margin
};

// On a dark or gray bed: the bed's level is the most frequent around the
// frames, and a paper's edge is not seen where a side's bands show the bed
// almost all along (MCDBedHidesPaper: a night photo found by its lights).
MCDGlassGrowth MCDGrowFramesOverGlass(const MCDDetectRequest &req, const MCDGlassImage &glass, MCDDetection *d,
                                      uint64_t pageW, uint64_t pageH);

// On a white lid (lid: as the run measured it once, MCDWhiteLidOfGlass): a
// paper's edge not seen where the marking placed the frame by print on a
// paper the lid hides (MCDLidHidesPaper) or on a picture whose border the lid
// hides (MCDFrameSidesShowPaper false).
MCDGlassGrowth MCDHandOutOnTheLid(const MCDDetectRequest &req, const MCDGlassImage &glass, const MCDLid &lid,
                                  MCDDetection *d, uint64_t pageW, uint64_t pageH);

// A glass on which no document was found: its groups of marks (on every lid)
// each get a frame of their own, or one frame for them all (oneFrame). The
// verdict is Holds when the glass shows nothing but the lid and dust.
// whiteLid: the white lid as the run measured it once; NULL on a dark or gray
// bed, whose level is the glass's commonest (no frame to read around).
MCDGlassGrowth MCDFrameMarksOnEmptyGlass(const MCDDetectRequest &req, const MCDGlassImage &glass,
                                         const MCDLid *whiteLid, bool oneFrame, MCDDetection *d, uint64_t pageW,
                                         uint64_t pageH);
