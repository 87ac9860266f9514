// Plain pages every module can start from.
#include "PageGen.h"

namespace pagegen {
namespace {

// A flat page, optionally with a dark rectangle (the truth gives its box).
bool Flat(const Args &a, Page *p, std::string *err) {
  int w = int(a.Int("width", 640)), h = int(a.Int("height", 480));
  int channels = int(a.Int("channels", 1));
  // Sizes are checked before Make, so nothing is allocated for a rejected page.
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || (channels != 1 && channels != 3)) {
    if (err) *err = "width/height 1..65535, channels 1 or 3";
    return false;
  }
  p->image = qvpnm::Make(w, h, channels);
  // Only the low eight bits count: 256 gives 0 and -1 gives 255.
  int level = int(a.Int("level", 255)) & 255;
  for (uint8_t &v : p->image.data) v = uint8_t(level);
  long rw = a.Int("rect_width", 0), rh = a.Int("rect_height", 0);
  long rx = a.Int("rect_x", 0), ry = a.Int("rect_y", 0);
  int ink = int(a.Int("rect_level", 0)) & 255;
  // The loop bounds clip the rectangle at the right and bottom, the test inside at the left and
  // top. The default size of 0 draws nothing.
  for (long y = ry; y < ry + rh && y < h; y++)
    for (long x = rx; x < rx + rw && x < w; x++)
      for (int c = 0; c < channels; c++)
        if (y >= 0 && x >= 0) p->image.row(int(y))[size_t(x) * size_t(channels) + size_t(c)] = uint8_t(ink);
  // The box is recorded as requested, not as clipped, so a rectangle partly off the page keeps its
  // full size here.
  p->truth["rect"] = std::to_string(rx) + "," + std::to_string(ry) + "," + std::to_string(rw) + "," +
                     std::to_string(rh);
  return true;
}

QV_PAGEGEN("flat", "flat page: width height channels level, rect_x rect_y rect_width rect_height rect_level",
           Flat);

}  // namespace
}  // namespace pagegen
