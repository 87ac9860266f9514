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

// Frame k (index into f) grown to its content (page pixels at its
// document's angle) with the content margin on every side and, past a side
// where the content fades into the lid, the fade; held to the glass. Only
// where its paper's edge is hidden or its content fades: a seen edge keeps
// its frame. True when the frame grew.
bool GrowToContent(const MCDGlassImage &glass, const Frames &f, int k, const MCDLid &lid, const MCDGlassPieceAxes &axes,
                   const MCDGlassExtent &content, bool hidden, MCDDetection *d, const uint64_t (&page)[2]) {
  std::vector<MCDGlassFrame> others = f.frames;
  others.erase(others.begin() + k);
  const int i = f.document[size_t(k)];
  const MCDSideFadesMm fades =
      MCDContentFades(glass, lid, others.data(), int(others.size()), axes, d->theta[i], content);
  const bool fading = fades.u0 > 0 || fades.v0 > 0 || fades.u1 > 0 || fades.v1 > 0;
  if (!hidden && !fading) return false;
  const MCDGlassExtent faded = MCDExtentWithFades(content, fades, glass.pxPerMm, axes.scale);
  const double margin = MCDMarginPagePixels(kMCDContentMarginMm, glass.pxPerMm, axes.scale);
  const MCDGlassExtent box = MCDFrameBoxOf(*d, i);
  const MCDGlassExtent to = MCDGrowFrameBoxHeld(box, d->theta[i], faded, content, margin, page[0], page[1]);
  if (to == box) return false;
  MCDSetFrameBox(d, i, to, page[0], page[1]);
  return true;
}

// Frame k (index into f), whose paper the bed hides, grown to all that is not
// bed outside every other frame, with the content margin (and fades).
bool GrowOverHiddenPaper(const MCDGlassImage &glass, const Frames &f, int k, const MCDLid &bed,
                         const MCDGlassPieceAxes &axes, MCDDetection *d, const uint64_t (&page)[2]) {
  MCDGlassExtent content{};
  return ContentOutside(glass, f, k, bed, axes, d->theta[f.document[size_t(k)]], &content) &&
         GrowToContent(glass, f, k, bed, axes, content, true, d, page);
}

// Each frame of f but the hidden ones whose own content (its cells off the
// bed) fades into the bed past a side: grown as a hidden edge is. Returns the
// frames grown.
int GrowFadingFrames(const MCDGlassImage &glass, const Frames &f, const std::vector<int> &hidden, const MCDLid &bed,
                     const MCDGlassPieceAxes &axes, MCDDetection *d, const uint64_t (&page)[2]) {
  int grown = 0;
  for (size_t k = 0; k < f.frames.size(); ++k) {
    if (std::find(hidden.begin(), hidden.end(), int(k)) != hidden.end()) continue;
    MCDGlassExtent content{};
    const double angle = d->theta[f.document[k]];
    if (MCDGlassExtentInside(glass, bed, f.frames[k], axes, angle, &content) &&
        GrowToContent(glass, f, int(k), bed, axes, content, false, d, page))
      ++grown;
  }
  return grown;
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

// How many frames' page boxes box (page pixels, angle 0) reaches into, and
// the document of the last one: marks strewn among several documents are no
// one paper's; marks around one frame are its paper's.
int FramesReached(const MCDDetection &d, const MCDGlassExtent &box, int *document) {
  int reached = 0;
  for (int i = 0; i < d.found; ++i) {
    if (!MCDHasFrame(d, i)) continue;
    // The frame's turned crop box laid on the page's axes.
    const MCDGlassExtent f = MCDPageExtentOfBox(MCDFrameBoxOf(d, i), d.theta[i]);
    if (box.u0 <= f.u1 && box.u1 >= f.u0 && box.v0 <= f.v1 && box.v1 >= f.v0) ++reached, *document = i;
  }
  return reached;
}

}  // namespace

namespace {

// What becomes of the pieces no seen frame takes (loose: touching no frame,
// or only a frame whose paper edge the bed hides).
enum class LooseMarks {
  Dust,                  // none, or specks only with no hidden paper: left on the bed
  HiddenPapersHoldThem,  // each hidden paper's frame grows to its marks (all of them, where it is the only one)
  FrameOfTheirOwn,       // no hidden paper and more than a few pieces lying apart: a paper's marks
  OneFrameHoldsThem,     // more than a few pieces around one frame only: its paper's marks (a lit front's lights)
  NoOneFrame,            // two hidden papers would each claim them, or a piece larger than a speck: whole glass
};

// The loose pieces of a bed check.
struct LoosePieces {
  int count = 0;        // pieces
  uint64_t cells = 0;   // their cells
  bool unheld = false;  // one of them is larger than a speck
};

// framesReached: with no hidden paper and more than a few loose pieces, how
// many frames the box of them all (with the margin) reaches; else -1.
LooseMarks JudgeLooseMarks(size_t hiddenPapers, const LoosePieces &loose, int framesReached) {
  if (hiddenPapers > 1) return loose.count > 0 ? LooseMarks::NoOneFrame : LooseMarks::HiddenPapersHoldThem;
  if (hiddenPapers == 1) return LooseMarks::HiddenPapersHoldThem;
  if (framesReached == 0) return LooseMarks::FrameOfTheirOwn;
  if (framesReached == 1) return LooseMarks::OneFrameHoldsThem;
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
  // Step 2: what no seen frame takes. Many pieces are no dust but a paper's
  // marks: lying together apart from every frame, a paper of their own; around
  // one frame, that frame's paper, whose edge lies past them (strewn among
  // several documents: dust).
  MCDGlassExtent looseBox{};
  int framesReached = -1, nearest = -1;
  if (hidden.empty() && loose.count > kMCDDustSpecksMost &&
      LooseMarksBox(req, glass, *d, out.lid, axes, page, &looseBox))
    framesReached = FramesReached(*d, looseBox, &nearest);
  switch (JudgeLooseMarks(hidden.size(), loose, framesReached)) {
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
    case LooseMarks::OneFrameHoldsThem: {
      out.cells += loose.cells;
      const Frames now = FramesOf(req, *d);
      const auto k = std::find(now.document.begin(), now.document.end(), nearest) - now.document.begin();
      if (GrowOverHiddenPaper(glass, now, int(k), out.lid, axes, d, page))
        out.verdict = MCDGlassGrowth::Grown, ++out.grownFrames, out.heldMarks = true;
      break;
    }
    case LooseMarks::FrameOfTheirOwn:
      out.cells += loose.cells;
      if (!MCDAddFrame(d, looseBox, pageW, pageH)) {
        out.verdict = MCDGlassGrowth::NoMemory;
        return out;
      }
      out.verdict = MCDGlassGrowth::Grown, out.framedMarks = true;
      break;
  }
  if (out.verdict == MCDGlassGrowth::Grown) {
    // Step 3: the grown frames must now hold all of it but the specks (none
    // beside a hidden paper).
    const Frames after = FramesOf(req, *d);
    for (const MCDGlassPiece &p :
         MCDGlassPiecesOutsideFrames(glass, out.lid, after.frames.data(), int(after.frames.size()), axes))
      if (out.specks == 0 || !IsSpeck(p, pagePxPerMm)) out.verdict = MCDGlassGrowth::WholeGlass;
    if (out.verdict == MCDGlassGrowth::WholeGlass) return out;
  }
  // Step 4: a frame whose content fades into the bed (a sky into a pale mat)
  // runs on past what the cells see: it takes the fade and the margin.
  out.fadingFrames = GrowFadingFrames(glass, FramesOf(req, *d), hidden, out.lid, axes, d, page);
  if (out.fadingFrames) out.verdict = MCDGlassGrowth::Grown;
  return out;
}

int MCDMarginHiddenPapers(const MCDDetectRequest &req, const MCDGlassImage &glass, MCDDetection *d, uint64_t pageW,
                          uint64_t pageH) {
  const MCDLid lid = LidOfTheGlass(req, *d, glass);
  const Frames f = FramesOf(req, *d);
  const int count = int(f.frames.size());
  const MCDGlassPieceAxes axes{
      .slackMm = kMCDFrameSlackMm, .borderMm = BorderMm(req), .scale = ScaleOf(req)};
  const uint64_t page[2] = {pageW, pageH};
  int grown = 0;
  for (int k = 0; k < count; ++k) {
    // A frame on a picture whose border is as white as the lid keeps to the
    // picture's edge, no paper's: its paper is hidden too.
    const bool shown = MCDPaperEdgeOf(glass, lid, f.found[size_t(k)], d->markLevel) == MCDPaperEdge::Shown;
    // The frame's content: what is not lid outside every other frame (the
    // glass check left nothing outside them all). Where it fades into the
    // lid, it runs on inside the band past what the cells see: that side's
    // edge is hidden too.
    MCDGlassExtent content{};
    if (ContentOutside(glass, f, k, lid, axes, d->theta[f.document[size_t(k)]], &content) &&
        GrowToContent(glass, f, k, lid, axes, content, !shown, d, page))
      ++grown;
  }
  return grown;
}
