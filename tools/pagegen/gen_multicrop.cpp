// Flatbed pages with several documents for multi-document detection: paper
// rectangles (flat, text-like or photo-like) at known centres, sizes and
// angles on a black, gray or white bed. "multicrop_page" draws the page;
// "multicrop_label" draws the label image of the same layout at a lower
// resolution (document i has label i + 1, 255 elsewhere). The truth holds a
// JSON record ("json") and per document "doc<i>" = cx,cy,w,h,angle,x0,y0,x1,y1
// in page pixels: the angle is positive when the top edge falls to the right,
// and x0..y1 is the document's box in its own frame
// (x' = x cos a + y sin a, y' = -x sin a + y cos a); "doc<i>_box" =
// x0,y0,x1,y1 is the page-axis box of the drawn shape (rounded corners of a
// card included). Kinds "darkphoto" (dark to the edges, a light patch inside)
// and "card" (corners rounded by 3.18 mm, body at card_level with a light
// panel inside) are what a white lid shows dark. Kinds that a white lid shows
// pale: "passport" (a data page: pale paper with a guilloche, a face photo, text and
// two code lines), "whitecard" (rounded like a card, body at the document's paper
// level, a mid-gray band and a line of text), "tinted" (text on yellowish paper in
// colour; its luminance is the paper level). "tab" (plain) and "tabbed" (text) have a
// tab of tab_mm on the right side along 40-55 % of it; w takes the tab in, and the
// truth's corners are those of the whole box. A document's seventh field, when
// given, is its paper level; text_margin (mm, 4 by default) is the plain paper
// around the text of text, tinted and tabbed pages.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "PageGen.h"

namespace pagegen {
namespace {

constexpr double kPi = 3.14159265358979323846;

struct BedDocument {
  double cx, cy, w, h, angle;  // millimetres, radians
  int content;                 // 0 flat, 1 text, 2 photo, 3 dark photo, 4 card, 5 passport, then kContent* below
  double radius;               // corner radius, millimetres
  double tab;                  // depth of a tab on the right side, millimetres (0: none)
  int paper;                   // paper level; -1: the layout's
};

// Kinds a white lid shows pale (see the file's head).
enum { kContentPassport = 5, kContentWhiteCard = 6, kContentTinted = 7, kContentTabbed = 8 };
// A tinted page's colour as shares of its luminance: (236, 222, 168) for paper of 220.
constexpr double kTint[3] = {1.073, 1.009, 0.764};
// A tab's stretch of its side, as shares of the side's length from its top.
constexpr double kTabFrom = 0.40, kTabTo = 0.55;

struct BedLayout {
  double pageW, pageH;  // millimetres
  int dpi;
  int bed;  // 0 black, 1 gray, 2 white
  int bedLevel, paper, ink, cardLevel;
  double textMargin;  // millimetres
  std::vector<BedDocument> docs;
  uint64_t seed;
};

int contentOf(const std::string &s) {
  return s == "text"        ? 1
         : s == "photo"     ? 2
         : s == "darkphoto" ? 3
         : s == "card"      ? 4
         : s == "passport"  ? kContentPassport
         : s == "whitecard" ? kContentWhiteCard
         : s == "tinted"    ? kContentTinted
         : s == "tabbed"    ? kContentTabbed
                            : 0;
}

bool rounded(int content) { return content == 4 || content == kContentWhiteCard; }

constexpr double kCardRadiusMm = 3.18;

// Documents from "doc<i>=cx,cy,w,h,deg[,flat|text|photo]" keys, or "docs=N"
// placed at random without overlap.
bool makeLayout(const Args &a, BedLayout *l, std::string *err) {
  l->pageW = a.Real("page_w", 250), l->pageH = a.Real("page_h", 200);
  l->dpi = int(a.Int("dpi", 100));
  const std::string bed = a.Text("bed", "black");
  l->bed = bed == "gray" ? 1 : bed == "white" ? 2 : 0;
  l->seed = uint64_t(a.Int("seed", 1));
  Rng rng(l->seed * 7919 + 17);
  const long defLevel = l->bed == 0 ? rng.Range(0, 30) : l->bed == 1 ? rng.Range(100, 180) : 250;
  l->bedLevel = int(a.Int("bed_level", defLevel));
  l->paper = int(a.Int("paper", l->bed == 2 ? 225 : 235));
  l->ink = int(a.Int("ink", 70));
  l->cardLevel = int(a.Int("card_level", 80));
  l->textMargin = a.Real("text_margin", 4);
  if (l->dpi < 25 || l->dpi > 1200 || l->pageW < 5 || l->pageH < 5 || l->pageW > 500 || l->pageH > 500) {
    if (err) *err = "dpi 25..1200, page_w/page_h 5..500 mm";
    return false;
  }
  for (int i = 0;; ++i) {
    const std::string text = a.Text("doc" + std::to_string(i), "");
    if (text.empty()) break;
    BedDocument d{};
    d.paper = -1;
    char kind[16] = "flat";
    const int got = std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf,%lf,%15[a-z],%d", &d.cx, &d.cy, &d.w, &d.h, &d.angle,
                                kind, &d.paper);
    if (got < 5 || d.w <= 0 || d.h <= 0 || (got == 7 && (d.paper < 0 || d.paper > 255))) {
      if (err) *err = "doc<i>=cx,cy,w,h,degrees[,kind[,paper level]]";
      return false;
    }
    d.angle *= kPi / 180;
    d.content = contentOf(kind);
    if (rounded(d.content)) d.radius = std::min(kCardRadiusMm, std::min(d.w, d.h) / 2);
    if (std::string(kind) == "tab" || d.content == kContentTabbed) d.tab = std::min(a.Real("tab_mm", 8.89), d.w / 2);
    l->docs.push_back(d);
  }
  const long n = a.Int("docs", l->docs.empty() ? 1 : 0);
  const double maxDeg = a.Real("angle_max", 10);
  const std::string content = a.Text("content", "mixed");
  for (long i = 0, tries = 0; i < n && tries < 20000; ++tries) {
    BedDocument d{};
    d.paper = -1;
    d.w = double(rng.Range(500, 1000)) / 10, d.h = double(rng.Range(400, 700)) / 10;
    d.w = std::min(d.w, l->pageW * 0.6), d.h = std::min(d.h, l->pageH * 0.6);
    d.angle = (double(rng.Range(-1000, 1000)) / 1000) * maxDeg * kPi / 180;
    const double r = 0.5 * std::hypot(d.w, d.h);
    if (l->pageW < 2 * r + 10 || l->pageH < 2 * r + 10) {
      d.w *= 0.5, d.h *= 0.5;
    }
    const double rr = 0.5 * std::hypot(d.w, d.h);
    d.cx = rr + 5 + double(rng.Range(0, 1000)) / 1000 * std::max(l->pageW - 2 * rr - 10, 0.0);
    d.cy = rr + 5 + double(rng.Range(0, 1000)) / 1000 * std::max(l->pageH - 2 * rr - 10, 0.0);
    bool clash = false;
    for (const BedDocument &o : l->docs)
      if (std::hypot(o.cx - d.cx, o.cy - d.cy) < rr + 0.5 * std::hypot(o.w, o.h) + 6) clash = true;
    if (clash) continue;
    d.content = content == "mixed" ? int(i % 3) : contentOf(content);
    if (d.content == 4) d.radius = std::min(kCardRadiusMm, std::min(d.w, d.h) / 2);
    l->docs.push_back(d);
    ++i;
  }
  return true;
}

// Pixel-space geometry of one document at resolution dpi.
struct Geo {
  double cx, cy, hw, hh, c, s, r;
  double tab;  // tab depth on the right side, pixels
  // Document frame coordinates (from the centre) of page point (x, y).
  void frame(double x, double y, double *u, double *v) const {
    const double dx = x - cx, dy = y - cy;
    *u = dx * c + dy * s, *v = -dx * s + dy * c;
  }
  bool inside(double x, double y) const {
    double u, v;
    frame(x, y, &u, &v);
    const double au = std::fabs(u), av = std::fabs(v);
    if (au > hw || av > hh) return false;
    // Beside the tab the sheet ends short of the full width.
    if (u > hw - tab && (v < -hh + 2 * hh * kTabFrom || v > -hh + 2 * hh * kTabTo)) return false;
    // Rounded corner: outside the quarter circle of radius r.
    if (au > hw - r && av > hh - r) return std::hypot(au - (hw - r), av - (hh - r)) <= r;
    return true;
  }
  // Page-axis half extents of the shape.
  void extent(double *ex, double *ey) const {
    *ex = (hw - r) * std::fabs(c) + (hh - r) * std::fabs(s) + r;
    *ey = (hw - r) * std::fabs(s) + (hh - r) * std::fabs(c) + r;
  }
  void bounds(int W, int H, int *x0, int *y0, int *x1, int *y1) const {
    double ex, ey;
    extent(&ex, &ey);
    *x0 = std::max(0, int(std::floor(cx - ex)) - 1), *x1 = std::min(W - 1, int(std::ceil(cx + ex)) + 1);
    *y0 = std::max(0, int(std::floor(cy - ey)) - 1), *y1 = std::min(H - 1, int(std::ceil(cy + ey)) + 1);
  }
};

Geo geometry(const BedDocument &d, double pxPerMm) {
  return Geo{d.cx * pxPerMm, d.cy * pxPerMm, d.w * pxPerMm / 2, d.h * pxPerMm / 2, std::cos(d.angle),
             std::sin(d.angle), d.radius * pxPerMm, d.tab * pxPerMm};
}

uint32_t hash(uint32_t x) {
  x ^= x >> 16, x *= 0x7feb352d, x ^= x >> 15, x *= 0x846ca68b, x ^= x >> 16;
  return x;
}

// Words of ink in lines 4.5 mm apart at (u, v) (millimetres from the text's top-left).
int wordsLevel(int index, double u, double v, int paper, int ink) {
  const int line = int(v / 4.5);
  if (std::fmod(v, 4.5) > 2.5) return paper;
  const int word = int(u / 7);
  if (std::fmod(u, 7) > 5.5) return paper;
  if (hash(uint32_t(index * 100003 + line * 1009 + word)) % 5 == 0) return paper;
  return ink;
}

// A passport-like data page at frame point (u, v), millimetres: pale paper
// with a guilloche a few levels darker, the face photo, text, two code lines.
int passportLevel(const BedLayout &l, const BedDocument &d, double u, double v, int paper) {
  const double m = 5;                                                      // margin, mm
  const double photoW = 0.28 * d.w, photoH = 0.45 * d.h, photoTop = 0.2 * d.h;  // face photo, mm
  if (u > m && u < m + photoW && v > photoTop && v < photoTop + photoH) {
    const double r = std::hypot((u - m - photoW / 2) / (photoW / 3), (v - photoTop - photoH * 0.4) / (photoH / 3));
    return r < 1 ? 150 : 95;  // a face on a darker ground
  }
  const double mrzTop = d.h - m - 10;  // two code lines of 3 mm each, 2 mm apart
  const bool mrzRow = (v > mrzTop && v < mrzTop + 3) || (v > mrzTop + 5 && v < mrzTop + 8);
  if (mrzRow && u > m && u < d.w - m && std::fmod(u - m, 2.5) < 1.8) return l.ink;
  const double textLeft = m + photoW + 6;  // text lines right of the photo, 2 mm tall, 6 mm apart
  if (u > textLeft && u < d.w - m - 10 && v > photoTop && v < photoTop + photoH && std::fmod(v - photoTop, 6) < 2 &&
      std::fmod(u - textLeft, 5) < 4)
    return l.ink;
  const double wave = std::sin(u * 1.7 + 3 * std::sin(v * 0.35)) * std::sin(v * 1.3 + 2 * std::sin(u * 0.2));
  return wave > 0.6 ? paper - 12 : paper;
}

// A white card: the body at paper level, a mid-gray band and a line of text under it.
int whiteCardLevel(const BedLayout &l, const BedDocument &d, int index, double u, double v, int paper) {
  if (u > 6 && u < d.w - 6 && v > 6 && v < d.h * 0.35) return 150;
  if (u > 6 && u < d.w * 0.7 && v > d.h * 0.55 && v < d.h * 0.55 + 2.5) return wordsLevel(index, u - 6, 0, paper, l.ink);
  return paper;
}

// Paper level at frame point (u, v) in millimetres from the top-left corner.
int paperLevel(const BedLayout &l, const BedDocument &d, int index, double u, double v) {
  const int paper = d.paper >= 0 ? d.paper : l.paper;
  if (d.content == 3) {
    // Dark to the edges, a light oval (sky) well inside.
    const double t = u / d.w;
    const double r = std::hypot((u - d.w / 2) / (d.w / 5), (v - d.h / 3) / (d.h / 6));
    return r < 1 ? 200 : int(35 + 50 * t + 10 * std::sin(v / 3));
  }
  if (d.content == 4) {
    // Card body, a light printed panel 8 mm inside.
    const bool panel = u > 8 && v > 8 && u < d.w - 8 && v < d.h * 0.45;
    return panel ? 190 : l.cardLevel;
  }
  if (d.content == kContentPassport) return passportLevel(l, d, u, v, paper);
  if (d.content == kContentWhiteCard) return whiteCardLevel(l, d, index, u, v, paper);
  if (d.content == 1 || d.content == kContentTinted || d.content == kContentTabbed) {
    const double m = l.textMargin;
    if (u < m || v < m || u > d.w - d.tab - m || v > d.h - m) return paper;
    return wordsLevel(index, u - m, v - m, paper, l.ink);
  }
  const double m = 4;  // margin of plain paper along every edge
  if (u < m || v < m || u > d.w - m || v > d.h - m) return paper;
  if (d.content == 2) {
    const double t = (u - m) / std::max(d.w - 2 * m, 1.0);
    const double du = u - d.w / 2, dv = v - d.h / 2;
    const double r = std::hypot(du / (d.w / 4), dv / (d.h / 4));
    return int(60 + 120 * t - (r < 1 ? 40 * (1 - r) : 0));
  }
  return paper;
}

void addTruth(const BedLayout &l, int W, int H, Page *p) {
  const double ppm = l.dpi / 25.4;
  std::ostringstream js;
  js.precision(10);
  js << "{\"dpi\":" << l.dpi << ",\"width\":" << W << ",\"height\":" << H << ",\"bed\":\""
     << (l.bed == 0 ? "black" : l.bed == 1 ? "gray" : "white") << "\",\"bed_level\":" << l.bedLevel << ",\"docs\":[";
  for (size_t i = 0; i < l.docs.size(); ++i) {
    const Geo g = geometry(l.docs[i], ppm);
    const double a = l.docs[i].angle;
    // Corners: top-left, top-right, bottom-right, bottom-left.
    const double us[4] = {-g.hw, g.hw, g.hw, -g.hw}, vs[4] = {-g.hh, -g.hh, g.hh, g.hh};
    const double fx = g.cx * g.c + g.cy * g.s, fy = -g.cx * g.s + g.cy * g.c;
    std::ostringstream doc;
    doc.precision(10);
    doc << g.cx << "," << g.cy << "," << 2 * g.hw << "," << 2 * g.hh << "," << a << "," << fx - g.hw << ","
        << fy - g.hh << "," << fx + g.hw << "," << fy + g.hh;
    p->truth["doc" + std::to_string(i)] = doc.str();
    double ex, ey;
    g.extent(&ex, &ey);
    std::ostringstream box;
    box.precision(10);
    box << g.cx - ex << "," << g.cy - ey << "," << g.cx + ex << "," << g.cy + ey;
    p->truth["doc" + std::to_string(i) + "_box"] = box.str();
    js << (i ? "," : "") << "{\"label\":" << i + 1 << ",\"cx\":" << g.cx << ",\"cy\":" << g.cy
       << ",\"w\":" << 2 * g.hw << ",\"h\":" << 2 * g.hh << ",\"angle\":" << a << ",\"corners\":[";
    for (int k = 0; k < 4; ++k)
      js << (k ? "," : "") << "[" << g.cx + us[k] * g.c - vs[k] * g.s << "," << g.cy + us[k] * g.s + vs[k] * g.c
         << "]";
    js << "],\"crop\":[" << fx - g.hw << "," << fy - g.hh << "," << fx + g.hw << "," << fy + g.hh << "]}";
  }
  js << "]}";
  p->truth["json"] = js.str();
  p->truth["docs"] = std::to_string(l.docs.size());
  p->truth["bed_level"] = std::to_string(l.bedLevel);
}

bool genPage(const Args &a, Page *p, std::string *err) {
  BedLayout l;
  if (!makeLayout(a, &l, err)) return false;
  const double ppm = l.dpi / 25.4;
  const int W = int(l.pageW * ppm), H = int(l.pageH * ppm);
  const int channels = a.Int("color", 0) ? 3 : 1;
  p->image = qvpnm::Make(W, H, channels, 8);
  const int noise = int(a.Int("noise", l.bed == 1 ? 8 : 3));
  Rng rng(l.seed * 31 + 5);
  std::vector<uint8_t> gray(size_t(W) * size_t(H));
  std::vector<uint8_t> tinted(channels == 3 ? gray.size() : 0);  // 1: a tinted document's pixel
  for (uint8_t &g : gray) g = uint8_t(std::min(255L, std::max(0L, l.bedLevel + rng.Range(-noise, noise))));
  for (size_t i = 0; i < l.docs.size(); ++i) {
    const BedDocument &d = l.docs[i];
    const Geo g = geometry(d, ppm);
    int x0, y0, x1, y1;
    g.bounds(W, H, &x0, &y0, &x1, &y1);
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        int cover = 0;
        for (int k = 0; k < 4; ++k) cover += g.inside(x + 0.25 + 0.5 * (k & 1), y + 0.25 + 0.5 * (k >> 1));
        if (!cover) continue;
        double u, v;
        g.frame(x + 0.5, y + 0.5, &u, &v);
        const int level = paperLevel(l, d, int(i), (u + g.hw) / ppm, (v + g.hh) / ppm);
        uint8_t &px = gray[size_t(y) * size_t(W) + size_t(x)];
        px = uint8_t((px * (4 - cover) + level * cover + 2) / 4);
        if (!tinted.empty() && d.content == kContentTinted) tinted[size_t(y) * size_t(W) + size_t(x)] = 1;
      }
  }
  for (int y = 0; y < H; ++y) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < W; ++x) {
      const uint8_t v = gray[size_t(y) * size_t(W) + size_t(x)];
      if (channels == 1) {
        row[x] = v;
      } else if (tinted[size_t(y) * size_t(W) + size_t(x)]) {  // yellowish paper, its luminance v
        row[3 * x] = ClampByte(std::lround(v * kTint[0]));
        row[3 * x + 1] = ClampByte(std::lround(v * kTint[1]));
        row[3 * x + 2] = ClampByte(std::lround(v * kTint[2]));
      } else {  // a slight tint, the same luminance
        row[3 * x] = uint8_t(std::min(255, v + 4));
        row[3 * x + 1] = v;
        row[3 * x + 2] = uint8_t(std::max(0, v - 4));
      }
    }
  }
  addTruth(l, W, H, p);
  return true;
}

// Label image at label_dpi: pixel (x, y) holds the label of the document that
// contains the centre of the page block it covers.
bool genLabel(const Args &a, Page *p, std::string *err) {
  BedLayout l;
  if (!makeLayout(a, &l, err)) return false;
  const double ppm = l.dpi / 25.4;
  const int W = int(l.pageW * ppm), H = int(l.pageH * ppm);
  const int ldpi = int(a.Int("label_dpi", 100));
  if (ldpi < 10 || ldpi > l.dpi) {
    if (err) *err = "label_dpi 10..dpi";
    return false;
  }
  const double ratio = double(l.dpi) / ldpi;
  const int LW = int(W / ratio), LH = int(H / ratio);
  const long only = a.Int("only", -1);
  p->image = qvpnm::Make(LW, LH, 1, 8);
  std::fill(p->image.data.begin(), p->image.data.end(), uint8_t(255));
  for (size_t i = 0; i < l.docs.size(); ++i) {
    if (only >= 0 && size_t(only) != i) continue;
    const Geo g = geometry(l.docs[i], ppm);
    for (int y = 0; y < LH; ++y)
      for (int x = 0; x < LW; ++x)
        if (g.inside((x + 0.5) * ratio, (y + 0.5) * ratio)) p->image.row(y)[x] = uint8_t(i + 1);
  }
  addTruth(l, W, H, p);
  return true;
}

}  // namespace
}  // namespace pagegen

QV_PAGEGEN("multicrop_page",
           "flatbed page with documents: bed=black|gray|white bed_level dpi page_w page_h (mm) docs=N seed "
           "angle_max (deg) content=mixed|flat|text|photo|darkphoto|card|passport ink paper card_level color=0|1 noise "
           "text_margin tab_mm, or doc<i>=cx,cy,w,h,deg[,kind[,paper]] (mm; kinds also passport|whitecard|tinted|tab|tabbed)",
           pagegen::genPage);
QV_PAGEGEN("multicrop_label", "label image of a multicrop_page layout: the same keys plus label_dpi and only=<i>",
           pagegen::genLabel);
