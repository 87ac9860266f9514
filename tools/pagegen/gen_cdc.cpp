// Scans as the crop engine sees them: a scanner background plate (white,
// gray, black, non-uniform black, line pairs, tinted) with sensor noise, an
// optional document, uniform rows at the strip ends, a bright calibration line
// and stuck sensor columns. The truth names what was drawn.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>

#include "PageGen.h"

namespace pagegen {
namespace {

// Draws synthetic scans of a scanner background plate, with or without a document on it, and
// records in the page's truth map what was drawn. PlateColour gives the plate colour for one
// pixel. CdcScan lays an upright document box, a calibration line and stuck columns over it, while
// CdcDocument draws a rotated sheet by mapping page pixels back into the sheet's own frame. Both
// check their arguments first, returning false with a message, and only then allocate the image.
// Each seeds one Rng and draws from it in pixel order, so an added or skipped draw changes every
// later random value for the same seed.
bool PlateColour(const std::string &plate, int x, int y, int width, Rgb *c) {
  if (plate == "white") {
    *c = {235, 235, 235};
  } else if (plate == "gray") {
    *c = {128, 128, 128};
  } else if (plate == "black") {
    *c = {14, 14, 14};
  } else if (plate == "nonuniform_black") {
    // Brighter towards the right end, as a worn black plate shows.
    int v = 8 + (40 * x) / std::max(1, width - 1);
    *c = {v, v, v};
  } else if (plate == "linepairs") {
    // Rows alternate in pairs: rows 0 and 1 give 30, rows 2 and 3 give 70, row 4 gives 30 again.
    int v = ((y / 2) % 2) ? 70 : 30;
    *c = {v, v, v};
  } else if (plate == "vlinepairs") {
    // Vertical line pairs: columns alternate in pairs, rows repeat.
    int v = ((x / 2) % 2) ? 70 : 30;
    *c = {v, v, v};
  } else if (plate == "tinted") {
    *c = {200, 222, 176};
  } else if (plate == "blocks") {
    // Constant along columns, one level a block of 128 columns.
    int v = 60 + ((x / 128) * 37) % 150;
    *c = {v, v, v};
  } else {
    // An unknown name leaves *c untouched; both generators rely on this result to reject a bad
    // plate argument before drawing.
    return false;
  }
  return true;
}

// "x:w,x:w" → pairs; false on a malformed list.
bool ParseColumns(const std::string &text, std::vector<std::pair<long, long>> *out) {
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    // Empty items are skipped, so an empty text gives an empty list and still succeeds.
    if (item.empty()) continue;
    size_t colon = item.find(':');
    try {
      long x = std::stol(item.substr(0, colon));
      // A bare "x" means a single column. Without a colon, substr(0, npos) above has already taken
      // the whole item as x.
      long w = colon == std::string::npos ? 1 : std::stol(item.substr(colon + 1));
      if (x < 0 || w < 1) return false;
      out->push_back({x, w});
    } catch (...) {
      // std::stol throws on text that is no number or is out of range; both end up here. Pairs
      // parsed before the bad item stay in *out.
      return false;
    }
  }
  return true;
}

bool CdcScan(const Args &a, Page *p, std::string *err) {
  const long w = a.Int("width", 600), h = a.Int("height", 400);
  const int channels = int(a.Int("channels", 1));
  const std::string plate = a.Text("plate", "black");
  const long noise = a.Int("noise", 0);
  Rng rng(uint64_t(a.Int("seed", 1)));
  // The size limits come before the narrowing to int and before the image is allocated.
  if (w <= 0 || h <= 0 || w > 20000 || h > 20000 || (channels != 1 && channels != 3) || noise < 0 || noise > 64) {
    if (err) *err = "width/height 1..20000, channels 1 or 3, noise 0..64";
    return false;
  }
  // The probed colour is not used; the call only tests whether the plate name is known, so the
  // pixel loop can ignore the result.
  Rgb probe;
  if (!PlateColour(plate, 0, 0, int(w), &probe)) {
    if (err) *err = "plate: white gray black nonuniform_black linepairs vlinepairs tinted blocks";
    return false;
  }
  std::vector<std::pair<long, long>> bad;
  if (!ParseColumns(a.Text("bad", ""), &bad)) {
    if (err) *err = "bad=x:w,x:w";
    return false;
  }
  const long flatTop = a.Int("flat_top", 0), flatBottom = a.Int("flat_bottom", 0);
  const long docX = a.Int("doc_x", 0), docY = a.Int("doc_y", 0), docW = a.Int("doc_w", 0), docH = a.Int("doc_h", 0);
  const int docLevel = int(a.Int("doc_level", 245));
  const long lineW = a.Int("calline_width", 0);
  const long lineX = a.Int("calline_x", w / 2 - lineW / 2);
  const int lineLevel = int(a.Int("calline_level", 60));
  const int badLevel = int(a.Int("bad_level", 250));

  p->image = qvpnm::Make(int(w), int(h), channels);
  for (long y = 0; y < h; y++) {
    uint8_t *row = p->image.row(int(y));
    // Flat rows carry neither document nor noise, but the calibration line and the stuck columns
    // still run through them. With height 400 and flat_bottom 10, rows 390 to 399 are flat.
    const bool flat = y < flatTop || y >= h - flatBottom;
    for (long x = 0; x < w; x++) {
      Rgb c;
      PlateColour(plate, int(x), int(y), int(w), &c);
      if (!flat && docW > 0 && x >= docX && x < docX + docW && y >= docY && y < docY + docH) {
        c = {docLevel, docLevel, docLevel};
        // Sparse dark marks, like print on the page.
        if (rng.Range(0, 40) == 0) c = {30, 30, 30};
      }
      // Painted after the document, so the line covers it, but before the noise, so it is as noisy
      // as its surroundings.
      if (lineW > 0 && x >= lineX && x < lineX + lineW) c = {lineLevel, lineLevel, lineLevel};
      long n = (!flat && noise > 0) ? rng.Range(-noise, noise) : 0;
      uint8_t px[3] = {ClampByte(c.r + n), ClampByte(c.g + n), ClampByte(c.b + n)};
      // Set after noise and clamping, so a stuck column has exactly the same level in every row,
      // flat rows included.
      for (const auto &b : bad)
        if (x >= b.first && x < b.first + b.second) px[0] = px[1] = px[2] = uint8_t(badLevel);
      if (channels == 1) {
        // Gray output takes the green value, not a weighted sum: the tinted plate becomes 222
        // here.
        row[x] = px[1];
      } else {
        std::copy(px, px + 3, row + x * 3);
      }
    }
  }
  p->truth["plate"] = plate;
  p->truth["flat_top"] = std::to_string(flatTop);
  p->truth["flat_bottom"] = std::to_string(flatBottom);
  if (docW > 0)
    p->truth["doc"] = std::to_string(docX) + "," + std::to_string(docY) + "," + std::to_string(docW) + "," +
                      std::to_string(docH);
  if (lineW > 0) {
    p->truth["calline_left"] = std::to_string(lineX);
    // The right end is inclusive, hence the minus one.
    p->truth["calline_right"] = std::to_string(lineX + lineW - 1);
  }
  std::string cols;
  // Written in the form ParseColumns reads, with the width always spelled out: an input of "5"
  // comes back as "5:1".
  for (const auto &b : bad) cols += (cols.empty() ? "" : ",") + std::to_string(b.first) + ":" + std::to_string(b.second);
  p->truth["bad"] = cols;
  return true;
}

// A document turned by an angle about a point on a scanner plate,
// anti-aliased (4 × 4 samples where an edge crosses the pixel), with dark
// text bars parallel to its edges. "angle" is in the engine's sign: negative
// turns the document clockwise on screen.
bool CdcDocument(const Args &a, Page *p, std::string *err) {
  const long dpi = a.Int("dpi", 200);
  const std::string paper = a.Text("paper", "A5");
  double inW = 5.83, inH = 8.27;
  if (paper == "A4") {
    inW = 8.27;
    inH = 11.69;
  } else if (paper == "card") {
    inW = 3.37;
    inH = 2.13;
  } else if (paper != "A5") {
    // Any other paper name means a custom size. If the sizes are not given they stay 0 and the
    // range check below refuses them.
    inW = a.Real("doc_w_in", 0);
    inH = a.Real("doc_h_in", 0);
  }
  const int channels = int(a.Int("channels", 1));
  const std::string plate = a.Text("plate", "white");
  const long noise = a.Int("noise", 2);
  const double angle = a.Real("angle", 0);
  const double topIn = a.Real("top_in", 0.5), marginIn = a.Real("margin_in", 0.4);
  if (dpi < 50 || dpi > 1200 || inW <= 0 || inH <= 0 || inW > 20 || inH > 30 || (channels != 1 && channels != 3) ||
      noise < 0 || noise > 32 || std::fabs(angle) > 45 || topIn < 0 || marginIn < 0) {
    if (err) *err = "dpi 50..1200, paper A4|A5|card or doc_w_in/doc_h_in, channels 1|3, noise 0..32, |angle| <= 45";
    return false;
  }
  Rgb probe;
  // Width 1 is enough for a name check; PlateColour guards its division by width - 1.
  if (!PlateColour(plate, 0, 0, 1, &probe)) {
    if (err) *err = "plate: white gray black nonuniform_black linepairs vlinepairs tinted blocks";
    return false;
  }
  Rgb doc{235, 235, 235};
  // The default paper has the same 235 as the white plate, so it is raised to 250 there to keep
  // the document's edges visible.
  if (plate == "white") doc = {250, 250, 250};
  {
    std::string t = a.Text("doc_rgb", "");
    int r, g, b;
    // Used only if all three numbers parse; otherwise the default paper colour stays.
    if (!t.empty() && std::sscanf(t.c_str(), "%d,%d,%d", &r, &g, &b) == 3) doc = {r, g, b};
  }
  const double dw = inW * double(dpi), dh = inH * double(dpi);
  // With y pointing down, a positive phi turns clockwise on screen, so an engine angle of -10
  // gives phi = +10 degrees and lowers the top right corner.
  const double phi = -angle * 3.14159265358979323846 / 180.0;  // clockwise on screen
  const double cs = std::cos(phi), sn = std::sin(phi);
  // Rotated extent about the document centre.
  const double ex = 0.5 * (std::fabs(dw * cs) + std::fabs(dh * sn));
  // ex and ey are half the width and height of the rotated document's bounding box. Upright A5 at
  // 200 dpi has ex about 583 and ey about 827, which gives a default page of about 1326 by 1834
  // pixels.
  const double ey = 0.5 * (std::fabs(dw * sn) + std::fabs(dh * cs));
  const long w = a.Int("width", long(std::ceil(2 * ex + 2 * marginIn * double(dpi))));
  const long h = a.Int("height", long(std::ceil(2 * ey + (topIn + marginIn) * double(dpi))));
  if (w < 1 || h < 1 || w > 20000 || h > 40000) {
    if (err) *err = "page too large";
    return false;
  }
  // The pivot is where the document's centre lies on the page. By default its highest point ends
  // up top_in below the page's top edge, whatever the angle.
  const double cx = a.Real("pivot_x", double(w) / 2), cy = a.Real("pivot_y", topIn * double(dpi) + ey);
  // Document frame: centre at (cx, cy); u along its width, v down its height.
  auto toDoc = [&](double x, double y, double *u, double *v) {
    // Inverse rotation about the centre, then a shift that puts the document's top left corner at
    // (0, 0). The corner truth further down applies the forward rotation, so the two must stay in
    // step.
    const double dx = x - cx, dy = y - cy;
    *u = dx * cs + dy * sn + dw / 2;
    *v = -dx * sn + dy * cs + dh / 2;
  };
  // Text bars: rows of dark bars 0.06 inch high every 0.25 inch, inset 0.4 inch.
  Rng rng(uint64_t(a.Int("seed", 1)));
  struct Bar {
    double u0, v0, u1, v1;
  };
  std::vector<Bar> bars;
  const double inset = 0.4 * double(dpi), pitch = 0.25 * double(dpi), barH = 0.06 * double(dpi);
  // Bar k starts at inset + k * pitch; docSample and nearEdge find a bar by dividing by the pitch,
  // so the spacing must stay even. All bars are drawn from the Rng before any pixel noise, which
  // keeps them the same whatever strip of rows is requested.
  for (double v = inset; v + barH < dh - inset; v += pitch) {
    const double len = (dw - 2 * inset) * double(rng.Range(40, 100)) / 100.0;
    bars.push_back({inset, v, inset + len, v + barH});
  }
  // A dark border of the given depth inside the document's edges, and a
  // shadow band of the given width outside them.
  const double border = a.Real("dark_border_in", 0) * double(dpi), shadow = a.Real("shadow_in", 0) * double(dpi);
  // One corner cut off straight, with legs of the given length along both
  // edges: the plate shows through.
  const double cut = a.Real("cut_in", 0) * double(dpi);
  const std::string cutCorner = a.Text("cut_corner", "tl");
  if (cut < 0 || cut > std::min(dw, dh) ||
      (cutCorner != "tl" && cutCorner != "tr" && cutCorner != "br" && cutCorner != "bl")) {
    if (err) *err = "cut_in 0..the document's short side, cut_corner tl|tr|br|bl";
    return false;
  }
  // Distance sum to the cut corner's two edges (below the legs: cut off).
  auto cutReach = [&](double u, double v) {
    // Measured from the chosen corner, points with du + dv < cut form a right triangle with two
    // legs of length cut. With cut 100, (30, 40) sums to 70 and is cut off, while (60, 60) sums to
    // 120 and stays.
    const double du = cutCorner == "tl" || cutCorner == "bl" ? u : dw - u;
    const double dv = cutCorner == "tl" || cutCorner == "tr" ? v : dh - v;
    return du + dv;
  };
  // Returns false without touching *c, so the caller's plate colour shows through. Otherwise the
  // order of precedence is shadow outside the sheet, then border, then text bar, then paper.
  auto docSample = [&](double u, double v, Rgb *c) {
    const bool cutOff = cut > 0 && cutReach(u, v) < cut;
    if (u < 0 || v < 0 || u >= dw || v >= dh || cutOff) {
      if (shadow <= 0 || u < -shadow || v < -shadow || u >= dw + shadow || v >= dh + shadow) return false;
      *c = {70, 70, 70};
      return true;
    }
    *c = doc;
    if (u < border || v < border || u >= dw - border || v >= dh - border) {
      *c = {30, 30, 30};
      return true;
    }
    // Index of the bar slot that holds v. At 200 dpi the inset is 80 and the pitch 50, so v = 135
    // gives slot 1, whose bar covers 130 to 142.
    const long k = long(std::floor((v - inset) / pitch));
    if (k >= 0 && k < long(bars.size())) {
      const Bar &b = bars[size_t(k)];
      if (u >= b.u0 && u < b.u1 && v >= b.v0 && v < b.v1) *c = {40, 40, 40};
    }
    return true;
  };
  // Tells whether a pixel needs averaging. It may say yes too often, which costs only time, but a
  // missed edge would come out jagged. Samples lie at most about 0.53 pixel from the centre, well
  // within the 1.5 margin.
  auto nearEdge = [&](double u, double v) {
    auto near = [](double a, double b) { return std::fabs(a - b) < 1.5; };
    if (near(u, 0) || near(u, dw) || near(v, 0) || near(v, dh)) return true;
    // A step of one pixel across the diagonal changes the sum by about 1.41, so 2.2 here matches
    // the 1.5 pixel margin of the straight edges.
    if (cut > 0 && std::fabs(cutReach(u, v) - cut) < 2.2) return true;
    if (border > 0 && (near(u, border) || near(u, dw - border) || near(v, border) || near(v, dh - border)))
      return true;
    if (shadow > 0 && (near(u, -shadow) || near(u, dw + shadow) || near(v, -shadow) || near(v, dh + shadow)))
      return true;
    const long k0 = long(std::floor((v - inset) / pitch));
    // Neighbouring slots are checked too, since a pixel just above a bar belongs to the slot
    // before it: at 200 dpi v = 129 falls in slot 0, yet bar 1 starts at 130.
    for (long k = std::max(0L, k0 - 1); k <= k0 + 1 && k < long(bars.size()); k++) {
      const Bar &b = bars[size_t(k)];
      if (u > b.u0 - 2 && u < b.u1 + 2 && v > b.v0 - 2 && v < b.v1 + 2 &&
          (near(u, b.u0) || near(u, b.u1) || near(v, b.v0) || near(v, b.v1)))
        return true;
    }
    return false;
  };
  // Limits the strip to the page and keeps rows_to from falling below rows_from. Geometry still
  // uses full page coordinates; only the stored rows are shifted by from.
  const long from = std::clamp(a.Int("rows_from", 0), 0L, h), to = std::clamp(a.Int("rows_to", h), from, h);
  p->image = qvpnm::Make(int(w), int(to - from), channels);
  // Plates vary along one axis at most: their colours are taken per row.
  std::vector<Rgb> plateRow(static_cast<size_t>(w));
  // Only this plate changes with y; the others are filled once, at the first row. A new plate that
  // varies down the page must be added here.
  const bool perRow = plate == "linepairs";
  for (long y = from; y < to; y++) {
    uint8_t *row = p->image.row(int(y - from));
    if (y == from || perRow)
      for (long x = 0; x < w; x++) PlateColour(plate, int(x), int(y), int(w), &plateRow[size_t(x)]);
    for (long x = 0; x < w; x++) {
      const Rgb bg = plateRow[size_t(x)];
      double u, v;
      toDoc(double(x) + 0.5, double(y) + 0.5, &u, &v);
      long sr = 0, sg = 0, sb = 0;
      if (nearEdge(u, v)) {
        for (int j = 0; j < 4; j++)
          for (int i = 0; i < 4; i++) {
            toDoc(double(x) + (i + 0.5) / 4, double(y) + (j + 0.5) / 4, &u, &v);
            Rgb c = bg;
            docSample(u, v, &c);
            sr += c.r;
            sg += c.g;
            sb += c.b;
          }
        // Rounded mean of 16 samples. If all are equal the value is kept: 16 * 235 + 8 = 3768, and
        // 3768 / 16 gives 235.
        sr = (sr + 8) / 16;
        sg = (sg + 8) / 16;
        sb = (sb + 8) / 16;
      } else {
        Rgb c = bg;
        docSample(u, v, &c);
        sr = c.r;
        sg = c.g;
        sb = c.b;
      }
      // One draw a pixel, shared by all channels, so noise changes brightness and not hue until a
      // channel clamps.
      const long n = noise > 0 ? rng.Range(-noise, noise) : 0;
      if (channels == 1) {
        // The weights add up to 1023, not 1024, so a neutral 235 would drop to 234; equal channels
        // therefore skip the weighting.
        row[x] = ClampByte((sr == sg && sg == sb ? sr : (306 * sr + 601 * sg + 116 * sb) >> 10) + n);
      } else {
        row[x * 3] = ClampByte(sr + n);
        row[x * 3 + 1] = ClampByte(sg + n);
        row[x * 3 + 2] = ClampByte(sb + n);
      }
    }
  }
  // Truth: the engine's angle, the corners (page pixels, before the strip
  // cut), the plate's level, line-pair line and white-balance steps.
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.4f", angle);
  p->truth["angle"] = buf;
  const double cu[4] = {0, dw, dw, 0}, cv[4] = {0, 0, dh, dh};
  const char *names[4] = {"corner_tl", "corner_tr", "corner_br", "corner_bl"};
  for (int k = 0; k < 4; k++) {
    // Offsets from the document's centre, turned forward onto the page. A cut corner is still
    // reported where the full sheet would have it.
    const double du = cu[k] - dw / 2, dv = cv[k] - dh / 2;
    std::snprintf(buf, sizeof buf, "%.2f,%.2f", cx + du * cs - dv * sn, cy + du * sn + dv * cs);
    p->truth[names[k]] = buf;
  }
  Rgb pl;
  PlateColour(plate, 0, 0, int(w), &pl);
  // Taken at column 0 with the same gray rule as the pixels; the tinted plate gives 209.
  long level = pl.r == pl.g && pl.g == pl.b ? pl.r : (306 * pl.r + 601 * pl.g + 116 * pl.b) >> 10;
  // Mean of the two line levels, 30 and 70, since a single pixel would not represent the plate.
  if (plate == "vlinepairs" || plate == "linepairs") level = 50;
  // Middle of the ramp from 8 to 48.
  if (plate == "nonuniform_black") level = 28;
  p->truth["plate_level"] = std::to_string(level);
  if (plate == "vlinepairs") p->truth["linepair_line"] = "30,30,70,70";
  // The shift rounds down for negative sums. For the tinted plate the sum is -19676, which becomes
  // -20, so cb is 108 and the step 20; cr is 120 and its step 8. Neutral plates stay at 128 and
  // give steps of 0.
  const int cb = std::clamp(((-172 * pl.r - 338 * pl.g + 510 * pl.b) >> 10) + 128, 0, 255);
  const int cr = std::clamp(((512 * pl.r - 429 * pl.g - 82 * pl.b) >> 10) + 128, 0, 255);
  p->truth["wb_cb_step"] = std::to_string(channels == 3 ? 128 - cb : 0);
  p->truth["wb_cr_step"] = std::to_string(channels == 3 ? 128 - cr : 0);
  p->truth["rows_from"] = std::to_string(from);
  // Height of the whole page, not of the strip drawn, in line with the corner coordinates.
  p->truth["page_height"] = std::to_string(h);
  p->truth["dpi"] = std::to_string(dpi);
  return true;
}

QV_PAGEGEN("cdc_doc",
           "document on a scanner plate: dpi paper(A4|A5|card) doc_w_in doc_h_in channels(1|3) plate noise "
           "angle(engine sign) pivot_x pivot_y doc_rgb=r,g,b top_in margin_in width height rows_from rows_to seed "
           "dark_border_in shadow_in cut_in cut_corner(tl|tr|br|bl)",
           CdcDocument);

QV_PAGEGEN("cdc_scan",
           "scanner strip: width height channels(1|3) seed noise plate(white|gray|black|nonuniform_black|"
           "linepairs|tinted|blocks) flat_top flat_bottom doc_x doc_y doc_w doc_h doc_level calline_x "
           "calline_width calline_level bad=x:w,... bad_level",
           CdcScan);

}  // namespace
}  // namespace pagegen
