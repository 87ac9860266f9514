// Pages for background processing: a paper of known colour with Gaussian
// noise, ink blocks covering a chosen share of the page, and optional colour
// patches. "output=mask" gives the ground truth instead: a gray image with 0
// for paper, 1 for ink and 2 + k for patch k.
#include <algorithm>
#include <cmath>
#include <string>
#include <vector>

#include "PageGen.h"

namespace pagegen {
namespace {

// Standard normal sample from the page's own generator (Box-Muller).
double Normal(Rng &rng) {
  // The top 53 bits plus one put u1 above 0 and at most 1, so the logarithm stays finite.
  const double u1 = (double(rng.Next() >> 11) + 1.0) / 9007199254740993.0;
  const double u2 = double(rng.Next() >> 11) / 9007199254740992.0;
  // The sine partner is dropped, so each call takes two values from the generator. Changing that
  // would shift the noise of every later pixel for a given seed.
  return std::sqrt(-2.0 * std::log(u1)) * std::cos(6.283185307179586 * u2);
}

// Reads decimal R,G,B. *out is written only on success, so a caller's default colour survives a
// failed parse.
bool ParseRgb(const std::string &s, Rgb *out) {
  int v[3];
  size_t pos = 0;
  for (int i = 0; i < 3; i++) {
    size_t end = s.find(',', pos);
    if (i < 2 && end == std::string::npos) return false;
    const std::string part = s.substr(pos, end == std::string::npos ? std::string::npos : end - pos);
    // Digits only, three at most: signs and spaces are refused, and std::stoi can neither throw
    // nor overflow.
    if (part.empty() || part.find_first_not_of("0123456789") != std::string::npos || part.size() > 3) return false;
    v[i] = std::stoi(part);
    if (v[i] > 255) return false;
    pos = end + 1;
  }
  *out = Rgb{v[0], v[1], v[2]};
  return true;
}

// Works in two steps: a label map is laid out first, then either copied out as the mask or
// coloured and given noise.
bool BackgroundPage(const Args &a, Page *p, std::string *err) {
  const int w = int(a.Int("width", 600)), h = int(a.Int("height", 600));
  const int channels = int(a.Int("channels", 1));
  const int paper = int(a.Int("paper", 230));
  const int ink = int(a.Int("ink", 40));
  const double sigma = a.Real("noise", 6.0);
  const double coverage = a.Real("coverage", 0.15);
  const int patches = int(a.Int("patches", 0));
  const std::string output = a.Text("output", "page");
  // Gray paper unless paper_rgb is given; ParseRgb then overwrites tint as a side effect of the
  // argument check below.
  Rgb tint{paper, paper, paper};
  const std::string paperRgb = a.Text("paper_rgb", "");
  const uint64_t seed = uint64_t(a.Int("seed", 1));
  // The ranges of noise and coverage are written as negated tests so that NaN is rejected too.
  if (w <= 0 || h <= 0 || w > 20000 || h > 30000 || (channels != 1 && channels != 3) || paper < 0 || paper > 255 ||
      ink < 0 || ink > 255 || !(sigma >= 0 && sigma <= 64) || !(coverage >= 0 && coverage <= 0.9) || patches < 0 ||
      patches > 8 || (output != "page" && output != "mask") || (!paperRgb.empty() && !ParseRgb(paperRgb, &tint))) {
    if (err)
      *err =
          "width 1..20000, height 1..30000, channels 1 or 3, paper and ink 0..255, noise 0..64, coverage 0..0.9, "
          "patches 0..8, paper_rgb R,G,B, output page|mask";
    return false;
  }
  Rng rng(seed);
  std::vector<uint8_t> label(size_t(w) * size_t(h), 0);
  // Ink: blocks of a few sizes, placed until the share is reached.
  const long want = long(coverage * double(w) * double(h));
  // Counts pixels newly turned to ink, so overlapping blocks are not counted twice. The default
  // 600 x 600 page at 0.15 wants 54000.
  long inked = 0;
  // At least 2, which keeps Range(2, maxSide) valid on tiny pages; a 600-pixel side gives 50.
  const int maxSide = std::max(2, std::min(w, h) / 12);
  // The cap on tries ends the loop when new blocks mostly land on old ink; inked may then stay
  // below want.
  for (int tries = 0; inked < want && tries < 100000; tries++) {
    const int bw = int(rng.Range(2, maxSide)), bh = int(rng.Range(2, maxSide));
    const int x0 = int(rng.Range(0, std::max(0, w - bw))), y0 = int(rng.Range(0, std::max(0, h - bh)));
    // Both loops also stop at the wanted count, so the last block may be cut off part way.
    for (int y = y0; y < std::min(h, y0 + bh) && inked < want; y++)
      for (int x = x0; x < std::min(w, x0 + bw) && inked < want; x++)
        if (!label[size_t(y) * w + x]) label[size_t(y) * w + x] = 1, inked++;
  }
  // Colour patches: squares in a row along the top, over the ink.
  static const Rgb kPatch[8] = {{200, 40, 40},  {40, 160, 60},  {50, 70, 200},   {230, 200, 40},
                                {40, 190, 200}, {190, 60, 180}, {128, 128, 128}, {250, 150, 60}};
  // Each patch needs its own width plus an equal gap, with one more gap at the left. For w = 600,
  // h = 600 and 3 patches, side = min(600 / 7, 150) = 85, and the patches start at x = 85, 255 and
  // 425.
  const int side = std::max(4, std::min(w / (2 * std::max(patches, 1) + 1), h / 4));
  for (int k = 0; k < patches; k++) {
    const int x0 = side + 2 * side * k, y0 = side / 2;
    for (int y = y0; y < std::min(h, y0 + side); y++)
      for (int x = x0; x < std::min(w, x0 + side); x++) label[size_t(y) * w + x] = uint8_t(2 + k);
  }
  // The layout took its random values before any noise is drawn, so a page and a mask made with
  // the same seed and sizes match pixel for pixel.
  if (output == "mask") {
    p->image = qvpnm::Make(w, h, 1);
    std::copy(label.begin(), label.end(), p->image.data.begin());
  } else {
    p->image = qvpnm::Make(w, h, channels);
    for (int y = 0; y < h; y++) {
      uint8_t *row = p->image.row(y);
      for (int x = 0; x < w; x++) {
        const uint8_t l = label[size_t(y) * w + x];
        // Labels from 2 up index kPatch at l - 2, the reverse of the 2 + k stored above.
        Rgb c = l == 0 ? tint : l == 1 ? Rgb{ink, ink, ink} : kPatch[l - 2];
        // One sample per pixel keeps the differences between channels, and so the tint, except
        // where clamping to 0..255 cuts in.
        const int n = int(std::lround(sigma * Normal(rng)));  // same noise on every channel
        const int v[3] = {c.r + n, c.g + n, c.b + n};
        // Gray is weighted 1:2:1, so the first patch (200, 40, 40) becomes (200 + 80 + 40) / 4 =
        // 80 before noise.
        if (channels == 1)
          row[x] = uint8_t(std::min(255, std::max(0, (c.r + 2 * c.g + c.b) / 4 + n)));
        else
          for (int i = 0; i < 3; i++) row[size_t(x) * 3 + i] = uint8_t(std::min(255, std::max(0, v[i])));
      }
    }
  }
  // This is the plain argument even when paper_rgb overrides it; the colour really used is in
  // paper_rgb.
  p->truth["paper"] = std::to_string(paper);
  p->truth["paper_rgb"] = std::to_string(tint.r) + "," + std::to_string(tint.g) + "," + std::to_string(tint.b);
  p->truth["ink"] = std::to_string(ink);
  // Taken before the patches were laid over the ink, so the mask can hold fewer pixels of label 1.
  p->truth["inked"] = std::to_string(inked);
  p->truth["patches"] = std::to_string(patches);
  for (int k = 0; k < patches; k++)
    p->truth["patch" + std::to_string(k)] =
        std::to_string(kPatch[k].r) + "," + std::to_string(kPatch[k].g) + "," + std::to_string(kPatch[k].b);
  return true;
}

QV_PAGEGEN("background",
           "paper with noise, ink blocks and colour patches: width height channels paper paper_rgb=R,G,B ink noise "
           "coverage patches seed output=page|mask (mask: 0 paper, 1 ink, 2+k patch k)",
           BackgroundPage);

// Flat colour squares on paper, for colour detection: "patches" lists the
// colours as R,G,B;R,G,B;... The squares stand in one row in the middle of
// the page. "output=mask" gives 0 for paper and 1 + k for patch k.
bool ColourPatchPage(const Args &a, Page *p, std::string *err) {
  const int w = int(a.Int("width", 600)), h = int(a.Int("height", 400));
  const int channels = int(a.Int("channels", 3));
  const int paper = int(a.Int("paper", 245));
  const double sigma = a.Real("noise", 4.0);
  const uint64_t seed = uint64_t(a.Int("seed", 1));
  const std::string output = a.Text("output", "page");
  const std::string list = a.Text("patches", "255,0,0;0,0,255;128,128,128");
  std::vector<Rgb> colours;
  bool ok = true;
  // The <= lets an empty last item reach ParseRgb, so a list ending in a semicolon is refused.
  // After the last item pos is list.size() + 1, which ends the loop.
  for (size_t pos = 0; ok && pos <= list.size();) {
    size_t end = list.find(';', pos);
    if (end == std::string::npos) end = list.size();
    Rgb c{};
    ok = ParseRgb(list.substr(pos, end - pos), &c);
    // Pushed even when parsing failed; ok is then false and the check below rejects the whole
    // list.
    colours.push_back(c);
    pos = end + 1;
  }
  const int n = int(colours.size());
  if (!ok || n < 1 || n > 8 || w < 16 || h < 16 || w > 20000 || h > 30000 || (channels != 1 && channels != 3) ||
      paper < 0 || paper > 255 || !(sigma >= 0 && sigma <= 64) || (output != "page" && output != "mask")) {
    if (err)
      *err = "width and height 16..20000/30000, channels 1 or 3, paper 0..255, noise 0..64, 1..8 patches R,G,B;..., "
             "output page|mask";
    return false;
  }
  // In units of one gap, n squares of 3 and n + 1 gaps make 4n + 1. For 600 x 400 and 3 squares,
  // side = min(200, 1800 / 13) = 138 and gap = 46, so the squares start at x = 46, 230 and 414.
  // The limits on w and n keep side at 1 or more.
  const int side = std::min(h / 2, w * 3 / (4 * n + 1)), gap = side / 3;
  // Centres the row; side is at most h / 2, so the rows below need no clipping.
  const int y0 = (h - side) / 2;
  std::vector<uint8_t> label(size_t(w) * size_t(h), 0);
  for (int k = 0; k < n; k++) {
    const int x0 = gap + k * (side + gap);
    for (int y = y0; y < y0 + side; y++)
      for (int x = x0; x < std::min(w, x0 + side); x++) label[size_t(y) * w + x] = uint8_t(1 + k);
  }
  Rng rng(seed);
  // A mask has one channel whatever the channels argument says.
  p->image = qvpnm::Make(w, h, output == "mask" ? 1 : channels);
  for (int y = 0; y < h; y++) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < w; x++) {
      const uint8_t l = label[size_t(y) * w + x];
      if (output == "mask") {
        row[x] = l;
        continue;
      }
      const Rgb c = l == 0 ? Rgb{paper, paper, paper} : colours[l - 1];
      if (channels == 1) {
        // A plain mean, unlike the 1:2:1 weights of BackgroundPage: pure red gives 85 here and
        // would give 63 there.
        const int v = (c.r + c.g + c.b) / 3 + int(std::lround(sigma * Normal(rng)));
        row[x] = uint8_t(std::min(255, std::max(0, v)));
      } else {
        // Each channel draws its own noise, so the colour itself varies from pixel to pixel, which
        // the shared sample of BackgroundPage avoids.
        for (int i = 0; i < 3; i++) {
          const int v = (i == 0 ? c.r : i == 1 ? c.g : c.b) + int(std::lround(sigma * Normal(rng)));
          row[size_t(x) * 3 + i] = uint8_t(std::min(255, std::max(0, v)));
        }
      }
    }
  }
  p->truth["side"] = std::to_string(side);
  p->truth["patches"] = std::to_string(n);
  return true;
}

QV_PAGEGEN("colour_patches",
           "flat squares on paper: width height channels paper noise patches=R,G,B;... seed output=page|mask "
           "(mask: 0 paper, 1+k patch k)",
           ColourPatchPage);

// A form on tinted paper for background removal: rows of black text strokes,
// a red stamp (a thick ring) and a light-blue box. "output=mask" gives 0 for
// paper, 1 text, 2 stamp, 3 box.
bool DocumentPage(const Args &a, Page *p, std::string *err) {
  const int dpi = int(a.Int("dpi", 200));
  const int w = int(a.Int("width", dpi * 3)), h = int(a.Int("height", dpi * 3));
  // Lets the vertical resolution differ; it sets only the row spacing, glyph height and top and
  // bottom margins.
  const int ydpi = int(a.Int("ydpi", dpi));
  const double sigma = a.Real("noise", 5.0);
  const uint64_t seed = uint64_t(a.Int("seed", 1));
  const std::string output = a.Text("output", "page");
  Rgb paper{235, 225, 190}, stamp{170, 20, 20};
  const std::string paperRgb = a.Text("paper_rgb", ""), stampRgb = a.Text("stamp_rgb", "");
  // Parsing comes last in the check and replaces the default paper or stamp colour only when a
  // text was given.
  if (dpi < 50 || dpi > 1200 || ydpi < 50 || ydpi > 1200 || w < 64 || h < 64 || w > 20000 || h > 30000 ||
      !(sigma >= 0 && sigma <= 64) || (output != "page" && output != "mask") ||
      (!paperRgb.empty() && !ParseRgb(paperRgb, &paper)) || (!stampRgb.empty() && !ParseRgb(stampRgb, &stamp))) {
    if (err) *err = "dpi and ydpi 50..1200, width and height 64..20000/30000, noise 0..64, output page|mask";
    return false;
  }
  Rng rng(seed);
  std::vector<uint8_t> label(size_t(w) * size_t(h), 0);
  // Fills a half-open box clipped to the page. Later shapes overwrite earlier ones, so the drawing
  // order text, stamp, box decides which label wins.
  auto rect = [&](int x0, int y0, int x1, int y1, uint8_t l) {
    for (int y = std::max(0, y0); y < std::min(h, y1); y++)
      for (int x = std::max(0, x0); x < std::min(w, x1); x++) label[size_t(y) * w + x] = l;
  };
  // Text: rows of glyph-like strokes in the left half, 0.15 inch apart.
  const int line = std::max(8, ydpi * 15 / 100), stroke = std::max(3, dpi / 60);
  const int glyphH = line * 6 / 10;
  for (int y = ydpi / 4; y + glyphH < h - ydpi / 4; y += line) {
    // Only the start of a glyph is tested against the middle, so the last one in a row may reach
    // past it. The dpi minimum of 50 keeps every step above 0.
    for (int x = dpi / 4; x < w / 2;) {
      const int gw = int(rng.Range(dpi / 25, dpi / 12));
      rect(x, y, x + stroke, y + glyphH, 1);                         // stem
      rect(x, y + glyphH - stroke, x + gw, y + glyphH, 1);           // base
      if (rng.Range(0, 1)) rect(x, y, x + gw, y + stroke, 1);        // top bar
      x += gw + int(rng.Range(dpi / 40, dpi / 15));
    }
  }
  // Stamp: a thick ring in the upper right quarter.
  const int cx = w * 3 / 4, cy = h / 4, ro = std::min(w, h) / 8, ri = ro * 7 / 10;
  for (int y = cy - ro; y <= cy + ro; y++)
    for (int x = cx - ro; x <= cx + ro; x++) {
      // Squared distances avoid a square root; the casts make the products long.
      const long d = long(x - cx) * (x - cx) + long(y - cy) * (y - cy);
      if (x >= 0 && y >= 0 && x < w && y < h && d <= long(ro) * ro && d >= long(ri) * ri) label[size_t(y) * w + x] = 2;
    }
  // Light-blue box in the lower right quarter.
  rect(w * 6 / 10, h * 6 / 10, w * 9 / 10, h * 9 / 10, 3);
  // Indexed by label. Entry 0 only fills the slot, since label 0 takes the paper colour below.
  const Rgb kInk[4] = {{0, 0, 0}, {20, 20, 20}, stamp, {180, 210, 240}};
  p->image = qvpnm::Make(w, h, output == "mask" ? 1 : 3);
  for (int y = 0; y < h; y++) {
    uint8_t *row = p->image.row(y);
    for (int x = 0; x < w; x++) {
      const uint8_t l = label[size_t(y) * w + x];
      if (output == "mask") {
        row[x] = l;
        continue;
      }
      // One noise value on every channel, as the "background" pages have it.
      const Rgb c = l == 0 ? paper : kInk[l];
      const int v[3] = {c.r, c.g, c.b};
      // Text stays at exactly 20, 20, 20 and draws no sample, so the noise that follows depends on
      // where the text lies.
      const int n = l == 1 ? 0 : int(std::lround(sigma * Normal(rng)));
      for (int i = 0; i < 3; i++) row[size_t(x) * 3 + i] = uint8_t(std::min(255, std::max(0, v[i] + n)));
    }
  }
  // The nominal colour, before noise.
  p->truth["paper_rgb"] = std::to_string(paper.r) + "," + std::to_string(paper.g) + "," + std::to_string(paper.b);
  return true;
}

QV_PAGEGEN("bgp_document",
           "text, a red stamp and a light-blue box on tinted paper: dpi ydpi width height noise paper_rgb=R,G,B "
           "stamp_rgb=R,G,B seed "
           "output=page|mask (mask: 0 paper, 1 text, 2 stamp, 3 box)",
           DocumentPage);

}  // namespace
}  // namespace pagegen
