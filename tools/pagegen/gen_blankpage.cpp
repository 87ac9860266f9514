// Pages for the blank-page module and the G4 coder: blank and near-blank
// pages, text-like pages, random runs and dense dither. The truth gives the
// number of dark pixels and their bounding box.
#include <algorithm>
#include <cmath>

#include "PageGen.h"

namespace pagegen {
namespace {

struct Canvas {
  qvpnm::Image *img;
  bool bilevel;
  int ink;  // gray level of dark pixels
  long dark = 0;
  int x0 = 1 << 30, y0 = 1 << 30, x1 = -1, y1 = -1;

  bool isDark(int x, int y) const {
    const uint8_t *r = img->row(y);
    return bilevel ? (r[x / 8] >> (7 - x % 8)) & 1 : r[x] < 128;
  }
  void Set(int x, int y) {
    if (x < 0 || y < 0 || x >= img->width || y >= img->height || isDark(x, y)) return;
    uint8_t *r = img->row(y);
    if (bilevel)
      r[x / 8] |= uint8_t(0x80 >> (x % 8));
    else
      r[x] = uint8_t(ink);
    ++dark;
    x0 = std::min(x0, x), y0 = std::min(y0, y), x1 = std::max(x1, x), y1 = std::max(y1, y);
  }
  void Rect(int x, int y, int w, int h) {
    for (int j = y; j < y + h; ++j)
      for (int i = x; i < x + w; ++i) Set(i, j);
  }
  void Truth(Page *p) const {
    p->truth["dark"] = std::to_string(dark);
    p->truth["box"] = dark ? std::to_string(x0) + "," + std::to_string(y0) + "," + std::to_string(x1) + "," +
                                 std::to_string(y1)
                           : "none";
  }
};

bool makeCanvas(const Args &a, Page *p, std::string *err, Canvas *c, int defW, int defH) {
  const int w = int(a.Int("width", defW)), h = int(a.Int("height", defH));
  const int bits = int(a.Int("bits", 1));
  if (w <= 0 || h <= 0 || w > 65535 || h > 65535 || (bits != 1 && bits != 8)) {
    if (err) *err = "width/height 1..65535, bits 1 or 8";
    return false;
  }
  p->image = qvpnm::Make(w, h, 1, bits);
  c->img = &p->image;
  c->bilevel = bits == 1;
  c->ink = int(a.Int("ink", 0)) & 255;
  if (!c->bilevel) {
    const int paper = int(a.Int("paper", 255)) & 255;
    std::fill(p->image.data.begin(), p->image.data.end(), uint8_t(paper));
  }
  return true;
}

// White page with a few specks: a near-blank page.
bool Blank(const Args &a, Page *p, std::string *err) {
  Canvas c;
  if (!makeCanvas(a, p, err, &c, 2480, 3508)) return false;
  Rng rng(uint64_t(a.Int("seed", 1)));
  const long specks = a.Int("specks", 0), size = std::max(1L, a.Int("speck_size", 2));
  for (long i = 0; i < specks; ++i)
    c.Rect(int(rng.Range(0, p->image.width - 1)), int(rng.Range(0, p->image.height - 1)), int(size), int(size));
  c.Truth(p);
  return true;
}

// Text-like page: lines of glyph-sized blocks of strokes inside margins.
bool Text(const Args &a, Page *p, std::string *err) {
  Canvas c;
  if (!makeCanvas(a, p, err, &c, 2480, 3508)) return false;
  Rng rng(uint64_t(a.Int("seed", 1)));
  const int w = p->image.width, h = p->image.height;
  const int size = int(std::max(4L, a.Int("glyph", 30)));  // glyph height in pixels
  const int margin = int(a.Int("margin", w / 12));
  const int stroke = std::max(1, size / 10);
  for (int y = margin; y + size < h - margin; y += size * 2) {
    for (int x = margin; x + size < w - margin;) {
      const int gw = int(rng.Range(size / 2, size));
      if (rng.Range(0, 5) == 0) {  // a space
        x += gw;
        continue;
      }
      // A glyph: two or three strokes of the block's edges and middle.
      c.Rect(x, y, stroke, size);
      if (rng.Range(0, 1)) c.Rect(x, y, gw, stroke);
      if (rng.Range(0, 1)) c.Rect(x, y + size / 2, gw, stroke);
      if (rng.Range(0, 1)) c.Rect(x + gw - stroke, y, stroke, size);
      if (rng.Range(0, 1)) c.Rect(x, y + size - stroke, gw, stroke);
      x += gw + stroke * 2;
    }
  }
  c.Truth(p);
  return true;
}

// Random runs of both colours, lengths up to max_run.
bool Runs(const Args &a, Page *p, std::string *err) {
  Canvas c;
  if (!makeCanvas(a, p, err, &c, 640, 64)) return false;
  Rng rng(uint64_t(a.Int("seed", 1)));
  const long maxRun = std::max(1L, a.Int("max_run", 40));
  for (int y = 0; y < p->image.height; ++y) {
    bool black = rng.Range(0, 1) != 0;
    for (int x = 0; x < p->image.width;) {
      const int n = int(rng.Range(1, maxRun));
      if (black) c.Rect(x, y, n, 1);
      x += n;
      black = !black;
    }
  }
  c.Truth(p);
  return true;
}

// Dense dither: each pixel dark with probability percent / 100.
bool Dither(const Args &a, Page *p, std::string *err) {
  Canvas c;
  if (!makeCanvas(a, p, err, &c, 640, 64)) return false;
  Rng rng(uint64_t(a.Int("seed", 1)));
  const long percent = a.Int("percent", 50);
  for (int y = 0; y < p->image.height; ++y)
    for (int x = 0; x < p->image.width; ++x)
      if (rng.Range(0, 99) < percent) c.Set(x, y);
  c.Truth(p);
  return true;
}

// A scanned page for the blank-page decisions: kind a white paper with sensor
// noise (sigma 2) and a few 2-pixel dust specks; b the same on a black
// scanner background with a 3 % border; c three lines of 10-point text in the
// middle of the page; d a full page of text. Truth: blank=1 for a and b.
bool BlankPageScan(const Args &a, Page *p, std::string *err) {
  const std::string kind = a.Text("kind", "a");
  const int dpi = int(a.Int("dpi", 300)), bits = int(a.Int("bits", 8));
  const int w = int(a.Int("width", dpi * 7 / 2)), h = int(a.Int("height", dpi * 4));
  if ((kind != "a" && kind != "b" && kind != "c" && kind != "d") || dpi < 50 || dpi > 1200 || w < 64 || h < 64 ||
      w > 20000 || h > 20000 || (bits != 1 && bits != 8 && bits != 24)) {
    if (err) *err = "kind a|b|c|d, dpi 50..1200, width/height 64..20000, bits 1, 8 or 24";
    return false;
  }
  const int paper = int(a.Int("paper", 225)), ink = int(a.Int("ink", 30));
  std::vector<uint8_t> g(size_t(w) * size_t(h));
  Rng rng(uint64_t(a.Int("seed", 7)));
  // Sensor noise of sigma 2: rounded normal samples drawn once into a table,
  // then picked per pixel (fast enough for 600 dpi pages under emulation).
  std::vector<uint8_t> noise(4096);
  for (auto &v : noise) {
    const double u1 = (double(rng.Next() >> 11) + 1.0) / 9007199254740993.0;
    const double u2 = double(rng.Next() >> 11) / 9007199254740992.0;
    const double z = std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
    v = uint8_t(std::min(255L, std::max(0L, std::lround(paper + 2.0 * z))));
  }
  for (size_t i = 0; i < g.size(); i += 4) {
    const uint64_t r = rng.Next();
    for (size_t j = 0; j < 4 && i + j < g.size(); ++j) g[i + j] = noise[(r >> (16 * j)) & 4095];
  }
  auto fill = [&](int x0, int y0, int x1, int y1, int level) {
    for (int y = std::max(0, y0); y < std::min(h, y1); ++y)
      for (int x = std::max(0, x0); x < std::min(w, x1); ++x) g[size_t(y) * w + x] = uint8_t(level);
  };
  const int borderX = kind == "b" ? std::max(1, w * 3 / 100) : 0;
  const int borderY = kind == "b" ? std::max(1, h * 3 / 100) : 0;
  for (int i = 0; i < 4; ++i) {  // dust
    const int x = int(rng.Range(w / 5, w - w / 5)), y = int(rng.Range(h / 5, h - h / 5));
    fill(x, y, x + 2, y + 2, 90);
  }
  // 10-point text: glyphs of stroke bars, x-height about 0.6 of the point size.
  const int xh = std::max(4, dpi * 10 * 6 / 720), gw = std::max(3, xh * 7 / 10), sw = std::max(1, dpi / 150);
  const int margin = borderX + dpi / 2;
  const int lines = kind == "c" ? 3 : kind == "d" ? (h - 2 * margin) / (xh * 2) : 0;
  // Three lines stand in the middle of the page, a full page starts at the margin.
  const int firstTop = int(a.Int("top", kind == "c" ? h / 2 - 3 * xh : margin));
  for (int l = 0; l < lines; ++l) {
    const int top = firstTop + l * xh * 2;
    for (int x = margin; x + gw < w - margin;) {
      const int word = int(rng.Range(2, 8));
      for (int c = 0; c < word && x + gw < w - margin; ++c, x += gw + sw * 2) {
        const int shape = int(rng.Range(1, 15));
        if (shape & 1) fill(x, top, x + sw, top + xh, ink);
        if (shape & 2) fill(x + gw - sw, top, x + gw, top + xh, ink);
        if (shape & 4) fill(x, top, x + gw, top + sw, ink);
        if (shape & 8) fill(x, top + xh - sw, x + gw, top + xh, ink);
      }
      x += gw * 2;
    }
  }
  if (borderX) {
    fill(0, 0, w, borderY, 0), fill(0, h - borderY, w, h, 0);
    fill(0, 0, borderX, h, 0), fill(w - borderX, 0, w, h, 0);
  }
  p->image = qvpnm::Make(w, h, bits == 24 ? 3 : 1, bits == 1 ? 1 : 8);
  for (int y = 0; y < h; ++y) {
    uint8_t *r = p->image.row(y);
    for (int x = 0; x < w; ++x) {
      const uint8_t v = g[size_t(y) * w + x];
      if (bits == 1) {
        if (v < 128) r[x / 8] |= uint8_t(0x80 >> (x % 8));  // PBM: a set bit is black
      } else if (bits == 8) {
        r[x] = v;
      } else {
        r[3 * x] = v, r[3 * x + 1] = v, r[3 * x + 2] = uint8_t(std::max(0, v - 6));
      }
    }
  }
  p->truth["blank"] = kind == "a" || kind == "b" ? "1" : "0";
  p->truth["background"] = kind == "b" ? "0" : "255";
  return true;
}

QV_PAGEGEN("bp_blank", "near-blank page: width height bits(1|8) paper ink specks speck_size seed", Blank);
QV_PAGEGEN("bp_text", "text-like page: width height bits(1|8) paper ink glyph margin seed", Text);
QV_PAGEGEN("bp_runs", "random runs of both colours: width height bits(1|8) max_run seed", Runs);
QV_PAGEGEN("bp_scan",
           "scanned page: kind(a blank|b blank on black|c three text lines|d full text) dpi bits(1|8|24) width "
           "height paper ink top (first text row) seed",
           BlankPageScan);
QV_PAGEGEN("bp_dither", "random dither: width height bits(1|8) percent seed", Dither);

}  // namespace
}  // namespace pagegen
