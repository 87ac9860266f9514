// Frame sides placed short of a turned card's edge move out to it, and
// only as far, and a side a turned card's corner passes reaches the corner:
// on small drawn glasses with the frame set by hand.
#include "multicrop/MCDEdgeReach.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <vector>

#include "core/PMMemory.h"

namespace {
namespace edgereach {

constexpr int kDpi = 150;
constexpr double kPxPerMm = kDpi / 25.4;
constexpr double kGlassMm[2] = {150, 100};
constexpr double kCardMm[2] = {85.6, 54};
constexpr double kCardCentreMm[2] = {70, 50};

// Another document along a card's right side: its level (0 for none) and
// the gap of lid between them, mm.
struct Neighbour {
  int level;
  double gapMm;
};

// A line printed all round a card inside its edge (a form's or an ID card's
// frame): its level (0 for none) and its depth from the card's edge, mm.
struct PrintedLine {
  int level;
  double fromMm, toMm;
};

// A card drawn on the glass (a pixel is card when its centre lies inside),
// with its neighbour and a line printed round it.
struct Glass {
  uint64_t w = uint64_t(kGlassMm[0] * kPxPerMm), h = uint64_t(kGlassMm[1] * kPxPerMm);
  std::vector<uint8_t> px;
  Glass(int lid, int card, double degrees, Neighbour next = {}, PrintedLine line = {}) : px(w * h) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double cx = kCardCentreMm[0] * kPxPerMm, cy = kCardCentreMm[1] * kPxPerMm;
    const double hw = kCardMm[0] * kPxPerMm / 2, hh = kCardMm[1] * kPxPerMm / 2;
    for (uint64_t y = 0; y < h; ++y)
      for (uint64_t x = 0; x < w; ++x) {
        const double dx = double(x) - cx, dy = double(y) - cy;
        const double u = dx * c + dy * s, v = -dx * s + dy * c;
        const int noise = int(((y * w + x) * 2654435761u) >> 29) % 7 - 3;
        int level = lid + noise;
        const double depth = std::min(hw - std::fabs(u), hh - std::fabs(v)) / kPxPerMm;  // mm inside its edge
        if (depth >= 0) level = (line.level && depth >= line.fromMm && depth <= line.toMm ? line.level : card) + noise;
        else if (next.level && u > hw + next.gapMm * kPxPerMm && u <= hw + 20 * kPxPerMm && std::fabs(v) <= hh)
          level = next.level + noise;
        px[y * w + x] = uint8_t(level);
      }
  }
};

// A detection of one document whose crop box (page pixels, pagePerGlass of
// them a glass pixel) lies on the card with each side moved in by cut[k]
// page pixels: top, right, bottom, left.
struct OneFrame {
  MCDDetection d;
  double edge[4];  // the card's edges in the turned page axes: top, right, bottom, left
  OneFrame(double degrees, double pagePerGlass, const double cut[4]) {
    d.found = 1;
    for (int **a : {&d.str_x, &d.str_y, &d.end_x, &d.end_y, &d.min_x, &d.min_y, &d.max_x, &d.max_y})
      *a = static_cast<int *>(AllocateMemory(nullptr, sizeof(int), 0));
    for (double **a : {&d.theta, &d.point_x, &d.point_y})
      *a = static_cast<double *>(AllocateMemory(nullptr, 4 * sizeof(double), 0));
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    // Glass pixel centres to page pixel centres.
    const double cx = (kCardCentreMm[0] * kPxPerMm + 0.5) * pagePerGlass - 0.5;
    const double cy = (kCardCentreMm[1] * kPxPerMm + 0.5) * pagePerGlass - 0.5;
    const double cu = cx * c + cy * s, cv = -cx * s + cy * c;
    const double hw = kCardMm[0] * kPxPerMm * pagePerGlass / 2, hh = kCardMm[1] * kPxPerMm * pagePerGlass / 2;
    edge[0] = cv - hh, edge[1] = cu + hw, edge[2] = cv + hh, edge[3] = cu - hw;
    // A box's end is exclusive and its cut-out's edges lie half a pixel out.
    d.theta[0] = a;
    d.str_y[0] = int(std::lround(edge[0] + 0.5 + cut[0])), d.end_x[0] = int(std::lround(edge[1] + 0.5 - cut[1]));
    d.end_y[0] = int(std::lround(edge[2] + 0.5 - cut[2])), d.str_x[0] = int(std::lround(edge[3] + 0.5 + cut[3]));
  }
  // How far the card passes each side's cut-out edge, page pixels.
  void Passes(double pass[4]) const {
    pass[0] = (d.str_y[0] - 0.5) - edge[0], pass[1] = edge[1] - (d.end_x[0] - 0.5);
    pass[2] = edge[2] - (d.end_y[0] - 0.5), pass[3] = (d.str_x[0] - 0.5) - edge[3];
  }
};

// A card on the glass (mm, its centre and turn), whose pixels are those
// whose centres lie inside it.
struct TurnedCard {
  double cx, cy, degrees;
};

// A glass of w x h pixels at kPxPerMm, of one level with noise, holding cards.
std::vector<uint8_t> GlassOfCards(uint64_t w, uint64_t h, int lid, int card, const std::vector<TurnedCard> &cards) {
  std::vector<uint8_t> px(w * h);
  for (uint64_t y = 0; y < h; ++y)
    for (uint64_t x = 0; x < w; ++x) {
      int level = lid + int(((y * w + x) * 2654435761u) >> 29) % 7 - 3;
      for (const TurnedCard &c : cards) {
        const double a = c.degrees * M_PI / 180, dx = (double(x) + 0.5) / kPxPerMm - c.cx;
        const double dy = (double(y) + 0.5) / kPxPerMm - c.cy;
        if (std::fabs(dx * std::cos(a) + dy * std::sin(a)) <= kCardMm[0] / 2 &&
            std::fabs(-dx * std::sin(a) + dy * std::cos(a)) <= kCardMm[1] / 2)
          level = card;
      }
      px[y * w + x] = uint8_t(level);
    }
  return px;
}

// The topmost point of a card, mm down the glass.
double TopOf(const TurnedCard &c) {
  const double a = c.degrees * M_PI / 180, hw = kCardMm[0] / 2, hh = kCardMm[1] / 2;
  return c.cy - std::fabs(hw * std::sin(a)) - std::fabs(hh * std::cos(a));
}

}  // namespace edgereach
}  // namespace

TEST(MultiCropEdgeReach, SidesMoveOutToTheCardsEdgeOnly) {
  using edgereach::kPxPerMm;
  struct Case {
    const char *what;
    int lid, card;
    double degrees;
    double pagePerGlass;  // page pixels a working pixel
    double cut[4];        // page pixels each side starts inside the card: top, right, bottom, left
    edgereach::Neighbour next;  // another document along the right side
    bool moves[4];        // which sides must move
    edgereach::PrintedLine line{};  // a line printed round the card
  };
  const double reachPx = kMCDEdgeReachMaxMm * kPxPerMm;
  const Case cases[] = {
      {.what = "frame on the card", .lid = 28, .card = 235, .degrees = 3, .pagePerGlass = 1, .cut = {0, 0, 0, 0},
       .next = {}, .moves = {false, false, false, false}},
      {.what = "right side 4 px short", .lid = 28, .card = 235, .degrees = 3, .pagePerGlass = 1, .cut = {0, 4, 0, 0},
       .next = {}, .moves = {false, true, false, false}},
      {.what = "every side 5 px short at -7 degrees", .lid = 128, .card = 60, .degrees = -7, .pagePerGlass = 1,
       .cut = {5, 5, 5, 5}, .next = {}, .moves = {true, true, true, true}},
      {.what = "a white lid and a dark card, 6 px short", .lid = 242, .card = 80, .degrees = 12, .pagePerGlass = 1,
       .cut = {6, 0, 6, 0}, .next = {}, .moves = {true, false, true, false}},
      {.what = "half-resolution working page", .lid = 28, .card = 235, .degrees = -4, .pagePerGlass = 2,
       .cut = {0, 8, 3, 0}, .next = {}, .moves = {false, true, true, false}},
      {.what = "a white card on a white lid shows no edge", .lid = 242, .card = 238, .degrees = 3, .pagePerGlass = 1,
       .cut = {4, 4, 4, 4}, .next = {}, .moves = {false, false, false, false}},
      {.what = "a document touching the right side", .lid = 28, .card = 235, .degrees = 0, .pagePerGlass = 1,
       .cut = {0, 4, 4, 0}, .next = {.level = 140, .gapMm = 0}, .moves = {false, true, true, false}},
      // The bed lies on the card's side of halfway to the light neighbour.
      {.what = "a dark card, 1 mm of bed, a light document", .lid = 28, .card = 80, .degrees = 2, .pagePerGlass = 1,
       .cut = {0, 4, 0, 0}, .next = {.level = 235, .gapMm = 1}, .moves = {false, true, false, false}},
      // A line printed round the card fills the band just inside each side:
      // the card's edge is its paper's, not the print's.
      {.what = "a light card printed round on the gray lid", .lid = 128, .card = 235, .degrees = 3,
       .pagePerGlass = 1, .cut = {4, 4, 4, 4}, .next = {}, .moves = {true, true, true, true},
       .line = {.level = 30, .fromMm = 1.0, .toMm = 2.4}},
      {.what = "a pale card printed round on the white lid", .lid = 242, .card = 195, .degrees = -5,
       .pagePerGlass = 1, .cut = {4, 4, 4, 4}, .next = {}, .moves = {true, true, true, true},
       .line = {.level = 40, .fromMm = 1.0, .toMm = 2.4}},
  };
  for (const Case &c : cases) {
    const edgereach::Glass glass(c.lid, c.card, c.degrees, c.next, c.line);
    edgereach::OneFrame f(c.degrees, c.pagePerGlass, c.cut);
    const MCDGlassImage image{.gray = glass.px.data(), .width = glass.w, .height = glass.h, .pxPerMm = kPxPerMm};
    const MCDEdgeReachPage page{.scale = MCDPageScaleOf(c.pagePerGlass, c.pagePerGlass),
                                .pageW = uint64_t(double(glass.w) * c.pagePerGlass),
                                .pageH = uint64_t(double(glass.h) * c.pagePerGlass)};
    // A page box the detection made wider than the frame (the crops hand it out) stays.
    const int pageBox[4] = {0, 0, int(page.pageW) - 1, int(page.pageH) - 1};
    f.d.min_x[0] = pageBox[0], f.d.min_y[0] = pageBox[1], f.d.max_x[0] = pageBox[2], f.d.max_y[0] = pageBox[3];
    double before[4], after[4];
    f.Passes(before);
    const MCDEdgeReach r = MCDReachDocumentEdges(image, page, &f.d);
    f.Passes(after);
    EXPECT_EQ(std::vector<int>({f.d.min_x[0], f.d.min_y[0], f.d.max_x[0], f.d.max_y[0]}),
              std::vector<int>(pageBox, pageBox + 4))
        << c.what;
    int moved = 0;
    for (int k = 0; k < 4; ++k) {
      const bool move = after[k] != before[k];
      moved += move;
      EXPECT_EQ(move, c.moves[k]) << c.what << ", side " << k;
      if (!move) continue;
      // Within a pixel of the edge (and a quarter for the fit), never a row of the lid more.
      EXPECT_LE(after[k], 1.25 * c.pagePerGlass) << c.what << ", side " << k;
      EXPECT_GE(after[k], -1.5 * c.pagePerGlass) << c.what << ", side " << k;
      EXPECT_LE(before[k] - after[k], reachPx * c.pagePerGlass) << c.what << ", side " << k;
    }
    EXPECT_EQ(r.sides, moved) << c.what;
  }
}

// A side short of its card by more than the reach moves about the reach's
// length and no more: farther out the glass check's cells see what a frame
// left.
TEST(MultiCropEdgeReach, ASideMovesNoFartherThanTheReach) {
  using edgereach::kPxPerMm;
  const edgereach::Glass glass(28, 235, 2);
  const double cut[4] = {0, 10, 0, 0};  // 1.7 mm
  edgereach::OneFrame f(2, 1, cut);
  const MCDGlassImage image{.gray = glass.px.data(), .width = glass.w, .height = glass.h, .pxPerMm = kPxPerMm};
  const int endBefore = f.d.end_x[0];
  const MCDEdgeReach r = MCDReachDocumentEdges(image, {.scale = kMCDSameScale, .pageW = glass.w, .pageH = glass.h},
                                               &f.d);
  EXPECT_EQ(r.sides, 1);
  EXPECT_GT(r.farthestMm, kMCDEdgeReachMaxMm - 2 / kPxPerMm);
  EXPECT_LE(r.farthestMm, kMCDEdgeReachMaxMm);
  EXPECT_LE(f.d.end_x[0] - endBefore, int(std::ceil(kMCDEdgeReachMaxMm * kPxPerMm)));
}

// A frame round two cards, as the single crop lays it, whose right side lies
// on the upper card's edge while the lower card, turned, passes it with a
// corner 0.6 mm long: the side moves out to the corner's tip, though the band
// inside it shows the bed along most of it.
TEST(MultiCropEdgeReach, ASideReachesACornerThatPassesIt) {
  using edgereach::kPxPerMm;
  constexpr int kBed = 28, kCard = 235;
  const uint64_t w = uint64_t(150 * kPxPerMm), h = uint64_t(160 * kPxPerMm);
  const std::vector<edgereach::TurnedCard> cards = {{60, 40, 0}, {58, 115, -6}};
  const std::vector<uint8_t> px = edgereach::GlassOfCards(w, h, kBed, kCard, cards);
  // The lower card's corner past the upper card's right edge (102.8 mm).
  const double a = cards[1].degrees * M_PI / 180, hw = edgereach::kCardMm[0] / 2, hh = edgereach::kCardMm[1] / 2;
  const double tip = (cards[1].cx + hw * std::cos(a) - hh * std::sin(a)) * kPxPerMm;
  const double right = (cards[0].cx + hw) * kPxPerMm;
  edgereach::OneFrame f(0, 1, std::array<double, 4>{0, 0, 0, 0}.data());
  f.d.theta[0] = 0;
  f.d.str_x[0] = int(12.5 * kPxPerMm), f.d.str_y[0] = int(13 * kPxPerMm);
  f.d.end_x[0] = int(std::lround(right + 0.5)), f.d.end_y[0] = int(147 * kPxPerMm);
  ASSERT_GT(tip - (f.d.end_x[0] - 0.5), 3);  // the corner passes the side by more than 3 pixels
  const MCDGlassImage image{.gray = px.data(), .width = w, .height = h, .pxPerMm = kPxPerMm};
  MCDReachDocumentEdges(image, {.scale = kMCDSameScale, .pageW = w, .pageH = h}, &f.d);
  EXPECT_LE(tip - (f.d.end_x[0] - 0.5), 1.25);
  EXPECT_GE(tip - (f.d.end_x[0] - 0.5), -1.0);
}

// A frame at angle 0 round a card turned 20-70 degrees, whose top side a
// corner of the card passes by 1 mm (the single crop's frame round documents
// at other angles): the edge past the side rises to the tip and falls again,
// and the side moves out to the tip, not to a line through both slopes.
TEST(MultiCropEdgeReach, ASideReachesTheTipOfATurnedCorner) {
  using edgereach::kPxPerMm;
  constexpr double kTipMm = 1.0;
  struct Case {
    int bed, card;
    double degrees;
  };
  const Case cases[] = {{28, 235, 20}, {28, 235, 30}, {28, 235, 45}, {128, 40, 45},
                        {28, 235, 60}, {242, 80, -45}, {28, 235, 70}};
  const uint64_t w = uint64_t(150 * kPxPerMm), h = uint64_t(140 * kPxPerMm);
  for (const Case &c : cases) {
    const edgereach::TurnedCard card{.cx = 75, .cy = 72, .degrees = c.degrees};
    const std::vector<uint8_t> px = edgereach::GlassOfCards(w, h, c.bed, c.card, {card});
    const double tip = edgereach::TopOf(card) * kPxPerMm;  // glass pixels, its edge
    edgereach::OneFrame f(0, 1, std::array<double, 4>{0, 0, 0, 0}.data());
    f.d.theta[0] = 0;
    // The other sides on the glass around the card, clear of it.
    f.d.str_x[0] = int(8 * kPxPerMm), f.d.end_x[0] = int(142 * kPxPerMm), f.d.end_y[0] = int(135 * kPxPerMm);
    f.d.str_y[0] = int(std::lround(tip + kTipMm * kPxPerMm + 0.5));
    const double before = (f.d.str_y[0] - 0.5) - tip;
    ASSERT_GT(before, 5) << c.degrees;
    const MCDGlassImage image{.gray = px.data(), .width = w, .height = h, .pxPerMm = kPxPerMm};
    MCDReachDocumentEdges(image, {.scale = kMCDSameScale, .pageW = w, .pageH = h}, &f.d);
    const double after = (f.d.str_y[0] - 0.5) - tip;
    EXPECT_LE(after, 1.25) << "card at " << c.degrees << " degrees on " << c.bed << ": passes the side by "
                           << after << " px (" << before << " before)";
    EXPECT_GE(after, -1.0) << "card at " << c.degrees << " degrees on " << c.bed;
  }
}
