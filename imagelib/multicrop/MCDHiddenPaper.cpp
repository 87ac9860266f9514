// Whether a frame on a white lid holds a paper whose edge the lid hides.
#include "multicrop/MCDHiddenPaper.h"

#include <algorithm>
#include <cmath>
#include <iterator>

#include "multicrop/MCDEdgeReach.h"

namespace {

// A side of a frame on the working page: its first corner, the step to its
// second corner, the unit step inwards (towards the frame's centre) and its
// length, pixels.
struct GlassSide {
  double x, y, dx, dy, nx, ny, length;
};

GlassSide GlassSideOf(const MCDGlassFrame &frame, int k) {
  const double cx = (frame.x[0] + frame.x[1] + frame.x[2] + frame.x[3]) / 4;
  const double cy = (frame.y[0] + frame.y[1] + frame.y[2] + frame.y[3]) / 4;
  const int n = (k + 1) % 4;
  const double dx = frame.x[n] - frame.x[k], dy = frame.y[n] - frame.y[k];
  GlassSide side{.x = frame.x[k], .y = frame.y[k], .dx = dx, .dy = dy, .nx = 0, .ny = 0, .length = std::hypot(dx, dy)};
  if (side.length <= 0) return side;
  side.nx = -side.dy / side.length, side.ny = side.dx / side.length;
  if (side.nx * (cx - side.x) + side.ny * (cy - side.y) < 0) side.nx = -side.nx, side.ny = -side.ny;
  return side;
}

// The runs of marks along the strip just inside a side, each parted from the
// next by the lid: every working pixel along it, across the strip's depth, a
// mark where its darkest pixel lies darker than markLevel and lid where all
// its pixels lie within the lid's noise (light content between parts nothing).
int PrintRunsAlong(const MCDGlassImage &glass, const MCDLid &lid, const GlassSide &side, int markLevel) {
  const double depth = kMCDPrintStripMm * glass.pxPerMm;
  int runs = 0;
  bool inRun = false;
  for (double t = 0.5; t < side.length; t += 1) {
    const double along = t / side.length;
    int darkest = 255, lightest = 0;
    for (double o = 0.5; o < depth; o += 1) {
      const double x = side.x + along * side.dx + o * side.nx, y = side.y + along * side.dy + o * side.ny;
      if (!(x >= 0 && y >= 0 && x < double(glass.width) && y < double(glass.height))) continue;
      const int level = glass.gray[uint64_t(y) * glass.width + uint64_t(x)];
      darkest = std::min(darkest, level), lightest = std::max(lightest, level);
      if (darkest < markLevel) break;  // a mark whatever the rest holds
    }
    if (darkest > lightest) continue;  // off the glass
    if (darkest < markLevel) {
      runs += !inRun;
      inRun = true;
    } else if (darkest >= lid.level - lid.tolerance && lightest <= lid.level + lid.tolerance) {
      inRun = false;
    }
  }
  return runs;
}

}  // namespace

bool MCDLidHidesPaper(const MCDGlassImage &glass, const MCDGlassFrame &frame, int markLevel) {
  // The frame's first corner and its sides as steps across the working page.
  const double ax = frame.x[1] - frame.x[0], ay = frame.y[1] - frame.y[0];
  const double bx = frame.x[3] - frame.x[0], by = frame.y[3] - frame.y[0];
  const double step = std::max(1.0, kMCDPaperSampleMm * glass.pxPerMm);
  const uint64_t across = std::max<uint64_t>(1, uint64_t(std::hypot(ax, ay) / step));
  const uint64_t down = std::max<uint64_t>(1, uint64_t(std::hypot(bx, by) / step));
  uint64_t read = 0, light = 0;
  for (uint64_t j = 0; j < down; ++j)
    for (uint64_t i = 0; i < across; ++i) {
      const double s = (double(i) + 0.5) / double(across), t = (double(j) + 0.5) / double(down);
      const double x = frame.x[0] + s * ax + t * bx, y = frame.y[0] + s * ay + t * by;
      if (!(x >= 0 && y >= 0 && x < double(glass.width) && y < double(glass.height))) continue;
      ++read;
      light += glass.gray[uint64_t(y) * glass.width + uint64_t(x)] >= markLevel;
    }
  return read > 0 && double(light) >= kMCDHiddenPaperShare * double(read);
}

MCDPaperEdge MCDPaperEdgeOf(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame &frame, int markLevel) {
  // Paper within an edge's contrast of the lid shows no edge, though a
  // marking made against the lid's noise took it (a passport page 14 levels
  // under the lid, framed on its faint edge): every white-lid frame's paper
  // is whatever is as light as the marking's level or within that contrast.
  const int paperLevel = std::min(markLevel, lid.level - kMCDEdgeContrast);
  if (MCDLidHidesPaper(glass, frame, paperLevel)) return MCDPaperEdge::PaperHidden;
  if (!MCDFrameSidesShowPaper(glass, lid, frame, paperLevel)) return MCDPaperEdge::PictureOnHiddenPaper;
  return MCDPaperEdge::Shown;
}

namespace {

// What the band just inside each side of frame holds: read(k) counts its
// samples on the glass, hit(k) those for which takes(level) holds.
struct SideBand {
  uint64_t read = 0, hit = 0;
};

template <class Takes>
void ReadSideBands(const MCDGlassImage &glass, const MCDGlassFrame &frame, double depthMm, Takes takes,
                   SideBand (&bands)[4]) {
  const double step = std::max(1.0, kMCDPaperSampleMm * glass.pxPerMm), depth = depthMm * glass.pxPerMm;
  for (int k = 0; k < 4; ++k) {
    bands[k] = SideBand{};
    const GlassSide side = GlassSideOf(frame, k);
    if (side.length < 2 * step) continue;
    const uint64_t count = uint64_t(side.length / step);
    for (uint64_t i = 0; i < count; ++i) {
      const double s = (double(i) + 0.5) / double(count);
      const double x = side.x + s * side.dx + depth * side.nx, y = side.y + s * side.dy + depth * side.ny;
      if (!(x >= 0 && y >= 0 && x < double(glass.width) && y < double(glass.height))) continue;
      ++bands[k].read;
      bands[k].hit += takes(int(glass.gray[uint64_t(y) * glass.width + uint64_t(x)]));
    }
  }
}

}  // namespace

bool MCDFrameSidesShowPaper(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame &frame, int markLevel) {
  SideBand bands[4];
  ReadSideBands(
      glass, frame, kMCDSideBandMm, [&](int level) { return level >= markLevel && std::abs(level - lid.level) > lid.tolerance; },
      bands);
  const double step = std::max(1.0, kMCDPaperSampleMm * glass.pxPerMm);
  for (int k = 0; k < 4; ++k) {
    const GlassSide side = GlassSideOf(frame, k);
    if (side.length < 2 * step) continue;
    if (bands[k].read > 0 && double(bands[k].hit) > kMCDLightSideShare * double(bands[k].read)) return false;
    if (PrintRunsAlong(glass, lid, side, markLevel) >= kMCDLeastPrintRuns) return false;
  }
  return true;
}

bool MCDBedHidesPaper(const MCDGlassImage &glass, const MCDLid &bed, const MCDGlassFrame &frame, double depthMm) {
  // A side shows paper where any of its bands does: a frame side placed a
  // little out on the bed beside a seen paper reaches it deeper in.
  double share[4] = {};
  for (int band = 0; band < kMCDBedBands; ++band) {
    SideBand bands[4];
    ReadSideBands(glass, frame, depthMm + band * kMCDBedBandStepMm,
                  [&](int level) { return std::abs(level - bed.level) > bed.tolerance; }, bands);
    for (int k = 0; k < 4; ++k) {
      // A side too short to read, or off the glass, is no evidence.
      const double hit = bands[k].read > 0 ? double(bands[k].hit) / double(bands[k].read) : 1.0;
      share[k] = std::max(share[k], hit);
    }
  }
  if (std::any_of(std::begin(share), std::end(share), [](double s) { return s < kMCDBedSidePaperShare; })) return true;
  // A side beyond which the document runs on nearer the bed than an edge
  // shows keeps to a picture on a paper the bed hides (a photo's black
  // border round its picture): off the bed's noise along all but a little of
  // the band just outside it.
  SideBand beyond[4];
  ReadSideBands(glass, frame, -kMCDSideBandMm,
                [&](int level) {
                  const int off = std::abs(level - bed.level);
                  return off > bed.tolerance && off < kMCDEdgeContrast;
                },
                beyond);
  return std::any_of(std::begin(beyond), std::end(beyond), [](const SideBand &b) {
    return b.read > 0 && double(b.hit) > (1 - kMCDBedSidePaperShare) * double(b.read);
  });
}
