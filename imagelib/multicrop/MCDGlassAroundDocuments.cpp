// The glass outside the frames of a multi-crop detection.
#include "multicrop/MCDGlassAroundDocuments.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "multicrop/MCDPipeline.h"

namespace {

// A frame's edge pixels mix document and lid, and the box holds whole pixels
// inside its sides: this much around a frame still belongs to it.
constexpr double kFrameSlackMm = 1.0;
// The glass's own edges (its frame, the lid's hinge shadow) are no document:
// the test area's margins and this much more are left out.
constexpr double kGlassBorderExtraMm = 0.5;

std::vector<MCDGlassFrame> FramesOf(const MCDDetectRequest &req, const MCDDetection &d) {
  // Boxes are page pixels; a working page scaled to 300 dpi is f300 times smaller.
  const double toX = req.caller.isScale && req.caller.f300X > 0 ? 1 / req.caller.f300X : 1;
  const double toY = req.caller.isScale && req.caller.f300Y > 0 ? 1 / req.caller.f300Y : 1;
  std::vector<MCDGlassFrame> frames;
  for (int i = 0; i < d.found; ++i) {
    if (d.str_x[i] == -1000 || d.end_x[i] <= d.str_x[i] || d.end_y[i] <= d.str_y[i]) continue;
    const double c = std::cos(d.theta[i]), s = std::sin(d.theta[i]);
    const double fx[4] = {double(d.str_x[i]), double(d.end_x[i]), double(d.end_x[i]), double(d.str_x[i])};
    const double fy[4] = {double(d.str_y[i]), double(d.str_y[i]), double(d.end_y[i]), double(d.end_y[i])};
    MCDGlassFrame f{};
    for (int k = 0; k < 4; ++k) f.x[k] = (fx[k] * c - fy[k] * s) * toX, f.y[k] = (fx[k] * s + fy[k] * c) * toY;
    frames.push_back(f);
  }
  return frames;
}

}  // namespace

MCDGlassAround MCDCheckGlassAroundDocuments(const MCDDetectRequest &req, const MCDDetection &d) {
  const MCDGlassImage glass{.gray = req.work.gray,
                            .width = req.work.width,
                            .height = req.work.height,
                            .pxPerMm = req.work.resX / 25.4};
  // The lid the glass showed before, else the one the scanner reports: a
  // large page of one level can outnumber the noisy lid in the marking's
  // histogram, so the marking's own lid is the last guess.
  const int contrast = req.mode.lightBedContrast > 0 ? req.mode.lightBedContrast : kMCDLightBedContrast;
  const int reported = req.context.ni ? req.context.ni->InImage.BackgroundColor : 0;
  const int expected = req.mode.lightBedLid > 0             ? req.mode.lightBedLid
                       : MCDIsLightBed(reported)             ? reported
                       : d.markLevel > kMCDLightBedLevel     ? d.markLevel + contrast
                                                             : -1;
  MCDGlassAround out{};
  out.lid = MCDLidOfGlass(glass, expected);
  const std::vector<MCDGlassFrame> frames = FramesOf(req, d);
  const double margin = std::max({req.distances.upMm, req.distances.downMm, req.distances.leftMm,
                                  req.distances.rightMm, 0.0});
  out.left = MCDGlassLeftOutsideFrames(glass, out.lid, frames.data(), int(frames.size()), kFrameSlackMm,
                                       margin + kGlassBorderExtraMm);
  return out;
}
