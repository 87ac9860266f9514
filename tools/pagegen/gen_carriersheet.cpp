// Sample images of carrier sheets as the crop engine holds them (100 dpi
// luminance, or its edge map with plane=edge): a sleeve with the printed band
// of its type (1 and 2: 68 cells, 3 and 4: one dark bar, 5: 68 cells stored
// mirrored, 6: 24 cells on a small sheet, light=1 a light band with dark
// marks), skewed, seen mirrored, on a black or white bed; type 0 is a plain
// document. The truth gives the border points the engine would report
// (border_*), the pattern ends and band height the recognisers should find,
// and a JSON record of the same.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>

#include "PageGen.h"

namespace pagegen {
namespace {

constexpr int kSampleR = 100;  // the engine's sample resolution, the default

struct Tpl {
  int cells;
  int lines[2][68];  // 1 marked
  double depth[2];
};

Tpl MakeTpl(int type) {
  Tpl t{};
  auto set = [&](int line, std::initializer_list<int> cells) {
    for (int c : cells) t.lines[line][c] = 1;
  };
  if (type == 5) {
    t.cells = 68, t.depth[0] = 0.236, t.depth[1] = 0.472;
    set(0, {6, 28, 50});
    set(1, {13, 14, 17, 18, 19});
  } else if (type == 6) {
    t.cells = 24, t.depth[0] = 0.335, t.depth[1] = 0.551;
    set(0, {5, 16, 17, 18, 20, 21, 22});
    set(1, {16, 17, 18, 19, 20, 21, 22});
  } else {
    t.cells = 68, t.depth[0] = 0.345, t.depth[1] = 0.69;
    set(0, {6, 29, 52, 63, 64, 65, 66, 67});
    set(1, {61});
  }
  return t;
}

int Rnd(double v) { return int(v + 0.5); }

bool Sleeve(const Args &a, Page *p, std::string *err) {
  const int type = int(a.Int("type", 1));
  const double angle = a.Real("angle", 0);
  const bool mirror = a.Int("mirror", 0) != 0;
  const bool blackBed = a.Text("bed", "black") == "black";
  const bool light = a.Int("light", 0) != 0 && type == 6;
  const bool edgePlane = a.Text("plane", "lum") == "edge";
  const bool small = type == 6;
  // dpi above 100 draws a scanned side: a taller sheet (sheet_h inches) with a
  // document inside it (doc_* in inches, doc_v below the sheet's top).
  const long dpi = a.Int("dpi", kSampleR);
  const int kR = int(dpi);
  const double sheetH = a.Real("sheet_h", small ? 2.4 : 2.6);
  const long width = a.Int("width", (small ? 400 : 1010) * dpi / kSampleR);
  const long height = a.Int("height", std::lround((sheetH + 0.4) * double(dpi)));
  if (type < 0 || type > 6 || std::fabs(angle) > 10 || width < 1 || height < 1 || width > 20000 || height > 20000 ||
      dpi < 50 || dpi > 600 || sheetH <= 0 || sheetH > 20) {
    if (err) *err = "type 0..6, |angle| <= 10, dpi 50..600, sheet_h 0..20, width and height 1..20000";
    return false;
  }
  const double docU = a.Real("doc_u", 0), docV = a.Real("doc_v", 0), docW = a.Real("doc_w", 0),
               docH = a.Real("doc_h", 0), docAngle = a.Real("doc_angle", 0);
  const double ds = std::sin(-docAngle * 0.01745329), dc = std::cos(-docAngle * 0.01745329);
  const double dcu = docU + docW / 2, dcv = docV + docH / 2;  // document centre, sheet frame
  const auto inDoc = [&](double u, double v, double *du, double *dv) {
    const double x = u - dcu, y = v - dcv;
    *du = x * dc + y * ds + docW / 2, *dv = -x * ds + y * dc + docH / 2;
    return docW > 0 && *du >= 0 && *dv >= 0 && *du < docW && *dv < docH;
  };
  const int W = int(width), H = int(height);
  // Sleeve frame (inches): u along the band from the line x = 0, v down from
  // the sheet's top; x = R(u c - v s), y = R(u s + v c) + oy.
  const double s = std::sin(-angle * 0.01745329), c = std::cos(-angle * 0.01745329);
  const double uL = small ? 0.1 : 0.3, uR = small ? 3.75 : 9.9;
  const double oy = 0.35 * kR + std::max(0.0, -uR * s * kR);
  // The pattern keeps 0.2 inch and more from the sheet's edges at its snapped end.
  const long cell0 = a.Int("start_cell", small ? (mirror ? 4 : 2) : 8);
  const double u0 = cell0 / 8.0;
  const Tpl tpl = MakeTpl(type);
  const double bandLen = tpl.cells / 8.0;
  // Band ends: the end the recognisers snap to lies 0.04 inch inside their
  // reported end.
  const double rightAdd = type == 6 ? -0.087 : 0.093;
  double bandA = u0 - 0.25, bandB = u0 + bandLen + rightAdd - 0.04;
  const bool drawMirrored = (type == 5) ? !mirror : mirror;  // type 5 stores its template mirrored
  if (drawMirrored && type != 5) bandA = u0 - 0.053, bandB = u0 + bandLen + 0.25;
  if (type == 5) bandA = u0 - 0.25, bandB = u0 + bandLen + 0.25;
  // The film of a scanned side shows the bed through it (film=level).
  const int bed = blackBed ? 10 : 250;
  const int body = int(a.Int("film", light ? 30 : dpi > kSampleR && blackBed ? 60 : 235)) & 255;
  const int band = int(a.Int("band", light ? 200 : 40)) & 255, mark = int(a.Int("mark", light ? 30 : 230)) & 255;
  // outline=level: the sleeve's rim as a scanner sees it over a light bed (a
  // thin shadow along the sheet's edges), 0.03 inch wide; off by default.
  const int outline = int(a.Int("outline", -1));
  const double rim = outline >= 0 ? 0.03 : 0;

  qvpnm::Image lum = qvpnm::Make(W, H, 1);
  for (int y = 0; y < H; y++)
    for (int x = 0; x < W; x++) {
      const double u = (x * c + (y - oy) * s) / kR, v = (-x * s + (y - oy) * c) / kR;
      int val = bed;
      double du, dv;
      if (u >= uL && u <= uR && v >= 0 && v <= sheetH && inDoc(u, v, &du, &dv)) {
        // The document inside the sleeve: paper with bars of text inside a
        // 0.3-inch margin.
        val = (du > 0.3 && dv > 0.3 && du < docW - 0.3 && dv < docH - 0.3 && std::fmod(dv, 0.25) < 0.06) ? 40 : 250;
      } else if (u >= uL && u <= uR && v >= 0 && v <= sheetH) {
        val = body;
        if (u < uL + rim || u > uR - rim || v < rim || v > sheetH - rim) {
          val = outline & 255;
        } else if (type == 0) {
          // Plain document: lines of text.
          if (v > 0.4 && std::fmod(v, 0.25) < 0.08 && u > uL + 0.5 && u < uR - 0.5) val = 50;
        } else if (type == 3 || type == 4) {
          const double L = type == 3 ? 8.593 : 8.396;
          if (u >= u0 && u <= u0 + L && v >= 0.02 && v <= 0.475) val = 15;
        } else if (u >= bandA && u <= bandB && v <= 0.835) {
          val = band;
          for (int line = 0; line < 2; line++) {
            const double f = tpl.depth[line];
            if (v < f - 0.005 || v > f + 0.075) continue;
            const double q = (u - u0) * 8;
            const int qi = int(std::floor(q));
            if (qi < 0 || qi >= tpl.cells || q - qi < 0.08 || q - qi > 0.92) continue;
            const int tq = drawMirrored ? tpl.cells - 1 - qi : qi;
            if (tpl.lines[line][tq]) val = mark;
          }
        }
      }
      lum.row(y)[x] = uint8_t(val);
    }
  if (edgePlane) {
    p->image = qvpnm::Make(W, H, 1);
    for (int y = 0; y < H; y++)
      for (int x = 0; x < W; x++) {
        int d = 0;
        if (y > 0) d = std::max(d, std::abs(lum.row(y)[x] - lum.row(y - 1)[x]));
        if (x > 0) d = std::max(d, std::abs(lum.row(y)[x] - lum.row(y)[x - 1]));
        p->image.row(y)[x] = uint8_t(d > 60 ? 200 : 0);
      }
  } else {
    p->image = lum;
  }
  // Border points of the sheet: its corners in sample pixels.
  auto px = [&](double u, double v) { return Rnd(kR * (u * c - v * s)); };
  auto py = [&](double u, double v) { return Rnd(kR * (u * s + v * c) + oy); };
  const int cx[4] = {px(uL, 0), px(uR, 0), px(uL, sheetH), px(uR, sheetH)};
  const int cy[4] = {py(uL, 0), py(uR, 0), py(uL, sheetH), py(uR, sheetH)};
  const int top = s >= 0 ? 0 : 1, bottom = s >= 0 ? 3 : 2, left = s >= 0 ? 2 : 0, right = s >= 0 ? 1 : 3;
  auto &t = p->truth;
  t["border_t_x"] = std::to_string(cx[top]), t["border_t_y"] = std::to_string(cy[top]);
  t["border_l_x"] = std::to_string(cx[left]), t["border_l_y"] = std::to_string(cy[left]);
  t["border_r_x"] = std::to_string(cx[right]), t["border_r_y"] = std::to_string(cy[right]);
  t["border_b_x"] = std::to_string(cx[bottom]), t["border_b_y"] = std::to_string(cy[bottom]);
  t["background"] = std::to_string(bed);
  t["doc_width"] = std::to_string(uR - uL), t["doc_height"] = std::to_string(sheetH);
  // What the recognisers report: ends on the band's top line, in pixels.
  double lx = 0, rx = 0, ptn = 0;
  int code = 0, invert = 0;
  if (type == 1 || type == 2) {
    const double off = type == 2 ? -0.197 : 0;
    code = type, invert = mirror ? 1 : 0, ptn = 0.835;
    if (!mirror) {
      lx = u0 + 1.0 / 16 - off, rx = u0 + 8.593;
    } else {
      lx = u0 - 0.093, rx = u0 + 8.4375 + off;
    }
  } else if (type == 3 || type == 4) {
    code = type == 3 ? 5 : 8, ptn = 0.475;
    lx = u0 - 0.24 * s / c, rx = lx + (type == 3 ? 8.593 : 8.396);
  } else if (type == 5) {
    code = 17, invert = mirror ? 1 : 0, ptn = 0.835;
    if (!mirror) lx = u0 - 1.0 / 16, rx = u0 + 8.375 + 0.093;
    else lx = u0 + 1.0 / 16, rx = u0 + 8.5 + 0.093;
  } else if (type == 6) {
    code = 32, invert = mirror && !light ? 1 : 0, ptn = 0.835;
    if (!invert) lx = u0 + 1.0 / 16, rx = u0 + 3 - 0.087;
    else lx = u0 - 0.093, rx = u0 + 23.0 / 8 - 0.087 - 0.0305;
  }
  const int lxp = Rnd(lx * c * kR), rxp = Rnd(rx * c * kR);
  t["type"] = std::to_string(type);
  t["code"] = std::to_string(code);
  t["invert"] = std::to_string(invert);
  t["black_sheet"] = light ? "1" : "0";
  t["left_x"] = std::to_string(lxp), t["right_x"] = std::to_string(rxp);
  t["left_y"] = std::to_string(Rnd(oy + lxp * s / c)), t["right_y"] = std::to_string(Rnd(oy + rxp * s / c));
  t["ptn_height"] = std::to_string(ptn);
  t["top_y"] = t["border_t_y"];
  std::ostringstream js;
  js << "{\"type\":" << type << ",\"code\":" << code << ",\"invert\":" << invert << ",\"black_sheet\":" << (light ? 1 : 0)
     << ",\"angle\":" << angle << ",\"left\":[" << lxp << "," << t["left_y"] << "],\"right\":[" << rxp << ","
     << t["right_y"] << "],\"ptn_height\":" << ptn << ",\"top\":[" << cx[top] << "," << cy[top] << "]}";
  if (docW > 0) {
    // Document corners in page pixels (top-left, top-right, bottom-right,
    // bottom-left) and its angle on the page, in the engine's sign.
    std::ostringstream dj;
    const double cu[4] = {0, docW, docW, 0}, cv[4] = {0, 0, docH, docH};
    dj << "[";
    for (int k = 0; k < 4; k++) {
      const double u = dcu + (cu[k] - docW / 2) * dc - (cv[k] - docH / 2) * ds;
      const double v = dcv + (cu[k] - docW / 2) * ds + (cv[k] - docH / 2) * dc;
      dj << (k ? "," : "") << "[" << kR * (u * c - v * s) << "," << kR * (u * s + v * c) + oy << "]";
    }
    dj << "]";
    t["doc_corners"] = dj.str();
    t["doc_angle"] = std::to_string(angle + docAngle);
    t["doc_w"] = std::to_string(docW), t["doc_h"] = std::to_string(docH);
    js.seekp(-1, std::ios_base::end);
    js << ",\"doc\":" << dj.str() << ",\"doc_angle\":" << angle + docAngle << "}";
  }
  t["json"] = js.str();
  return true;
}

QV_PAGEGEN("carriersheet",
           "sleeve sample (100 dpi) or scanned side (dpi): type 0..6 angle mirror bed=black|white light (type 6) "
           "plane=lum|edge width height start_cell band mark film outline (levels) dpi sheet_h doc_u doc_v doc_w doc_h "
           "doc_angle",
           Sleeve);

}  // namespace
}  // namespace pagegen
