// The one rule that hands out what lies on the glass outside the frames, on
// every lid and for both crops: each piece of not-lid cells goes to a frame,
// to a frame of its own with its neighbours, or (a lone speck) stays as dust.
#pragma once
#include <cstdint>
#include <vector>

#include "multicrop/MCDGlassCoverage.h"

// A piece no larger than this both ways is a speck, mm: dust or lint when it
// lies alone, smaller than any document.
constexpr double kMCDSpeckMm = 3.0;

// A frame the rule may grow: its crop box (page pixels in the frame turned by
// angle radians), whether its paper's edge is seen, and how far past its box
// a group of marks may lie and still be its document's (page pixels).
struct MCDLooseFrame {
  MCDGlassExtent box;
  double angle;
  bool edgeSeen;
  double reach;
};

// The rule's distances, page pixels, and its bounds.
struct MCDLooseRule {
  double slack;           // a seen edge's frame grows this far past a part of its document it cut
  double margin;          // content held around marks a frame takes (kMCDContentMarginMm)
  double groupGap;        // pieces nearer each other than this are one group (the caller's merge distance)
  double speck;           // a piece under this both ways may be dust (kMCDSpeckMm)
  uint64_t pageW, pageH;  // the glass, page pixels: margins stop at its edges
  int mostFrames;         // frames a page may carry at most (MCDMostFrames)
  bool oneFrame;          // the single crop: every group joins one frame
};

// What the rule made of the pieces.
struct MCDLooseHandOut {
  std::vector<MCDGlassExtent> boxes;  // each frame's box afterwards, in the order given
  std::vector<MCDGlassExtent> added;  // frames of their own at angle 0, a group's content with the margin
  std::vector<MCDGlassExtent> addedContent;  // the content each of them holds (page pixels, angle 0)
  std::vector<bool> grewOverCut;      // each frame: grew over a part it cut (its edge to be judged again)
  std::vector<bool> heldMarks;        // each frame: holds a group past its sides (its paper runs on past them)
  int cutParts = 0;                   // pieces a seen frame grew over with its slack
  int heldGroups = 0;                 // groups a frame reaching them holds with the margin
  int dust = 0;                       // lone specks left on the glass
  uint64_t handedCells = 0;           // cells handed to a frame
  bool tooManyFrames = false;         // the frames would outnumber mostFrames, or the pieces
                                      // kMCDMostLoosePieces: nothing was added
};

// Pieces the rule hands out at most: its grouping compares them in pairs and
// passes over the groups until none moves, so a glass of more (a lid's noise
// marked cell by cell) is not grouped: the multi-crop keeps it all, whole,
// and the single crop takes none of it for dust.
constexpr size_t kMCDMostLoosePieces = 512;

// The rule, in order: (a) a piece touching one frame whose edge is seen
// (piece.frame, as MCDGlassPiecesOutsideFrames gives it) is a part of its
// document the frame cut: the frame grows over it with the slack; (b) the
// other pieces are grouped (pieces, then groups' boxes, nearer each other
// than the group gap are one group), and a group touching one frame (its
// paper running on past a hidden edge), else within the reach of one frame
// only, or whose box holds the frame's centre (marks all around a frame lie
// on its paper), goes to that frame, which holds it with the
// margin (a frame that grew may reach more groups: repeated until none
// moves); (c) each group left (none in reach, or two frames or more: marks
// between documents) becomes a frame of its own (one frame for them all with
// oneFrame), but (d) a group that is one speck that no frame reaches and no
// other group lies near is dust. Pieces touching two frames or none carry
// page axes.
MCDLooseHandOut MCDHandOutLooseMarks(const std::vector<MCDLooseFrame> &frames, const std::vector<MCDGlassPiece> &pieces,
                                     const MCDLooseRule &rule);

// Which pieces (b) to (d) leave as dust, as MCDHandOutLooseMarks counts
// them: for a check that grows its frames its own way (the single crop's
// guard).
std::vector<bool> MCDDustPieces(const std::vector<MCDLooseFrame> &frames, const std::vector<MCDGlassPiece> &pieces,
                                const MCDLooseRule &rule);

// The frames a glass of pageW x pageH page pixels can carry: as many as
// documents of the smallest size (kMCDSmallestDocumentMm square) fit on it.
// More would be the lid's noise, no documents.
int MCDMostFrames(uint64_t pageW, uint64_t pageH, double pagePxPerMm);

// The rule's distances on a pageW x pageH page whose glass is glass, page
// pixels: a seen edge's slack (slackMm), the content margin, the group gap
// (groupGapMm, the caller's merge distance), the speck and the frames a page
// carries. Every check that applies the rule takes it from here.
MCDLooseRule MCDLooseRuleOf(const MCDGlassImage &glass, const MCDPageScale &scale, double slackMm, double groupGapMm,
                            uint64_t pageW, uint64_t pageH, bool oneFrame);

// How far a frame reaches marks of its document: the group gap past the
// frame grown by the margin.
inline double MCDLooseReach(const MCDLooseRule &rule) { return rule.margin + rule.groupGap; }

// A piece's extent along the page's axes (pieces touching one frame carry
// that frame's axes).
MCDGlassExtent MCDPiecePageBox(const MCDGlassPiece &piece, const std::vector<MCDLooseFrame> &frames);
