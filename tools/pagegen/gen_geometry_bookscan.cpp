// Open-book spreads for the book-scan correction: two text pages either side
// of a binding line, darkened towards it by a known multiplicative shading.
// The truth gives the binding line (two points in page pixels) and its family;
// shade=0 draws the same spread unshaded. With pages=1 each page is a rotated
// rectangle on a dark bed whose corners the truth lists.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "PageGen.h"

namespace pagegen {
namespace {

std::string Pair(double x, double y) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.2f,%.2f", x, y);
  return buf;
}

bool Spread(const Args &a, Page *page, std::string *err) {
  const int dpi = int(a.Int("dpi", 100));
  const double inW = a.Real("inch_width", 4.0), inH = a.Real("inch_height", 3.0);
  const int w = int(inW * dpi), h = int(inH * dpi), ch = int(a.Int("channels", 1));
  const bool vertical = a.Text("binding", "vertical") == "vertical";
  const double tilt = a.Real("tilt", 0) * M_PI / 180.0;
  const double depth = a.Real("shade", 0.6), falloff = a.Real("falloff", 0.3) * dpi;
  const bool gutter = a.Int("gutter", 1) != 0, pages = a.Int("pages", 0) != 0;
  const int paper = int(a.Int("paper", 228)), ink = int(a.Int("ink", 40)), bed = int(a.Int("bed", 24));
  const int noise = int(a.Int("noise", 0)), text = int(a.Int("text", 1));
  if (dpi < 20 || w < 64 || h < 64 || (ch != 1 && ch != 3) || w > 8000 || h > 8000) {
    *err = "book_spread: bad size, dpi or channels";
    return false;
  }
  page->image = qvpnm::Make(w, h, ch);
  // Binding line through the centre: direction (dx, dy), normal (nx, ny).
  const double cx = w / 2.0, cy = h / 2.0;
  const double dx = vertical ? -std::sin(tilt) : std::cos(tilt), dy = vertical ? std::cos(tilt) : std::sin(tilt);
  const double nx = vertical ? dy : -dy, ny = vertical ? -dx : dx;  // towards page 1
  // Page rectangles in line coordinates (s along the line, t across it).
  const double halfAlong = (vertical ? h : w) * (pages ? 0.36 : 10.0);
  const double across = (vertical ? w : h) * (pages ? 0.40 : 10.0);
  Rng rng(uint64_t(a.Int("seed", 1)));
  // Text blocks: glyph-sized dark boxes in lines, in line coordinates.
  const double glyph = dpi * 0.06, lineStep = dpi * 0.16, margin = dpi * 0.3;
  std::vector<uint8_t> inkMask(size_t(w) * h, 0);
  // Blocks: a grid of large boxes per page in place of text lines.
  const int blocks = int(a.Int("blocks", 0));
  for (int side = -1; side <= 1 && blocks > 0; side += 2) {
    const double extent = std::min(across, (vertical ? w : h) / 2.0) - 2 * margin;
    const double along = 2 * (std::min(halfAlong, (vertical ? h : w) / 2.0) - margin);
    const double bt = extent / (2 * blocks), bs = along / (2 * blocks);
    for (int i = 0; i < blocks; ++i)
      for (int j = 0; j < blocks; ++j)
        for (double u = 0; u < bt; u += 0.5)
          for (double v = 0; v < bs; v += 0.5) {
            const double tt = side * (margin + (2 * i + 0.5) * bt + u), ss = -along / 2 + (2 * j + 0.5) * bs + v;
            const int x = int(std::lround(cx + tt * nx + ss * dx)), y = int(std::lround(cy + tt * ny + ss * dy));
            if (x >= 0 && y >= 0 && x < w && y < h) inkMask[size_t(y) * w + x] = 1;
          }
  }
  for (int side = -1; side <= 1 && text && !blocks; side += 2) {
    const double t0 = side < 0 ? -std::min(across, (vertical ? w : h) / 2.0) + margin : margin;
    const double t1 = side < 0 ? -margin : std::min(across, (vertical ? w : h) / 2.0) - margin;
    const double sl = -std::min(halfAlong, (vertical ? h : w) / 2.0) + margin;
    const double sh = std::min(halfAlong, (vertical ? h : w) / 2.0) - margin;
    for (double s = sl; s + glyph < sh; s += lineStep) {
      double t = t0;
      while (t + glyph < t1) {
        const double gw = glyph * (0.5 + double(rng.Range(0, 10)) / 10.0);
        if (text && rng.Range(0, 6) != 0) {
          // Fill the glyph box (axis-aligned in line coordinates).
          for (double u = 0; u < gw; u += 0.5)
            for (double v = 0; v < glyph; v += 0.5) {
              const double tt = t + u, ss = s + v;
              const int x = int(std::lround(cx + tt * nx + ss * dx)), y = int(std::lround(cy + tt * ny + ss * dy));
              if (x >= 0 && y >= 0 && x < w && y < h) inkMask[size_t(y) * w + x] = 1;
            }
        }
        t += gw + glyph * 0.4;
      }
    }
  }
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const double rx = x - cx, ry = y - cy;
      const double t = rx * nx + ry * ny, s = rx * dx + ry * dy;
      const bool onPage = !pages || (std::fabs(s) <= halfAlong && std::fabs(t) <= across);
      double v = onPage ? (inkMask[size_t(y) * w + x] ? ink : paper) : bed;
      if (onPage && gutter) v *= 1.0 - depth * std::exp(-std::fabs(t) / falloff);
      if (noise) v += double(rng.Range(-noise, noise));
      const int g = std::max(0, std::min(255, int(std::lround(v))));
      uint8_t *p = page->image.row(y) + size_t(x) * ch;
      if (ch == 1) p[0] = uint8_t(g);
      else p[0] = uint8_t(std::min(255, g + 6)), p[1] = uint8_t(g), p[2] = uint8_t(std::max(0, g - 12));
    }
  // Softened edges: a box blur of the given radius, rows then columns, twice.
  const int soften = int(a.Int("soften", 0));
  if (soften > 0) {
    std::vector<int> line(std::max(w, h) * 3);
    for (int pass = 0; pass < 4; ++pass) {
      const bool rows = pass % 2 == 0;
      const int n = rows ? w : h, lines = rows ? h : w;
      for (int l = 0; l < lines; ++l) {
        auto px = [&](int k, int c) -> uint8_t & {
          return rows ? page->image.row(l)[size_t(k) * ch + c] : page->image.row(k)[size_t(l) * ch + c];
        };
        for (int k = 0; k < n; ++k)
          for (int c = 0; c < ch; ++c) line[size_t(k) * ch + c] = px(k, c);
        for (int k = 0; k < n; ++k)
          for (int c = 0; c < ch; ++c) {
            int sum = 0, cnt = 0;
            for (int d = -soften; d <= soften; ++d)
              if (k + d >= 0 && k + d < n) sum += line[size_t(k + d) * ch + c], ++cnt;
            px(k, c) = uint8_t(sum / cnt);
          }
      }
    }
  }
  page->truth["family"] = vertical ? "vertical" : "horizontal";
  page->truth["line0"] = Pair(cx - dx * 1000, cy - dy * 1000);
  page->truth["line1"] = Pair(cx + dx * 1000, cy + dy * 1000);
  if (pages) {
    // Page corners TL, TR, BL, BR of the upright pages (page 0 left or upper).
    for (int k = 0; k < 2; ++k) {
      const double ta = k == 0 ? -across : 0, tb = k == 0 ? 0 : across;
      auto at = [&](double t, double s) { return Pair(cx + t * nx + s * dx, cy + t * ny + s * dy); };
      const std::string p = "page" + std::to_string(k) + ".";
      if (vertical) {
        page->truth[p + "tl"] = at(ta, -halfAlong), page->truth[p + "tr"] = at(tb, -halfAlong);
        page->truth[p + "bl"] = at(ta, halfAlong), page->truth[p + "br"] = at(tb, halfAlong);
      } else {
        page->truth[p + "tl"] = at(ta, -halfAlong), page->truth[p + "tr"] = at(ta, halfAlong);
        page->truth[p + "bl"] = at(tb, -halfAlong), page->truth[p + "br"] = at(tb, halfAlong);
      }
    }
  }
  return true;
}

}  // namespace

QV_PAGEGEN("book_spread",
           "open-book spread: dpi inch_width inch_height channels binding=vertical|horizontal tilt shade falloff "
           "gutter pages paper ink bed noise text blocks soften seed",
           Spread);

}  // namespace pagegen
