// A continuous feed as the crop engine sees it: several printed documents one
// after another on a light scanner plate with gaps between them, cut into a window of
// rows. The truth names, per document reaching into the window, its corners
// in window rows and the lines it still needs below the window.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <sstream>
#include <string>
#include <vector>

#include "PageGen.h"

namespace pagegen {
namespace {

struct StreamDoc {
  double w, h, angle, gap;  // inches, inches, engine degrees, inches of plate above it
  double cx = 0, cy = 0, cs = 1, sn = 0;
};

// "w:h:angle:gap;..." → documents; false on a malformed list.
bool ParseDocs(const std::string &text, std::vector<StreamDoc> *out) {
  std::stringstream ss(text);
  std::string item;
  while (std::getline(ss, item, ';')) {
    if (item.empty()) continue;
    StreamDoc d{};
    if (std::sscanf(item.c_str(), "%lf:%lf:%lf:%lf", &d.w, &d.h, &d.angle, &d.gap) != 4) return false;
    if (!(d.w > 0.5 && d.w < 20 && d.h > 0.2 && d.h < 30 && std::fabs(d.angle) <= 45 && d.gap >= 0 && d.gap < 30))
      return false;
    out->push_back(d);
  }
  return !out->empty() && out->size() <= 16;
}

bool Stream(const Args &a, Page *p, std::string *err) {
  const long dpi = a.Int("dpi", 200);
  const int channels = int(a.Int("channels", 1));
  const long noise = a.Int("noise", 2);
  const double marginIn = a.Real("margin_in", 0.4);
  std::vector<StreamDoc> docs;
  if (dpi < 50 || dpi > 1200 || (channels != 1 && channels != 3) || noise < 0 || noise > 32 || marginIn < 0 ||
      !ParseDocs(a.Text("docs", "5.83:8.27:0:0.5"), &docs)) {
    if (err) *err = "dpi 50..1200, channels 1|3, noise 0..32, docs=w_in:h_in:angle:gap_in;... (1..16 documents)";
    return false;
  }
  // Place the documents down the stream: each turned about its centre, its
  // highest point gap inches below the previous document's lowest point.
  double maxW = 0, y = 0;
  for (StreamDoc &d : docs) {
    const double dw = d.w * dpi, dh = d.h * dpi, phi = -d.angle * 3.14159265358979323846 / 180.0;
    d.cs = std::cos(phi);
    d.sn = std::sin(phi);
    const double ex = 0.5 * (std::fabs(dw * d.cs) + std::fabs(dh * d.sn));
    const double ey = 0.5 * (std::fabs(dw * d.sn) + std::fabs(dh * d.cs));
    d.cy = y + d.gap * dpi + ey;
    y = d.cy + ey;
    maxW = std::max(maxW, 2 * ex);
  }
  const long w = a.Int("width", long(std::ceil(maxW + 2 * marginIn * dpi)));
  const long total = long(std::ceil(y + marginIn * dpi));
  const long from = std::clamp(a.Int("rows_from", 0), 0L, total), to = std::clamp(a.Int("rows_to", total), from, total);
  if (w < 1 || w > 20000 || total > 200000 || to - from < 1 || to - from > 40000) {
    if (err) *err = "stream or window too large, or an empty window";
    return false;
  }
  for (StreamDoc &d : docs) d.cx = double(w) / 2;
  const int plate = 235, paper = 250, ink = 40;
  // Value of one sample point: plate, paper, or a text bar (rows of bars
  // 0.06 inch high every 0.25 inch, inset 0.4 inch, as on a printed page).
  const double inset = 0.4 * dpi, pitch = 0.25 * dpi, barH = 0.06 * dpi;
  auto sample = [&](const StreamDoc &d, double x, double yy, int *v) {
    const double dx = x - d.cx, dy = yy - d.cy;
    const double u = dx * d.cs + dy * d.sn + d.w * dpi / 2, vv = -dx * d.sn + dy * d.cs + d.h * dpi / 2;
    if (u < 0 || vv < 0 || u >= d.w * dpi || vv >= d.h * dpi) return false;
    const double k = std::floor((vv - inset) / pitch), top = inset + k * pitch;
    const bool bar = k >= 0 && vv >= top && vv < top + barH && vv + inset < d.h * dpi && u >= inset &&
                     u < d.w * dpi - inset;
    *v = bar ? ink : paper;
    return true;
  };
  auto value = [&](const std::vector<const StreamDoc *> &near, double x, double yy) {
    int v = plate;
    for (const StreamDoc *d : near)
      if (sample(*d, x, yy, &v)) break;
    return v;
  };
  const uint64_t seed = uint64_t(a.Int("seed", 1));
  p->image = qvpnm::Make(int(w), int(to - from), channels);
  for (long yy = from; yy < to; yy++) {
    uint8_t *row = p->image.row(int(yy - from));
    // Noise seeded per stream row, so overlapping windows share their rows.
    Rng rng(seed * 0x9E3779B97F4A7C15ull + uint64_t(yy) + 1);
    // Only documents whose band of rows reaches this row are looked at.
    std::vector<const StreamDoc *> near;
    for (const StreamDoc &d : docs) {
      const double ey = 0.5 * (std::fabs(d.w * dpi * d.sn) + std::fabs(d.h * dpi * d.cs));
      if (yy + 1 >= d.cy - ey && yy <= d.cy + ey) near.push_back(&d);
    }
    for (long x = 0; x < w; x++) {
      // A pixel whose corners and centre agree is flat; others get 16 samples.
      const int c0 = value(near, x + 0.5, yy + 0.5);
      long sum;
      if (near.empty() || (c0 == value(near, x, yy) && c0 == value(near, x + 1, yy) &&
                           c0 == value(near, x, yy + 1) && c0 == value(near, x + 1, yy + 1))) {
        sum = c0;
      } else {
        sum = 0;
        for (int j = 0; j < 4; j++)
          for (int i = 0; i < 4; i++) sum += value(near, x + (i + 0.5) / 4, yy + (j + 0.5) / 4);
        sum = (sum + 8) / 16;
      }
      const long v = sum + (noise > 0 ? rng.Range(-noise, noise) : 0);
      for (int c = 0; c < channels; c++) row[x * channels + c] = ClampByte(v);
    }
  }
  // Truth, window rows: documents that reach into the window, their corners
  // and the lines each still needs below the window's end.
  int listed = 0;
  char buf[160];
  for (size_t k = 0; k < docs.size(); k++) {
    const StreamDoc &d = docs[k];
    const double cu[4] = {0, d.w * dpi, d.w * dpi, 0}, cv[4] = {0, 0, d.h * dpi, d.h * dpi};
    double xs[4], ys[4], lo = 1e30, hi = -1e30;
    for (int i = 0; i < 4; i++) {
      const double du = cu[i] - d.w * dpi / 2, dv = cv[i] - d.h * dpi / 2;
      xs[i] = d.cx + du * d.cs - dv * d.sn;
      ys[i] = d.cy + du * d.sn + dv * d.cs;
      lo = std::min(lo, ys[i]);
      hi = std::max(hi, ys[i]);
    }
    if (hi < from || lo >= to) continue;
    const std::string key = "doc" + std::to_string(k);
    std::snprintf(buf, sizeof buf, "%.2f,%.2f %.2f,%.2f %.2f,%.2f %.2f,%.2f", xs[0], ys[0] - from, xs[1],
                  ys[1] - from, xs[2], ys[2] - from, xs[3], ys[3] - from);
    p->truth[key + "_corners"] = buf;
    p->truth[key + "_below"] = std::to_string(std::max(0L, long(std::ceil(hi)) - to));
    std::snprintf(buf, sizeof buf, "%.4f", d.angle);
    p->truth[key + "_angle"] = buf;
    listed++;
  }
  p->truth["docs"] = std::to_string(listed);
  p->truth["stream_height"] = std::to_string(total);
  p->truth["rows_from"] = std::to_string(from);
  p->truth["dpi"] = std::to_string(dpi);
  return true;
}

QV_PAGEGEN("cdc_stream",
           "documents fed one after another on a light plate, cut into a window: dpi channels(1|3) noise seed "
           "margin_in width docs=w_in:h_in:angle:gap_in;... rows_from rows_to",
           Stream);

}  // namespace
}  // namespace pagegen
