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
// around the text of text, tinted and tabbed pages, doc<i>_margin that of one
// document. The kinds of gen_multicrop_marks.cpp: "skyphoto", "glyphs",
// "textcard" (rounded), "receipt", "book", "signature", "nightphoto" (its
// ground (25, 22, 20), 60 lights of 0.5-1.4 mm in 4 x 3 tiles; with
// "doc<i>_lit=left,top,right,bottom[,stroke]" a lit front (235, 215, 140) over
// them, millimetres from its top-left corner, or a lit sign: that box's
// outline stroke mm wide), "borderless" (a
// photo with no border, its sky fading from "doc<i>_sky=r,g,b,r,g,b"'s first
// colour at its top edge to its second at the horizon), "stamp" (a picture in
// colour inside 2 mm of its paper), "perfstamp" (the same, its edges bitten by
// holes of 1 mm about 1.8 mm apart, one at each corner: the truth's box is
// the sheet's before the holes) and "instant" (a frame of its paper 4.5 mm
// wide, 6 mm at the top and 21 mm at the bottom, round a borderless picture
// with a sky of its own); their colours are their own in colour, their luma
// in gray. "doc<i>_band=r,g,b,mm,side" paints a band of that colour mm deep
// along a side (top, bottom, left or right of the document's own frame) of any
// kind, or along all four ("all": a border); "doc<i>_caption=r,g,b" writes a
// line of letters in that ink in a photo's or a skyphoto's 4 mm bottom border, its descenders
// ending 0.25 mm above the paper's edge (the truth's "caption" is its box,
// millimetres in the document's frame); "doc<i>_highlight=r,g,b,place" lays a
// highlighter's stroke of that colour over its paper and print: "corner" a
// triangle over its top-left corner, 30 mm along both edges, "topline" its first
// line of text; the truth's "doc<i>_highlight" repeats it. "dust=x,y,mm,level[;...]" lays specks
// of that diameter and level on the bed (mm from the page's top-left): no
// documents; the truth's "dust" lists them (page pixels: x, y, diameter).
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "MultiCropLayout.h"
#include "PageGen.h"

namespace pagegen {
namespace {

constexpr double kPi = 3.14159265358979323846;

using bed::Document;
using bed::kContentPassport;
using bed::kContentTabbed;
using bed::kContentTextCard;
using bed::kContentTinted;
using bed::kContentWhiteCard;
using bed::Layout;

// A tinted page's colour as shares of its luminance: (236, 222, 168) for paper of 220.
constexpr double kTint[3] = {1.073, 1.009, 0.764};
// A tab's stretch of its side, as shares of the side's length from its top.
constexpr double kTabFrom = 0.40, kTabTo = 0.55;

int contentOf(const std::string &s) {
  return s == "text"         ? 1
         : s == "photo"      ? 2
         : s == "darkphoto"  ? 3
         : s == "card"       ? 4
         : s == "passport"   ? kContentPassport
         : s == "whitecard"  ? kContentWhiteCard
         : s == "tinted"     ? kContentTinted
         : s == "tabbed"     ? kContentTabbed
         : s == "skyphoto"   ? bed::kContentSkyPhoto
         : s == "glyphs"     ? bed::kContentGlyphs
         : s == "textcard"   ? kContentTextCard
         : s == "receipt"    ? bed::kContentReceipt
         : s == "book"       ? bed::kContentBook
         : s == "signature"  ? bed::kContentSignature
         : s == "nightphoto" ? bed::kContentNightPhoto
         : s == "borderless" ? bed::kContentBorderless
         : s == "stamp"      ? bed::kContentStamp
         : s == "perfstamp"  ? bed::kContentPerfStamp
         : s == "instant"    ? bed::kContentInstant
         : s == "crayon"     ? bed::kContentCrayon
                             : 0;
}

bool rounded(int content) { return content == 4 || content == kContentWhiteCard || content == kContentTextCard; }

constexpr double kCardRadiusMm = 3.18;
// A perforated stamp's holes: this wide, centred on its edge, about this far
// apart (gauge 11), one at each corner.
constexpr double kPerfHoleMm = 1.0, kPerfPitchMm = 1.8;
// Bounds of the keys that draw marks: a band's depth, a text margin and a
// speck's diameter in millimetres, and the specks of one page.
constexpr double kMostBandMm = 300, kMostMarginMm = 100, kMostSpeckMm = 50;
constexpr size_t kMostSpecks = 1000;

Document blankDocument() {
  Document d{};
  d.paper = -1;
  d.textMargin = -1;
  d.band.side = bed::kSideNone;
  d.sky = bed::kBorderlessSky;
  d.highlight.place = bed::kHighlightNone;
  return d;
}

// "r,g,b,mm,side": a band of that colour mm deep along that side.
bool readBand(const std::string &text, bed::EdgeBand *band) {
  char side[16] = "";
  Rgb c{};
  if (std::sscanf(text.c_str(), "%d,%d,%d,%lf,%15[a-z]", &c.r, &c.g, &c.b, &band->mm, side) != 5) return false;
  band->colour = c;
  band->side = bed::SideNamed(side);
  const auto byte = [](int v) { return v >= 0 && v <= 255; };
  return byte(c.r) && byte(c.g) && byte(c.b) && band->mm > 0 && band->mm <= kMostBandMm &&
         band->side != bed::kSideNone;
}

// "r,g,b": a photo's caption in that ink.
bool readCaption(const std::string &text, Document *d) {
  Rgb c{};
  const auto byte = [](int v) { return v >= 0 && v <= 255; };
  if (std::sscanf(text.c_str(), "%d,%d,%d", &c.r, &c.g, &c.b) != 3 || !byte(c.r) || !byte(c.g) || !byte(c.b) ||
      (d->content != bed::kContentPhoto && d->content != bed::kContentSkyPhoto))
    return false;
  d->captioned = true, d->captionInk = c;
  return true;
}

// "r,g,b,r,g,b": a borderless photo's sky at its top edge and at the horizon.
bool readSky(const std::string &text, bed::Sky *sky) {
  Rgb &t = sky->top, &h = sky->horizon;
  if (std::sscanf(text.c_str(), "%d,%d,%d,%d,%d,%d", &t.r, &t.g, &t.b, &h.r, &h.g, &h.b) != 6) return false;
  const auto byte = [](int v) { return v >= 0 && v <= 255; };
  return byte(t.r) && byte(t.g) && byte(t.b) && byte(h.r) && byte(h.g) && byte(h.b);
}

// "r,g,b,place": a highlighter's stroke of that colour at that place.
bool readHighlight(const std::string &text, bed::Highlight *h) {
  char place[16] = "";
  Rgb c{};
  if (std::sscanf(text.c_str(), "%d,%d,%d,%15[a-z]", &c.r, &c.g, &c.b, place) != 4) return false;
  h->colour = c;
  h->place = bed::HighlightNamed(place);
  const auto byte = [](int v) { return v >= 0 && v <= 255; };
  return byte(c.r) && byte(c.g) && byte(c.b) && h->place != bed::kHighlightNone;
}

// "left,top,right,bottom[,stroke]": a night photo's lit front, mm inside the
// photo, or a lit outline of that box stroke mm wide.
bool readLit(const std::string &text, Document *d) {
  bed::Box &b = d->lit;
  const int got = std::sscanf(text.c_str(), "%lf,%lf,%lf,%lf,%lf", &b.left, &b.top, &b.right, &b.bottom, &d->litStroke);
  return (got == 4 || (got == 5 && d->litStroke > 0)) && d->content == bed::kContentNightPhoto && b.left >= 0 &&
         b.top >= 0 && b.right > b.left && b.bottom > b.top && b.right <= d->w && b.bottom <= d->h;
}

// A document's own keys beside doc<i>: its text margin, its band, a photo's caption, a borderless
// or instant photo's sky, a night photo's lit front and a highlight.
bool readDocumentKeys(const Args &a, int i, Document *d) {
  const std::string key = "doc" + std::to_string(i);
  d->textMargin = a.Real(key + "_margin", -1);
  if (!(d->textMargin <= kMostMarginMm)) return false;
  const std::string band = a.Text(key + "_band", "");
  if (!band.empty() && !readBand(band, &d->band)) return false;
  const std::string caption = a.Text(key + "_caption", "");
  if (!caption.empty() && !readCaption(caption, d)) return false;
  const std::string sky = a.Text(key + "_sky", "");
  const bool hasSky = d->content == bed::kContentBorderless || d->content == bed::kContentInstant;
  if (!sky.empty() && (!hasSky || !readSky(sky, &d->sky))) return false;
  const std::string lit = a.Text(key + "_lit", "");
  if (!lit.empty() && !readLit(lit, d)) return false;
  const std::string highlight = a.Text(key + "_highlight", "");
  return highlight.empty() || readHighlight(highlight, &d->highlight);
}

// "x,y,mm,level[;...]": specks on the bed, each centred on the page.
bool readDust(const std::string &text, Layout *l) {
  std::vector<bed::Speck> *dust = &l->dust;
  std::istringstream in(text);
  std::string one;
  while (std::getline(in, one, ';')) {
    bed::Speck s{};
    if (std::sscanf(one.c_str(), "%lf,%lf,%lf,%d", &s.x, &s.y, &s.mm, &s.level) != 4 || !(s.x >= 0 && s.x <= l->pageW) ||
        !(s.y >= 0 && s.y <= l->pageH) || !(s.mm > 0 && s.mm <= kMostSpeckMm) || s.level < 0 || s.level > 255 ||
        dust->size() >= kMostSpecks)
      return false;
    dust->push_back(s);
  }
  return true;
}

// Documents from "doc<i>=cx,cy,w,h,deg[,flat|text|photo]" keys, or "docs=N"
// placed at random without overlap.
bool makeLayout(const Args &a, Layout *l, std::string *err) {
  l->pageW = a.Real("page_w", 250), l->pageH = a.Real("page_h", 200);
  l->dpi = int(a.Int("dpi", 100));
  const std::string bed = a.Text("bed", "black");
  l->bed = bed == "gray" ? 1 : bed == "white" ? 2 : 0;
  l->seed = uint64_t(a.Int("seed", 1));
  Rng rng(l->seed * 7919 + 17);
  const long defLevel = l->bed == 0 ? rng.Range(0, 30) : l->bed == 1 ? rng.Range(100, 180) : 250;
  l->bedLevel = int(a.Int("bed_level", defLevel));
  const std::string bedRgb = a.Text("bed_rgb", "");
  if (!bedRgb.empty()) {
    Rgb &c = l->bedRgb;
    const auto byte = [](int v) { return v >= 0 && v <= 255; };
    if (std::sscanf(bedRgb.c_str(), "%d,%d,%d", &c.r, &c.g, &c.b) != 3 || !byte(c.r) || !byte(c.g) || !byte(c.b)) {
      if (err) *err = "bed_rgb=r,g,b (levels 0..255)";
      return false;
    }
    l->bedOwn = true, l->bedLevel = bed::Luma(c);
  }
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
    Document d = blankDocument();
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
    if (!readDocumentKeys(a, i, &d)) {
      if (err)
        *err =
            "doc<i>_margin up to 100 mm, doc<i>_band=r,g,b,mm,top|bottom|left|right|all, doc<i>_caption=r,g,b (photo, "
            "skyphoto), doc<i>_sky=r,g,b,r,g,b (borderless, instant), doc<i>_highlight=r,g,b,corner|topline, "
            "doc<i>_lit=left,top,right,bottom[,stroke] (nightphoto, mm inside it)";
      return false;
    }
    l->docs.push_back(d);
  }
  if (!readDust(a.Text("dust", ""), l)) {
    if (err) *err = "dust=x,y,mm,level[;...] (on the page, mm up to 50, levels 0..255)";
    return false;
  }
  const long n = a.Int("docs", l->docs.empty() ? 1 : 0);
  const double maxDeg = a.Real("angle_max", 10);
  const std::string content = a.Text("content", "mixed");
  for (long i = 0, tries = 0; i < n && tries < 20000; ++tries) {
    Document d = blankDocument();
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
    for (const Document &o : l->docs)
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
  double tab;    // tab depth on the right side, pixels
  double holeR;  // a perforated edge's holes: their radius, pixels (0: none)
  double pitch;  // about how far apart they lie, pixels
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
    return !inHole(u, hh - av, hw) && !inHole(v, hw - au, hh);
  }
  // Whether a point depth inside a side of half-length half, at along from
  // its middle, lies in one of its holes: they run evenly from corner to corner.
  bool inHole(double along, double depth, double half) const {
    if (holeR <= 0 || depth >= holeR) return false;
    const double step = 2 * half / std::max(1.0, std::round(2 * half / pitch));
    const double nearest = -half + step * std::round((along + half) / step);
    return std::hypot(along - nearest, depth) < holeR;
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

Geo geometry(const Document &d, double pxPerMm) {
  const bool perforated = d.content == bed::kContentPerfStamp;
  return Geo{.cx = d.cx * pxPerMm,
             .cy = d.cy * pxPerMm,
             .hw = d.w * pxPerMm / 2,
             .hh = d.h * pxPerMm / 2,
             .c = std::cos(d.angle),
             .s = std::sin(d.angle),
             .r = d.radius * pxPerMm,
             .tab = d.tab * pxPerMm,
             .holeR = perforated ? kPerfHoleMm / 2 * pxPerMm : 0,
             .pitch = kPerfPitchMm * pxPerMm};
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
int passportLevel(const Layout &l, const Document &d, double u, double v, int paper) {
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
int whiteCardLevel(const Layout &l, const Document &d, int index, double u, double v, int paper) {
  if (u > 6 && u < d.w - 6 && v > 6 && v < d.h * 0.35) return 150;
  if (u > 6 && u < d.w * 0.7 && v > d.h * 0.55 && v < d.h * 0.55 + 2.5) return wordsLevel(index, u - 6, 0, paper, l.ink);
  return paper;
}

// Paper level at frame point (u, v) in millimetres from the top-left corner.
int paperLevel(const Layout &l, const Document &d, int index, double u, double v) {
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
    const double m = d.textMargin >= 0 ? d.textMargin : l.textMargin;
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

void addTruth(const Layout &l, int W, int H, Page *p) {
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
    const bed::Highlight &h = l.docs[i].highlight;
    if (h.place != bed::kHighlightNone)
      p->truth["doc" + std::to_string(i) + "_highlight"] =
          std::to_string(h.colour.r) + "," + std::to_string(h.colour.g) + "," + std::to_string(h.colour.b) + "," +
          (h.place == bed::kHighlightCorner ? "corner" : "topline");
    js << (i ? "," : "") << "{\"label\":" << i + 1 << ",\"cx\":" << g.cx << ",\"cy\":" << g.cy
       << ",\"w\":" << 2 * g.hw << ",\"h\":" << 2 * g.hh << ",\"angle\":" << a << ",\"corners\":[";
    for (int k = 0; k < 4; ++k)
      js << (k ? "," : "") << "[" << g.cx + us[k] * g.c - vs[k] * g.s << "," << g.cy + us[k] * g.s + vs[k] * g.c
         << "]";
    js << "],\"crop\":[" << fx - g.hw << "," << fy - g.hh << "," << fx + g.hw << "," << fy + g.hh << "]";
    if (l.docs[i].captioned) {
      const bed::CaptionBox c = bed::CaptionBoxOf(l.docs[i]);
      js << ",\"caption\":[" << c.left << "," << c.top << "," << c.right << "," << c.bottom << "]";
    }
    js << "}";
  }
  js << "]";
  if (!l.dust.empty()) {
    js << ",\"dust\":[";
    for (size_t i = 0; i < l.dust.size(); ++i)
      js << (i ? "," : "") << "[" << l.dust[i].x * ppm << "," << l.dust[i].y * ppm << "," << l.dust[i].mm * ppm << "]";
    js << "]";
  }
  js << "}";
  p->truth["json"] = js.str();
  p->truth["docs"] = std::to_string(l.docs.size());
  p->truth["bed_level"] = std::to_string(l.bedLevel);
}

// What document index shows at (u, v), millimetres from its top-left corner.
bed::Shade documentShade(const Layout &l, const Document &d, int index, double u, double v) {
  if (bed::InEdgeBand(d, u, v)) return bed::Shade{.level = bed::Luma(d.band.colour), .own = true, .rgb = d.band.colour};
  if (bed::CaptionInk(d, index, u, v)) return bed::Shade{.level = bed::Luma(d.captionInk), .own = true, .rgb = d.captionInk};
  const int paper = d.paper >= 0 ? d.paper : l.paper;
  if (bed::IsMarksContent(d.content)) return bed::MarksShade(l, d, index, u, v, paper);
  const int level = paperLevel(l, d, index, u, v);
  return bed::Shade{.level = level, .own = false, .rgb = Rgb{.r = level, .g = level, .b = level}};
}

// The same under the document's highlighter stroke, where it has one.
bed::Shade shadeAt(const Layout &l, const Document &d, int index, double u, double v) {
  const bed::Shade s = documentShade(l, d, index, u, v);
  return bed::UnderHighlight(l, d, u, v) ? bed::Highlighted(d, s) : s;
}

// How a pixel of the glass turns into colour: the layout's slight tint of its
// gray, a tinted page's yellow, or a colour of its own.
enum Look : uint8_t { kLookGray = 0, kLookTinted = 1, kLookOwn = 2 };

// The glass as drawn so far: its gray levels (a colour's luma) and, where
// colour is drawn, each pixel's look and own colour.
struct Glass {
  size_t width;
  std::vector<uint8_t> gray;
  std::vector<uint8_t> look;  // empty: gray only
  std::vector<uint8_t> rgb;   // three a pixel; empty: no colour of a document's own
};

Rgb tintOf(int v, bool tinted) {
  if (tinted)  // yellowish paper, its luminance v
    return Rgb{.r = ClampByte(std::lround(v * kTint[0])),
               .g = ClampByte(std::lround(v * kTint[1])),
               .b = ClampByte(std::lround(v * kTint[2]))};
  return Rgb{.r = std::min(255, v + 4), .g = v, .b = std::max(0, v - 4)};  // a slight tint, the same luminance
}

Rgb shownAt(const Glass &g, size_t at) {
  if (g.look[at] == kLookOwn) return Rgb{.r = g.rgb[3 * at], .g = g.rgb[3 * at + 1], .b = g.rgb[3 * at + 2]};
  return tintOf(g.gray[at], g.look[at] == kLookTinted);
}

// Lays shade s over a pixel cover quarters of which the document covers.
void paint(Glass *g, size_t at, const bed::Shade &s, int cover, bool tinted) {
  const bool overOwn = !g->look.empty() && g->look[at] == kLookOwn;
  if (!s.own && (!overOwn || cover == 4)) {
    g->gray[at] = uint8_t((g->gray[at] * (4 - cover) + s.level * cover + 2) / 4);
    if (overOwn) g->look[at] = kLookGray;
    if (!g->look.empty() && tinted) g->look[at] = kLookTinted;
    return;
  }
  const Rgb under = shownAt(*g, at), over = s.own ? s.rgb : tintOf(s.level, tinted);
  const auto mix = [cover](int a, int b) { return (a * (4 - cover) + b * cover + 2) / 4; };
  const Rgb c{.r = mix(under.r, over.r), .g = mix(under.g, over.g), .b = mix(under.b, over.b)};
  g->rgb[3 * at] = uint8_t(c.r), g->rgb[3 * at + 1] = uint8_t(c.g), g->rgb[3 * at + 2] = uint8_t(c.b);
  g->look[at] = kLookOwn;
  g->gray[at] = uint8_t(bed::Luma(c));
}

void drawDust(const Layout &l, int W, int H, Glass *g) {
  const double ppm = l.dpi / 25.4;
  for (const bed::Speck &s : l.dust) {
    const double cx = s.x * ppm, cy = s.y * ppm, r = s.mm * ppm / 2;
    const int x0 = std::max(0, int(cx - r)), x1 = std::min(W - 1, int(cx + r) + 1);
    const int y0 = std::max(0, int(cy - r)), y1 = std::min(H - 1, int(cy + r) + 1);
    const bed::Shade shade{.level = s.level, .own = false, .rgb = Rgb{.r = s.level, .g = s.level, .b = s.level}};
    for (int y = y0; y <= y1; ++y)
      for (int x = x0; x <= x1; ++x) {
        int cover = 0;
        for (int k = 0; k < 4; ++k)
          cover += std::hypot(x + 0.25 + 0.5 * (k & 1) - cx, y + 0.25 + 0.5 * (k >> 1) - cy) <= r;
        if (cover) paint(g, size_t(y) * g->width + size_t(x), shade, cover, false);
      }
  }
}

void drawDocument(const Layout &l, size_t i, int W, int H, Glass *glass) {
  const Document &d = l.docs[i];
  const double ppm = l.dpi / 25.4;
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
      const bed::Shade s = shadeAt(l, d, int(i), (u + g.hw) / ppm, (v + g.hh) / ppm);
      paint(glass, size_t(y) * glass->width + size_t(x), s, cover, d.content == kContentTinted);
    }
}

bool genPage(const Args &a, Page *p, std::string *err) {
  Layout l;
  if (!makeLayout(a, &l, err)) return false;
  const double ppm = l.dpi / 25.4;
  const int W = int(l.pageW * ppm), H = int(l.pageH * ppm);
  const int channels = a.Int("color", 0) ? 3 : 1;
  p->image = qvpnm::Make(W, H, channels, 8);
  const int noise = int(a.Int("noise", l.bed == 1 ? 8 : 3));
  Rng rng(l.seed * 31 + 5);
  const size_t pixels = size_t(W) * size_t(H);
  const bool ownColour = l.bedOwn || std::any_of(l.docs.begin(), l.docs.end(), bed::HasOwnColour);
  Glass glass{.width = size_t(W),
              .gray = std::vector<uint8_t>(pixels),
              .look = std::vector<uint8_t>(channels == 3 || ownColour ? pixels : 0, kLookGray),
              .rgb = std::vector<uint8_t>(ownColour ? 3 * pixels : 0)};
  for (uint8_t &g : glass.gray) g = uint8_t(std::min(255L, std::max(0L, l.bedLevel + rng.Range(-noise, noise))));
  if (l.bedOwn)  // the bed's colour moved by each pixel's noise
    for (size_t at = 0; at < pixels; ++at) {
      const int shift = glass.gray[at] - l.bedLevel;
      const Rgb c{.r = ClampByte(l.bedRgb.r + shift), .g = ClampByte(l.bedRgb.g + shift),
                  .b = ClampByte(l.bedRgb.b + shift)};
      glass.rgb[3 * at] = uint8_t(c.r), glass.rgb[3 * at + 1] = uint8_t(c.g), glass.rgb[3 * at + 2] = uint8_t(c.b);
      glass.look[at] = kLookOwn;
      glass.gray[at] = uint8_t(bed::Luma(c));
    }
  drawDust(l, W, H, &glass);
  for (size_t i = 0; i < l.docs.size(); ++i) drawDocument(l, i, W, H, &glass);
  for (int y = 0; y < H; ++y) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < W; ++x) {
      const size_t at = size_t(y) * size_t(W) + size_t(x);
      if (channels == 1) {
        row[x] = glass.gray[at];
        continue;
      }
      const Rgb c = shownAt(glass, at);
      row[3 * x] = uint8_t(c.r), row[3 * x + 1] = uint8_t(c.g), row[3 * x + 2] = uint8_t(c.b);
    }
  }
  addTruth(l, W, H, p);
  return true;
}

// Label image at label_dpi: pixel (x, y) holds the label of the document that
// contains the centre of the page block it covers.
bool genLabel(const Args &a, Page *p, std::string *err) {
  Layout l;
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
           "text_margin tab_mm dust=x,y,mm,level[;...] bed_rgb=r,g,b (a bed of that colour), or "
           "doc<i>=cx,cy,w,h,deg[,kind[,paper]] (mm; kinds also "
           "passport|whitecard|tinted|tab|tabbed|skyphoto|glyphs|textcard|receipt|book|signature|nightphoto|borderless|"
           "stamp|perfstamp|instant|crayon) with doc<i>_margin=mm doc<i>_band=r,g,b,mm,top|bottom|left|right|all "
           "doc<i>_caption=r,g,b (a photo's caption) doc<i>_sky=r,g,b,r,g,b doc<i>_highlight=r,g,b,corner|topline "
           "doc<i>_lit=left,top,right,bottom[,stroke] (a night photo's lit front or sign's outline, mm)",
           pagegen::genPage);
QV_PAGEGEN("multicrop_label", "label image of a multicrop_page layout: the same keys plus label_dpi and only=<i>",
           pagegen::genLabel);
