// What lies on the glass outside the frames handed out by one rule.
#include "multicrop/MCDLooseMarks.h"

#include <algorithm>
#include <cmath>
#include <numeric>

#include "multicrop/MCDFrameBox.h"
#include "multicrop/MCDHiddenPaper.h"
#include "multicrop/MCDPipeline.h"

namespace {

// A page box seen from axes turned by angle: the extent of its corners.
MCDGlassExtent InAxes(const MCDGlassExtent &pageBox, double angle) {
  return MCDPageExtentOfBox(pageBox, -angle);
}

// The gap between two boxes in the same axes, page pixels; 0 where they meet.
double Gap(const MCDGlassExtent &a, const MCDGlassExtent &b) {
  const double du = std::max({0.0, a.u0 - b.u1, b.u0 - a.u1});
  const double dv = std::max({0.0, a.v0 - b.v1, b.v0 - a.v1});
  return std::hypot(du, dv);
}

bool IsSpeck(const MCDGlassExtent &pageBox, double speck) {
  return pageBox.u1 - pageBox.u0 < speck && pageBox.v1 - pageBox.v0 < speck;
}

// The box around two boxes.
MCDGlassExtent Around(const MCDGlassExtent &a, const MCDGlassExtent &b) {
  return MCDGlassExtent{
      .u0 = std::min(a.u0, b.u0), .v0 = std::min(a.v0, b.v0), .u1 = std::max(a.u1, b.u1), .v1 = std::max(a.v1, b.v1)};
}

// Pieces grouped by distance, as the detection's same-document merge joins
// boxes: pieces nearer each other than the gap are one group (single
// linkage, swept in order of their left sides: a piece whose left side lies
// past another's right side by the gap is apart from it and from every piece
// after it), and then groups whose boxes lie nearer each other than the gap
// are one (a night photo's lights, too sparse to link light by light, fill
// boxes that meet).
std::vector<std::vector<size_t>> Groups(const std::vector<MCDGlassExtent> &boxes, const std::vector<size_t> &members,
                                        double gap) {
  std::vector<size_t> order = members;
  std::sort(order.begin(), order.end(), [&](size_t a, size_t b) { return boxes[a].u0 < boxes[b].u0; });
  std::vector<size_t> root(boxes.size());
  std::iota(root.begin(), root.end(), size_t(0));
  const auto find = [&](size_t k) {
    while (root[k] != k) k = root[k] = root[root[k]];
    return k;
  };
  for (size_t i = 0; i < order.size(); ++i)
    for (size_t j = i + 1; j < order.size() && boxes[order[j]].u0 - boxes[order[i]].u1 < gap; ++j)
      if (Gap(boxes[order[i]], boxes[order[j]]) < gap) root[find(order[i])] = find(order[j]);
  std::vector<std::vector<size_t>> groups;
  std::vector<MCDGlassExtent> around;
  std::vector<long> groupOf(boxes.size(), -1);
  for (const size_t k : order) {
    const size_t r = find(k);
    if (groupOf[r] < 0) groupOf[r] = long(groups.size()), groups.emplace_back(), around.push_back(boxes[k]);
    groups[size_t(groupOf[r])].push_back(k);
    around[size_t(groupOf[r])] = Around(around[size_t(groupOf[r])], boxes[k]);
  }
  // Each merge leaves one group fewer: at most as many passes as groups.
  for (bool merged = true; merged;) {
    merged = false;
    for (size_t i = 0; i < groups.size(); ++i)
      for (size_t j = i + 1; j < groups.size();) {
        if (Gap(around[i], around[j]) >= gap) {
          ++j;
          continue;
        }
        groups[i].insert(groups[i].end(), groups[j].begin(), groups[j].end());
        around[i] = Around(around[i], around[j]);
        groups.erase(groups.begin() + long(j)), around.erase(around.begin() + long(j));
        merged = true;
      }
  }
  return groups;
}

// The rule's state: the frames' boxes as they grow and the pieces' page boxes.
struct HandOut {
  const std::vector<MCDLooseFrame> &frames;
  const std::vector<MCDGlassPiece> &pieces;
  const MCDLooseRule &rule;
  std::vector<MCDGlassExtent> boxes, pageBoxes;
  std::vector<size_t> loose;  // pieces no seen frame took in step (a)

  // A piece in frame k's axes: its own extent where it touches that frame.
  MCDGlassExtent PieceIn(size_t p, size_t k) const {
    return pieces[p].frame == int(k) ? pieces[p].extent : InAxes(pageBoxes[p], frames[k].angle);
  }
  // The frame group g touches (a hidden edge's paper running on past its
  // frame: step (a) took the seen ones), else the frame whose reach holds a
  // piece of it, or whose centre lies inside the group's box (marks all
  // around a frame, the lights around a night photo's lit front, lie on its
  // paper): -1 when none does, -2 when two or more do (marks between
  // documents are no one document's).
  long ReachedFrame(const std::vector<size_t> &g) const {
    long reached = -1;
    for (const size_t p : g)
      if (pieces[p].frame >= 0) reached = reached == -1 || reached == pieces[p].frame ? pieces[p].frame : -2;
    if (reached != -1) return reached;
    const MCDGlassExtent groupBox = BoxOf(g);
    for (size_t k = 0; k < boxes.size(); ++k) {
      const MCDGlassExtent f = MCDPageExtentOfBox(boxes[k], frames[k].angle);
      const double cx = (f.u0 + f.u1) / 2, cy = (f.v0 + f.v1) / 2;
      bool reaches = cx > groupBox.u0 && cx < groupBox.u1 && cy > groupBox.v0 && cy < groupBox.v1;
      for (size_t n = 0; n < g.size() && !reaches; ++n) reaches = Gap(PieceIn(g[n], k), boxes[k]) <= frames[k].reach;
      if (reaches) reached = reached == -1 ? long(k) : -2;
    }
    return reached;
  }
  // The page box of group g.
  MCDGlassExtent BoxOf(const std::vector<size_t> &g) const {
    MCDGlassExtent box = pageBoxes[g[0]];
    for (const size_t p : g) box = Around(box, pageBoxes[p]);
    return box;
  }
  // Frame k holds group g with the margin: it may then reach more groups.
  void Hold(size_t k, const std::vector<size_t> &g, MCDLooseHandOut *out) {
    const double angle = frames[k].angle;
    for (const size_t p : g) {
      boxes[k] = MCDGrowFrameBox(boxes[k], angle, PieceIn(p, k), rule.margin, rule.pageW, rule.pageH);
      out->handedCells += pieces[p].cells;
    }
  }
  // A group that is one speck no frame reaches (left after (b): in reach of
  // two frames or more, it is no dust) and no other group lies near.
  bool IsDust(const std::vector<size_t> &g, const std::vector<MCDGlassExtent> &added) const {
    if (g.size() != 1 || !IsSpeck(pageBoxes[g[0]], rule.speck)) return false;
    if (ReachedFrame(g) != -1) return false;
    for (const MCDGlassExtent &a : added)
      if (Gap(pageBoxes[g[0]], a) < rule.groupGap) return false;
    return true;
  }
};

HandOut Start(const std::vector<MCDLooseFrame> &frames, const std::vector<MCDGlassPiece> &pieces,
              const MCDLooseRule &rule, MCDLooseHandOut *out) {
  HandOut h{.frames = frames, .pieces = pieces, .rule = rule, .boxes = {}, .pageBoxes = {}, .loose = {}};
  out->grewOverCut.assign(frames.size(), false);
  out->heldMarks.assign(frames.size(), false);
  for (const MCDLooseFrame &f : frames) h.boxes.push_back(f.box);
  for (const MCDGlassPiece &p : pieces) h.pageBoxes.push_back(MCDPiecePageBox(p, frames));
  // (a) A part of a document its frame cut.
  for (size_t p = 0; p < pieces.size(); ++p) {
    const int k = pieces[p].frame;
    if (k >= 0 && frames[size_t(k)].edgeSeen) {
      h.boxes[size_t(k)] =
          MCDGrowFrameBox(h.boxes[size_t(k)], frames[size_t(k)].angle, pieces[p].extent, rule.slack, rule.pageW,
                          rule.pageH);
      out->handedCells += pieces[p].cells, ++out->cutParts;
      out->grewOverCut[size_t(k)] = true;
    } else {
      h.loose.push_back(p);
    }
  }
  return h;
}

// (b) Groups reaching one frame (or lying all around it), until none moves;
// returns the groups left.
std::vector<std::vector<size_t>> HoldReachedGroups(HandOut *h, std::vector<std::vector<size_t>> groups,
                                                   MCDLooseHandOut *out) {
  // Each pass that moves anything moves a group: bounded by their number.
  for (size_t pass = 0, moved = 1; moved && pass <= groups.size(); ++pass) {
    moved = 0;
    for (auto g = groups.begin(); g != groups.end();) {
      const long k = h->ReachedFrame(*g);
      if (k < 0) {
        ++g;
        continue;
      }
      h->Hold(size_t(k), *g, out);
      out->heldMarks[size_t(k)] = true;
      ++out->heldGroups, ++moved;
      g = groups.erase(g);
    }
  }
  return groups;
}

// (c) and (d): the groups no frame took. Each becomes a frame of its own at
// angle 0, its content with the margin, larger ones first so that a speck
// beside one is no dust; a lone speck far from every frame is dust. Both
// crops read dust from here.
struct LeftGroups {
  std::vector<MCDGlassExtent> added, contents;
  std::vector<size_t> dust;  // the pieces left as dust
  uint64_t cells = 0;        // cells in the frames added
};

LeftGroups SettleLeftGroups(const HandOut &h, const std::vector<std::vector<size_t>> &left) {
  LeftGroups out;
  std::vector<const std::vector<size_t> *> specks;
  for (const std::vector<size_t> &g : left) {
    if (g.size() == 1 && IsSpeck(h.pageBoxes[g[0]], h.rule.speck)) {
      specks.push_back(&g);
      continue;
    }
    const MCDGlassExtent content = h.BoxOf(g);
    for (const size_t p : g) out.cells += h.pieces[p].cells;
    out.added.push_back(MCDGrowFrameBox(content, 0, content, h.rule.margin, h.rule.pageW, h.rule.pageH));
    out.contents.push_back(content);
  }
  // A speck kept may save the specks near it, on either side: passes until
  // none is kept (each keeps one more or ends, so at most one a speck).
  std::vector<bool> kept(specks.size(), false);
  for (bool more = true; more;) {
    more = false;
    for (size_t i = 0; i < specks.size(); ++i) {
      if (kept[i] || h.IsDust(*specks[i], out.added)) continue;
      const MCDGlassExtent &b = h.pageBoxes[(*specks[i])[0]];
      out.added.push_back(MCDGrowFrameBox(b, 0, b, h.rule.margin, h.rule.pageW, h.rule.pageH));
      out.contents.push_back(b);
      out.cells += h.pieces[(*specks[i])[0]].cells;
      kept[i] = more = true;
    }
  }
  for (size_t i = 0; i < specks.size(); ++i)
    if (!kept[i]) out.dust.push_back((*specks[i])[0]);
  return out;
}

}  // namespace

MCDGlassExtent MCDPiecePageBox(const MCDGlassPiece &piece, const std::vector<MCDLooseFrame> &frames) {
  if (piece.frame < 0) return piece.extent;
  return MCDPageExtentOfBox(piece.extent, frames[size_t(piece.frame)].angle);
}

int MCDMostFrames(uint64_t pageW, uint64_t pageH, double pagePxPerMm) {
  const double side = kMCDSmallestDocumentMm * pagePxPerMm;
  if (side <= 0) return 1;
  return int(std::clamp(double(pageW) / side * (double(pageH) / side), 1.0, 1e6));
}

MCDLooseRule MCDLooseRuleOf(const MCDGlassImage &glass, const MCDPageScale &scale, double slackMm, double groupGapMm,
                            uint64_t pageW, uint64_t pageH, bool oneFrame) {
  const double pagePxPerMm = glass.pxPerMm * std::max(scale.toPageX, scale.toPageY);
  return MCDLooseRule{.slack = MCDMarginPagePixels(slackMm, glass.pxPerMm, scale),
                      .margin = MCDMarginPagePixels(kMCDContentMarginMm, glass.pxPerMm, scale),
                      .groupGap = std::max(groupGapMm, 0.0) * pagePxPerMm,
                      .speck = kMCDSpeckMm * pagePxPerMm,
                      .pageW = pageW,
                      .pageH = pageH,
                      .mostFrames = MCDMostFrames(pageW, pageH, pagePxPerMm),
                      .oneFrame = oneFrame};
}

MCDLooseHandOut MCDHandOutLooseMarks(const std::vector<MCDLooseFrame> &frames, const std::vector<MCDGlassPiece> &pieces,
                                     const MCDLooseRule &rule) {
  MCDLooseHandOut out;
  if (pieces.size() > kMCDMostLoosePieces) {
    out.tooManyFrames = true;
    for (const MCDLooseFrame &f : frames) out.boxes.push_back(f.box);
    out.grewOverCut.assign(frames.size(), false), out.heldMarks.assign(frames.size(), false);
    return out;
  }
  HandOut h = Start(frames, pieces, rule, &out);
  LeftGroups left = SettleLeftGroups(h, HoldReachedGroups(&h, Groups(h.pageBoxes, h.loose, rule.groupGap), &out));
  out.dust = int(left.dust.size());
  out.handedCells += left.cells;
  std::vector<MCDGlassExtent> &added = left.added, &contents = left.contents;
  if (rule.oneFrame && added.size() > 1) {
    MCDGlassExtent all = added[0], content = contents[0];
    for (const MCDGlassExtent &a : added) all = Around(all, a);
    for (const MCDGlassExtent &c : contents) content = Around(content, c);
    added.assign(1, all), contents.assign(1, content);
  }
  if (frames.size() + added.size() > size_t(std::max(rule.mostFrames, 1))) {
    out.tooManyFrames = true;
    added.clear(), contents.clear();
  }
  out.boxes = h.boxes;
  out.added = added;
  out.addedContent = contents;
  return out;
}

std::vector<bool> MCDDustPieces(const std::vector<MCDLooseFrame> &frames, const std::vector<MCDGlassPiece> &pieces,
                                const MCDLooseRule &rule) {
  std::vector<bool> dust(pieces.size(), false);
  if (pieces.size() > kMCDMostLoosePieces) return dust;
  MCDLooseHandOut ignored;
  HandOut h = Start(frames, pieces, rule, &ignored);
  const LeftGroups left =
      SettleLeftGroups(h, HoldReachedGroups(&h, Groups(h.pageBoxes, h.loose, rule.groupGap), &ignored));
  for (const size_t p : left.dust) dust[p] = true;
  return dust;
}
