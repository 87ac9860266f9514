// Parting joined documents in drawn 100-dpi mark images: what the notch cut
// parts and what it leaves whole.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <vector>

#include "multicrop/MCDDetect.h"

namespace {

constexpr double kDpi = 100;                            // the test area's resolution
constexpr int kMinDepthPx = 8;                          // 2 mm pockets
constexpr long kMinPartPixels = 39 * 39;                // 10 x 10 mm parts
constexpr double kPageWMm = 260, kPageHMm = 200;        // the drawn glass

// A rectangle of a sheet's frame drawn onto the marks (or cleared from them):
// the frame's origin on the page and its turn, the rectangle in the frame.
struct Piece {
  double ox, oy;          // frame origin on the page, mm
  double deg;             // frame turn, degrees (top side falling to the right)
  double u0, v0, u1, v1;  // rectangle in the frame, mm
  uint8_t value;          // 255 sheet, 0 a part torn off
};

struct Marks {
  long w, h;                // px
  std::vector<uint8_t> px;  // w x h: 0 lid (and the frame), 255 document
};

Marks Draw(const std::vector<Piece> &pieces) {
  Marks m{.w = long(kPageWMm * kDpi / 25.4), .h = long(kPageHMm * kDpi / 25.4), .px = {}};
  m.px.assign(size_t(m.w * m.h), 0);
  for (const Piece &p : pieces) {
    const double c = std::cos(p.deg * M_PI / 180), s = std::sin(p.deg * M_PI / 180);
    for (long y = 1; y < m.h - 1; ++y)
      for (long x = 1; x < m.w - 1; ++x) {
        const double dx = (double(x) + 0.5) * 25.4 / kDpi - p.ox, dy = (double(y) + 0.5) * 25.4 / kDpi - p.oy;
        const double u = dx * c + dy * s, v = -dx * s + dy * c;
        if (u >= p.u0 && u <= p.u1 && v >= p.v0 && v <= p.v1) m.px[size_t(y * m.w + x)] = p.value;
      }
  }
  return m;
}

// A sheet w x h mm centred at (cx, cy), turned deg, with a tab tw x th mm on
// its top side starting at 'at' mm from its left end.
std::vector<Piece> Tabbed(double cx, double cy, double w, double h, double deg, double at, double tw, double th) {
  return {Piece{.ox = cx, .oy = cy, .deg = deg, .u0 = -w / 2, .v0 = -h / 2, .u1 = w / 2, .v1 = h / 2, .value = 255},
          Piece{.ox = cx,
                .oy = cy,
                .deg = deg,
                .u0 = -w / 2 + at,
                .v0 = -h / 2 - th,
                .u1 = -w / 2 + at + tw,
                .v1 = -h / 2 + 0.5,
                .value = 255}};
}

Piece Sheet(double cx, double cy, double w, double h, double deg) {
  return Piece{.ox = cx, .oy = cy, .deg = deg, .u0 = -w / 2, .v0 = -h / 2, .u1 = w / 2, .v1 = h / 2, .value = 255};
}

// 8-connected areas of the marks.
int Areas(const Marks &m) {
  std::vector<uint8_t> seen(m.px.size(), 0);
  std::vector<size_t> stack;
  int areas = 0;
  for (size_t i = 0; i < m.px.size(); ++i) {
    if (!m.px[i] || seen[i]) continue;
    ++areas;
    seen[i] = 1, stack.assign(1, i);
    while (!stack.empty()) {
      const long x = long(stack.back() % size_t(m.w)), y = long(stack.back() / size_t(m.w));
      stack.pop_back();
      for (long dy = -1; dy <= 1; ++dy)
        for (long dx = -1; dx <= 1; ++dx) {
          const size_t j = size_t((y + dy) * m.w + x + dx);
          if (m.px[j] && !seen[j]) seen[j] = 1, stack.push_back(j);
        }
    }
  }
  return areas;
}

// One sheet with a tab, a stub or a torn corner has notches in its outline
// too: it stays one area. Two documents laid against each other are parted.
TEST(McdSplitJoined, TabsStayOnTheirSheetNeighboursArePartedFromIt) {
  struct Case {
    const char *what;           // the layout
    std::vector<Piece> pieces;  // drawn in order
    int areas;                  // 8-connected areas after the cut
  };
  const Case cases[] = {
      {"divider, tab in the middle", Tabbed(120, 110, 90, 60, 0, 35, 20, 8), 1},
      {"divider turned 7 degrees", Tabbed(120, 110, 90, 60, 7, 35, 20, 8), 1},
      {"wide tab near a corner, turned -4 degrees", Tabbed(120, 110, 100, 70, -4, 6, 40, 12), 1},
      {"card with a stub on its long side, turned 12 degrees", Tabbed(120, 100, 85.6, 54, 12, 30, 25, 15), 1},
      // One notch only: no pair of pockets to cut between.
      {"L-shaped sheet",
       {Sheet(120, 100, 90, 60, 3),
        Piece{.ox = 120, .oy = 100, .deg = 3, .u0 = 10, .v0 = -31, .u1 = 46, .v1 = 5, .value = 0}},
       1},
      {"torn corner",
       {Sheet(120, 100, 90, 60, -5),
        Piece{.ox = 120, .oy = 100, .deg = 40, .u0 = 10, .v0 = -70, .u1 = 40, .v1 = -40, .value = 0}},
       1},
      // A print against the middle of a photo's side at its angle: no outline
      // tells it from a tab.
      {"small print square against the middle of a photo's side",
       {Sheet(90, 100, 90, 60, 0), Sheet(90 + 45 + 27 - 0.3, 100, 54, 40, 0)},
       1},
      // Staggered: each runs past one end of the junction.
      {"photo and card side by side", {Sheet(70, 100, 90, 60, 0), Sheet(158.0, 92, 85.6, 54, 1.5)}, 2},
      {"card above card", {Sheet(80, 60, 85.6, 54, -1), Sheet(100, 114.6, 85.6, 54, 1)}, 2},
      {"card above card, straight", {Sheet(80, 60, 85.6, 54, 0), Sheet(110, 113.8, 85.6, 54, 0)}, 2},
      // Wholly against the other's side but turned: two documents.
      {"small print against the middle of a photo's side, 4 degrees apart",
       {Sheet(90, 100, 90, 70, 0), Sheet(90 + 45 + 27 - 0.8, 100, 54, 40, 4)},
       2},
  };
  for (const Case &c : cases) {
    Marks m = Draw(c.pieces);
    ASSERT_EQ(Areas(m), 1) << c.what << ": drawn apart";
    MCDSplitJoined(m.px.data(), m.w, m.h, kMinDepthPx, kMinPartPixels);
    EXPECT_EQ(Areas(m), c.areas) << c.what;
  }
}

// Lid noise marked with the documents (a tinted lid at 100 dpi marked at its
// level less its noise): a third of the lid's pixels, closed as the chain
// closes its marks, joins the documents into a large area with dozens of deep
// pockets. The cut is tried a few times, each a walk over the area, and the
// area is left whole (one frame for all: more, never less). Uniform hashed
// noise, its own generator.
TEST(McdSplitJoined, LidNoiseCostsAFewWalksOfTheArea) {
  // The tried cuts walk the area at most this many times over.
  constexpr uint64_t kMostWalks = 8;
  constexpr uint32_t kMarkedPercent = 35;
  Marks noisy = Draw({Sheet(70, 100, 90, 60, 0), Sheet(158.0, 92, 85.6, 54, 1.5)});
  for (long y = 1; y < noisy.h - 1; ++y)
    for (long x = 1; x < noisy.w - 1; ++x) {
      uint32_t v = uint32_t(y * noisy.w + x) * 0x9E3779B1u;
      v ^= v >> 16, v *= 0x7feb352du, v ^= v >> 15, v *= 0x846ca68bu, v ^= v >> 16;
      if (v % 100 < kMarkedPercent) noisy.px[size_t(y * noisy.w + x)] = 255;
    }
  std::vector<uint8_t> dilated(noisy.px.size(), 0);
  MCDDilation(noisy.px.data(), noisy.w, noisy.h, dilated.data());
  Marks m{.w = noisy.w, .h = noisy.h, .px = std::vector<uint8_t>(noisy.px.size(), 0)};
  MCDErosion(dilated.data(), m.w, m.h, m.px.data());
  const int before = Areas(m);
  MCDSplitJoinedWork work;
  MCDSplitJoined(m.px.data(), m.w, m.h, kMinDepthPx, kMinPartPixels, &work);
  EXPECT_LE(work.pixelsWalked, kMostWalks * uint64_t(m.w * m.h)) << work.trials << " cuts tried in " << before << " areas";
  EXPECT_EQ(Areas(m), before);
}

}  // namespace
