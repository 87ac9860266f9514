// Pages for the gray tone corrections: gray documents with known paper and
// text levels (also with a level spike, nearly black or white), and photo-like
// pages (gradients with soft blobs, dark photographs, a photograph beside text).
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PageGen.h"

namespace pagegen {
namespace {

uint8_t clampLevel(long v) { return uint8_t(std::min(255L, std::max(0L, v))); }

// kind=text: paper with noise and blocks of text strokes; spike: the same with
// one level filling a band; dark: nearly black; white: nearly white.
bool GrayDocPage(const Args &a, Page *p, std::string *err) {
  const int w = int(a.Int("width", 400)), h = int(a.Int("height", 300));
  const std::string kind = a.Text("kind", "text");
  const long paper = a.Int("paper", 225), ink = a.Int("ink", 40), noise = a.Int("noise", 6);
  const long spike = a.Int("spike", 250);
  Rng rng(uint64_t(a.Int("seed", 1)));
  if (w <= 0 || h <= 0 || w > 20000 || h > 30000 || noise < 0 || noise > 60 ||
      (kind != "text" && kind != "spike" && kind != "dark" && kind != "white")) {
    if (err) *err = "width 1..20000, height 1..30000, noise 0..60, kind text|spike|dark|white";
    return false;
  }
  p->image = qvpnm::Make(w, h, 1);
  long inked = 0;
  if (kind == "dark") {
    // A histogram that never rises: levels 1 to 14 equal, then a thin tail
    // falling to one pixel a level up to 170, the rest at 0; pixels shuffled.
    const size_t n = size_t(w) * size_t(h);
    std::vector<size_t> count(256, 0);
    size_t tail = 0;
    double c = double(n) * 0.004;
    for (int k = 15; k <= 170; k++, c *= 0.8) tail += count[k] = std::max<size_t>(1, size_t(c));
    const size_t flat = n > tail ? (n - tail) * 9 / 10 / 14 : 0;
    for (int k = 1; k <= 14; k++) count[k] = flat;
    count[0] = n - std::min(n, tail + 14 * flat);
    std::vector<uint8_t> levels;
    levels.reserve(n);
    for (int k = 0; k < 256; k++) levels.insert(levels.end(), count[k], uint8_t(k));
    levels.resize(n, 0);
    for (size_t i = n; i > 1; i--) std::swap(levels[i - 1], levels[size_t(rng.Next() % i)]);
    std::copy(levels.begin(), levels.end(), p->image.data.begin());
  }
  for (int y = 0; y < h && kind != "dark"; y++) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < w; x++) {
      const long n = noise ? rng.Range(-noise, noise) : 0;
      long v;
      if (kind == "white") {
        v = paper + n;
      } else {
        // Text: strokes in lines of 12 rows, words of varied length.
        const bool line = (y % 12) >= 3 && (y % 12) < 10 && y > 8 && y < h - 8;
        const bool stroke = line && x > 8 && x < w - 8 && ((x / 3) % 5 == 0 || ((y % 12) == 3 && (x / 9) % 4 != 3));
        v = stroke ? ink + n / 2 : paper + n;
        if (stroke) ++inked;
        // A band of one level above the paper: an isolated histogram spike.
        if (kind == "spike" && y >= h / 2 && y < h / 2 + std::max(1, h / 50)) v = spike;
      }
      row[x] = clampLevel(v);
    }
  }
  p->truth["paper"] = std::to_string(paper);
  p->truth["ink"] = std::to_string(ink);
  p->truth["inked"] = std::to_string(inked);
  return true;
}

QV_PAGEGEN("graydoc", "gray document: width height kind=text|spike|dark|white paper ink noise spike seed",
           GrayDocPage);

// kind=photo: a smooth gradient from lo to hi with soft blobs; dark: the same
// squeezed into the low levels; mixed: a photograph in the upper half, text
// on white paper below. channels 3 tints the page.
bool PhotoPage(const Args &a, Page *p, std::string *err) {
  const int w = int(a.Int("width", 600)), h = int(a.Int("height", 800));
  const std::string kind = a.Text("kind", "photo");
  const int channels = int(a.Int("channels", 1));
  long lo = a.Int("lo", 40), hi = a.Int("hi", 200);
  const long blobs = a.Int("blobs", 6);
  Rng rng(uint64_t(a.Int("seed", 1)));
  if (w <= 0 || h <= 0 || w > 20000 || h > 30000 || (channels != 1 && channels != 3) || blobs < 0 ||
      blobs > 100 || (kind != "photo" && kind != "dark" && kind != "mixed")) {
    if (err) *err = "width 1..20000, height 1..30000, channels 1 or 3, blobs 0..100, kind photo|dark|mixed";
    return false;
  }
  if (kind == "dark") {
    lo = 5;
    hi = std::min(hi, 90L);
  }
  struct Blob {
    double x, y, r, a;
  };
  std::vector<Blob> bl;
  for (long i = 0; i < blobs; i++)
    bl.push_back({double(rng.Range(0, w)), double(rng.Range(0, h)), double(rng.Range(std::max(2, w / 20), std::max(3, w / 5))),
                  double(rng.Range(-60, 60))});
  p->image = qvpnm::Make(w, h, channels);
  const int photoRows = kind == "mixed" ? h / 2 : h;
  for (int y = 0; y < h; y++) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < w; x++) {
      long v;
      if (y < photoRows) {
        double g = lo + (hi - lo) * (0.6 * x / std::max(1, w - 1) + 0.4 * y / std::max(1, photoRows - 1));
        for (const Blob &b : bl) {
          const double dx = x - b.x, dy = y - b.y, d2 = (dx * dx + dy * dy) / (b.r * b.r);
          if (d2 < 16.0) g += b.a * std::exp(-d2);  // beyond 4 radii a blob adds under 0.01
        }
        v = std::lround(g) + rng.Range(-2, 2);
        if (kind == "dark") v = std::min(v, hi + 10);
      } else {
        const bool stroke = (y % 14) >= 4 && (y % 14) < 11 && (x / 3) % 4 == 0 && x > 10 && x < w - 10;
        v = stroke ? 30 + rng.Range(-4, 4) : 235 + rng.Range(-3, 3);
      }
      for (int c = 0; c < channels; c++) row[size_t(x) * channels + c] = clampLevel(v + (c - 1) * 6 * (channels - 1) / 2);
    }
  }
  p->truth["lo"] = std::to_string(lo);
  p->truth["hi"] = std::to_string(hi);
  p->truth["photo_rows"] = std::to_string(photoRows);
  return true;
}

QV_PAGEGEN("photo", "photo-like page: width height kind=photo|dark|mixed channels lo hi blobs seed", PhotoPage);

}  // namespace
}  // namespace pagegen
