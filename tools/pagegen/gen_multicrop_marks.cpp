// What users lay on the glass that tests a crop's reach to the paper's edge
// and its reading of colour: letters whose ascenders and descenders run to
// the text margin (a page, a card, a receipt with a barcode, a book page with
// its gutter's shadow), a photo whose border is as white as the lid with a
// light-blue sky along its top, a photo's caption in its bottom border, a
// borderless photo whose sky fades into the lid at its top edge, a page
// blank but for a signature in blue ink, a borderless night photo whose dark
// ground matches a dark bed, lit by small lights, stamps (a picture in colour
// inside a narrow margin of paper), an instant photo (a frame of its paper,
// deepest at the bottom, round a picture whose sky fades from its top edge),
// a crayon drawing whose strokes run off the paper's edges, and a band of one
// colour along a side of any document, or a border along all four.
#include <algorithm>
#include <cmath>

#include "MultiCropLayout.h"

namespace pagegen {
namespace bed {
namespace {

// Whether (u, v) lies within side mm of a document's left or right edge, top
// mm of its top or bottom mm of its bottom: on a border or frame of that depth.
bool onBorder(const Document &d, double u, double v, double side, double top, double bottom) {
  return u < side || u > d.w - side || v < top || v > d.h - bottom;
}

uint32_t mixBits(uint32_t x) {
  x ^= x >> 16, x *= 0x7feb352d, x ^= x >> 15, x *= 0x846ca68b, x ^= x >> 16;
  return x;
}

// Letters, millimetres: an x-height with a stem above it (b, d, h) or below
// it (p, q) on some, outlines one stroke wide; lines at least kLinePitchMm
// apart, spread so that the last line's descenders end at the block's bottom.
constexpr double kXHeightMm = 1.8, kAscentMm = 0.9, kDescentMm = 0.8;
constexpr double kLineMm = kAscentMm + kXHeightMm + kDescentMm;
constexpr double kLinePitchMm = 4.5;
constexpr double kLetterMm = 1.2, kLetterPitchMm = 1.6, kStrokeMm = 0.3;
constexpr uint32_t kSpaceEvery = 6;  // one letter place in this many is a space

// A block of letters in a document's frame, millimetres from its top-left.
struct TextBlock {
  double left, top, right, bottom;
};

bool letterInk(int index, double u, double v, const TextBlock &b) {
  const double across = b.right - b.left, down = b.bottom - b.top;
  if (across < kLetterMm || down < kLineMm || u < b.left || v < b.top) return false;
  const int lines = int((down - kLineMm) / kLinePitchMm) + 1;
  const double pitch = lines > 1 ? (down - kLineMm) / (lines - 1) : kLineMm;
  const int line = std::min(lines - 1, int((v - b.top) / pitch));
  const double y = v - b.top - line * pitch;
  const int places = int((across - kLetterMm) / kLetterPitchMm) + 1;
  const double x0 = b.left + (across - (places - 1) * kLetterPitchMm - kLetterMm) / 2;
  const int place = int(std::floor((u - x0) / kLetterPitchMm));
  const double x = u - x0 - place * kLetterPitchMm;
  if (y > kLineMm || place < 0 || place >= places || x > kLetterMm) return false;
  const uint32_t h = mixBits(uint32_t(index * 100003 + line * 1009 + place));
  if (h % kSpaceEvery == 0) return false;
  const uint32_t shape = (h >> 4) % 8;  // 0, 1: a stem up on the left; 2: up on the right; 3, 4: down
  const bool leftStem = x < kStrokeMm, rightStem = x > kLetterMm - kStrokeMm;
  const double body = y - kAscentMm;  // from the x-height's top
  if (body < 0) return (shape <= 1 && leftStem) || (shape == 2 && rightStem);
  if (body > kXHeightMm) return (shape == 3 && leftStem) || (shape == 4 && rightStem);
  return leftStem || rightStem || body < kStrokeMm || body > kXHeightMm - kStrokeMm;
}

double marginOf(const Layout &l, const Document &d) { return d.textMargin >= 0 ? d.textMargin : l.textMargin; }

// A receipt's barcode: kReceiptBars bars and the spaces between them, each
// one to three modules wide, centred, its bars kBarcodeMm tall down to the
// bottom margin; the letters end kBarcodeGapMm above it.
constexpr int kReceiptBars = 86;
constexpr double kBarcodeMm = 10, kBarcodeGapMm = 3, kModuleMm = 0.25;

int modulesOf(int index, int element) { return 1 + int(mixBits(uint32_t(index * 7919 + element * 31 + 5)) % 3); }

bool barInk(int index, double u, double v, const Document &d, double margin) {
  if (v < d.h - margin - kBarcodeMm || v > d.h - margin) return false;
  const int elements = 2 * kReceiptBars - 1;
  int total = 0;
  for (int e = 0; e < elements; ++e) total += modulesOf(index, e);
  const double module = std::min(kModuleMm, (d.w - 2 * margin) / total);
  const double at = (u - (d.w - total * module) / 2) / module;
  if (at < 0 || at >= total) return false;
  int end = 0;
  for (int e = 0; e < elements; ++e) {
    end += modulesOf(index, e);
    if (at < end) return e % 2 == 0;  // bars at the even places
  }
  return false;
}

// A book page's gutter: the paper darkens towards its left side, to
// kGutterLevel at the edge, falling off over kGutterMm.
constexpr int kGutterLevel = 60;
constexpr double kGutterMm = 6;

// A signature in blue ink: a wave kSignatureMm long over a stroke under it,
// its right end at the text margin and its line kSignatureAboveMm above the
// bottom margin.
constexpr Rgb kSignatureInk{.r = 35, .g = 55, .b = 150};
constexpr double kSignatureMm = 50, kSignatureAboveMm = 14, kSignatureStrokeMm = 0.5;

bool signatureInk(double u, double v, const Document &d, double margin) {
  const double length = std::min(kSignatureMm, d.w - 2 * margin);
  const double t = u - (d.w - margin - length), base = d.h - margin - kSignatureAboveMm;
  if (t < 0 || t > length) return false;
  const double wave = 4 * std::sin(0.7 * t) + 2.5 * std::sin(1.9 * t + 1);
  const double slope = 2.8 * std::cos(0.7 * t) + 4.75 * std::cos(1.9 * t + 1);
  // A stroke's half-width measured down a column grows with the line's slope.
  const double half = kSignatureStrokeMm / 2;
  if (std::fabs(v - base - wave) <= half * std::sqrt(1 + slope * slope)) return true;
  return t > 0.1 * length && std::fabs(v - (base + 8 - 0.06 * t)) <= half * std::hypot(1.0, 0.06);
}

// A photo: a border of its paper kPhotoBorderMm wide (as the plain photo's); the top kSkyShare of
// the picture a sky from deep (150, 190, kSkyBlue) at the border to light at a
// wavy horizon, then hills with darker trees. The sky's blue is as bright as
// a white lid's brightest channel. A borderless photo's sky (Document::sky)
// fades evenly from its top edge to the horizon.
constexpr double kPhotoBorderMm = 4, kSkyShare = 0.4;
constexpr int kSkyBlue = 239;

// Hills with darker trees, below a photo's horizon.
Rgb hillsColour(double u, double v) {
  if (std::sin(0.9 * u) * std::sin(0.7 * v) > 0.5) return Rgb{.r = 30, .g = 55, .b = 30};
  return Rgb{.r = int(70 + 30 * std::sin(0.31 * u + 0.05 * v)), .g = int(105 + 25 * std::sin(0.17 * u)), .b = 55};
}

Rgb photoColour(double u, double v, const Document &d) {
  const double sky = kSkyShare * (d.h - 2 * kPhotoBorderMm);
  const double horizon = kPhotoBorderMm + sky * (1 + 0.12 * std::sin(0.25 * u));
  if (v < horizon) {
    const double t = std::min(1.0, (v - kPhotoBorderMm) / sky);
    return Rgb{.r = int(150 + 70 * t), .g = int(190 + 45 * t), .b = kSkyBlue};
  }
  return hillsColour(u, v);
}

// A borderless picture height mm tall at (u, v) from its top-left corner.
Rgb borderlessColour(double u, double v, double height, const Sky &s) {
  const double sky = kSkyShare * height;
  if (v < sky * (1 + 0.12 * std::sin(0.25 * u))) {
    const double t = std::min(1.0, v / sky);
    const auto fade = [t](int top, int horizon) { return int(std::lround(top + (horizon - top) * t)); };
    return Rgb{.r = fade(s.top.r, s.horizon.r), .g = fade(s.top.g, s.horizon.g), .b = fade(s.top.b, s.horizon.b)};
  }
  return hillsColour(u, v);
}

// An instant photo's frame of paper round its picture: as deep at the sides,
// the top and the bottom (where one writes on it).
constexpr double kInstantSideMm = 4.5, kInstantTopMm = 6, kInstantBottomMm = 21;

// A stamp: its picture kStampMarginMm inside its paper's edge, a ground of one
// of kStampInks (by the document's index), a light oval in its upper middle
// and a dark value in its lower left.
constexpr double kStampMarginMm = 2;
constexpr Rgb kStampInks[] = {Rgb{.r = 200, .g = 45, .b = 55}, Rgb{.r = 40, .g = 85, .b = 170},
                              Rgb{.r = 35, .g = 125, .b = 70}, Rgb{.r = 140, .g = 55, .b = 135}};
constexpr Rgb kStampOval{.r = 235, .g = 215, .b = 150}, kStampValue{.r = 30, .g = 30, .b = 35};

Rgb stampColour(int index, double u, double v, const Document &d) {
  const double w = d.w - 2 * kStampMarginMm, h = d.h - 2 * kStampMarginMm;
  const double x = u - kStampMarginMm, y = v - kStampMarginMm;  // from the picture's top-left
  if (std::hypot((x - w / 2) / (0.3 * w), (y - 0.4 * h) / (0.3 * h)) < 1) return kStampOval;
  if (x > 0.08 * w && x < 0.35 * w && y > 0.78 * h && y < 0.92 * h) return kStampValue;
  return kStampInks[index % 4];
}

// A caption's line spans this share of the photo's width, centred.
constexpr double kCaptionShare = 0.6;

// A night photo: borderless, its ground as dark as a dark bed, kNightTiles
// across by kNightTilesDown tiles of kLightsPerTile yellow lights each, from
// kLightMinMm to kLightMaxMm across, each kLightClearMm or more inside its
// tile.
constexpr Rgb kNightGround{.r = 25, .g = 22, .b = 20};
constexpr Rgb kNightLight{.r = 250, .g = 215, .b = 90};
constexpr Rgb kNightLit{.r = 235, .g = 215, .b = 140};
constexpr int kNightTiles = 4, kNightTilesDown = 3, kLightsPerTile = 5;
constexpr double kLightMinMm = 0.5, kLightMaxMm = 1.4, kLightClearMm = 1.5;

// Whether a light of a night photo covers (u, v).
bool nightLight(int index, double u, double v, const Document &d) {
  const double tileW = d.w / kNightTiles, tileH = d.h / kNightTilesDown;
  const int tx = std::clamp(int(u / tileW), 0, kNightTiles - 1);
  const int ty = std::clamp(int(v / tileH), 0, kNightTilesDown - 1);
  for (int k = 0; k < kLightsPerTile; ++k) {
    const uint32_t h = mixBits(uint32_t(index * 7907 + (ty * kNightTiles + tx) * 131 + k * 17 + 3));
    const double r = (kLightMinMm + (kLightMaxMm - kLightMinMm) * double(h % 1000) / 999) / 2;
    const double room = kLightClearMm + r;
    const double fx = double((h >> 10) % 1024) / 1023, fy = double((h >> 20) % 1024) / 1023;
    const double cx = tx * tileW + room + fx * std::max(tileW - 2 * room, 0.0);
    const double cy = ty * tileH + room + fy * std::max(tileH - 2 * room, 0.0);
    if (std::hypot(u - cx, v - cy) <= r) return true;
  }
  return false;
}

// Whether a night photo's lit front, or its lit outline, covers (u, v).
bool underLit(double u, double v, const Document &d) {
  const Box &b = d.lit;
  if (u < b.left || u >= b.right || v < b.top || v >= b.bottom) return false;
  const double s = d.litStroke;
  return s <= 0 || u < b.left + s || u >= b.right - s || v < b.top + s || v >= b.bottom - s;
}

// A crayon drawing: kCrayonStrokes wavy strokes kCrayonStrokeMm wide, the
// first half across the paper from its left edge to its right, the others
// down it from top to bottom, each running off the paper at both ends. Wax
// lies on the paper's grain: in cells of kCrayonGrainMm, one in
// kCrayonBareEvery shows the paper through a stroke.
constexpr Rgb kCrayonInks[] = {Rgb{.r = 205, .g = 40, .b = 45}, Rgb{.r = 45, .g = 75, .b = 185},
                               Rgb{.r = 40, .g = 145, .b = 60}, Rgb{.r = 235, .g = 195, .b = 40}};
constexpr int kCrayonStrokes = 6;
constexpr double kCrayonStrokeMm = 5, kCrayonWaveMm = 6, kCrayonGrainMm = 0.2;
constexpr uint32_t kCrayonBareEvery = 6;

// The ink of the stroke that covers (u, v), the last one drawn on top; none: -1.
int crayonStroke(int index, double u, double v, const Document &d) {
  int ink = -1;
  for (int k = 0; k < kCrayonStrokes; ++k) {
    const bool across = k < kCrayonStrokes / 2;
    const int place = across ? k : k - kCrayonStrokes / 2;
    const double span = across ? d.h : d.w, along = across ? u : v, at = across ? v : u;
    const double middle = span * (place + 1) / (kCrayonStrokes / 2 + 1) + kCrayonWaveMm * std::sin(0.11 * along + k);
    if (std::fabs(at - middle) <= kCrayonStrokeMm / 2) ink = (index + k) % 4;
  }
  if (ink < 0) return -1;
  const uint32_t cell = uint32_t(int(u / kCrayonGrainMm) * 92821 + int(v / kCrayonGrainMm) * 689287 + index);
  const uint32_t grain = mixBits(cell);
  return grain % kCrayonBareEvery == 0 ? -1 : ink;
}

Shade grayShade(int level) { return Shade{.level = level, .own = false, .rgb = Rgb{.r = level, .g = level, .b = level}}; }

Shade ownShade(const Rgb &c) { return Shade{.level = Luma(c), .own = true, .rgb = c}; }

}  // namespace

bool IsMarksContent(int content) { return content >= kContentSkyPhoto && content <= kContentCrayon; }

bool HasOwnColour(const Document &d) {
  return d.band.side != kSideNone || d.captioned || d.highlight.place != kHighlightNone ||
         d.content == kContentSkyPhoto || d.content == kContentSignature || d.content == kContentNightPhoto ||
         d.content == kContentBorderless || d.content == kContentStamp || d.content == kContentPerfStamp ||
         d.content == kContentInstant || d.content == kContentCrayon;
}

bool CaptionInk(const Document &d, int index, double u, double v) {
  if (!d.captioned) return false;
  const CaptionBox c = CaptionBoxOf(d);
  // A hair over one line's height, so that the block holds its one line.
  return letterInk(index, u, v, TextBlock{.left = c.left, .top = c.top - 1e-6, .right = c.right, .bottom = c.bottom});
}

// A highlighter's stroke reaches a little past the print it marks.
constexpr double kHighlightOverMm = 0.5;

bool UnderHighlight(const Layout &l, const Document &d, double u, double v) {
  switch (d.highlight.place) {
    case kHighlightCorner: return u + v < kHighlightCornerMm;
    case kHighlightTopLine: {
      const double m = marginOf(l, d);
      return v >= m - kHighlightOverMm && v < m + kLinePitchMm - kHighlightOverMm && u >= m - kHighlightOverMm &&
             u <= d.w - d.tab - m + kHighlightOverMm;
    }
    default: return false;
  }
}

Shade Highlighted(const Document &d, const Shade &under) {
  const Rgb &h = d.highlight.colour;
  const Rgb c = under.own ? under.rgb : Rgb{.r = under.level, .g = under.level, .b = under.level};
  const auto over = [](int a, int b) { return (a * b + 127) / 255; };
  return ownShade(Rgb{.r = over(c.r, h.r), .g = over(c.g, h.g), .b = over(c.b, h.b)});
}

int HighlightNamed(const std::string &name) {
  return name == "corner" ? kHighlightCorner : name == "topline" ? kHighlightTopLine : kHighlightNone;
}

Shade MarksShade(const Layout &l, const Document &d, int index, double u, double v, int paper) {
  const double m = marginOf(l, d);
  const TextBlock page{.left = m, .top = m, .right = d.w - m, .bottom = d.h - m};
  switch (d.content) {
    case kContentSkyPhoto: {
      const bool border = onBorder(d, u, v, kPhotoBorderMm, kPhotoBorderMm, kPhotoBorderMm);
      return border ? grayShade(paper) : ownShade(photoColour(u, v, d));
    }
    case kContentBorderless: return ownShade(borderlessColour(u, v, d.h, d.sky));
    case kContentStamp:
    case kContentPerfStamp: {
      const bool margin = onBorder(d, u, v, kStampMarginMm, kStampMarginMm, kStampMarginMm);
      return margin ? grayShade(paper) : ownShade(stampColour(index, u, v, d));
    }
    case kContentInstant: {
      const bool frame = onBorder(d, u, v, kInstantSideMm, kInstantTopMm, kInstantBottomMm);
      const double height = d.h - kInstantTopMm - kInstantBottomMm;
      return frame ? grayShade(paper)
                   : ownShade(borderlessColour(u - kInstantSideMm, v - kInstantTopMm, height, d.sky));
    }
    case kContentGlyphs:
    case kContentTextCard:
      return grayShade(letterInk(index, u, v, page) ? l.ink : paper);
    case kContentReceipt: {
      const TextBlock above{.left = m, .top = m, .right = d.w - m, .bottom = d.h - m - kBarcodeMm - kBarcodeGapMm};
      return grayShade(letterInk(index, u, v, above) || barInk(index, u, v, d, m) ? l.ink : paper);
    }
    case kContentBook: {
      const int shaded = int(std::lround(paper - (paper - kGutterLevel) * std::exp(-u / kGutterMm)));
      return grayShade(letterInk(index, u, v, page) ? std::min(l.ink, shaded) : shaded);
    }
    case kContentSignature:
      return signatureInk(u, v, d, m) ? ownShade(kSignatureInk) : grayShade(paper);
    case kContentCrayon: {
      const int ink = crayonStroke(index, u, v, d);
      return ink < 0 ? grayShade(paper) : ownShade(kCrayonInks[ink]);
    }
    case kContentNightPhoto:
      if (underLit(u, v, d)) return ownShade(kNightLit);
      return ownShade(nightLight(index, u, v, d) ? kNightLight : kNightGround);
    default:
      return grayShade(paper);
  }
}

CaptionBox CaptionBoxOf(const Document &d) {
  const double bottom = d.h - kCaptionAboveEdgeMm, top = bottom - kLineMm;
  const double left = d.w * (1 - kCaptionShare) / 2;
  return CaptionBox{.left = left, .top = top, .right = d.w - left, .bottom = bottom};
}

bool InEdgeBand(const Document &d, double u, double v) {
  const EdgeBand &b = d.band;
  switch (b.side) {
    case kSideTop:
      return v < b.mm;
    case kSideBottom:
      return v > d.h - b.mm;
    case kSideLeft:
      return u < b.mm;
    case kSideRight:
      return u > d.w - b.mm;
    case kSideAll: return onBorder(d, u, v, b.mm, b.mm, b.mm);
    default:
      return false;
  }
}

int SideNamed(const std::string &name) {
  return name == "top"      ? kSideTop
         : name == "bottom" ? kSideBottom
         : name == "left"   ? kSideLeft
         : name == "right"  ? kSideRight
         : name == "all"    ? kSideAll
                            : kSideNone;
}

int Luma(const Rgb &c) { return (c.r * 299 + c.g * 587 + c.b * 114 + 500) / 1000; }

}  // namespace bed
}  // namespace pagegen
