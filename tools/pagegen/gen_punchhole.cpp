// Pages for the punch-hole module: textured paper with text and rules in the
// margins and punch holes showing the scanner bed (round two- and four-hole
// punches, binder series with one hole missing, ovals, double punches). The
// truth "holes" is a JSON list of {shape, cx, cy, w, h} in page pixels;
// holes=0 draws the same page without holes.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>

#include "PageGen.h"

namespace pagegen {
namespace {

struct Sheet {
  qvpnm::Image *img;
  double dpm;  // pixels per millimetre
  int bedR, bedG, bedB;

  void Put(int x, int y, int r, int g, int b) {
    if (x < 0 || y < 0 || x >= img->width || y >= img->height) return;
    uint8_t *p = img->row(y) + size_t(x) * size_t(img->channels);
    if (img->channels == 1) {
      p[0] = uint8_t((10 * r + 19 * g + 3 * b) >> 5);
    } else {
      p[0] = uint8_t(r), p[1] = uint8_t(g), p[2] = uint8_t(b);
    }
  }
  void Ink(int x, int y, int v) { Put(x, y, v, v, v); }
  int Px(double mm) const { return int(std::lround(mm * dpm)); }
};

// Distance (mm) from (x, y) to the hole's rim, negative inside; shapes in mm.
struct Hole {
  std::string shape;  // circle, square, ellipse, double
  double cx, cy, w, h;  // centre and size in mm (double: one circle's diameter in w, offset in h)
  bool vertical = true;
  double Inside(double x, double y) const {  // > 0 inside, in mm from the rim
    if (shape == "square") return std::min(w / 2 - std::fabs(x - cx), h / 2 - std::fabs(y - cy));
    if (shape == "circle") return w / 2 - std::hypot(x - cx, y - cy);
    if (shape == "double") {
      const double dx = vertical ? 0 : h / 2, dy = vertical ? h / 2 : 0;
      return std::max(w / 2 - std::hypot(x - cx + dx, y - cy + dy), w / 2 - std::hypot(x - cx - dx, y - cy - dy));
    }
    // Stadium: a segment with radius w/2 (vertical) or h/2.
    const double r = std::min(w, h) / 2, half = (std::max(w, h) - std::min(w, h)) / 2;
    double px = x - cx, py = y - cy;
    if (w < h) py = std::max(0.0, std::fabs(py) - half);
    else px = std::max(0.0, std::fabs(px) - half);
    return r - std::hypot(px, py);
  }
  double BoxW() const { return shape == "double" && !vertical ? w + h : w; }
  double BoxH() const { return shape == "double" && vertical ? w + h : h; }
};

void Draw(Sheet &s, const Hole &h, bool shadow) {
  const double bw = h.BoxW() / 2 + 1, bh = h.BoxH() / 2 + 1;
  for (int y = s.Px(h.cy - bh); y <= s.Px(h.cy + bh); ++y)
    for (int x = s.Px(h.cx - bw); x <= s.Px(h.cx + bw); ++x) {
      const double in = h.Inside((x + 0.5) / s.dpm, (y + 0.5) / s.dpm);
      if (in < 0) continue;
      // A light bed shows the cut's shadow as a dark rim about 0.4 mm wide.
      if (shadow && in < 0.4) s.Ink(x, y, 110);
      else s.Put(x, y, s.bedR, s.bedG, s.bedB);
    }
}

// A few glyph-like strokes of size mm at (x, y).
void Glyph(Sheet &s, Rng &rng, double x, double y, double size) {
  const int x0 = s.Px(x), y0 = s.Px(y), sz = std::max(4, s.Px(size)), st = std::max(1, sz / 8);
  const int gw = int(rng.Range(sz / 2, sz));
  auto rect = [&](int rx, int ry, int w, int h) {
    for (int j = ry; j < ry + h; ++j)
      for (int i = rx; i < rx + w; ++i) s.Ink(i, j, 40);
  };
  rect(x0, y0, st, sz);
  if (rng.Range(0, 1)) rect(x0, y0, gw, st);
  if (rng.Range(0, 1)) rect(x0, y0 + sz / 2, gw, st);
  if (rng.Range(0, 1)) rect(x0 + gw - st, y0, st, sz);
  rect(x0, y0 + sz - st, gw, st);
}

std::string Num(double v) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f", v);
  return b;
}

bool PunchPage(const Args &a, Page *p, std::string *err) {
  const int dpi = int(a.Int("dpi", 200));
  const double wmm = a.Real("width_mm", 120), hmm = a.Real("height_mm", 160);
  const int channels = int(a.Int("channels", 1));
  const std::string layout = a.Text("layout", "round2");
  if (dpi < 50 || dpi > 1200 || wmm < 60 || hmm < 60 || wmm > 400 || hmm > 400 || (channels != 1 && channels != 3)) {
    if (err) *err = "dpi 50..1200, width_mm/height_mm 60..400, channels 1 or 3";
    return false;
  }
  Sheet s{&p->image, dpi / 25.4, 0, 0, 0};
  p->image = qvpnm::Make(int(wmm * s.dpm), int(hmm * s.dpm), channels);
  const int bed = int(a.Int("bed", 20));
  s.bedR = int(a.Int("bed_r", bed)), s.bedG = int(a.Int("bed_g", bed)), s.bedB = int(a.Int("bed_b", bed));
  Rng rng(uint64_t(a.Int("seed", 1)));
  // Paper with a fine texture.
  const int paper = int(a.Int("paper", 236)), grain = int(a.Int("grain", 3));
  for (int y = 0; y < p->image.height; ++y)
    for (int x = 0; x < p->image.width; ++x) {
      const int v = paper + int(rng.Range(-grain, grain));
      s.Put(x, y, v, v, std::max(0, v - 4));
    }
  // Header text and a rule in the top margin, a footer line, body text.
  for (double x = 30; x < wmm - 20; x += 3.2) Glyph(s, rng, x, 6, 2.6);
  for (int x = s.Px(30); x < s.Px(wmm - 15); ++x)
    for (int y = s.Px(12); y < s.Px(12) + std::max(1, s.Px(0.3)); ++y) s.Ink(x, y, 60);
  for (double x = wmm / 2 - 10; x < wmm / 2 + 10; x += 3.2) Glyph(s, rng, x, hmm - 9, 2.6);
  if (a.Int("body", 1))
    for (double y = 30; y < hmm - 30; y += 5)
      for (double x = 30; x < wmm - 25; x += 3.2)
        if (rng.Range(0, 5)) Glyph(s, rng, x, y, 2.6);

  std::vector<Hole> holes;
  std::vector<Hole> missing;
  const double edge = a.Real("edge_mm", 11);
  const double dia = a.Real("diameter_mm", 6);
  if (layout == "round2") {
    holes.push_back({"circle", edge, hmm / 2 - 40, dia, dia});
    holes.push_back({"circle", edge, hmm / 2 + 40, dia, dia});
  } else if (layout == "round4") {
    for (double f : {-0.4, -0.13, 0.13, 0.4}) holes.push_back({"circle", edge, hmm / 2 + f * hmm, dia, dia});
  } else if (layout == "binder_square" || layout == "binder_round") {
    const bool sq = layout == "binder_square";
    const double pitch = a.Real("pitch_mm", 9.5), size = sq ? a.Real("size_mm", 5) : dia;
    const int n = int((hmm * 0.85) / pitch);
    const double first = (hmm - (n - 1) * pitch) / 2;
    const int gap = int(rng.Range(2, n - 3));
    for (int i = 0; i < n; ++i) {
      Hole h{sq ? "square" : "circle", edge - 4, first + i * pitch, size, size};
      (i == gap ? missing : holes).push_back(h);
    }
  } else if (layout == "oval") {
    holes.push_back({"ellipse", edge, hmm / 2 - 40, 6, 12});
    holes.push_back({"ellipse", edge, hmm / 2 + 40, 6, 12});
  } else if (layout == "double") {
    Hole d{"double", edge, hmm / 2 - 40, dia, a.Real("offset_mm", 5)};
    holes.push_back(d);
    d.cy = hmm / 2 + 40;
    holes.push_back(d);
  } else if (layout != "none") {
    if (err) *err = "layout round2, round4, binder_square, binder_round, oval, double or none";
    return false;
  }
  const bool draw = a.Int("holes", 1) != 0;
  const bool shadow = (s.bedR * 10 + s.bedG * 19 + s.bedB * 3) / 32 > 200;
  if (draw)
    for (const Hole &h : holes) Draw(s, h, shadow);
  auto json = [&](const std::vector<Hole> &list) {
    std::string j = "[";
    for (const Hole &h : list) {
      if (j.size() > 1) j += ",";
      j += "{\"shape\":\"" + h.shape + "\",\"cx\":" + Num(h.cx * s.dpm) + ",\"cy\":" + Num(h.cy * s.dpm) +
           ",\"w\":" + Num(h.BoxW() * s.dpm) + ",\"h\":" + Num(h.BoxH() * s.dpm) + "}";
    }
    return j + "]";
  };
  p->truth["holes"] = draw ? json(holes) : "[]";
  p->truth["missing"] = draw ? json(missing) : "[]";
  p->truth["dpi"] = std::to_string(dpi);
  return true;
}

}  // namespace

QV_PAGEGEN("punchhole",
           "paper with margin text and punch holes: dpi, width_mm, height_mm, channels 1|3, layout "
           "round2|round4|binder_square|binder_round|oval|double|none, bed (bed_r, bed_g, bed_b), holes 0|1, "
           "body 0|1 (text inside the margins), diameter_mm, edge_mm, offset_mm, seed",
           PunchPage);

}  // namespace pagegen
