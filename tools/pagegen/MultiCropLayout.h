// The layout of a multicrop_page glass, shared by the page and label
// generators (gen_multicrop.cpp) and the marks of the kinds a user lays on
// the glass in colour or with print up to the paper's edge
// (gen_multicrop_marks.cpp).
#pragma once
#include <cstdint>
#include <string>
#include <vector>

#include "PageGen.h"

namespace pagegen {
namespace bed {

// What a document's content is (the kind named in its doc<i> key).
enum Content {
  kContentFlat = 0,
  kContentText = 1,
  kContentPhoto = 2,
  kContentDarkPhoto = 3,
  kContentCard = 4,
  kContentPassport = 5,
  kContentWhiteCard = 6,
  kContentTinted = 7,
  kContentTabbed = 8,
  // Drawn by gen_multicrop_marks.cpp:
  kContentSkyPhoto = 9,     // a photo with a border of its paper level and a light-blue sky along its top
  kContentGlyphs = 10,      // letters with ascenders and descenders from the text margin
  kContentTextCard = 11,    // the letters on a card's rounded shape
  kContentReceipt = 12,     // letters, then a barcode of kReceiptBars bars down to the bottom margin
  kContentBook = 13,        // letters on a page with the gutter's shadow along its left side
  kContentSignature = 14,   // blank paper but for a signature in blue ink
  kContentNightPhoto = 15,  // a borderless night photo: a dark ground, small yellow lights in tiles
  kContentBorderless = 16,  // a photo with no border: its sky (Document::sky) fades from its top edge to the horizon
  kContentStamp = 17,       // a postage stamp: a picture in colour inside a margin of its paper, straight edges
  kContentPerfStamp = 18,   // the same with perforated edges: round bites along every side
  kContentInstant = 19,     // an instant photo: a frame of its paper, deeper at the bottom, round a borderless picture
  kContentCrayon = 20,      // a crayon drawing: waxy strokes of four colours running off every edge of the paper
};

// The sides of a document in its own frame; kSideAll: all four (a border).
enum Side { kSideNone = -1, kSideTop = 0, kSideBottom = 1, kSideLeft = 2, kSideRight = 3, kSideAll = 4 };

// A band of one colour along one side of a document (or all four), from its edge inwards.
struct EdgeBand {
  Rgb colour;
  double mm;  // depth from the edge
  int side;   // Side
};

// A borderless photo's sky: its colour at the photo's top edge, and at the
// horizon, kSkyShare of the photo's height down; between them it fades evenly.
// An instant photo's picture has one too, from the picture's top edge.
struct Sky {
  Rgb top, horizon;
};

// The sky a borderless photo has unless its doc<i>_sky key names another: near
// white at its top edge (a bluish lid's own colour), deep blue at the horizon.
constexpr Sky kBorderlessSky{.top = Rgb{.r = 232, .g = 240, .b = 252}, .horizon = Rgb{.r = 120, .g = 165, .b = 230}};

// A highlighter's stroke over a document: its colour lies over the paper and the
// print under it (each channel scaled by the colour's), at one place.
enum HighlightPlace { kHighlightNone = -1, kHighlightCorner = 0, kHighlightTopLine = 1 };

struct Highlight {
  Rgb colour;
  int place;  // HighlightPlace
};

// A box in a document's own frame, millimetres from its top-left corner; empty where right <= left.
struct Box {
  double left, top, right, bottom;
};

struct Document {
  double cx, cy, w, h, angle;  // millimetres, radians
  int content;                 // Content
  double radius;               // corner radius, millimetres
  double tab;                  // depth of a tab on the right side, millimetres (0: none)
  int paper;                   // paper level; -1: the layout's
  double textMargin;           // millimetres of plain paper around the print; < 0: the layout's
  EdgeBand band;               // side kSideNone: none
  bool captioned;              // a line of letters in a photo's bottom border, in captionInk
  Rgb captionInk;
  Sky sky;                     // a borderless or instant photo's
  Highlight highlight;         // place kHighlightNone: none
  Box lit;                     // a night photo's lit front (windows of a building), mm from its top-left corner
  double litStroke;            // 0: the front lit all over; else a lit sign's outline this wide, mm
};

// A speck of dust or lint on the bed: no document.
struct Speck {
  double x, y, mm;  // centre and diameter, millimetres
  int level;
};

struct Layout {
  double pageW, pageH;  // millimetres
  int dpi;
  int bed;  // 0 black, 1 gray, 2 white
  int bedLevel, paper, ink, cardLevel;
  bool bedOwn = false;  // the bed drawn in a colour of its own (a coloured mat, an aged lid)
  Rgb bedRgb{};         // that colour; bedLevel is its luma
  double textMargin;  // millimetres
  std::vector<Document> docs;
  std::vector<Speck> dust;
  uint64_t seed;
};

// What a document shows at a point: a gray level, tinted in colour as the
// layout tints its paper, or a colour of its own (its gray is the colour's luma).
struct Shade {
  int level;
  bool own;
  Rgb rgb;
};

// The kinds gen_multicrop_marks.cpp draws.
bool IsMarksContent(int content);
// Whether a document shows a colour of its own anywhere (its band, a photo's sky, blue ink).
bool HasOwnColour(const Document &d);
// The shade of such a kind at (u, v), millimetres from its top-left corner.
Shade MarksShade(const Layout &l, const Document &d, int index, double u, double v, int paper);
// The box of a photo's caption in its bottom border (a photo's or a sky
// photo's, 4 mm), millimetres from its top-left corner: a line of letters
// whose descenders end kCaptionAboveEdgeMm above the paper's edge.
using CaptionBox = Box;
constexpr double kCaptionAboveEdgeMm = 0.25;
CaptionBox CaptionBoxOf(const Document &d);
// Whether a captioned document's caption has ink at (u, v).
bool CaptionInk(const Document &d, int index, double u, double v);
// Whether (u, v) lies under the document's highlight: a triangle over its
// top-left corner (legs of kHighlightCornerMm along the top and left edges), or
// its first line of text (the print's top line, its words' height and a little more).
constexpr double kHighlightCornerMm = 30;
bool UnderHighlight(const Layout &l, const Document &d, double u, double v);
// A shade seen through the document's highlight.
Shade Highlighted(const Document &d, const Shade &under);
// "corner", "topline" as a HighlightPlace; kHighlightNone for other text.
int HighlightNamed(const std::string &name);
// The document's band where (u, v) lies in it.
bool InEdgeBand(const Document &d, double u, double v);
// "top", "bottom", "left", "right", "all" as a Side; kSideNone for other text.
int SideNamed(const std::string &name);
// The luma of a colour (weights 0.299, 0.587, 0.114, rounded).
int Luma(const Rgb &c);

}  // namespace bed
}  // namespace pagegen
