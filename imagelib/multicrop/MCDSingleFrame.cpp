// The single crop's frame checked against the glass and grown where it leaves
// something out.
#include "multicrop/MCDSingleFrame.h"

#include <algorithm>
#include <cmath>

#include "core/PMDebug.h"
#include "multicrop/MCDFrameBox.h"
#include "multicrop/MCDPipeline.h"

namespace {

// Band along the glass's edges left to the scanner's frame and shadow, mm.
constexpr double kGlassBorderMm = 2.0;
// Margin around content whose paper edge a white lid hides, mm.
constexpr double kContentMarginMm = 3.0;
// What lies this near a frame on a dark or gray bed still belongs to it, mm:
// there the frame's side sits on the document's edge within a working pixel,
// and the frame's own slack would hide a cut of up to a millimetre where a
// document's rim lies a few levels above the bed (a dark photo's corner), or
// a corner (a tab's, a second document's at another angle) lies past the frame.
constexpr double kSeenEdgeSlackMm = 0.5;
// Margin around a document's part on a dark or gray bed, whose edge the bed
// shows (the cells already hold it whole): that slack, mm.
constexpr double kSeenEdgeMarginMm = kSeenEdgeSlackMm;
// A grown frame holding this share of the glass or more: the glass is delivered.
constexpr double kWholeGlassShare = 0.9;

}  // namespace

MCDSingleFrameVerdict MCDGuardSingleFrame(const MCDSingleFrameRequest &req, MCDDetection *d) {
  const MCDGlassFrame frame = MCDFrameOnGlass(*d, 0, 1 / req.pageX, 1 / req.pageY);
  // A white lid's level is near the scanner's report; a dark or gray bed is
  // what lies around the frame.
  const bool whiteLid = MCDIsLightBed(req.reportedLid);
  const MCDLid lid = whiteLid ? MCDLidOfGlass(req.glass, req.reportedLid)
                              : MCDLidAroundFrames(req.glass, &frame, 1, kMCDFrameSlackMm, kGlassBorderMm);
  // What the frame leaves out, at its angle: only the sides it lies beyond move, out to it and a margin.
  MCDGlassExtent e{};
  const MCDGlassPieceAxes axes{.slackMm = whiteLid ? kMCDFrameSlackMm : kSeenEdgeSlackMm,
                               .borderMm = kGlassBorderMm,
                               .pageX = req.pageX,
                               .pageY = req.pageY};
  const bool left = MCDGlassLeftExtentAt(req.glass, lid, &frame, 1, axes, d->theta[0], &e);
  MDBG(1, "", "", "\n[%s:%d] single frame %d,%d-%d,%d at %.2f degrees: lid %d (+-%d), %s outside it\n", PM_SOURCE_FILE,
       __LINE__, d->str_x[0], d->str_y[0], d->end_x[0], d->end_y[0], d->theta[0] * 180 / M_PI, lid.level, lid.tolerance,
       left ? "something left" : "nothing left");
  if (!left) return MCDSingleFrameVerdict::Holds;
  const double marginMm = whiteLid ? kContentMarginMm : kSeenEdgeMarginMm;
  // The margin in page pixels along the finer axis: a turned side runs partly along both.
  const double margin = marginMm * req.glass.pxPerMm * std::max(req.pageX, req.pageY);
  const MCDGlassExtent grown{.u0 = std::min(double(d->str_x[0]), e.u0 - margin),
                             .v0 = std::min(double(d->str_y[0]), e.v0 - margin),
                             .u1 = std::max(double(d->end_x[0]), e.u1 + margin),
                             .v1 = std::max(double(d->end_y[0]), e.v1 + margin)};
  const double glassArea = double(req.pageW) * double(req.pageH);
  if ((grown.u1 - grown.u0) * (grown.v1 - grown.v0) >= kWholeGlassShare * glassArea) {
    MDBG(1, "", "", "\n[%s:%d] single frame left things on the glass: the whole glass is delivered\n", PM_SOURCE_FILE,
         __LINE__);
    return MCDSingleFrameVerdict::WholeGlass;
  }
  MDBG(1, "", "",
       "\n[%s:%d] single frame left things on the glass: grown to what it left out with %.1f mm: %d,%d-%d,%d\n",
       PM_SOURCE_FILE, __LINE__, marginMm, int(std::floor(grown.u0)), int(std::floor(grown.v0)),
       int(std::ceil(grown.u1)), int(std::ceil(grown.v1)));
  MCDSetFrameBox(d, 0, grown, req.pageW, req.pageH);
  return MCDSingleFrameVerdict::Grown;
}
