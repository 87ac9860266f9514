// Cards of known size as the fixed-size crop sees them: a laminated card of
// given size and colour on an area of given size and colour. The truth is the
// card's box in page pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>

#include "PageGen.h"

namespace pagegen {
namespace {

uint8_t Clamp(long v) { return uint8_t(v < 0 ? 0 : (v > 255 ? 255 : v)); }

bool ReadRgb(const Args &a, const char *key, int fallback, int rgb[3]) {
  rgb[0] = rgb[1] = rgb[2] = fallback;
  const std::string t = a.Text(key, "");
  if (t.empty()) return true;
  return std::sscanf(t.c_str(), "%d,%d,%d", &rgb[0], &rgb[1], &rgb[2]) == 3;
}

// Share of the pixel [i, i + 1) that [a, b) covers.
double Cover(int i, double a, double b) { return std::clamp(std::min(b, i + 1.0) - std::max(a, double(i)), 0.0, 1.0); }

bool Laminated(const Args &a, Page *p, std::string *err) {
  const long dpi = a.Int("dpi", 300);
  const double areaW = a.Real("area_w_in", 3.8), areaH = a.Real("area_h_in", 2.6);
  const double cardW = a.Real("card_w_in", 3.37), cardH = a.Real("card_h_in", 2.13);
  const double x0 = a.Real("x_in", (areaW - cardW) / 2), y0 = a.Real("y_in", (areaH - cardH) / 2);
  const int channels = int(a.Int("channels", 3));
  const long noise = a.Int("noise", 2);
  int card[3], area[3];
  if (dpi < 50 || dpi > 1200 || areaW <= 0 || areaH <= 0 || areaW > 20 || areaH > 20 || cardW <= 0 || cardH <= 0 ||
      (channels != 1 && channels != 3) || noise < 0 || noise > 32 || !ReadRgb(a, "card_rgb", 60, card) ||
      !ReadRgb(a, "area_rgb", 225, area)) {
    if (err) *err = "dpi 50..1200, area and card sizes in inches, channels 1|3, noise 0..32, card_rgb/area_rgb r,g,b";
    return false;
  }
  const int w = int(std::lround(areaW * double(dpi))), h = int(std::lround(areaH * double(dpi)));
  const double cx0 = x0 * double(dpi), cy0 = y0 * double(dpi);
  const double cx1 = cx0 + cardW * double(dpi), cy1 = cy0 + cardH * double(dpi);
  p->image = qvpnm::Make(w, h, channels);
  Rng rng(uint64_t(a.Int("seed", 1)));
  std::vector<double> colCover(static_cast<size_t>(w));
  for (int x = 0; x < w; x++) colCover[size_t(x)] = Cover(x, cx0, cx1);
  for (int y = 0; y < h; y++) {
    const double cy = Cover(y, cy0, cy1);
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < w; x++) {
      const double k = cy * colCover[size_t(x)];
      long c[3];
      for (int i = 0; i < 3; i++) c[i] = std::lround(k * card[i] + (1 - k) * area[i]);
      const long n = noise > 0 ? rng.Range(-noise, noise) : 0;
      if (channels == 1) {
        row[x] = Clamp(((306 * c[0] + 601 * c[1] + 116 * c[2]) >> 10) + n);
      } else {
        for (int i = 0; i < 3; i++) row[x * 3 + i] = Clamp(c[i] + n);
      }
    }
  }
  p->truth["card_x"] = std::to_string(std::lround(cx0));
  p->truth["card_y"] = std::to_string(std::lround(cy0));
  p->truth["card_w"] = std::to_string(std::lround(cx1) - std::lround(cx0));
  p->truth["card_h"] = std::to_string(std::lround(cy1) - std::lround(cy0));
  p->truth["dpi"] = std::to_string(dpi);
  return true;
}

QV_PAGEGEN("cdc_laminated",
           "laminated card on an area: dpi area_w_in area_h_in card_w_in card_h_in x_in y_in card_rgb=r,g,b "
           "area_rgb=r,g,b channels(1|3) noise seed",
           Laminated);

}  // namespace
}  // namespace pagegen
