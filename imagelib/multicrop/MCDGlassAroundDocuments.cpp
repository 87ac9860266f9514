// The glass outside the frames of a multi-crop detection.
#include "multicrop/MCDGlassAroundDocuments.h"

#include <algorithm>
#include <cmath>
#include <functional>
#include <vector>

#include "multicrop/MCDContentFade.h"
#include "multicrop/MCDFrameBox.h"
#include "multicrop/MCDHiddenPaper.h"
#include "multicrop/MCDPipeline.h"

namespace {

// The glass's own edges (its frame, the lid's hinge shadow) are no document:
// the test area's margins and this much more are left out.
constexpr double kGlassBorderExtraMm = 0.5;
// A frame grown by its slack over a part it cut lies up to a cell and the
// slack past the part's edge: its sides' bands on a bed are read this deep, mm.
constexpr double kCutGrownBandMm = kMCDSideBandMm + kMCDGlassCellMm + kMCDFrameSlackMm;

// Glass pixels a page pixel.
MCDPageScale ScaleOf(const MCDDetectRequest &req) {
  return MCDPageScaleOf(MCDPagePerGlass(req.caller.isScale, req.caller.f300X),
                        MCDPagePerGlass(req.caller.isScale, req.caller.f300Y));
}

// The frames of the documents whose box was measured, the same frames as
// found (before the caller's outward adjustments), and the document of each.
struct Frames {
  std::vector<MCDGlassFrame> frames, found;
  std::vector<int> document;
};

Frames FramesOf(const MCDDetectRequest &req, const MCDDetection &d) {
  Frames out;
  for (int i = 0; i < d.found; ++i) {
    if (!MCDHasFrame(d, i)) continue;
    out.frames.push_back(MCDFrameOnGlass(d, i, ScaleOf(req)));
    out.found.push_back(MCDFoundFrameOnGlass(d, i, ScaleOf(req), req.adjust));
    out.document.push_back(i);
  }
  return out;
}

}  // namespace

MCDGlassImage MCDGlassOf(const MCDDetectRequest &req) {
  return MCDGlassImage{.gray = req.work.gray,
                       .width = req.work.width,
                       .height = req.work.height,
                       .pxPerMm = req.work.resX / kMCDMmPerInch};
}

namespace {

// The glass's border left out: the test area's margins and a little more, mm.
double BorderMm(const MCDDetectRequest &req) {
  return std::max({req.distances.upMm, req.distances.downMm, req.distances.leftMm, req.distances.rightMm, 0.0}) +
         kGlassBorderExtraMm;
}

}  // namespace

MCDGlassAround MCDCheckGlassAroundDocuments(const MCDDetectRequest &req, const MCDGlassImage &glass, const MCDLid &lid,
                                            const MCDDetection &d) {
  MCDGlassAround out{};
  out.lid = lid;
  const Frames f = FramesOf(req, d);
  out.left =
      MCDGlassLeftOutsideFrames(glass, out.lid, f.frames.data(), int(f.frames.size()), kMCDFrameSlackMm, BorderMm(req));
  return out;
}

namespace {

// Frame k (index into f) grown to its content (page pixels at its
// document's angle) with the content margin on every side and, past a side
// where the content fades into the lid, the fade; held to the glass. Only
// where its paper's edge is hidden or its content fades: a seen edge keeps
// its frame. True when the frame grew.
bool GrowToContent(const MCDGlassImage &glass, const Frames &f, int k, const MCDLid &lid, const MCDGlassPieceAxes &axes,
                   const MCDGlassExtent &content, bool hidden, MCDDetection *d, const uint64_t (&page)[2],
                   bool *fading) {
  std::vector<MCDGlassFrame> others = f.frames;
  others.erase(others.begin() + k);
  const int i = f.document[size_t(k)];
  const MCDSideFadesMm fades =
      MCDContentFades(glass, lid, others.data(), int(others.size()), axes, d->theta[i], content);
  *fading = fades.u0 > 0 || fades.v0 > 0 || fades.u1 > 0 || fades.v1 > 0;
  if (!hidden && !*fading) return false;
  const MCDGlassExtent faded = MCDExtentWithFades(content, fades, glass.pxPerMm, axes.scale);
  const double margin = MCDMarginPagePixels(kMCDContentMarginMm, glass.pxPerMm, axes.scale);
  const MCDGlassExtent box = MCDFrameBoxOf(*d, i);
  const MCDGlassExtent to = MCDGrowFrameBoxHeld(box, d->theta[i], faded, content, margin, page[0], page[1]);
  if (to == box) return false;
  MCDSetFrameBox(d, i, to, page[0], page[1]);
  return true;
}

// The rule's distances on this page, page pixels.
MCDLooseRule RuleOf(const MCDDetectRequest &req, const MCDGlassImage &glass, const MCDGlassPieceAxes &axes,
                    const uint64_t (&page)[2], bool oneFrame) {
  return MCDLooseRuleOf(glass, axes.scale, kMCDFrameSlackMm, req.distances.betweenMm, page[0], page[1], oneFrame);
}

// Frames the test area's margins cut: a corner within a margin (and the
// frame's slack) of the glass's edge lies where the detection stopped
// looking, not on its document's edge, which runs on under the margin (a card
// in the glass's corner); the frame runs on to the glass's edge there. The
// count of frames so grown.
int ReachTheGlassEdges(const MCDDetectRequest &req, MCDDetection *d, const uint64_t (&page)[2]) {
  const MCDPageScale scale = ScaleOf(req);
  // Glass pixels a millimetre across and down (the working page's dpi may differ).
  const double perMmX = req.work.resX / kMCDMmPerInch, perMmY = req.work.resY / kMCDMmPerInch;
  const auto across = [&](double mm) { return (mm + kMCDFrameSlackMm) * perMmX * scale.toPageX; };
  const auto down = [&](double mm) { return (mm + kMCDFrameSlackMm) * perMmY * scale.toPageY; };
  const double w = double(page[0]), h = double(page[1]);
  const double left = across(req.distances.leftMm), right = w - across(req.distances.rightMm);
  const double top = down(req.distances.upMm), bottom = h - down(req.distances.downMm);
  int grown = 0;
  for (int i = 0; i < d->found; ++i) {
    if (!MCDHasFrame(*d, i)) continue;
    const MCDGlassExtent box = MCDFrameBoxOf(*d, i);
    const double co = std::cos(d->theta[i]), si = std::sin(d->theta[i]);
    double xs[4], ys[4];
    MCDBoxCorners(box, d->theta[i], xs, ys);
    MCDGlassExtent reach = box;
    bool cut = false;
    const auto hold = [&](double x, double y) {
      const double u = x * co + y * si, v = -x * si + y * co;
      reach.u0 = std::min(reach.u0, u), reach.u1 = std::max(reach.u1, u);
      reach.v0 = std::min(reach.v0, v), reach.v1 = std::max(reach.v1, v);
      cut = true;
    };
    for (int k = 0; k < 4; ++k) {
      if (xs[k] <= left) hold(0, ys[k]);
      if (xs[k] >= right) hold(w, ys[k]);
      if (ys[k] <= top) hold(xs[k], 0);
      if (ys[k] >= bottom) hold(xs[k], h);
    }
    if (!cut) continue;
    const MCDGlassExtent to = MCDGrowFrameBox(box, d->theta[i], reach, 0, page[0], page[1]);
    if (to == box) continue;
    MCDSetFrameBox(d, i, to, page[0], page[1]), ++grown;
  }
  return grown;
}

// Whether a frame on the glass keeps to a paper edge it sees; `grown`: the
// frame grew over a part of its document it had cut, by the slack.
using EdgeSeen = std::function<bool(const MCDGlassFrame &frame, bool grown)>;

// The rule on the frames of d against lid; then the frames whose edge is not
// seen hold their content with the margin, and fades are taken. A frame that
// grew over a part it cut is judged again: its sides may now keep to content
// on a paper whose edge is hidden (a caption in a photo's white border); one
// that took marks past its sides did not keep to its paper's edge.
MCDGlassGrowth HandOutGlass(const MCDDetectRequest &req, const MCDGlassImage &glass, const MCDLid &lid,
                            const EdgeSeen &edgeSeen, bool oneFrame, MCDDetection *d, const uint64_t (&page)[2]) {
  MCDGlassGrowth out{};
  out.grownFrames = ReachTheGlassEdges(req, d, page);
  const Frames f = FramesOf(req, *d);
  const int count = int(f.frames.size());
  out.lid = lid;
  const MCDGlassPieceAxes axes{.slackMm = kMCDFrameSlackMm, .borderMm = BorderMm(req), .scale = ScaleOf(req)};
  const MCDLooseRule rule = RuleOf(req, glass, axes, page, oneFrame);
  std::vector<MCDLooseFrame> frames;
  std::vector<bool> seen;
  for (int k = 0; k < count; ++k) {
    const int i = f.document[size_t(k)];
    seen.push_back(edgeSeen(f.found[size_t(k)], false));
    // Marks nearer than the group gap to a frame grown by the margin are its
    // document's, as the detection's merge joins boxes that near.
    const double reach = MCDLooseReach(rule);
    frames.push_back(
        MCDLooseFrame{.box = MCDFrameBoxOf(*d, i), .angle = d->theta[i], .edgeSeen = seen.back(), .reach = reach});
  }
  const MCDLooseHandOut h = MCDHandOutLooseMarks(
      frames, MCDGlassPiecesOutsideFrames(glass, lid, f.frames.data(), count, axes), rule);
  out.specks = h.dust, out.cells = h.handedCells, out.heldGroups = h.heldGroups;
  if (h.tooManyFrames) {
    out.verdict = MCDGlassGrowth::WholeGlass;
    return out;
  }
  for (int k = 0; k < count; ++k) {
    if (h.boxes[size_t(k)] == frames[size_t(k)].box) continue;
    const int i = f.document[size_t(k)];
    MCDSetFrameBox(d, i, h.boxes[size_t(k)], page[0], page[1]), ++out.grownFrames;
    if (h.grewOverCut[size_t(k)] && seen[size_t(k)])
      seen[size_t(k)] = edgeSeen(MCDFrameOnGlass(*d, i, ScaleOf(req)), true);
    // Marks of its document past its sides: its paper ran on past them.
    if (h.heldMarks[size_t(k)]) seen[size_t(k)] = false;
  }
  out.hiddenFrames = int(std::count(seen.begin(), seen.end(), false));
  for (const MCDGlassExtent &box : h.added) {
    if (!MCDAddFrame(d, box, page[0], page[1])) {
      out.verdict = MCDGlassGrowth::NoMemory;
      return out;
    }
    ++out.addedFrames;
  }
  // A frame whose paper edge is not seen (a frame of their own alike) holds
  // all its cells with the margin; content that fades into the lid runs on
  // past what the cells see.
  const Frames after = FramesOf(req, *d);
  for (size_t k = 0; k < after.frames.size(); ++k) {
    // A frame of their own holds its group's content already (its cells may
    // share it with a neighbour's): only a fade may widen it.
    const bool own = k >= seen.size();
    const bool hidden = !own && !seen[k];
    const double angle = d->theta[after.document[k]];
    MCDGlassExtent content{};
    if (own) content = h.addedContent[k - seen.size()];
    bool fading = false;
    if ((own || MCDGlassExtentInside(glass, lid, after.frames[k], axes, angle, &content)) &&
        GrowToContent(glass, after, int(k), lid, axes, content, hidden, d, page, &fading))
      fading ? ++out.fadingFrames : ++out.grownFrames;
  }
  out.verdict = out.grownFrames || out.addedFrames || out.fadingFrames ? MCDGlassGrowth::Grown : MCDGlassGrowth::Holds;
  return out;
}

}  // namespace

MCDGlassGrowth MCDGrowFramesOverGlass(const MCDDetectRequest &req, const MCDGlassImage &glass, MCDDetection *d,
                                      uint64_t pageW, uint64_t pageH) {
  const Frames f = FramesOf(req, *d);
  const MCDLid bed = MCDLidAroundFrames(glass, f.frames.data(), int(f.frames.size()), kMCDFrameSlackMm, BorderMm(req));
  // A frame whose paper lies at the bed's level keeps to its outermost marks;
  // one grown by the slack over a part it cut is read past the part's cells.
  const EdgeSeen seen = [&](const MCDGlassFrame &frame, bool grown) {
    return !MCDBedHidesPaper(glass, bed, frame, grown ? kCutGrownBandMm : kMCDSideBandMm);
  };
  return HandOutGlass(req, glass, bed, seen, false, d, {pageW, pageH});
}

MCDGlassGrowth MCDHandOutOnTheLid(const MCDDetectRequest &req, const MCDGlassImage &glass, const MCDLid &lid,
                                  MCDDetection *d, uint64_t pageW, uint64_t pageH) {
  // A frame on a picture whose border is as white as the lid keeps to the
  // picture's edge, no paper's: its paper is hidden too.
  const int markLevel = d->markLevel;
  const EdgeSeen seen = [&](const MCDGlassFrame &frame, bool) {
    return MCDPaperEdgeOf(glass, lid, frame, markLevel) == MCDPaperEdge::Shown;
  };
  return HandOutGlass(req, glass, lid, seen, false, d, {pageW, pageH});
}

MCDGlassGrowth MCDFrameMarksOnEmptyGlass(const MCDDetectRequest &req, const MCDGlassImage &glass,
                                         const MCDLid *whiteLid, bool oneFrame, MCDDetection *d, uint64_t pageW,
                                         uint64_t pageH) {
  const MCDLid lid = whiteLid ? *whiteLid : MCDLidAroundFrames(glass, nullptr, 0, 0, BorderMm(req));
  return HandOutGlass(req, glass, lid, [](const MCDGlassFrame &, bool) { return false; }, oneFrame, d, {pageW, pageH});
}
