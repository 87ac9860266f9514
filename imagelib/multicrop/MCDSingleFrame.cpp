// The single crop's frame checked against the glass and grown where it leaves
// something out.
#include "multicrop/MCDSingleFrame.h"

#include <algorithm>
#include <cmath>

#include "core/PMDebug.h"
#include "multicrop/MCDContentFade.h"
#include "multicrop/MCDFrameBox.h"
#include "multicrop/MCDHiddenPaper.h"
#include "multicrop/MCDLooseMarks.h"
#include "multicrop/MCDPipeline.h"
#include "multicrop/MCDPrintAngle.h"

namespace {

// Band along the glass's edges left to the scanner's frame and shadow, mm.
constexpr double kGlassBorderMm = 2.0;
// On a dark or gray bed, whose edge the bed shows, a frame's side sits on the
// document's edge within a working pixel, mm: what lies this near a frame still
// belongs to it, and a frame grown over a part it cut gets this margin (the
// cells already hold the part whole). The frame's own slack would hide a cut of
// up to a millimetre where a document's rim lies a few levels above the bed (a
// dark photo's corner), or a corner (a tab's, a second document's at another
// angle) lies past the frame.
constexpr double kSeenEdgeMm = 0.5;
// A frame grown over a part it cut lies up to a cell and the margin past the
// part's edge: its sides' bands are read this deep, mm.
constexpr double kGrownBandMm = kMCDSideBandMm + kMCDGlassCellMm + kSeenEdgeMm;
// A grown frame holding this share of the glass or more: the glass is delivered.
constexpr double kWholeGlassShare = 0.9;

// Document 0 turned by the least box of the print on the glass, its crop box
// that print's extent at that angle; false (nothing changed) where the print
// has no box of its own.
bool TurnToPrint(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassPieceAxes &axes, MCDDetection *d) {
  const MCDPrintAngle print = MCDPrintAngleOf(glass, lid, axes);
  MDBG(1, "", "",
       "\n[%s:%d] print on the hidden paper: least box at %.3f degrees, its outline filling %.0f %% of it%s\n",
       PM_SOURCE_FILE, __LINE__, print.angle * 180 / M_PI, 100 * print.fill,
       print.found ? "" : "; the detection's angle kept");
  MCDGlassExtent content{};
  if (!print.found || !MCDGlassLeftExtentAt(glass, lid, nullptr, 0, axes, print.angle, &content)) return false;
  d->theta[0] = print.angle;
  d->str_x[0] = int(std::floor(content.u0)), d->str_y[0] = int(std::floor(content.v0));
  d->end_x[0] = int(std::ceil(content.u1)), d->end_y[0] = int(std::ceil(content.v1));
  return true;
}

// What the glass shows about the one frame, read once: the lid, what the
// frame leaves out, where its sides keep to and how its content meets the lid.
struct FrameReading {
  bool whiteLid;              // a white lid (else a dark or gray bed)
  bool lightBed;              // the white lid's marking placed the frame (its level known)
  MCDLid lid;                 // the lid or bed as the glass shows it
  MCDGlassPieceAxes axes;     // how cells outside the frame are judged
  MCDGlassFrame frame;        // the frame on the glass
  bool left;                  // something lies outside the frame
  MCDGlassExtent leftExtent;  // its extent at the frame's angle, lone specks (dust) left out
  int dust;                   // lone specks left on the glass
  MCDPaperEdge edge;          // where the sides keep to on a white lid
  bool bedHides;              // on a bed: a side through marks on paper at the bed's level
  bool turned;                // the frame was turned by its print
  bool anyContent;            // the extent of all that is not lid is known
  MCDGlassExtent content;     // that extent
  MCDSideFadesMm fades;       // how far past each side of it the content fades, mm
  bool Fading() const { return fades.u0 > 0 || fades.v0 > 0 || fades.u1 > 0 || fades.v1 > 0; }
  bool EdgeHidden() const { return edge != MCDPaperEdge::Shown || bedHides; }
};

// The lid: a white lid's cells as the run measured them from the page's
// model; a dark or gray bed is what lies around the frame (its level depends
// on where the frame lies, which the model, measured before the detection,
// cannot know).
MCDLid LidOf(const MCDSingleFrameRequest &req, const MCDGlassFrame &frame, bool whiteLid) {
  if (!whiteLid) return MCDLidAroundFrames(req.glass, &frame, 1, kMCDFrameSlackMm, kGlassBorderMm);
  return req.whiteLidCells;
}

// Whether a piece left outside the frame touches it and lies, all of it,
// lighter than the white lid's marking took (within the lid's noise of its
// level): content of the frame's own document that the marking did not take.
bool LeavesLightContent(const MCDSingleFrameRequest &req, const FrameReading &r) {
  for (const MCDGlassPiece &p : MCDGlassPiecesOutsideFrames(req.glass, r.lid, &r.frame, 1, r.axes))
    if (p.frame == 0 && p.darkest >= req.lightBedMark - r.lid.tolerance) return true;
  return false;
}

// What the frame left out, as the glass rule reads it: its pieces, of which
// lone specks far from the frame are dust (MCDDustPieces). Their extent at
// the frame's angle into r->leftExtent; false when nothing but dust is left.
bool LeftOut(const MCDSingleFrameRequest &req, const MCDDetection &d, FrameReading *r) {
  const std::vector<MCDGlassPiece> pieces = MCDGlassPiecesOutsideFrames(req.glass, r->lid, &r->frame, 1, r->axes);
  if (pieces.empty()) return false;
  const MCDLooseRule rule =
      MCDLooseRuleOf(req.glass, req.scale, r->axes.slackMm, req.groupGapMm, req.pageW, req.pageH, true);
  const std::vector<MCDLooseFrame> frames{
      MCDLooseFrame{.box = MCDFrameBoxOf(d, 0), .angle = d.theta[0], .edgeSeen = true, .reach = MCDLooseReach(rule)}};
  const std::vector<bool> dust = MCDDustPieces(frames, pieces, rule);
  r->dust = int(std::count(dust.begin(), dust.end(), true));
  // Without dust, the cells' own extent (a piece's box turned would be wider).
  if (r->dust == 0) return MCDGlassLeftExtentAt(req.glass, r->lid, &r->frame, 1, r->axes, d.theta[0], &r->leftExtent);
  bool any = false;
  for (size_t k = 0; k < pieces.size(); ++k) {
    if (dust[k]) continue;
    const MCDGlassExtent e =
        pieces[k].frame == 0 ? pieces[k].extent : MCDPageExtentOfBox(MCDPiecePageBox(pieces[k], frames), -d.theta[0]);
    r->leftExtent = any ? MCDGlassExtent{.u0 = std::min(r->leftExtent.u0, e.u0),
                                         .v0 = std::min(r->leftExtent.v0, e.v0),
                                         .u1 = std::max(r->leftExtent.u1, e.u1),
                                         .v1 = std::max(r->leftExtent.v1, e.v1)}
                        : e;
    any = true;
  }
  return any;
}

FrameReading ReadFrame(const MCDSingleFrameRequest &req, const MCDDetection &d) {
  FrameReading r{};
  r.whiteLid = MCDIsLightBed(req.reportedLid);
  r.lightBed = r.whiteLid && req.lightBedMark > 0;
  r.frame = MCDFrameOnGlass(d, 0, req.scale);
  r.lid = LidOf(req, r.frame, r.whiteLid);
  r.axes = MCDGlassPieceAxes{
      .slackMm = r.whiteLid ? kMCDFrameSlackMm : kSeenEdgeMm, .borderMm = kGlassBorderMm, .scale = req.scale};
  r.left = LeftOut(req, d, &r);
  // Where its paper's edge is judged, the strip the caller added is no paper.
  const MCDGlassFrame found = MCDFoundFrameOnGlass(d, 0, req.scale, req.outward);
  // A paper the marking did not take for document shows no edge; nor does a
  // picture whose side's band shows light content (its edge is no paper's).
  r.edge = r.lightBed ? MCDPaperEdgeOf(req.glass, r.lid, found, req.lightBedMark) : MCDPaperEdge::Shown;
  // So does a frame on a white lid that left out light content of its own
  // (touching it, all of it lighter than the marking took): it keeps to a
  // picture whose paper runs on as white as the lid (an instant photo's sky
  // beside its frame), not to the paper's edge.
  if (r.edge == MCDPaperEdge::Shown && r.lightBed && r.left && LeavesLightContent(req, r))
    r.edge = MCDPaperEdge::PictureOnHiddenPaper;
  // On a dark or gray bed a side through marks on a paper at the bed's level
  // (a night photo's lights) keeps to no edge either.
  r.bedHides = !r.whiteLid && MCDBedHidesPaper(req.glass, r.lid, found);
  return r;
}

void LogReading(const FrameReading &r, const MCDDetection &d) {
  MDBG(1, "", "", "\n[%s:%d] single frame %d,%d-%d,%d at %.2f degrees: lid %d (+-%d), %s outside it, %d speck(s) of dust%s\n",
       PM_SOURCE_FILE, __LINE__, d.str_x[0], d.str_y[0], d.end_x[0], d.end_y[0], d.theta[0] * 180 / M_PI, r.lid.level,
       r.lid.tolerance, r.left ? "something left" : "nothing left", r.dust,
       r.bedHides                                     ? "; its paper's edge hidden by the bed"
       : r.edge == MCDPaperEdge::PaperHidden          ? "; its paper's edge hidden by the lid"
       : r.edge == MCDPaperEdge::PictureOnHiddenPaper ? "; it keeps to content on a paper whose edge the lid hides"
                                                      : "");
}

// All that is not lid on the glass at the frame's angle, dust left out: the
// frame's own cells and what it left out.
bool ContentOf(const MCDSingleFrameRequest &req, const MCDDetection &d, const FrameReading &r, MCDGlassExtent *content) {
  if (r.dust == 0) return MCDGlassLeftExtentAt(req.glass, r.lid, nullptr, 0, r.axes, d.theta[0], content);
  const bool inside = MCDGlassExtentInside(req.glass, r.lid, r.frame, r.axes, d.theta[0], content);
  if (!r.left) return inside;
  const MCDGlassExtent &e = r.leftExtent;
  *content = !inside ? e
                     : MCDGlassExtent{.u0 = std::min(content->u0, e.u0),
                                      .v0 = std::min(content->v0, e.v0),
                                      .u1 = std::max(content->u1, e.u1),
                                      .v1 = std::max(content->v1, e.v1)};
  return true;
}

// Content that fades into the lid runs on inside the band past what the
// cells see: its side takes the margin from where the fade would reach the
// lid, as a hidden edge does (on every lid: a sky fades into a pale mat too).
void ReadFades(const MCDSingleFrameRequest &req, const MCDDetection &d, FrameReading *r) {
  r->anyContent = ContentOf(req, d, *r, &r->content);
  r->fades = r->anyContent ? MCDContentFades(req.glass, r->lid, nullptr, 0, r->axes, d.theta[0], r->content)
                           : MCDSideFadesMm{};
  if (r->Fading())
    MDBG(1, "", "",
         "\n[%s:%d] single frame's content fades into the lid: %.1f, %.1f, %.1f, %.1f mm more past its "
         "left, top, right and bottom\n",
         PM_SOURCE_FILE, __LINE__, r->fades.u0, r->fades.v0, r->fades.u1, r->fades.v1);
}

// The frame's box grown: over what it left out (unless it was turned to its
// print, which holds that already), then, where its paper's edge is hidden or
// its content fades, over all that is not lid with the fades; each with
// marginMm, held to the glass.
MCDGlassExtent GrownBox(const MCDSingleFrameRequest &req, const MCDDetection &d, const FrameReading &r,
                        const MCDGlassExtent &box, bool hidden, double marginMm) {
  const double margin = MCDMarginPagePixels(marginMm, req.glass.pxPerMm, req.scale);
  MCDGlassExtent grown = box;
  if (r.left && !r.turned) grown = MCDGrowFrameBox(grown, d.theta[0], r.leftExtent, margin, req.pageW, req.pageH);
  if (!hidden && !r.Fading()) return grown;
  if (!r.anyContent) return grown;
  const MCDGlassExtent faded = MCDExtentWithFades(r.content, r.fades, req.glass.pxPerMm, req.scale);
  return MCDGrowFrameBoxHeld(grown, d.theta[0], faded, r.content, margin, req.pageW, req.pageH);
}

}  // namespace

MCDSingleFrameVerdict MCDGuardSingleFrame(const MCDSingleFrameRequest &req, MCDDetection *d) {
  FrameReading r = ReadFrame(req, *d);
  LogReading(r, *d);
  // Print on a paper the lid hides turns the frame by its own box: the piece
  // of it the detection traced gives an angle that changes with the resolution.
  // The frame then starts from all that print (it holds what was left too).
  r.turned = r.edge == MCDPaperEdge::PaperHidden && TurnToPrint(req.glass, r.lid, r.axes, d);
  // Dust kept out of its content: the frame and what it left out read again
  // at the print's angle, so both lie in the same axes.
  if (r.turned && r.dust > 0) {
    r.frame = MCDFrameOnGlass(*d, 0, req.scale);
    r.left = LeftOut(req, *d, &r);
  }
  ReadFades(req, *d, &r);
  if (!r.left && !r.EdgeHidden() && !r.Fading()) return MCDSingleFrameVerdict::Holds;
  const MCDGlassExtent box = MCDFrameBoxOf(*d, 0);
  // A seen edge on a bed takes the seen edge's margin; a hidden or fading
  // one, or any frame on a white lid, the content margin.
  const bool contentMargin = r.whiteLid || r.bedHides || r.Fading();
  bool hidden = r.EdgeHidden();
  double marginMm = contentMargin ? kMCDContentMarginMm : kSeenEdgeMm;
  MCDGlassExtent grown = GrownBox(req, *d, r, box, hidden, marginMm);
  // Grown over marks on a paper at the bed's level (lights beside a card),
  // its sides show no paper: it holds them all with the content margin.
  const bool grownOnBed = !r.whiteLid && !r.bedHides && !(grown == box);
  if (grownOnBed && MCDBedHidesPaper(req.glass, r.lid, MCDBoxOnGlass(grown, d->theta[0], req.scale), kGrownBandMm)) {
    hidden = true, marginMm = kMCDContentMarginMm;
    grown = GrownBox(req, *d, r, box, hidden, marginMm);
    MDBG(1, "", "", "\n[%s:%d] single frame grown over marks whose paper's edge the bed hides\n", PM_SOURCE_FILE,
         __LINE__);
  }
  if (grown == box) return MCDSingleFrameVerdict::Holds;
  const double glassArea = double(req.pageW) * double(req.pageH);
  if ((grown.u1 - grown.u0) * (grown.v1 - grown.v0) >= kWholeGlassShare * glassArea) {
    MDBG(1, "", "", "\n[%s:%d] single frame grown to most of the glass: the whole glass is delivered\n", PM_SOURCE_FILE,
         __LINE__);
    return MCDSingleFrameVerdict::WholeGlass;
  }
  MDBG(1, "", "", "\n[%s:%d] single frame grown to %s with %.1f mm: %d,%d-%d,%d\n", PM_SOURCE_FILE, __LINE__,
       hidden || r.Fading() ? "all its print" : "what it left out", marginMm, int(std::floor(grown.u0)),
       int(std::floor(grown.v0)), int(std::ceil(grown.u1)), int(std::ceil(grown.v1)));
  MCDSetFrameBox(d, 0, grown, req.pageW, req.pageH);
  return MCDSingleFrameVerdict::Grown;
}
