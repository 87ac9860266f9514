// Whether a frame on a white lid holds a paper whose edge the lid hides.
#include "multicrop/MCDHiddenPaper.h"

#include <algorithm>
#include <cmath>
#include <iterator>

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
  if (MCDLidHidesPaper(glass, frame, markLevel)) return MCDPaperEdge::PaperHidden;
  if (!MCDFrameSidesShowPaper(glass, lid, frame, markLevel)) return MCDPaperEdge::PictureOnHiddenPaper;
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
  const double cx = (frame.x[0] + frame.x[1] + frame.x[2] + frame.x[3]) / 4;
  const double cy = (frame.y[0] + frame.y[1] + frame.y[2] + frame.y[3]) / 4;
  const double step = std::max(1.0, kMCDPaperSampleMm * glass.pxPerMm), depth = depthMm * glass.pxPerMm;
  for (int k = 0; k < 4; ++k) {
    bands[k] = SideBand{};
    const int n = (k + 1) % 4;
    const double ax = frame.x[n] - frame.x[k], ay = frame.y[n] - frame.y[k], length = std::hypot(ax, ay);
    if (length < 2 * step) continue;
    // The band just inside the side: towards the frame's centre.
    double nx = -ay / length, ny = ax / length;
    if (nx * (cx - frame.x[k]) + ny * (cy - frame.y[k]) < 0) nx = -nx, ny = -ny;
    const uint64_t count = uint64_t(length / step);
    for (uint64_t i = 0; i < count; ++i) {
      const double s = (double(i) + 0.5) / double(count);
      const double x = frame.x[k] + s * ax + depth * nx, y = frame.y[k] + s * ay + depth * ny;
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
  for (const SideBand &b : bands)
    if (b.read > 0 && double(b.hit) > kMCDLightSideShare * double(b.read)) return false;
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
  return std::any_of(std::begin(share), std::end(share), [](double s) { return s < kMCDBedSidePaperShare; });
}
