// The single crop's frame checked against the glass and grown where it leaves
// something out.
#include "multicrop/MCDSingleFrame.h"

#include <algorithm>
#include <cmath>

#include "core/PMDebug.h"
#include "multicrop/MCDContentFade.h"
#include "multicrop/MCDFrameBox.h"
#include "multicrop/MCDHiddenPaper.h"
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

}  // namespace

MCDSingleFrameVerdict MCDGuardSingleFrame(const MCDSingleFrameRequest &req, MCDDetection *d) {
  const MCDGlassFrame frame = MCDFrameOnGlass(*d, 0, req.scale);
  // Where its paper's edge is judged, the strip the caller added is no paper.
  const MCDGlassFrame found = MCDFoundFrameOnGlass(*d, 0, req.scale, req.outward);
  // A white lid's level is near the scanner's report; a dark or gray bed is
  // what lies around the frame.
  const bool whiteLid = MCDIsLightBed(req.reportedLid);
  const MCDLid lid = !whiteLid       ? MCDLidAroundFrames(req.glass, &frame, 1, kMCDFrameSlackMm, kGlassBorderMm)
                     : req.glassLid ? MCDLidOfGlass(req.glass, req.glassLid, kMCDBedNoiseLevels)
                                    : MCDLidOfGlass(req.glass, req.reportedLid);
  // What the frame leaves out, at its angle: only the sides it lies beyond move, out to it and a margin.
  MCDGlassExtent e{};
  const MCDGlassPieceAxes axes{.slackMm = whiteLid ? kMCDFrameSlackMm : kSeenEdgeMm,
                               .borderMm = kGlassBorderMm,
                               .scale = req.scale};
  const bool left = MCDGlassLeftExtentAt(req.glass, lid, &frame, 1, axes, d->theta[0], &e);
  // A paper the marking did not take for document shows no edge: the frame
  // holds all that is not lid with the margin, on every side.
  // So does a frame where a side's band shows light content: the edge it
  // keeps to is a picture's, not the paper's, and it may cut into that
  // picture by less than the glass check's cells see.
  const bool lightBed = whiteLid && req.lightBedMark > 0;
  const MCDPaperEdge edge = lightBed ? MCDPaperEdgeOf(req.glass, lid, found, req.lightBedMark) : MCDPaperEdge::Shown;
  // On a dark or gray bed a side through marks on a paper at the bed's level
  // (a night photo's lights) keeps to no edge either.
  bool bedHides = !whiteLid && MCDBedHidesPaper(req.glass, lid, found);
  const bool onContent = edge == MCDPaperEdge::PictureOnHiddenPaper;
  MDBG(1, "", "", "\n[%s:%d] single frame %d,%d-%d,%d at %.2f degrees: lid %d (+-%d), %s outside it%s\n",
       PM_SOURCE_FILE, __LINE__, d->str_x[0], d->str_y[0], d->end_x[0], d->end_y[0], d->theta[0] * 180 / M_PI,
       lid.level, lid.tolerance, left ? "something left" : "nothing left",
       bedHides                            ? "; its paper's edge hidden by the bed"
       : edge == MCDPaperEdge::PaperHidden ? "; its paper's edge hidden by the lid"
       : onContent                         ? "; it keeps to content on a paper whose edge the lid hides"
                                           : "");
  // Print on a paper the lid hides turns the frame by its own box: the piece
  // of it the detection traced gives an angle that changes with the resolution.
  // The frame then starts from all that print (it holds what was left too).
  const bool turned = edge == MCDPaperEdge::PaperHidden && TurnToPrint(req.glass, lid, axes, d);
  // Content that fades into the lid runs on inside the band past what the cells see: its side takes
  // the margin from where the fade would reach the lid, as a hidden edge does.
  MCDGlassExtent content{};
  const bool anyContent = lightBed && MCDGlassLeftExtentAt(req.glass, lid, nullptr, 0, axes, d->theta[0], &content);
  const MCDSideFadesMm fades =
      anyContent ? MCDContentFades(req.glass, lid, nullptr, 0, axes, d->theta[0], content) : MCDSideFadesMm{};
  const bool fading = fades.u0 > 0 || fades.v0 > 0 || fades.u1 > 0 || fades.v1 > 0;
  if (fading)
    MDBG(1, "", "", "\n[%s:%d] single frame's content fades into the lid: %.1f, %.1f, %.1f, %.1f mm more past its "
         "left, top, right and bottom\n", PM_SOURCE_FILE, __LINE__, fades.u0, fades.v0, fades.u1, fades.v1);
  if (!left && edge == MCDPaperEdge::Shown && !bedHides && !fading) return MCDSingleFrameVerdict::Holds;
  const MCDGlassExtent box = MCDFrameBoxOf(*d, 0);
  // The frame grown over what it left out, or over all that is not lid where
  // its paper's edge is hidden or its content fades, with the margin.
  const auto grow = [&](bool hidden, double marginMm) {
    const double margin = MCDMarginPagePixels(marginMm, req.glass.pxPerMm, req.scale);
    MCDGlassExtent grown = box;
    if (left && !turned) grown = MCDGrowFrameBox(grown, d->theta[0], e, margin, req.pageW, req.pageH);
    if (!hidden && !fading) return grown;
    MCDGlassExtent all = content;
    const bool haveAll = lightBed ? anyContent : MCDGlassLeftExtentAt(req.glass, lid, nullptr, 0, axes, d->theta[0], &all);
    if (!haveAll) return grown;
    const MCDGlassExtent faded = MCDExtentWithFades(all, fades, req.glass.pxPerMm, req.scale);
    return MCDGrowFrameBoxHeld(grown, d->theta[0], faded, all, margin, req.pageW, req.pageH);
  };
  bool hidden = edge != MCDPaperEdge::Shown || bedHides;
  double marginMm = whiteLid || bedHides ? kMCDContentMarginMm : kSeenEdgeMm;
  MCDGlassExtent grown = grow(hidden, marginMm);
  // Grown over marks on a paper at the bed's level (lights beside a card),
  // its sides show no paper: it holds them all with the content margin.
  if (!whiteLid && !bedHides && !(grown == box) &&
      MCDBedHidesPaper(req.glass, lid, MCDBoxOnGlass(grown, d->theta[0], req.scale), kGrownBandMm)) {
    bedHides = hidden = true, marginMm = kMCDContentMarginMm;
    grown = grow(hidden, marginMm);
    MDBG(1, "", "", "\n[%s:%d] single frame grown over marks whose paper's edge the bed hides\n", PM_SOURCE_FILE,
         __LINE__);
  }
  if (grown == box)
    return MCDSingleFrameVerdict::Holds;
  const double glassArea = double(req.pageW) * double(req.pageH);
  if ((grown.u1 - grown.u0) * (grown.v1 - grown.v0) >= kWholeGlassShare * glassArea) {
    MDBG(1, "", "", "\n[%s:%d] single frame grown to most of the glass: the whole glass is delivered\n", PM_SOURCE_FILE,
         __LINE__);
    return MCDSingleFrameVerdict::WholeGlass;
  }
  MDBG(1, "", "", "\n[%s:%d] single frame grown to %s with %.1f mm: %d,%d-%d,%d\n", PM_SOURCE_FILE, __LINE__,
       hidden || fading ? "all its print" : "what it left out", marginMm, int(std::floor(grown.u0)), int(std::floor(grown.v0)),
       int(std::ceil(grown.u1)), int(std::ceil(grown.v1)));
  MCDSetFrameBox(d, 0, grown, req.pageW, req.pageH);
  return MCDSingleFrameVerdict::Grown;
}
