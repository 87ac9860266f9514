// Glass drawn by the tests themselves, where pagegen's kinds do not reach:
// a lid of one level with noise, sheets turned about their centre, and boxes
// of ink on them (a code's bars, glyphs near a sheet's edge), with each
// sheet's ink known to the pixel.
#pragma once
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <vector>

#include "MultiCropSupport.h"
#include "PageGen.h"

namespace drawnglass {

// A box of ink, mm from its sheet's top-left corner along its top and left sides.
struct InkBox {
  double u0, v0, u1, v1;
};

struct Sheet {
  double cx, cy;  // centre on the glass, mm
  double w, h;    // mm
  double deg;     // turn, degrees (the top side falls to the right)
  int paper;      // level
  std::vector<InkBox> ink;
};

struct Glass {
  pagegen::Page page;          // the glass, 8-bit gray
  std::vector<uint8_t> owner;  // a pixel's sheet + 1 where its centre is ink, else 0
  int dpi;
};

// A code of bars across a sheet: bars and gaps of a quarter millimetre to
// three quarters, starting at (u, v), each h tall; its width into *width.
inline std::vector<InkBox> Bars(int count, double u, double v, double h, double *width) {
  std::vector<InkBox> bars;
  double at = u;
  for (int i = 0; i < count; ++i) {
    const double bar = 0.25 * (1 + (i * 7 + 3) % 3), gap = 0.25 * (1 + (i * 5 + 1) % 2);
    bars.push_back(InkBox{.u0 = at, .v0 = v, .u1 = at + bar, .v1 = v + h});
    at += bar + (i + 1 < count ? gap : 0);
  }
  *width = at - u;
  return bars;
}

// Lines of glyphs from (u, v) to (u1, v1): glyphs 2 mm wide and 2.5 mm tall
// with 0.5 mm between them, lines pitch mm apart.
inline std::vector<InkBox> Glyphs(double u, double v, double u1, double v1, double pitch) {
  std::vector<InkBox> glyphs;
  for (double top = v; top + 2.5 <= v1 + 1e-9; top += pitch)
    for (double left = u; left + 2 <= u1 + 1e-9; left += 2.5)
      glyphs.push_back(InkBox{.u0 = left, .v0 = top, .u1 = left + 2, .v1 = top + 2.5});
  return glyphs;
}

// The glass of wMm x hMm at dpi: the lid with +-noise levels, then each sheet
// (its edge pixels blended by the share of four points they hold) and its ink.
inline Glass Draw(double wMm, double hMm, int dpi, int lid, int noise, int inkLevel, const std::vector<Sheet> &sheets) {
  const double mm = dpi / 25.4;
  const int W = int(wMm * mm), H = int(hMm * mm);
  Glass g{.page = {}, .owner = std::vector<uint8_t>(size_t(W) * size_t(H), 0), .dpi = dpi};
  g.page.image = qvpnm::Make(W, H, 1, 8);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      g.page.image.row(y)[x] = uint8_t(lid + int((uint32_t(y * W + x) * 2654435761u) >> 29) % (2 * noise + 1) - noise);
  for (size_t k = 0; k < sheets.size(); ++k) {
    const Sheet &s = sheets[k];
    const double a = s.deg * M_PI / 180, c = std::cos(a), sn = std::sin(a);
    // Where a glass point lies on the sheet, mm from its top-left corner.
    const auto at = [&](double x, double y, double *u, double *v) {
      const double dx = x / mm - s.cx, dy = y / mm - s.cy;
      *u = dx * c + dy * sn + s.w / 2, *v = -dx * sn + dy * c + s.h / 2;
    };
    // The ink boxes met in each millimetre square of the sheet.
    const int gw = int(std::ceil(s.w)) + 1, gh = int(std::ceil(s.h)) + 1;
    std::vector<std::vector<const InkBox *>> grid(size_t(gw) * size_t(gh));
    for (const InkBox &b : s.ink)
      for (int gy = std::max(0, int(b.v0)); gy <= std::min(gh - 1, int(b.v1)); ++gy)
        for (int gx = std::max(0, int(b.u0)); gx <= std::min(gw - 1, int(b.u1)); ++gx)
          grid[size_t(gy) * size_t(gw) + size_t(gx)].push_back(&b);
    const auto levelAt = [&](double u, double v) {
      for (const InkBox *b : grid[size_t(int(v)) * size_t(gw) + size_t(int(u))])
        if (u >= b->u0 && u < b->u1 && v >= b->v0 && v < b->v1) return inkLevel;
      return s.paper;
    };
    const double reach = std::hypot(s.w, s.h) / 2 + 1;
    const int x0 = std::max(0, int((s.cx - reach) * mm)), x1 = std::min(W, int((s.cx + reach) * mm) + 1);
    const int y0 = std::max(0, int((s.cy - reach) * mm)), y1 = std::min(H, int((s.cy + reach) * mm) + 1);
    for (int y = y0; y < y1; ++y)
      for (int x = x0; x < x1; ++x) {
        int cover = 0, sum = 0;
        for (int q = 0; q < 4; ++q) {
          double u, v;
          at(x + 0.25 + 0.5 * (q & 1), y + 0.25 + 0.5 * (q >> 1), &u, &v);
          if (u < 0 || v < 0 || u >= s.w || v >= s.h) continue;
          ++cover, sum += levelAt(u, v);
        }
        if (!cover) continue;
        uint8_t &px = g.page.image.row(y)[x];
        px = uint8_t((px * (4 - cover) + sum + 2) / 4);
        // A sheet laid over another hides its ink.
        double u, v;
        at(x + 0.5, y + 0.5, &u, &v);
        if (u >= 0 && v >= 0 && u < s.w && v < s.h)
          g.owner[size_t(y) * size_t(W) + size_t(x)] = levelAt(u, v) == inkLevel ? uint8_t(k + 1) : 0;
      }
  }
  return g;
}

// Where a sheet's ink lies against handed-out frame k: the least distance,
// mm, from its ink pixels' centres to each side inside the frame (left, top,
// right, bottom), less than zero where ink lies past that side.
struct InkMargins {
  double left, top, right, bottom;
  double Least() const { return std::min({left, top, right, bottom}); }
};
// The ink's least distance, mm, from each edge of the glass (left, top, right, bottom).
inline InkMargins GlassMarginsOf(const Glass &g, int sheet) {
  const double mm = g.dpi / 25.4;
  const int W = g.page.image.width, H = g.page.image.height;
  InkMargins m{1e9, 1e9, 1e9, 1e9};
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x)
      if (g.owner[size_t(y) * size_t(W) + size_t(x)] == sheet + 1)
        m.left = std::min(m.left, (x + 0.5) / mm), m.top = std::min(m.top, (y + 0.5) / mm),
        m.right = std::min(m.right, (W - x - 0.5) / mm), m.bottom = std::min(m.bottom, (H - y - 0.5) / mm);
  return m;
}

// The handed-out frame whose centre lies nearest the sheet's.
inline int NearestFrame(const Glass &g, const Sheet &s, const mcdtest::SizesResult &r) {
  const double mm = g.dpi / 25.4;
  int best = -1;
  double least = 1e300;
  for (int k = 0; k < r.count; ++k) {
    const double a = double(r.angles[k]) * M_PI / 180, c = std::cos(a), sn = std::sin(a);
    const double w = double(r.widths[k]), h = double(r.heights[k]);
    const double cx = double(r.xs[k]) + w / 2 * c - h / 2 * sn, cy = double(r.ys[k]) + w / 2 * sn + h / 2 * c;
    const double d = std::hypot(cx - s.cx * mm, cy - s.cy * mm);
    if (d < least) least = d, best = k;
  }
  return best;
}

inline InkMargins MarginsOf(const Glass &g, int sheet, const mcdtest::SizesResult &r, int k) {
  const double mm = g.dpi / 25.4;
  const double a = double(r.angles[k]) * M_PI / 180, c = std::cos(a), s = std::sin(a);
  const double w = double(r.widths[k]), h = double(r.heights[k]);
  InkMargins m{1e9, 1e9, 1e9, 1e9};
  const int W = g.page.image.width;
  for (int y = 0; y < g.page.image.height; ++y)
    for (int x = 0; x < W; ++x) {
      if (g.owner[size_t(y) * size_t(W) + size_t(x)] != sheet + 1) continue;
      const double px = x + 0.5 - double(r.xs[k]), py = y + 0.5 - double(r.ys[k]);
      const double u = px * c + py * s, v = -px * s + py * c;
      m.left = std::min(m.left, u / mm), m.top = std::min(m.top, v / mm);
      m.right = std::min(m.right, (w - u) / mm), m.bottom = std::min(m.bottom, (h - v) / mm);
    }
  return m;
}

}  // namespace drawnglass
