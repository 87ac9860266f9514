// Text-like pages for binarization: lines of stroke glyphs in a known ink on a
// white, shaded (gradient and noise) or light colour paper, optionally inside
// a border of scanner backing. "output=mask" gives the ground truth of the
// same page instead: a 1-bit image, black where the glyphs are inked.
#include <algorithm>
#include <cmath>
#include <string>

#include "PageGen.h"

namespace pagegen {
namespace {

struct Paper {
  int r, g, b;
};

bool TextPage(const Args &a, Page *p, std::string *err) {
  const int w = int(a.Int("width", 1240)), h = int(a.Int("height", 1754));
  const int channels = int(a.Int("channels", 1));
  const int dpi = int(a.Int("dpi", 150));
  const std::string paper = a.Text("paper", "white");
  const std::string output = a.Text("output", "page");
  const int ink = int(a.Int("ink", 30));
  const int noise = int(a.Int("noise", paper == "white" ? 2 : 6));
  const int border = int(a.Int("border", 0));
  const int blur = int(a.Int("blur", 1));
  const int backing = int(a.Int("backing", 40));
  const uint64_t seed = uint64_t(a.Int("seed", 1));
  const bool glyphs = a.Int("glyphs", 1) != 0;           // 0: paper only
  const int paperLevel = int(a.Int("paperlevel", 246));  // gray of white paper
  if (w <= 0 || h <= 0 || w > 20000 || h > 30000 || (channels != 1 && channels != 3) || dpi < 50 || dpi > 2400 ||
      (paper != "white" && paper != "gradient" && paper != "colour") || (output != "page" && output != "mask") ||
      paperLevel < 0 || paperLevel > 255) {
    if (err)
      *err =
          "width 1..20000, height 1..30000, channels 1 or 3, dpi 50..2400, paper white|gradient|colour, "
          "output page|mask";
    return false;
  }
  // Ink mask: text lines of glyph cells (about 10 pt text).
  std::vector<uint8_t> mask(size_t(w) * size_t(h), 0);
  Rng rng(seed);
  const int xh = std::max(4, dpi * 10 / 100);    // glyph height
  const int gw = std::max(3, xh * 6 / 10);       // glyph width
  const int sw = std::max(2, (dpi + 60) / 120);  // stroke width
  const int lineStep = xh * 2;
  const int margin = border + std::max(4, dpi / 4);
  long inked = 0;
  auto fill = [&](int x0, int y0, int x1, int y1) {
    for (int y = std::max(0, y0); y < std::min(h, y1); y++)
      for (int x = std::max(0, x0); x < std::min(w, x1); x++) mask[size_t(y) * w + x] = 1;
  };
  for (int top = margin; glyphs && top + xh < h - margin; top += lineStep) {
    int x = margin;
    while (x + gw < w - margin) {
      const int word = int(rng.Range(2, 7));
      for (int c = 0; c < word && x + gw < w - margin; c++, x += gw + sw * 2) {
        const int shape = int(rng.Range(1, 15));
        if (shape & 1) fill(x, top, x + sw, top + xh);            // left stem
        if (shape & 2) fill(x + gw - sw, top, x + gw, top + xh);  // right stem
        if (shape & 4) fill(x, top, x + gw, top + sw);            // top bar
        if (shape & 8) fill(x, top + xh - sw, x + gw, top + xh);  // bottom bar
        if (shape == 15) fill(x, top + xh / 2 - sw / 2, x + gw, top + xh / 2 + (sw + 1) / 2);
      }
      x += gw * 2;
    }
  }
  for (uint8_t v : mask) inked += v;
  if (output == "mask") {
    p->image = qvpnm::Make(w, h, 1, 1);
    for (int y = 0; y < h; y++)
      for (int x = 0; x < w; x++)
        if (mask[size_t(y) * w + x]) p->image.row(y)[x / 8] |= uint8_t(0x80 >> (x % 8));
  } else {
    p->image = qvpnm::Make(w, h, channels);
    const Paper tint = paper == "colour" ? Paper{250, 236, 196} : Paper{paperLevel, paperLevel, paperLevel};
    for (int y = 0; y < h; y++) {
      uint8_t *row = p->image.row(y);
      for (int x = 0; x < w; x++) {
        double shade = 0;
        if (paper == "gradient") shade = -80.0 * (double(x) / w) - 20.0 * (double(y) / h);
        const int n = noise ? int(rng.Range(-noise, noise)) : 0;
        const bool backingPixel = x < border || y < border || x >= w - border || y >= h - border;
        const bool m = mask[size_t(y) * w + x] != 0;
        // A stroke pixel next to paper is a little lighter, as a scanner's optics give it.
        int edge = 0;
        if (m) {
          const bool l = x > 0 && !mask[size_t(y) * w + x - 1], r = x + 1 < w && !mask[size_t(y) * w + x + 1];
          const bool u = y > 0 && !mask[size_t(y - 1) * w + x], d = y + 1 < h && !mask[size_t(y + 1) * w + x];
          edge = (l || r || u || d) ? 25 : 0;
        }
        const int rgb[3] = {tint.r, tint.g, tint.b};
        for (int c = 0; c < channels; c++) {
          int v;
          if (backingPixel)
            v = backing + n;
          else if (m)
            v = ink + edge + n;
          else
            v = int(std::lround((channels == 3 ? rgb[c] : (tint.r * 3 + tint.g * 6 + tint.b) / 10) + shade)) + n;
          row[size_t(x) * channels + c] = uint8_t(std::min(255, std::max(0, v)));
        }
      }
    }
  }
  // Scanner optics: a 3 x 3 box blur, as often as asked.
  if (output == "page")
    for (int pass = 0; pass < blur; pass++) {
      const std::vector<uint8_t> in = p->image.data;
      const size_t stride = p->image.stride();
      for (int y = 1; y + 1 < h; y++)
        for (int x = 1; x + 1 < w; x++)
          for (int c = 0; c < channels; c++) {
            int sum = 0;
            for (int dy = -1; dy <= 1; dy++)
              for (int dx = -1; dx <= 1; dx++) sum += in[size_t(y + dy) * stride + size_t(x + dx) * channels + c];
            p->image.data[size_t(y) * stride + size_t(x) * channels + c] = uint8_t((sum + 4) / 9);
          }
    }
  p->truth["inked"] = std::to_string(inked);
  p->truth["stroke"] = std::to_string(sw);
  p->truth["glyph_height"] = std::to_string(xh);
  p->truth["border"] = std::to_string(border);
  return true;
}

QV_PAGEGEN("text",
           "text-like page: width height channels dpi paper=white|gradient|colour ink noise border backing blur seed "
           "glyphs=1|0 paperlevel=246 output=page|mask (mask: 1-bit ink truth)",
           TextPage);

}  // namespace
}  // namespace pagegen
