// What a crop leaves on the glass: the parts of the analysis image outside
// every frame that differ from the lid beyond its noise. One check for the
// single crop and the multi-crop: where it finds something, the caller grows
// the frame it belongs to or delivers the whole glass.
#pragma once
#include <cstdint>
#include <functional>
#include <memory>
#include <vector>

#include "multicrop/MCDUnits.h"

// A frame's edge pixels mix document and lid, and its box holds whole pixels
// inside its sides: this much around a frame still belongs to it, mm.
constexpr double kMCDFrameSlackMm = 1.0;

// The glass averaged over square cells (MCDGlassCoverage.cpp).
struct MCDGlassCells;

// A gray analysis image of the whole glass. The checks below judge it in
// cells: the first check that reads an image averages them, and later checks
// given the same image (or a copy of it) take them from `cells`, so the gray
// pixels must not change while the image is in use, and one image is read by
// one thread at a time.
struct MCDGlassImage {
  const uint8_t *gray;     // one byte a pixel, rows packed
  uint64_t width, height;  // pixels
  double pxPerMm;          // pixels a millimetre (dpi / kMCDMmPerInch)
  mutable std::shared_ptr<const MCDGlassCells> cells = nullptr;  // made by the first check
};

// The lid as the glass shows it.
struct MCDLid {
  int level;      // gray level of the lid
  int tolerance;  // levels a cell may lie from it and still be lid (its noise)
};

// A frame on the glass: its four corners in order around it, image pixels.
struct MCDGlassFrame {
  double x[4], y[4];
};

// What differs from the lid outside the frames.
struct MCDGlassLeft {
  uint64_t cells;           // cells outside every frame that are not lid
  uint64_t x0, y0, x1, y1;  // their bounding box, image pixels (x1, y1 exclusive); all 0 when none
};

// Side of the square cells the glass is judged in, mm: ink strokes of a
// few tenths of a millimetre still pull a cell well off the lid, while the
// lid's pixel noise averages out.
constexpr double kMCDGlassCellMm = 0.5;

// The lid's level and noise from the glass: the most frequent cell level
// within kMCDLidWindowLevels of expectedLevel (the scanner's report; -1 to
// take the most frequent level of the glass), the noise from the spread of
// the cells around it, never under kMCDLidMinTolerance.
constexpr int kMCDLidWindowLevels = 16;
constexpr int kMCDLidMinTolerance = 10;
// A window other than kMCDLidWindowLevels: for a level known from the glass.
MCDLid MCDLidOfGlass(const MCDGlassImage &glass, int expectedLevel, int windowLevels = kMCDLidWindowLevels);

// A white lid as the glass's cells show it, read from the page's lid model:
// the most frequent cell level within the sensor's ripple
// (qvlevels::kLidRippleLevels) of the level the glass's edge band showed
// (bandLevel; white paper above a cream lid outnumbers the lid within the
// report's window); where that is the window's cut edge (the band read a few
// levels of shading off the cells' peak) the window moves to it, and on up
// the slope, within kMCDLidWindowLevels of the band's level. Within
// kMCDLidWindowLevels of the report when the band showed none (bandLevel 0)
// or the window holds under kMCDLidPeakLeastPerMille of the glass's cells.
constexpr uint64_t kMCDLidPeakLeastPerMille = 2;
MCDLid MCDWhiteLidOfGlass(const MCDGlassImage &glass, int bandLevel, int reported);

// The lid of a dark or gray bed, whose level the scanner's report does not
// give: the most frequent cell level outside every frame grown by slackMm and
// at least borderMm inside the glass's edges (there the documents, which may
// outnumber the bed on the whole glass, are hidden), counting with each level
// the cells within kMCDBedNoiseLevels of it; its noise as above.
constexpr int kMCDBedNoiseLevels = 3;
MCDLid MCDLidAroundFrames(const MCDGlassImage &glass, const MCDGlassFrame *frames, int count, double slackMm,
                          double borderMm);

// The cells of the glass whose centres lie outside every frame grown by
// slackMm and at least borderMm inside the glass's edges, and whose mean
// lies farther than lid.tolerance from lid.level. frames may be NULL when
// count is 0 (then everything not lid is left).
MCDGlassLeft MCDGlassLeftOutsideFrames(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames,
                                       int count, double slackMm, double borderMm);

// How the caller's page and the working page (the glass the checks read)
// scale into each other along each axis: both ways in one record, so that no
// call inverts a ratio. Frames on the glass (MCDGlassFrame) are working-page
// pixels; frame boxes and extents (MCDGlassExtent) are page pixels.
struct MCDPageScale {
  double toGlassX, toGlassY;  // working-page pixels a page pixel, across and down
  double toPageX, toPageY;    // page pixels a working-page pixel (1 unless the page was scaled)
};
// The scale of a working page one pixel of which is pagePerGlassX by
// pagePerGlassY page pixels.
inline MCDPageScale MCDPageScaleOf(double pagePerGlassX, double pagePerGlassY) {
  return MCDPageScale{.toGlassX = 1 / pagePerGlassX,
                      .toGlassY = 1 / pagePerGlassY,
                      .toPageX = pagePerGlassX,
                      .toPageY = pagePerGlassY};
}
// A page that is its own working page.
constexpr MCDPageScale kMCDSameScale{.toGlassX = 1, .toGlassY = 1, .toPageX = 1, .toPageY = 1};

// How the pieces left outside the frames are judged: the frames' slack and the
// glass's border as for MCDGlassLeftOutsideFrames, and the page's scale (the
// frames' boxes are page pixels).
struct MCDGlassPieceAxes {
  double slackMm, borderMm;
  MCDPageScale scale;
};

// The extent of what MCDGlassLeftOutsideFrames finds left (the same cells),
// taken to page pixels (axes.scale) and then turned
// by angle radians: a page point (x, y) lies at u = x cos + y sin,
// v = -x sin + y cos. False when nothing is left.
struct MCDGlassExtent {
  double u0, v0, u1, v1;  // page pixels in the turned frame
  bool operator==(const MCDGlassExtent &o) const { return u0 == o.u0 && v0 == o.v0 && u1 == o.u1 && v1 == o.v1; }
};
bool MCDGlassLeftExtentAt(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames, int count,
                          const MCDGlassPieceAxes &axes, double angle, MCDGlassExtent *extent);

// The extent of the cells whose centres lie inside frame grown by
// axes.slackMm (and at least axes.borderMm inside the glass's edges) and that
// are not lid: a frame's own content, in the axes turned by angle as above.
// False when there is none.
bool MCDGlassExtentInside(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame &frame,
                          const MCDGlassPieceAxes &axes, double angle, MCDGlassExtent *extent);

// A piece (8-connected cells) of what is left outside the frames and the
// frame it belongs to: the one frame it lies within kMCDPieceTouchMm of
// (beyond the slack), -1 when it touches none (a document no frame holds),
// -2 when it touches more than one.
constexpr double kMCDPieceTouchMm = 1.0;
struct MCDGlassPiece {
  uint64_t cells;
  int frame;
  MCDGlassExtent extent;  // its cells, page pixels, in that frame's turned axes (the page's own when no frame)
  int darkest, lightest;  // its cells' lowest and highest mean levels
};
std::vector<MCDGlassPiece> MCDGlassPiecesOutsideFrames(const MCDGlassImage &glass, const MCDLid &lid,
                                                       const MCDGlassFrame *frames, int count,
                                                       const MCDGlassPieceAxes &axes);

// Calls visit(x, y, side) for every cell MCDGlassLeftOutsideFrames counts: its
// centre and side, working-page pixels.
void MCDForEachLeftCell(const MCDGlassImage &glass, const MCDLid &lid, const MCDGlassFrame *frames, int count,
                        double slackMm, double borderMm, const std::function<void(double, double, double)> &visit);
