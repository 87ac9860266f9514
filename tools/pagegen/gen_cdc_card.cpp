// Cards of known size as the fixed-size crop sees them: a laminated card of
// given size and colour on an area of given size and colour. The truth is the
// card's box in page pixels.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "PageGen.h"

namespace pagegen {
namespace {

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
        row[x] = ClampByte(((306 * c[0] + 601 * c[1] + 116 * c[2]) >> 10) + n);
      } else {
        for (int i = 0; i < 3; i++) row[x * 3 + i] = ClampByte(c[i] + n);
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

// The ID card of the card crop, 3.14 × 1.89 inches, drawn in the pose where
// its long side runs along x and the front's print rows count from the top:
// u along the long side, v across it (inches). The front carries red print
// where the front templates are positive, the rear a dark band where the
// rear templates are.
struct Band {
  double v0, v1;  // rows (inches from the top edge)
  std::vector<std::pair<double, double>> u;
};

const std::vector<Band> &FrontPrint() {
  static const std::vector<Band> b = {
      {0.20, 0.28, {{0.34, 0.58}, {1.06, 1.40}}},  // first template's rows
      {0.34, 0.42, {{0.10, 0.58}}},                // second
      {1.74, 1.82, {{2.20, 2.90}}},                // third
  };
  return b;
}

const std::vector<Band> &RearPrint() {
  static const std::vector<Band> b = {
      {1.89 - 0.14, 1.89 - 0.04, {{0.26, 1.87}, {2.06, 2.80}}},  // first template, by the bottom edge
      {1.89 - 0.36, 1.89 - 0.16, {{0.26, 1.87}}},                // second
  };
  return b;
}

bool IDCard(const Args &a, Page *p, std::string *err) {
  const long dpi = a.Int("dpi", 300);
  const std::string side = a.Text("side", "front");
  const int orient = int(a.Int("orient", 0));
  const double angle = a.Real("angle", 0), border = a.Real("border_in", 0);
  const double mx = a.Real("margin_x_in", 0.25), my = a.Real("margin_y_in", 0.25);
  const long noise = a.Int("noise", 2);
  int tint[3], bg[3];
  if (dpi < 50 || dpi > 1200 || (side != "front" && side != "rear" && side != "plain") || orient < 0 || orient > 3 ||
      std::fabs(angle) > 2.0 || border < 0 || border > 0.3 || mx < 0 || my < 0 || mx > 2 || my > 2 || noise < 0 ||
      noise > 32 || !ReadRgb(a, "card_rgb", 0, tint) || !ReadRgb(a, "bg_rgb", 100, bg)) {
    if (err) *err = "dpi 50..1200, side front|rear|plain, orient 0..3, |angle| <= 2, border_in 0..0.3, margins <= 2";
    return false;
  }
  if (a.Text("card_rgb", "").empty()) tint[0] = 215, tint[1] = 228, tint[2] = 255;
  const double L = 3.14, S = 1.89;
  const bool portrait = orient == 1 || orient == 3;
  const double cw = portrait ? S : L, ch = portrait ? L : S;  // card's extent on the page (inches)
  const double pw = cw + 2 * mx, ph = ch + 2 * my;
  const int w = int(std::lround(pw * double(dpi))), h = int(std::lround(ph * double(dpi)));
  const double phi = angle * 3.14159265358979323846 / 180.0, cs = std::cos(phi), sn = std::sin(phi);
  const std::vector<Band> *print = side == "front" ? &FrontPrint() : (side == "rear" ? &RearPrint() : nullptr);
  // Colour of a point of the page (inches).
  auto colour = [&](double x, double y, int c[3]) {
    const double ox = pw / 2, oy = ph / 2;  // the card's centre
    const double rx = (x - ox) * cs + (y - oy) * sn + cw / 2, ry = -(x - ox) * sn + (y - oy) * cs + ch / 2;
    double u, v;
    switch (orient) {
      case 0: u = rx, v = ry; break;
      case 2: u = cw - rx, v = ch - ry; break;
      case 1: u = ry, v = cw - rx; break;
      default: u = ch - ry, v = rx; break;
    }
    const int *k = bg;
    static const int white[3] = {245, 245, 245}, red[3] = {200, 40, 40}, dark[3] = {40, 40, 40};
    if (u < -border || v < -border || u >= L + border || v >= S + border) {
      k = bg;
    } else if (u < 0 || v < 0 || u >= L || v >= S) {
      k = white;
    } else {
      k = tint;
      if (print)
        for (const Band &b : *print)
          if (v >= b.v0 && v < b.v1)
            for (const auto &seg : b.u)
              if (u >= seg.first && u < seg.second) k = side == "front" ? red : dark;
    }
    for (int i = 0; i < 3; i++) c[i] = k[i];
  };
  p->image = qvpnm::Make(w, h, 3);
  Rng rng(uint64_t(a.Int("seed", 1)));
  for (int y = 0; y < h; y++) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < w; x++) {
      long sum[3] = {0, 0, 0};
      for (int j = 0; j < 2; j++)
        for (int i = 0; i < 2; i++) {
          int c[3];
          colour((x + 0.25 + 0.5 * i) / double(dpi), (y + 0.25 + 0.5 * j) / double(dpi), c);
          for (int q = 0; q < 3; q++) sum[q] += c[q];
        }
      const long n = noise > 0 ? rng.Range(-noise, noise) : 0;
      for (int q = 0; q < 3; q++) row[x * 3 + q] = ClampByte((sum[q] + 2) / 4 + n);
    }
  }
  // Truth: the card's bounding box on the page (pixels).
  const double ex = 0.5 * (std::fabs(cw * cs) + std::fabs(ch * sn)), ey = 0.5 * (std::fabs(cw * sn) + std::fabs(ch * cs));
  p->truth["card_x"] = std::to_string(std::lround((pw / 2 - ex) * double(dpi)));
  p->truth["card_y"] = std::to_string(std::lround((ph / 2 - ey) * double(dpi)));
  p->truth["card_w"] = std::to_string(std::lround(2 * ex * double(dpi)));
  p->truth["card_h"] = std::to_string(std::lround(2 * ey * double(dpi)));
  p->truth["type"] = side == "front" ? "1" : (side == "rear" ? "2" : "0");
  p->truth["dpi"] = std::to_string(dpi);
  return true;
}

QV_PAGEGEN("cdc_idcard",
           "ID card (3.14 x 1.89 in) on a plate: dpi side(front|rear|plain) orient(0..3) angle(|deg| <= 2) border_in "
           "margin_x_in margin_y_in card_rgb bg_rgb noise seed",
           IDCard);

QV_PAGEGEN("cdc_laminated",
           "laminated card on an area: dpi area_w_in area_h_in card_w_in card_h_in x_in y_in card_rgb=r,g,b "
           "area_rgb=r,g,b channels(1|3) noise seed",
           Laminated);

}  // namespace
}  // namespace pagegen
