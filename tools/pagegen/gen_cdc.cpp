// Scans as the crop engine sees them: a scanner background plate (white,
// gray, black, non-uniform black, line pairs, tinted) with sensor noise, an
// optional document, uniform rows at the strip ends, a bright calibration line
// and stuck sensor columns. The truth names what was drawn.
#include <algorithm>
#include <sstream>

#include "PageGen.h"

namespace pagegen {
namespace {

struct Rgb {
  int r, g, b;
};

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
    int v = ((y / 2) % 2) ? 70 : 30;
    *c = {v, v, v};
  } else if (plate == "tinted") {
    *c = {200, 222, 176};
  } else if (plate == "blocks") {
    // Constant along columns, one level a block of 128 columns.
    int v = 60 + ((x / 128) * 37) % 150;
    *c = {v, v, v};
  } else {
    return false;
  }
  return true;
}

// "x:w,x:w" → pairs; false on a malformed list.
bool ParseColumns(const std::string &text, std::vector<std::pair<long, long>> *out) {
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ',')) {
    if (item.empty()) continue;
    size_t colon = item.find(':');
    try {
      long x = std::stol(item.substr(0, colon));
      long w = colon == std::string::npos ? 1 : std::stol(item.substr(colon + 1));
      if (x < 0 || w < 1) return false;
      out->push_back({x, w});
    } catch (...) {
      return false;
    }
  }
  return true;
}

uint8_t Clamp(long v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

bool Scan(const Args &a, Page *p, std::string *err) {
  const long w = a.Int("width", 600), h = a.Int("height", 400);
  const int channels = int(a.Int("channels", 1));
  const std::string plate = a.Text("plate", "black");
  const long noise = a.Int("noise", 0);
  Rng rng(uint64_t(a.Int("seed", 1)));
  if (w <= 0 || h <= 0 || w > 20000 || h > 20000 || (channels != 1 && channels != 3) || noise < 0 || noise > 64) {
    if (err) *err = "width/height 1..20000, channels 1 or 3, noise 0..64";
    return false;
  }
  Rgb probe;
  if (!PlateColour(plate, 0, 0, int(w), &probe)) {
    if (err) *err = "plate: white gray black nonuniform_black linepairs tinted blocks";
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
    const bool flat = y < flatTop || y >= h - flatBottom;
    for (long x = 0; x < w; x++) {
      Rgb c;
      PlateColour(plate, int(x), int(y), int(w), &c);
      if (!flat && docW > 0 && x >= docX && x < docX + docW && y >= docY && y < docY + docH) {
        c = {docLevel, docLevel, docLevel};
        // Sparse dark marks, like print on the page.
        if (rng.Range(0, 40) == 0) c = {30, 30, 30};
      }
      if (lineW > 0 && x >= lineX && x < lineX + lineW) c = {lineLevel, lineLevel, lineLevel};
      long n = (!flat && noise > 0) ? rng.Range(-noise, noise) : 0;
      uint8_t px[3] = {Clamp(c.r + n), Clamp(c.g + n), Clamp(c.b + n)};
      for (const auto &b : bad)
        if (x >= b.first && x < b.first + b.second) px[0] = px[1] = px[2] = uint8_t(badLevel);
      if (channels == 1) {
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
    p->truth["calline_right"] = std::to_string(lineX + lineW - 1);
  }
  std::string cols;
  for (const auto &b : bad) cols += (cols.empty() ? "" : ",") + std::to_string(b.first) + ":" + std::to_string(b.second);
  p->truth["bad"] = cols;
  return true;
}

QV_PAGEGEN("cdc_scan",
           "scanner strip: width height channels(1|3) seed noise plate(white|gray|black|nonuniform_black|"
           "linepairs|tinted|blocks) flat_top flat_bottom doc_x doc_y doc_w doc_h doc_level calline_x "
           "calline_width calline_level bad=x:w,... bad_level",
           Scan);

}  // namespace
}  // namespace pagegen
