// The glass outside the frames of a multi-crop detection.
#include "multicrop/MCDGlassAroundDocuments.h"

#include <algorithm>
#include <cmath>
#include <vector>

#include "multicrop/MCDContentFade.h"
#include "multicrop/MCDFrameBox.h"
#include "multicrop/MCDHiddenPaper.h"
#include "multicrop/MCDPipeline.h"

namespace {

// The glass's own edges (its frame, the lid's hinge shadow) are no document:
// the test area's margins and this much more are left out.
constexpr double kGlassBorderExtraMm = 0.5;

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

// A piece touching no frame and smaller than a speck both ways.
bool IsSpeck(const MCDGlassPiece &p, double pagePxPerMm) {
  const double most = kMCDSpeckMm * pagePxPerMm;
  return p.frame == -1 && p.extent.u1 - p.extent.u0 < most && p.extent.v1 - p.extent.v0 < most;
}

// The white lid as the glass shows it: near the level it showed before, else
// the one the scanner reports. A large page of one level can outnumber the
// noisy lid in the marking's histogram, so the marking's own lid is the last guess.
MCDLid LidOfTheGlass(const MCDDetectRequest &req, const MCDDetection &d, const MCDGlassImage &glass) {
  const int contrast = req.mode.lightBedContrast > 0 ? req.mode.lightBedContrast : kMCDLightBedContrast;
  const int reported = req.context.ni ? req.context.ni->InImage.BackgroundColor : 0;
  const int expected = req.mode.lightBedLid > 0          ? req.mode.lightBedLid
                       : MCDIsLightBed(reported)         ? reported
                       : d.markLevel > kMCDLightBedLevel ? d.markLevel + contrast
                                                         : -1;
  return MCDLidOfGlass(glass, expected);
}

}  // namespace

MCDGlassAround MCDCheckGlassAroundDocuments(const MCDDetectRequest &req, const MCDGlassImage &glass,
                                            const MCDDetection &d) {
  MCDGlassAround out{};
  out.lid = LidOfTheGlass(req, d, glass);
  const Frames f = FramesOf(req, d);
  out.left =
      MCDGlassLeftOutsideFrames(glass, out.lid, f.frames.data(), int(f.frames.size()), kMCDFrameSlackMm, BorderMm(req));
  return out;
}

namespace {

// The frames whose paper edge the bed hides (MCDBedHidesPaper), by index into f.
std::vector<int> HiddenOnTheBed(const MCDGlassImage &glass, const MCDLid &bed, const Frames &f) {
  std::vector<int> hidden;
  for (size_t k = 0; k < f.frames.size(); ++k)
    if (MCDBedHidesPaper(glass, bed, f.found[k])) hidden.push_back(int(k));
  return hidden;
}

// All that is not bed outside every frame of f but frame `skip` (-1: none),
// in the axes turned by angle.
bool ContentOutside(const MCDGlassImage &glass, const Frames &f, int skip, const MCDLid &bed,
                    const MCDGlassPieceAxes &axes, double angle, MCDGlassExtent *content) {
  std::vector<MCDGlassFrame> others = f.frames;
  if (skip >= 0) others.erase(others.begin() + skip);
  return MCDGlassLeftExtentAt(glass, bed, others.data(), int(others.size()), axes, angle, content);
}

// Frame k (index into f), whose paper the bed hides, grown to all that is not
// bed outside every other frame, with the content margin on every side.
bool GrowOverHiddenPaper(const MCDGlassImage &glass, const Frames &f, int k, const MCDLid &bed,
                         const MCDGlassPieceAxes &axes, MCDDetection *d, const uint64_t (&page)[2]) {
  const int i = f.document[size_t(k)];
  MCDGlassExtent content{};
  if (!ContentOutside(glass, f, k, bed, axes, d->theta[i], &content)) return false;
  const double margin = MCDMarginPagePixels(kMCDContentMarginMm, glass.pxPerMm, axes.scale);
  const MCDGlassExtent box = MCDFrameBoxOf(*d, i);
  const MCDGlassExtent to = MCDGrowFrameBox(box, d->theta[i], content, margin, page[0], page[1]);
  if (to == box) return false;
  MCDSetFrameBox(d, i, to, page[0], page[1]);
  return true;
}

// The box at angle 0 of all that is not bed outside every frame, with the
// content margin; false when nothing is.
bool LooseMarksBox(const MCDDetectRequest &req, const MCDGlassImage &glass, const MCDDetection &d, const MCDLid &bed,
                   const MCDGlassPieceAxes &axes, const uint64_t (&page)[2], MCDGlassExtent *box) {
  MCDGlassExtent content{};
  if (!ContentOutside(glass, FramesOf(req, d), -1, bed, axes, 0.0, &content)) return false;
  const double margin = MCDMarginPagePixels(kMCDContentMarginMm, glass.pxPerMm, axes.scale);
  *box = MCDGrowFrameBox(content, 0.0, content, margin, page[0], page[1]);
  return true;
}

// Whether box (page pixels, angle 0) reaches into any frame's page box: marks
// strewn among the documents are no one paper's.
bool ReachesAFrame(const MCDDetection &d, const MCDGlassExtent &box) {
  for (int i = 0; i < d.found; ++i) {
    if (!MCDHasFrame(d, i)) continue;
    // The frame's turned crop box laid on the page's axes.
    const MCDGlassExtent f = MCDPageExtentOfBox(MCDFrameBoxOf(d, i), d.theta[i]);
    if (box.u0 <= f.u1 && box.u1 >= f.u0 && box.v0 <= f.v1 && box.v1 >= f.v0) return true;
  }
  return false;
}

}  // namespace

namespace {

// What becomes of the pieces no seen frame takes (loose: touching no frame,
// or only a frame whose paper edge the bed hides).
enum class LooseMarks {
  Dust,                  // none, or specks only with no hidden paper: left on the bed
  HiddenPapersHoldThem,  // each hidden paper's frame grows to its marks (all of them, where it is the only one)
  FrameOfTheirOwn,       // no hidden paper and more than a few pieces lying apart: a paper's marks
  NoOneFrame,            // two hidden papers would each claim them, or a piece larger than a speck: whole glass
};

// The loose pieces of a bed check.
struct LoosePieces {
  int count = 0;        // pieces
  uint64_t cells = 0;   // their cells
  bool unheld = false;  // one of them is larger than a speck
};

LooseMarks JudgeLooseMarks(size_t hiddenPapers, const LoosePieces &loose, bool markBoxApart) {
  if (hiddenPapers > 1) return loose.count > 0 ? LooseMarks::NoOneFrame : LooseMarks::HiddenPapersHoldThem;
  if (hiddenPapers == 1) return LooseMarks::HiddenPapersHoldThem;
  if (loose.count > kMCDDustSpecksMost && markBoxApart) return LooseMarks::FrameOfTheirOwn;
  return loose.unheld ? LooseMarks::NoOneFrame : LooseMarks::Dust;
}

}  // namespace

MCDGlassGrowth MCDGrowFramesOverGlass(const MCDDetectRequest &req, const MCDGlassImage &glass, MCDDetection *d,
                                      uint64_t pageW, uint64_t pageH) {
  const Frames f = FramesOf(req, *d);
  const int count = int(f.frames.size());
  const uint64_t page[2] = {pageW, pageH};
  MCDGlassGrowth out{};
  out.lid = MCDLidAroundFrames(glass, f.frames.data(), count, kMCDFrameSlackMm, BorderMm(req));
  const MCDGlassPieceAxes axes{.slackMm = kMCDFrameSlackMm, .borderMm = BorderMm(req), .scale = ScaleOf(req)};
  // A frame whose paper lies at the bed's level keeps to its outermost marks:
  // every mark that no other frame holds may be its own (a light, dust alike).
  const std::vector<int> hidden = HiddenOnTheBed(glass, out.lid, f);
  out.hiddenFrames = int(hidden.size());
  const auto isHidden = [&](int k) { return std::find(hidden.begin(), hidden.end(), k) != hidden.end(); };
  const std::vector<MCDGlassPiece> pieces = MCDGlassPiecesOutsideFrames(glass, out.lid, f.frames.data(), count, axes);
  const double pagePxPerMm = req.work.resX / kMCDMmPerInch * axes.scale.toPageX;
  const double margin = MCDMarginPagePixels(kMCDFrameSlackMm, glass.pxPerMm, axes.scale);
  // Step 1: a piece touching one seen frame is a part of its document that the
  // frame cut: the frame grows over it with its slack.
  LoosePieces loose;
  for (const MCDGlassPiece &p : pieces) {
    if (p.frame < 0 || isHidden(p.frame)) {
      ++loose.count, loose.cells += p.cells;
      if (!IsSpeck(p, pagePxPerMm)) loose.unheld = true;
      continue;
    }
    out.cells += p.cells;
    const int i = f.document[size_t(p.frame)];
    MCDSetFrameBox(d, i, MCDGrowFrameBox(MCDFrameBoxOf(*d, i), d->theta[i], p.extent, margin, pageW, pageH), pageW,
                   pageH);
    out.verdict = MCDGlassGrowth::Grown;
    ++out.grownFrames;
  }
  // Step 2: what no seen frame takes. Many pieces lying together apart from
  // every frame are a paper's marks (strewn among the documents: dust).
  MCDGlassExtent looseBox{};
  const bool markBoxApart = hidden.empty() && loose.count > kMCDDustSpecksMost &&
                            LooseMarksBox(req, glass, *d, out.lid, axes, page, &looseBox) &&
                            !ReachesAFrame(*d, looseBox);
  switch (JudgeLooseMarks(hidden.size(), loose, markBoxApart)) {
    case LooseMarks::NoOneFrame:
      out.cells += loose.cells;
      out.verdict = MCDGlassGrowth::WholeGlass;
      return out;
    case LooseMarks::Dust: out.specks = loose.count; break;
    case LooseMarks::HiddenPapersHoldThem:
      out.cells += loose.cells;
      // Each hidden paper's frame takes the margin around its own marks (and
      // the loose ones, where it is the only one).
      for (const int k : hidden)
        if (GrowOverHiddenPaper(glass, FramesOf(req, *d), k, out.lid, axes, d, page))
          out.verdict = MCDGlassGrowth::Grown, ++out.grownFrames;
      break;
    case LooseMarks::FrameOfTheirOwn:
      out.cells += loose.cells;
      if (!MCDAddFrame(d, looseBox, pageW, pageH)) {
        out.verdict = MCDGlassGrowth::NoMemory;
        return out;
      }
      out.verdict = MCDGlassGrowth::Grown, out.framedMarks = true;
      break;
  }
  if (out.verdict != MCDGlassGrowth::Grown) return out;
  // Step 3: the grown frames must now hold all of it but the specks (none
  // beside a hidden paper).
  const Frames after = FramesOf(req, *d);
  for (const MCDGlassPiece &p :
       MCDGlassPiecesOutsideFrames(glass, out.lid, after.frames.data(), int(after.frames.size()), axes))
    if (out.specks == 0 || !IsSpeck(p, pagePxPerMm)) out.verdict = MCDGlassGrowth::WholeGlass;
  return out;
}

int MCDMarginHiddenPapers(const MCDDetectRequest &req, const MCDGlassImage &glass, MCDDetection *d, uint64_t pageW,
                          uint64_t pageH) {
  const MCDLid lid = LidOfTheGlass(req, *d, glass);
  const Frames f = FramesOf(req, *d);
  const int count = int(f.frames.size());
  const MCDGlassPieceAxes axes{
      .slackMm = kMCDFrameSlackMm, .borderMm = BorderMm(req), .scale = ScaleOf(req)};
  const double margin = MCDMarginPagePixels(kMCDContentMarginMm, glass.pxPerMm, axes.scale);
  int grown = 0;
  for (int k = 0; k < count; ++k) {
    // A frame on a picture whose border is as white as the lid keeps to the
    // picture's edge, no paper's: its paper is hidden too.
    const bool shown = MCDPaperEdgeOf(glass, lid, f.found[size_t(k)], d->markLevel) == MCDPaperEdge::Shown;
    // The frame's content: what is not lid outside every other frame (the
    // glass check left nothing outside them all).
    std::vector<MCDGlassFrame> others = f.frames;
    others.erase(others.begin() + k);
    const int i = f.document[size_t(k)];
    MCDGlassExtent content{};
    if (!MCDGlassLeftExtentAt(glass, lid, others.data(), count - 1, axes, d->theta[i], &content)) continue;
    // Where the content fades into the lid, it runs on inside the band past
    // what the cells see: that side's edge is hidden too.
    const MCDSideFadesMm fades = MCDContentFades(glass, lid, others.data(), count - 1, axes, d->theta[i], content);
    if (shown && !(fades.u0 > 0 || fades.v0 > 0 || fades.u1 > 0 || fades.v1 > 0)) continue;
    const MCDGlassExtent faded = MCDExtentWithFades(content, fades, glass.pxPerMm, axes.scale);
    const MCDGlassExtent box = MCDFrameBoxOf(*d, i);
    const MCDGlassExtent to = MCDGrowFrameBoxHeld(box, d->theta[i], faded, content, margin, pageW, pageH);
    if (to == box) continue;
    MCDSetFrameBox(d, i, to, pageW, pageH);
    ++grown;
  }
  return grown;
}
