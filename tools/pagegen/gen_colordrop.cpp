// Colour form pages for the colour dropout, keep and detection tests: ruling
// and boxes printed in one colour over paper, black text strokes on top,
// optionally a filled colour stamp and colour fringes along the text (the red
// and blue planes shifted by one pixel, as a scanner's misregistration does).
// The truth gives the colours, so a test finds the ruling and the text by
// exact colour.
#include <cstdio>
#include <string>

#include "PageGen.h"

namespace pagegen {
namespace {

bool Triple(const Args &a, const std::string &key, const char *fallback, int rgb[3]) {
  const std::string t = a.Text(key, fallback);
  return sscanf(t.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3 && rgb[0] >= 0 && rgb[0] <= 255 &&
         rgb[1] >= 0 && rgb[1] <= 255 && rgb[2] >= 0 && rgb[2] <= 255;
}

void Put(qvpnm::Image &img, long x, long y, const int rgb[3]) {
  if (x < 0 || y < 0 || x >= img.width || y >= img.height) return;
  uint8_t *p = img.row(int(y)) + 3 * size_t(x);
  p[0] = uint8_t(rgb[0]), p[1] = uint8_t(rgb[1]), p[2] = uint8_t(rgb[2]);
}

void Box(qvpnm::Image &img, long x0, long y0, long w, long h, const int rgb[3]) {
  for (long y = y0; y < y0 + h; ++y)
    for (long x = x0; x < x0 + w; ++x) Put(img, x, y, rgb);
}

bool ColourForm(const Args &a, Page *p, std::string *err) {
  const long w = a.Int("width", 400), h = a.Int("height", 300);
  int paper[3], form[3], ink[3], stampRgb[3];
  if (w < 1 || h < 1 || w > 20000 || h > 20000 || !Triple(a, "paper", "255,255,255", paper) ||
      !Triple(a, "form", "230,40,40", form) || !Triple(a, "ink", "0,0,0", ink) ||
      !Triple(a, "stamp_color", "230,20,20", stampRgb)) {
    if (err) *err = "width/height 1..20000; paper, form, ink, stamp_color as R,G,B";
    return false;
  }
  const long rule = a.Int("rule", 24);        // ruling pitch; 0: no ruling
  const long thick = a.Int("thick", 2);       // ruling thickness
  const long text = a.Int("text", 1);         // black strokes
  const long stamp = a.Int("stamp", 0);       // stamp side in pixels; 0: none
  const long fringe = a.Int("fringe", 0);     // red and blue planes shifted by one pixel
  const long stroke = a.Int("stroke", 0);     // stroke width; 0: 2 or 3 at random
  const long noise = a.Int("noise", 0);       // paper pixels vary by up to this much a channel
  Rng rng(uint64_t(a.Int("seed", 1)));
  p->image = qvpnm::Make(int(w), int(h), 3);
  Box(p->image, 0, 0, w, h, paper);
  if (noise > 0) {
    // Only the paper is noisy: ruling and ink keep their exact colours.
    for (uint8_t &v : p->image.data) {
      const long n = long(v) + rng.Range(-noise, noise);
      v = uint8_t(n < 0 ? 0 : n > 255 ? 255 : n);
    }
  }
  if (rule > 0) {
    for (long y = rule; y + thick <= h; y += rule) Box(p->image, 0, y, w, thick, form);
    for (long x = rule * 4; x + thick <= w; x += rule * 4) Box(p->image, x, 0, thick, h, form);
  }
  if (text) {
    // Word-like strokes inside the rows of the ruling.
    const long pitch = rule > 0 ? rule : 24;
    for (long y = pitch / 4; y + pitch / 2 < h; y += pitch)
      for (long x = 8; x + 40 < w;) {
        const long len = rng.Range(12, 36);
        const long bar = stroke > 0 ? stroke : rng.Range(2, 3);
        Box(p->image, x, y + 2, len, bar, ink);
        Box(p->image, x, y + 2, bar, pitch / 2, ink);
        x += len + rng.Range(8, 20);
      }
  }
  if (stamp > 0) Box(p->image, w / 2, h / 2, stamp, stamp, stampRgb);
  if (fringe) {
    // Red plane one pixel right, blue plane one pixel left.
    for (long y = 0; y < h; ++y) {
      uint8_t *row = p->image.row(int(y));
      for (long x = w - 1; x > 0; --x) row[3 * x] = row[3 * (x - 1)];
      for (long x = 0; x + 1 < w; ++x) row[3 * x + 2] = row[3 * (x + 1) + 2];
    }
  }
  char buf[64];
  snprintf(buf, sizeof buf, "%d,%d,%d", form[0], form[1], form[2]);
  p->truth["form"] = buf;
  snprintf(buf, sizeof buf, "%d,%d,%d", ink[0], ink[1], ink[2]);
  p->truth["ink"] = buf;
  snprintf(buf, sizeof buf, "%d,%d,%d", paper[0], paper[1], paper[2]);
  p->truth["paper"] = buf;
  if (stamp > 0) p->truth["stamp"] = std::to_string(w / 2) + "," + std::to_string(h / 2) + "," + std::to_string(stamp);
  return true;
}

QV_PAGEGEN("colour_form",
           "colour form: width height paper=R,G,B form=R,G,B ink=R,G,B rule thick text(0|1) stamp(side) "
           "stamp_color=R,G,B fringe(0|1) stroke noise seed",
           ColourForm);

}  // namespace
}  // namespace pagegen
