// Frame sides moved out to their documents' edges.
#include "multicrop/MCDEdgeReach.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <optional>
#include <vector>

#include "multicrop/MCDFrameBox.h"
#include "multicrop/MCDPipeline.h"

namespace {

// The document's level is read in this band inside a side, the level beside
// it in this band outside (past the farthest reach), mm.
constexpr double kInsideFromMm = 0.5, kInsideToMm = 1.5;
constexpr double kOutsideFromMm = 2.0, kOutsideToMm = 3.0;
// The bands are read every kBandStridePx working pixels along a side and
// every working pixel across it.
constexpr double kBandStridePx = 4;
// Where a side meets its document, the edge found at each place along it
// is fitted by a line, stretch by stretch: the pixels of a turned edge form
// steps that put single places up to half a pixel out, and a turn a little
// off leaves the document past one end of a side only. A stretch is where
// the side meets a document with gaps of less than kStretchGapMm (print at
// the side); one of fewer than kLeastStretchPlaces places is noise; places
// farther than kFitResidualPx from the first fit are left out of the second.
constexpr double kStretchGapMm = 2.0;
constexpr size_t kLeastStretchPlaces = 5;
constexpr double kFitResidualPx = 1.0;
// A document turned against its frame passes a side with a corner: the
// edge rises to the tip and falls again, and one line through both slopes
// reads half the tip or, its places all far off it, none. Each slope is
// fitted on its own through kLeastSlopePlaces places or more (the tip's
// among them), a corner's sides each kCornerLeastDegrees or more off the
// side.
constexpr size_t kLeastSlopePlaces = 3;
constexpr double kCornerLeastDegrees = 10;
// Along a side the edge is found every working pixel, outwards in quarter
// pixels between interpolated levels, where they cross halfway from the
// document to what lies beside it: to about half a pixel.
constexpr double kAlongStepPx = 1.0;
constexpr double kOutwardStepPx = 0.25;
// A side sits on its document's edge: it moves out when the fitted edge lies
// more than a pixel past it, by the whole pixels that bring the edge within
// that pixel. The document's pixel centres then pass it by half a pixel at
// most, and a turned cut-out's first row, read between pixels, shows no
// strip of the bed.
constexpr double kLeastPassPx = 1.0;
// Levels within this of what lies around the documents (the middle of every
// side's band beside) are that bed or lid, never a document: a gap of bed
// between a document and a neighbour of another level ends a walk outwards.
constexpr int kAroundNoiseLevels = 20;
// A paper's level holds within this over a pixel; an edge's blur does not.
constexpr int kPaperNoiseLevels = 20;

// A side of a cut-out in its turned axes: where it starts, where it runs and
// which way is out, page pixels.
struct ReachSide {
  double u, v;    // its first end
  double du, dv;  // unit step along it
  double nu, nv;  // unit step outwards
  double length;  // page pixels
};

std::array<ReachSide, 4> SidesOf(const MCDGlassExtent &b) {
  const double across = b.u1 - b.u0, down = b.v1 - b.v0;
  return {ReachSide{.u = b.u0, .v = b.v0, .du = 1, .dv = 0, .nu = 0, .nv = -1, .length = across},  // top
          ReachSide{.u = b.u1, .v = b.v0, .du = 0, .dv = 1, .nu = 1, .nv = 0, .length = down},     // right
          ReachSide{.u = b.u0, .v = b.v1, .du = 1, .dv = 0, .nu = 0, .nv = 1, .length = across},   // bottom
          ReachSide{.u = b.u0, .v = b.v0, .du = 0, .dv = 1, .nu = -1, .nv = 0, .length = down}};   // left
}

// Reads the working page where a cut-out takes a point of a frame's turned
// axes: the cut turns by its own fixed-point cosine and sine, whose error
// moves a far frame by a few pixels from where the exact turn lays it.
struct ReachSampler {
  const MCDGlassImage &glass;
  const MCDEdgeReachPage &page;
  MCDCutTurn turn;
  // The level there between the four nearest pixels, -1 off the working page.
  double At(const ReachSide &side, double along, double out) const {
    const double u = side.u + along * side.du + out * side.nu, v = side.v + along * side.dv + out * side.nv;
    const double x = u * turn.c - v * turn.s, y = u * turn.s + v * turn.c;
    // Page pixel centres to working pixel centres.
    const double gx = (x + 0.5) * page.scale.toGlassX - 0.5, gy = (y + 0.5) * page.scale.toGlassY - 0.5;
    if (glass.width < 2 || glass.height < 2) return -1;
    if (!(gx >= 0 && gy >= 0 && gx <= double(glass.width - 1) && gy <= double(glass.height - 1))) return -1;
    const uint64_t x0 = std::min(uint64_t(gx), glass.width - 2), y0 = std::min(uint64_t(gy), glass.height - 2);
    const double fx = gx - double(x0), fy = gy - double(y0);
    const uint8_t *p = glass.gray + y0 * glass.width + x0;
    return (p[0] * (1 - fx) + p[1] * fx) * (1 - fy) + (p[glass.width] * (1 - fx) + p[glass.width + 1] * fx) * fy;
  }
};

// Page pixels a working pixel, and a millimetre.
struct ReachScale {
  double px, mm;
};

// The middle level of the histogram's levels for which take(level) holds,
// -1 for none.
template <class Take>
int MiddleLevel(const uint64_t (&histogram)[256], Take take) {
  uint64_t count = 0, seen = 0;
  for (int level = 0; level < 256; ++level) count += take(level) ? histogram[level] : 0;
  if (count == 0) return -1;
  for (int level = 0; level < 256; ++level)
    if (take(level) && (seen += histogram[level]) * 2 >= count) return level;
  return -1;
}

// The middle level of a band of a side (from..to mm outwards; less than zero
// is inside), -1 when most of it lies off the working page. Where apartFrom
// is a level (not -1) and some of the band stands an edge's contrast off it,
// the middle of that part: a side that meets its document along a stretch
// only (a frame round several documents, a turned corner) reads the
// document's level there, not the bed's around it.
int BandLevel(const ReachSampler &at, const ReachSide &side, double fromMm, double toMm, const ReachScale &scale,
              int apartFrom = -1) {
  uint64_t histogram[256] = {};
  uint64_t on = 0, all = 0;
  for (double t = scale.px; t < side.length - scale.px; t += kBandStridePx * scale.px)
    for (double o = fromMm * scale.mm; o <= toMm * scale.mm; o += scale.px) {
      ++all;
      const double level = at.At(side, t, o);
      if (level >= 0) ++histogram[int(std::lround(level))], ++on;
    }
  if (on == 0 || 2 * on < all) return -1;
  const auto apart = [&](int level) { return std::abs(level - apartFrom) >= kMCDEdgeContrast; };
  const int own = apartFrom < 0 ? -1 : MiddleLevel(histogram, apart);
  return own >= 0 ? own : MiddleLevel(histogram, [](int) { return true; });
}

// The levels on either side of a side: the document's just inside it and
// what lies beside it, past the farthest reach; -1 where unread.
struct SideLevels {
  int inside, beside;
};

SideLevels LevelsOf(const ReachSampler &at, const ReachSide &side, const ReachScale &scale) {
  const int beside = BandLevel(at, side, kOutsideFromMm, kOutsideToMm, scale);
  return SideLevels{.inside = BandLevel(at, side, -kInsideToMm, -kInsideFromMm, scale, beside), .beside = beside};
}

// Where the document's edge lies past a side at one place along it, page
// pixels from the side's start and past the side.
struct EdgePlace {
  double along, past;
};

// A line through places: how far past the side the edge lies along it.
struct EdgeLine {
  double at0, slope;
  double At(double along) const { return at0 + slope * along; }
};

// The least-squares line through places [first, end); none for fewer than two
// places or places all at one spot along the side.
std::optional<EdgeLine> LineThrough(const EdgePlace *first, const EdgePlace *end) {
  double n = 0, st = 0, se = 0, stt = 0, ste = 0;
  for (const EdgePlace *p = first; p != end; ++p)
    n += 1, st += p->along, se += p->past, stt += p->along * p->along, ste += p->along * p->past;
  const double d = n * stt - st * st;
  if (n < 2 || !(d > 0)) return std::nullopt;
  const double slope = (n * ste - st * se) / d;
  return EdgeLine{.at0 = (se - slope * st) / n, .slope = slope};
}

// The line of a stretch: fitted, then fitted again without the places
// farther than residual from it; none where fewer than kLeastStretchPlaces
// places are left.
std::optional<EdgeLine> StretchLine(std::vector<EdgePlace> stretch, double residual) {
  if (stretch.size() < kLeastStretchPlaces) return std::nullopt;
  const std::optional<EdgeLine> first = LineThrough(stretch.data(), stretch.data() + stretch.size());
  if (!first) return std::nullopt;
  stretch.erase(std::remove_if(stretch.begin(), stretch.end(),
                               [&](const EdgePlace &p) { return std::fabs(p.past - first->At(p.along)) > residual; }),
                stretch.end());
  if (stretch.size() < kLeastStretchPlaces) return std::nullopt;
  return LineThrough(stretch.data(), stretch.data() + stretch.size());
}

// The tip of a corner that passes the side within a stretch (a document
// turned against its frame): the edge rises to the farthest place and falls
// again, each slope fitted by a line from that place, the tip where the lines
// meet, no farther than a step along past the farthest place. Each slope
// makes kCornerLeastDegrees or more with the side (a straight edge's places
// scatter a little either side of the farthest). -1 where the stretch shows
// no such corner.
double CornerTip(const std::vector<EdgePlace> &stretch, double alongStep) {
  const auto far = std::max_element(stretch.begin(), stretch.end(),
                                    [](const EdgePlace &a, const EdgePlace &b) { return a.past < b.past; });
  const size_t m = size_t(far - stretch.begin());
  if (m + 1 < kLeastSlopePlaces || stretch.size() - m < kLeastSlopePlaces) return -1;
  const std::optional<EdgeLine> rise = LineThrough(stretch.data(), stretch.data() + m + 1);
  const std::optional<EdgeLine> fall = LineThrough(stretch.data() + m, stretch.data() + stretch.size());
  const double least = std::tan(kCornerLeastDegrees * M_PI / 180);
  if (!rise || !fall || rise->slope < least || fall->slope > -least) return -1;
  const double along = (fall->at0 - rise->at0) / (rise->slope - fall->slope);
  if (!(along >= stretch.front().along && along <= stretch.back().along)) return -1;
  // The tip lies between the farthest place and its neighbours: past it by
  // what a slope of 45 degrees climbs over one step along, at most.
  const double tipPastFarthest = alongStep;
  return std::min(rise->At(along), far->past + tipPastFarthest);
}

// The farthest the edge lies past the side: each stretch of places fitted by
// a line read at the stretch's ends, or where a corner passes the side and
// the line leaves its tip more than residual out, the tip; 0 where no
// stretch is long enough.
double FarthestFittedEdge(const std::vector<EdgePlace> &places, double gap, double residual, double alongStep) {
  double farthest = 0;
  size_t first = 0;
  while (first < places.size()) {
    size_t end = first + 1;
    while (end < places.size() && places[end].along - places[end - 1].along < gap) ++end;
    const std::vector<EdgePlace> stretch(places.begin() + long(first), places.begin() + long(end));
    first = end;
    double reach = 0;
    if (const std::optional<EdgeLine> line = StretchLine(stretch, residual))
      reach = std::max(line->At(stretch.front().along), line->At(stretch.back().along));
    if (stretch.size() >= kLeastStretchPlaces) {
      const double tip = CornerTip(stretch, alongStep);
      if (tip > reach + residual) reach = tip;
    }
    farthest = std::max(farthest, reach);
  }
  return farthest;
}

// How far a side's cut-out edge must move out to hold its document, whole
// page pixels: 0 where the document's fitted edge passes the side by
// kLeastPassPx or less. A document pixel lies on the document's side of
// halfway to what lies beside it (halfway from its own level just inside
// where a document of another level than the band's meets the side), and
// apart from what lies around the documents (around; -1 unknown). The band
// inside may read print (a line printed round a card fills it): where the
// level just inside is print and the side itself lies on paper of another
// level (as flat over the pixel inside it as paper, not the blur of an
// edge), the paper's edge is sought.
double SideReach(const ReachSampler &at, const ReachSide &side, const SideLevels &levels, int around,
                 const ReachScale &scale) {
  const double bandHalfway = (levels.inside + levels.beside) / 2.0, bandSign = levels.inside > levels.beside ? 1 : -1;
  double halfway = bandHalfway, sign = bandSign;
  // The crossing for a document whose own level is `own`: the band's, or
  // its own where it stands an edge off what lies beside on the other side
  // of the band's halfway.
  const auto crossFrom = [&](double own) {
    const bool other =
        own >= 0 && std::abs(own - levels.beside) >= kMCDEdgeContrast && bandSign * (own - bandHalfway) <= 0;
    halfway = other ? (own + levels.beside) / 2.0 : bandHalfway;
    sign = other ? (own > levels.beside ? 1 : -1) : bandSign;
  };
  const auto isDocument = [&](double level) {
    return level >= 0 && sign * (level - halfway) > 0 && (around < 0 || std::abs(level - around) > kAroundNoiseLevels);
  };
  const double most = kMCDEdgeReachMaxMm * scale.mm, step = kOutwardStepPx * scale.px;
  std::vector<EdgePlace> places;  // where the side meets its document
  for (double t = scale.px; t < side.length - scale.px; t += kAlongStepPx * scale.px) {
    crossFrom(at.At(side, t, -kInsideFromMm * scale.mm));
    double level = at.At(side, t, 0);
    if (!isDocument(level) && std::fabs(at.At(side, t, -scale.px) - level) <= kPaperNoiseLevels) crossFrom(level);
    if (!isDocument(level)) continue;
    double edge = most;
    for (double o = step; o <= most; o += step) {
      const double next = at.At(side, t, o);
      if (!isDocument(next)) {
        // Where the levels cross halfway; a step off the page or onto the
        // bed beside a neighbour ends at the last document step.
        edge = next < 0 || sign * (next - halfway) > 0 ? o - step : o - step + step * (level - halfway) / (level - next);
        break;
      }
      level = next;
    }
    places.push_back(EdgePlace{.along = t, .past = edge});
  }
  const double edge = std::min(
      most, FarthestFittedEdge(places, kStretchGapMm * scale.mm, kFitResidualPx * scale.px, kAlongStepPx * scale.px));
  // The fewest whole pixels (a box grows by whole pixels) that bring the edge
  // within the allowance: each one more would take in a row of what lies
  // beside the document.
  return edge > kLeastPassPx * scale.px ? std::ceil(edge - kLeastPassPx * scale.px) : 0;
}

// The frames of d that were measured, their boxes, turns and sides.
struct ReachFrame {
  int document;
  MCDGlassExtent box;
  MCDCutTurn turn;
  std::array<ReachSide, 4> sides;
  std::array<SideLevels, 4> levels;
};

std::vector<ReachFrame> ReachFramesOf(const MCDDetection &d) {
  std::vector<ReachFrame> frames;
  for (int i = 0; i < d.found; ++i) {
    if (!MCDHasFrame(d, i)) continue;
    const MCDGlassExtent box{
        .u0 = double(d.str_x[i]), .v0 = double(d.str_y[i]), .u1 = double(d.end_x[i]), .v1 = double(d.end_y[i])};
    // The box's end is exclusive and its pixels are centres: the cut-out's
    // edges lie half a pixel before its start and its end.
    frames.push_back(ReachFrame{
        .document = i,
        .box = box,
        .turn = MCDCutTurnOf(d.theta[i]),
        .sides = SidesOf({.u0 = box.u0 - 0.5, .v0 = box.v0 - 0.5, .u1 = box.u1 - 0.5, .v1 = box.v1 - 0.5}),
        .levels = {}});
  }
  return frames;
}

// Document i's frame set to box; its page box (what the crops hand out) only
// grows, keeping what the detection gave it beyond the turned frame.
void GrowFrameBox(MCDDetection *d, int i, const MCDGlassExtent &box, const MCDEdgeReachPage &page) {
  const int minX = d->min_x[i], minY = d->min_y[i], maxX = d->max_x[i], maxY = d->max_y[i];
  MCDSetFrameBox(d, i, box, page.pageW, page.pageH);
  d->min_x[i] = std::min(d->min_x[i], minX), d->min_y[i] = std::min(d->min_y[i], minY);
  d->max_x[i] = std::max(d->max_x[i], maxX), d->max_y[i] = std::max(d->max_y[i], maxY);
}

// What lies around the documents: the middle level beside every side.
int AroundLevel(const std::vector<ReachFrame> &frames) {
  std::vector<int> beside;
  for (const ReachFrame &f : frames)
    for (const SideLevels &l : f.levels)
      if (l.beside >= 0) beside.push_back(l.beside);
  if (beside.empty()) return -1;
  std::nth_element(beside.begin(), beside.begin() + long(beside.size() / 2), beside.end());
  return beside[beside.size() / 2];
}

}  // namespace

MCDEdgeReach MCDReachDocumentEdges(const MCDGlassImage &glass, const MCDEdgeReachPage &page, MCDDetection *d) {
  MCDEdgeReach out{};
  const double glassPerPage = std::max(page.scale.toGlassX, page.scale.toGlassY);
  if (!(glassPerPage > 0) || !(glass.pxPerMm > 0)) return out;
  const ReachScale scale{.px = 1 / glassPerPage, .mm = glass.pxPerMm / glassPerPage};
  std::vector<ReachFrame> frames = ReachFramesOf(*d);
  for (ReachFrame &f : frames) {
    const ReachSampler at{.glass = glass, .page = page, .turn = f.turn};
    for (int k = 0; k < 4; ++k) f.levels[size_t(k)] = LevelsOf(at, f.sides[size_t(k)], scale);
  }
  const int around = AroundLevel(frames);
  for (const ReachFrame &f : frames) {
    const ReachSampler at{.glass = glass, .page = page, .turn = f.turn};
    double reach[4] = {};
    for (size_t k = 0; k < 4; ++k) {
      const SideLevels &l = f.levels[k];
      // A side with no edge to see stays.
      if (l.inside < 0 || l.beside < 0 || std::abs(l.inside - l.beside) < kMCDEdgeContrast) continue;
      reach[k] = SideReach(at, f.sides[k], l, around, scale);
    }
    if (reach[0] + reach[1] + reach[2] + reach[3] == 0) continue;
    const MCDGlassExtent &box = f.box;
    const MCDGlassExtent grown{
        .u0 = box.u0 - reach[3], .v0 = box.v0 - reach[0], .u1 = box.u1 + reach[1], .v1 = box.v1 + reach[2]};
    GrowFrameBox(d, f.document, grown, page);
    for (const double r : reach)
      if (r > 0) ++out.sides, out.farthestMm = std::max(out.farthestMm, r / scale.mm);
  }
  return out;
}
