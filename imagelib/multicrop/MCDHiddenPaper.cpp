// Whether a frame on a white lid holds a paper whose edge the lid hides.
#include "multicrop/MCDHiddenPaper.h"

#include <algorithm>
#include <cmath>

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
