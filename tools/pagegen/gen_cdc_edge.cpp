// Cropped pages as the edge clean-up sees them: an ID-1 card whose corners
// are round, cut or torn over the dark plate, and a page with dark bands of
// known depth along its sides. With mask=1 the generator draws the truth
// instead: 255 where the plate shows (the pixels to be repaired), else 0.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <vector>

#include "PageGen.h"

namespace pagegen {
namespace {

// One corner's shape: kind (square, round, cut, torn) and size in inches.
struct Corner {
  std::string kind = "square";
  int shape = 0;  // 0 square, 1 round, 2 cut, 3 torn
  double a = 0, b = 0;
};

bool ParseCorners(const std::string &text, Corner out[4]) {
  std::stringstream ss(text);
  std::string item;
  int n = 0;
  while (std::getline(ss, item, ',') && n < 4) {
    Corner c;
    const size_t colon = item.find(':');
    c.kind = item.substr(0, colon);
    if (colon != std::string::npos) {
      const std::string v = item.substr(colon + 1);
      const size_t x = v.find('x');
      c.a = std::atof(v.substr(0, x).c_str());
      c.b = x == std::string::npos ? c.a : std::atof(v.substr(x + 1).c_str());
    }
    static const char *const kKinds[4] = {"square", "round", "cut", "torn"};
    c.shape = -1;
    for (int k = 0; k < 4; k++)
      if (c.kind == kKinds[k]) c.shape = k;
    if (c.shape < 0) return false;
    out[n++] = c;
  }
  return n == 4;
}

// Plate shows at (u, v) inches from the corner's edges?
bool Missing(const Corner &c, double u, double v, const std::vector<double> &torn, double dpi) {
  if (c.shape == 0) return false;
  if (c.shape == 1) {
    const double r = c.a;
    return u < r && v < r && (r - u) * (r - u) + (r - v) * (r - v) > r * r;
  }
  if (c.shape == 2) return c.a > 0 && c.b > 0 && u / c.a + v / c.b < 1.0;
  const int i = int(u * dpi);
  return i < int(torn.size()) && v < torn[size_t(i)];
}

bool CornerCard(const Args &a, Page *p, std::string *err) {
  const long dpi = a.Int("dpi", 300);
  const double wIn = a.Real("w_in", 3.37), hIn = a.Real("h_in", 2.13);
  const int channels = int(a.Int("channels", 3));
  const long noise = a.Int("noise", 2), plate = a.Int("plate", 12);
  const bool mask = a.Int("mask", 0) != 0;
  int card[3];
  Corner corners[4];
  if (dpi < 50 || dpi > 1200 || wIn <= 0 || hIn <= 0 || wIn > 12 || hIn > 12 || (channels != 1 && channels != 3) ||
      noise < 0 || noise > 32 || !ReadRgb(a, "card_rgb", 215, card) ||
      !ParseCorners(a.Text("corners", "square,square,square,square"), corners)) {
    if (err) *err = "dpi 50..1200, w_in/h_in up to 12, channels 1|3, noise 0..32, corners=k[:a[xb]],... (4)";
    return false;
  }
  const int w = int(std::lround(wIn * double(dpi))), h = int(std::lround(hIn * double(dpi)));
  Rng rng(uint64_t(a.Int("seed", 7)));
  // Torn corners: a ragged edge falling from the given depth to 0.
  std::vector<double> torn[4];
  for (int c = 0; c < 4; c++) {
    if (corners[c].kind != "torn") continue;
    const int len = int(corners[c].a * double(dpi));
    for (int i = 0; i < len; i++) {
      const double base = corners[c].b * (1.0 - double(i) / len);
      const double wave = 0.15 * std::sin(0.2 * i + c), jag = 0.04 * double(rng.Range(-100, 100)) / 100.0;
      torn[c].push_back(std::max(0.0, base * (1.0 + wave + jag)));
    }
  }
  p->image = qvpnm::Make(w, h, mask ? 1 : channels);
  const double lum = (306.0 * card[0] + 601.0 * card[1] + 117.0 * card[2]) / 1024.0;
  long missing[4] = {0, 0, 0, 0};
  for (int y = 0; y < h; y++) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < w; x++) {
      const double px = (x + 0.5) / double(dpi), py = (y + 0.5) / double(dpi);
      int hit = -1;
      for (int c = 0; c < 4 && hit < 0; c++) {
        const double u = c % 2 ? wIn - px : px, v = c < 2 ? py : hIn - py;
        if (u < wIn / 2 && v < hIn / 2 && Missing(corners[c], u, v, torn[c], double(dpi))) hit = c;
      }
      if (hit >= 0) missing[hit]++;
      if (mask) {
        row[x] = hit >= 0 ? 255 : 0;
        continue;
      }
      const long n = noise ? rng.Range(-noise, noise) : 0;
      // A print block inside the card, away from the corners.
      const bool print = px > 0.6 && px < wIn - 0.6 && py > 0.5 && py < hIn - 0.5 && (int(px * 8) % 3 == 0);
      for (int q = 0; q < channels; q++) {
        const long v = hit >= 0 ? plate : (print ? 70 : (channels == 1 ? long(lum + 0.5) : card[q]));
        row[x * channels + q] = ClampByte(v + n);
      }
    }
  }
  for (int c = 0; c < 4; c++) p->truth["missing" + std::to_string(c)] = std::to_string(missing[c]);
  p->truth["dpi"] = std::to_string(dpi);
  return true;
}

// Depth of a band at position t (0..1 along the side): varies smoothly between
// 40 % and 100 % of the side's depth.
double BandDepth(double maxIn, double t, int side) {
  return maxIn * (0.7 + 0.3 * std::sin(6.2831853 * (t * (1.3 + 0.4 * side) + 0.15 * side)));
}

bool DarkBand(const Args &a, Page *p, std::string *err) {
  const long dpi = a.Int("dpi", 100);
  const double wIn = a.Real("w_in", 7), hIn = a.Real("h_in", 7);
  const int channels = int(a.Int("channels", 3));
  const long noise = a.Int("noise", 2), plate = a.Int("plate", 15);
  const bool mask = a.Int("mask", 0) != 0, shadow = a.Int("shadow", 0) != 0;
  const double depth[4] = {a.Real("top_in", 0.1), a.Real("bottom_in", 0.08), a.Real("left_in", 0.12),
                           a.Real("right_in", 0.06)};
  int doc[3];
  if (dpi < 50 || dpi > 600 || wIn < 1 || hIn < 1 || wIn > 14 || hIn > 14 || (channels != 1 && channels != 3) ||
      noise < 0 || noise > 32 || !ReadRgb(a, "doc_rgb", 228, doc)) {
    if (err) *err = "dpi 50..600, w_in/h_in 1..14, channels 1|3, noise 0..32, doc_rgb r,g,b";
    return false;
  }
  for (double d : depth)
    if (d < 0 || d > 0.45) {
      if (err) *err = "band depths 0..0.45 inch";
      return false;
    }
  const int w = int(std::lround(wIn * double(dpi))), h = int(std::lround(hIn * double(dpi)));
  Rng rng(uint64_t(a.Int("seed", 5)));
  p->image = qvpnm::Make(w, h, mask ? 1 : channels);
  const double lum = (306.0 * doc[0] + 601.0 * doc[1] + 117.0 * doc[2]) / 1024.0;
  int maxDepth = 0;
  for (int y = 0; y < h; y++) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < w; x++) {
      // Depth of the band (pixels) at this pixel from each side; the band
      // a pixel is in, and how far into it (0 at the edge, 1 at its end).
      double into = -1;
      const double dist[4] = {double(y), double(h - 1 - y), double(x), double(w - 1 - x)};
      const double along[4] = {double(x) / w, double(x) / w, double(y) / h, double(y) / h};
      for (int s = 0; s < 4; s++) {
        const double d = std::round(BandDepth(depth[s], along[s], s) * double(dpi));
        if (depth[s] > 0 && dist[s] < d) {
          into = std::max(into, dist[s] / d);
          maxDepth = std::max(maxDepth, int(d));
        }
      }
      if (mask) {
        row[x] = into >= 0 ? 255 : 0;
        continue;
      }
      const long n = noise ? rng.Range(-noise, noise) : 0;
      const double px = (x + 0.5) / double(dpi), py = (y + 0.5) / double(dpi);
      const bool print = px > 1 && px < wIn - 1 && py > 1 && py < hIn - 1 && int(py * 6) % 2 == 0 &&
                         int(px * 20) % 3 != 0;
      for (int q = 0; q < channels; q++) {
        const double paper = channels == 1 ? lum : doc[q];
        double v = print ? 40 : paper;
        // A shadow darkens from the plate level at the edge to 60 at its end.
        if (into >= 0) v = shadow ? plate + into * (60 - plate) : plate;
        row[x * channels + q] = ClampByte(long(std::lround(v)) + n);
      }
    }
  }
  p->truth["max_band_px"] = std::to_string(maxDepth);
  p->truth["dpi"] = std::to_string(dpi);
  return true;
}

QV_PAGEGEN("cdc_cornercard",
           "ID-1 card over the dark plate, corners TL,TR,BL,BR each square|round:r|cut:a[xb]|torn:len[xdepth] "
           "(inches): dpi w_in h_in channels card_rgb plate noise mask(1: truth of the plate pixels) seed",
           CornerCard);

QV_PAGEGEN("cdc_darkband",
           "cropped page with dark plate bands of varying depth: dpi w_in h_in channels doc_rgb plate noise top_in "
           "bottom_in left_in right_in shadow(0|1) mask(1: truth of the band pixels) seed",
           DarkBand);

}  // namespace
}  // namespace pagegen
