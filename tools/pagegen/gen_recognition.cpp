// Travel-document data pages with a machine-readable zone in OCR-B (Debian's
// fonts-ocr-b, drawn with FreeType), turned and skewed; the truth holds the
// zone text, the side it ends up on and every character centre.
#include <algorithm>
#include <cmath>
#include <cstdio>
#include <string>
#include <vector>

#include "PageGen.h"

#ifdef QV_HAVE_FREETYPE
#include <ft2build.h>
#include FT_FREETYPE_H
#endif

namespace pagegen {
namespace {

#ifdef QV_HAVE_FREETYPE

constexpr const char *kFont = "/usr/share/fonts/opentype/ocr-b/OCRB.otf";
constexpr double kPitchMm = 2.54;     // character advance of the zone
constexpr double kCapMm = 2.42;       // cap height
constexpr double kLineMm = 4.23;      // line spacing
constexpr double kBottomMm = 5.0;     // last baseline above the document's bottom edge
// Gray levels that a coverage of 0 and of 1 turn into before noise. The photo block's 0.35 gives
// 238 - 0.35 * 210 = 164.5.
constexpr int kPaper = 238, kInk = 28;

struct CardLayout {
  const char *name;
  double widthMm, heightMm;
  int lines, chars;
  const char *code;  // first two characters of line 1
};

// The zone is centred on the width, so chars * kPitchMm has to stay below widthMm: td3 leaves (125
// - 44 * 2.54) / 2 = 6.62 mm on each side, td1 4.7 mm.
const CardLayout kLayouts[] = {
    {"td3", 125.0, 88.0, 2, 44, "P<"},
    {"mrva", 120.0, 80.0, 2, 44, "V<"},
    {"mrvb", 105.0, 74.0, 2, 36, "V<"},
    {"td1", 85.6, 53.98, 3, 30, "I<"},
};

// Owns the FreeType library and one face as raw handles, so an instance must not be copied. Draw
// uses the face unchecked: call it only after ok() has returned true.
class Font {
 public:
  Font() {
    if (FT_Init_FreeType(&lib_) != 0) lib_ = nullptr;
    if (lib_ && FT_New_Face(lib_, kFont, 0, &face_) != 0) face_ = nullptr;
  }
  // The face goes first, because closing the library also destroys the faces opened from it. Each
  // handle is tested by itself, since the library can be open when the face failed to load.
  ~Font() {
    if (face_) FT_Done_Face(face_);
    if (lib_) FT_Done_FreeType(lib_);
  }
  bool ok() const { return face_ != nullptr; }
  // Draws c with its cap height capPx, the advance centred in [cellLeft, cellLeft + pitch), baseline at y.
  void Draw(std::vector<double> &cover, int w, int h, char c, double capPx, double cellLeft, double pitch,
            double baseline) {
    // FreeType takes the em size in whole pixels, so the cap height is divided by its share of the
    // em, 0.73. At 200 dpi the zone's 2.42 mm are 19.06 px, which gives size 26.
    FT_Set_Pixel_Sizes(face_, 0, static_cast<FT_UInt>(std::lround(capPx / 0.73)));
    // The inner cast keeps a char from turning into a huge code where char is signed. A character
    // that cannot be loaded leaves cover unchanged.
    if (FT_Load_Char(face_, static_cast<FT_ULong>(static_cast<unsigned char>(c)), FT_LOAD_RENDER) != 0) return;
    const FT_GlyphSlot g = face_->glyph;
    // The advance comes in 1/64 pixel units.
    const double advance = g->advance.x / 64.0;
    const int x0 = static_cast<int>(std::lround(cellLeft + (pitch - advance) / 2)) + g->bitmap_left;
    // bitmap_top counts upwards from the baseline to the first bitmap row, while y grows
    // downwards, hence the subtraction.
    const int y0 = static_cast<int>(std::lround(baseline)) - g->bitmap_top;
    for (unsigned r = 0; r < g->bitmap.rows; ++r)
      for (unsigned q = 0; q < g->bitmap.width; ++q) {
        const int x = x0 + static_cast<int>(q), y = y0 + static_cast<int>(r);
        if (x < 0 || y < 0 || x >= w || y >= h) continue;
        double &v = cover[static_cast<size_t>(y) * w + x];
        // The larger coverage wins instead of the sum, so overlapping shapes never go above 1.
        v = std::max(v, g->bitmap.buffer[r * g->bitmap.pitch + q] / 255.0);
      }
  }

 private:
  FT_Library lib_ = nullptr;
  FT_Face face_ = nullptr;
};

std::string ZoneLine(Rng &rng, const CardLayout &l, int line) {
  static const char kLetters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
  std::string s;
  if (line == 0) s = l.code;
  while (static_cast<int>(s.size()) < l.chars) {
    const long r = rng.Range(0, 9);
    if (r < 2)
      s += '<';
    else if (r < 5)
      s += static_cast<char>('0' + rng.Range(0, 9));
    else
      s += kLetters[rng.Range(0, 25)];
  }
  return s;
}

// Draws the upright page into a coverage map, then fills the output by mapping each output pixel
// back to that map, while the character centres are mapped forward for the truth. All refusals
// come before p is first written, so a failed call leaves it as it was.
bool MrzPage(const Args &a, Page *p, std::string *err) {
  const std::string kind = a.Text("kind", "td3");
  const CardLayout *layout = nullptr;
  for (const CardLayout &l : kLayouts)
    if (kind == l.name) layout = &l;
  const long dpi = a.Int("dpi", 200), turn = a.Int("turn", 0);
  const double skew = a.Real("skew", 0.0);
  // Beyond refusing bad input, the turn test protects later code: turn / 90 indexes a table of
  // four, and the switches treat any other value as 0.
  if (!layout || dpi < 100 || dpi > 1200 || (turn != 0 && turn != 90 && turn != 180 && turn != 270) ||
      std::fabs(skew) > 10) {
    if (err) *err = "kind=td3|mrva|mrvb|td1, dpi 100..1200, turn 0|90|180|270, |skew| <= 10";
    return false;
  }
  Font font;
  if (!font.ok()) {
    if (err) *err = std::string("cannot load ") + kFont;
    return false;
  }
  Rng rng(static_cast<uint64_t>(a.Int("seed", 1)));
  // Pixels per millimetre. The page size is cut to whole pixels: td3 at 200 dpi is 984 x 692.
  const double px = dpi / 25.4;
  const int w = static_cast<int>(layout->widthMm * px), h = static_cast<int>(layout->heightMm * px);
  std::vector<double> cover(static_cast<size_t>(w) * h, 0.0);

  // A photo block and a few lines of smaller printing above the zone.
  for (int y = static_cast<int>(8 * px); y < static_cast<int>(0.55 * h); ++y)
    for (int x = static_cast<int>(6 * px); x < static_cast<int>(6 * px + 0.25 * w); ++x)
      cover[static_cast<size_t>(y) * w + x] = 0.35;
  const double smallCap = 1.6 * px, smallPitch = 1.8 * px;
  for (int row = 0; row < 4; ++row) {
    // Line index 1 gives text without the document code. Half a line is kept, and '<' is skipped
    // below so that it shows as a word gap.
    const std::string text = ZoneLine(rng, *layout, 1).substr(0, static_cast<size_t>(layout->chars / 2));
    const double baseline = (10 + 6 * row) * px + smallCap;
    for (size_t i = 0; i < text.size(); ++i)
      if (text[i] != '<')
        font.Draw(cover, w, h, text[i], smallCap, 0.4 * w + i * smallPitch, smallPitch, baseline);
  }

  const double pitch = kPitchMm * px, cap = kCapMm * px;
  const double left = (layout->widthMm - layout->chars * kPitchMm) / 2 * px;
  std::vector<std::string> text;
  std::vector<std::pair<double, double>> centres;  // upright page, line by line
  for (int l = 0; l < layout->lines; ++l) {
    // A given line (a document with valid fields) replaces the random one.
    const std::string given = a.Text("line" + std::to_string(l + 1), "");
    if (!given.empty()) {
      if (static_cast<int>(given.size()) != layout->chars ||
          given.find_first_not_of("0123456789ABCDEFGHIJKLMNOPQRSTUVWXYZ<") != std::string::npos) {
        if (err) *err = "line" + std::to_string(l + 1) + ": " + std::to_string(layout->chars) + " of 0-9 A-Z <";
        return false;
      }
    }
    // A given line takes no draws from rng, so with the same seed the random lines after it and
    // the noise come out differently than without it.
    text.push_back(given.empty() ? ZoneLine(rng, *layout, l) : given);
    // Counted up from the bottom edge: the first of td1's three lines sits 5 + 2 * 4.23 = 13.46 mm
    // above it.
    const double baseline = h - (kBottomMm + (layout->lines - 1 - l) * kLineMm) * px;
    for (int i = 0; i < layout->chars; ++i) {
      font.Draw(cover, w, h, text[l][i], cap, left + i * pitch, pitch, baseline);
      // The middle of the character's cell, half a cap height above the baseline, kept unrounded
      // although Draw places glyphs on whole pixels.
      centres.push_back({left + (i + 0.5) * pitch, baseline - cap / 2});
    }
  }

  // Skew (counter-clockwise on the page as seen) about the centre, then the quarter turns.
  const double th = skew * M_PI / 180, c = std::cos(th), s = std::sin(th);
  // Pixel centres lie on whole coordinates 0..w-1, so the middle is (w - 1) / 2 and not w / 2.
  const double cx = (w - 1) / 2.0, cy = (h - 1) / 2.0;
  const bool quarter = turn == 90 || turn == 270;
  const int ow = quarter ? h : w, oh = quarter ? w : h;
  // Maps an upright position to the output: skew first, then turn. It must stay the exact inverse
  // of the mapping in the pixel loop, or the truth no longer fits the image. Without skew, turn 90
  // sends the bottom centre (cx, h - 1) to (h - 1, cx), the right edge.
  auto toOutput = [&](double x, double y, double *ox, double *oy) {
    const double dx = x - cx, dy = y - cy;
    const double sx = cx + dx * c + dy * s, sy = cy - dx * s + dy * c;
    switch (turn) {
      case 90:  *ox = sy; *oy = w - 1 - sx; break;
      case 180: *ox = w - 1 - sx; *oy = h - 1 - sy; break;
      case 270: *ox = h - 1 - sy; *oy = sx; break;
      default:  *ox = sx; *oy = sy; break;
    }
  };
  const double noise = a.Real("noise", 6.0);
  p->image = qvpnm::Make(ow, oh, 1);
  for (int oy = 0; oy < oh; ++oy) {
    uint8_t *row = p->image.row(oy);
    for (int ox = 0; ox < ow; ++ox) {
      double sx, sy;  // skewed page position of this output pixel
      switch (turn) {
        case 90:  sx = w - 1 - oy; sy = ox; break;
        case 180: sx = w - 1 - ox; sy = h - 1 - oy; break;
        case 270: sx = oy; sy = h - 1 - ox; break;
        default:  sx = ox; sy = oy; break;
      }
      const double dx = sx - cx, dy = sy - cy;
      const double ux = cx + dx * c - dy * s, uy = cy + dx * s + dy * c;  // upright position
      // floor and not a plain cast: -0.5 must give -1 with weight 0.5, while a cast gives 0 and a
      // negative weight.
      const int x0 = static_cast<int>(std::floor(ux)), y0 = static_cast<int>(std::floor(uy));
      const double fx = ux - x0, fy = uy - y0;
      // Outside the upright page there is no ink, so corners uncovered by the skew turn into
      // paper.
      auto at = [&](int x, int y) {
        return (x < 0 || y < 0 || x >= w || y >= h) ? 0.0 : cover[static_cast<size_t>(y) * w + x];
      };
      const double v = (1 - fx) * (1 - fy) * at(x0, y0) + fx * (1 - fy) * at(x0 + 1, y0) +
                       (1 - fx) * fy * at(x0, y0 + 1) + fx * fy * at(x0 + 1, y0 + 1);
      const double n = noise * (static_cast<double>(rng.Range(0, 2000)) / 1000.0 - 1.0);
      // Clamped before the cast, because noise above 17 can lift paper past 255, which would wrap
      // to black.
      row[ox] = static_cast<uint8_t>(std::clamp(kPaper - v * (kPaper - kInk) + n, 0.0, 255.0));
    }
  }

  static const char *kSide[4] = {"2", "3", "0", "1"};  // bottom, right, top, left for turns 0..270
  p->truth["side"] = kSide[turn / 90];
  p->truth["lines"] = std::to_string(layout->lines);
  p->truth["chars"] = std::to_string(layout->chars);
  p->truth["skew"] = std::to_string(skew);
  for (int l = 0; l < layout->lines; ++l) {
    p->truth["line" + std::to_string(l + 1)] = text[l];
    std::string list;
    for (int i = 0; i < layout->chars; ++i) {
      double ox, oy;
      // centres is one flat list: character 3 of the second td3 line is entry 44 + 3 = 47.
      const auto &ctr = centres[static_cast<size_t>(l * layout->chars + i)];
      toOutput(ctr.first, ctr.second, &ox, &oy);
      char buf[48];
      std::snprintf(buf, sizeof buf, "%s%.2f,%.2f", i ? " " : "", ox, oy);
      list += buf;
    }
    p->truth["centres" + std::to_string(l + 1)] = list;
  }
  return true;
}

#else

// Same signature as the full generator, so the registration below compiles either way and the name
// stays known, failing with a reason.
bool MrzPage(const Args &, Page *, std::string *err) {
  if (err) *err = "built without FreeType";
  return false;
}

#endif

QV_PAGEGEN("mrz_page",
           "travel-document page with an OCR-B zone: kind=td3|mrva|mrvb|td1 dpi turn=0|90|180|270 skew noise seed "
           "line1 line2 line3 (zone text, else random)",
           MrzPage);

}  // namespace
}  // namespace pagegen
