// The strip between two aligned documents on a gray lid: lid all along it,
// or something of the lid's level that a document holds.
#include "multicrop/MCDGapLid.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace {
namespace gaplid {

constexpr int kDpi = 150;
constexpr double kPxPerMm = kDpi / 25.4;
constexpr int kLid = 128, kCard = 80, kInk = 30;
constexpr double kGlassMm = 120;
constexpr double kCardLongMm = 50;  // along the facing sides

// What lies between the two cards.
enum class Between { Lid, PrintAcross, MarkOffTheMiddle, Tint };

// Two cards of 30 x 50 mm at kCard, gapMm apart beside each other (stacked:
// one above the other), the whole turned by degrees about the glass's
// origin; the lid's noise is +-8 levels as on the rendered pages.
struct Glass {
  long side = long(kGlassMm * kPxPerMm);
  std::vector<uint8_t> px;
  MCDGapStrip strip{};

  Glass(double gapMm, double degrees, bool stacked, Between between) : px(size_t(side) * size_t(side)) {
    const double a = degrees * M_PI / 180, c = std::cos(a), s = std::sin(a);
    const double a0 = 20 * kPxPerMm, a1 = a0 + 30 * kPxPerMm;  // first card across the sides
    const double b0 = a1 + gapMm * kPxPerMm, b1 = b0 + 30 * kPxPerMm;
    const double l0 = 30 * kPxPerMm, l1 = l0 + kCardLongMm * kPxPerMm;  // both along them
    strip = MCDGapStrip{.alongU = !stacked, .sideA = a1, .sideB = b0, .along0 = l0, .along1 = l1, .angle = a};
    for (long y = 0; y < side; ++y)
      for (long x = 0; x < side; ++x) {
        const double u = x * c + y * s, v = -x * s + y * c;
        const double across = stacked ? v : u, along = stacked ? u : v;
        const int noise = int(((uint64_t(y) * uint64_t(side) + uint64_t(x)) * 2654435761u >> 27) % 17) - 8;
        int level = kLid;
        const bool inLong = along >= l0 && along < l1;
        if (inLong && ((across >= a0 && across < a1) || (across >= b0 && across < b1))) level = kCard;
        if (inLong && across >= a1 && across < b0) {
          // A line of print 0.3 mm thick across the gap halfway along; a mark 1 mm
          // square 1 mm from the first card; a tint 15 levels off the lid.
          const double mid = (l0 + l1) / 2;
          if (between == Between::PrintAcross && std::fabs(along - mid) < 0.15 * kPxPerMm) level = kInk;
          if (between == Between::MarkOffTheMiddle && std::fabs(along - mid) < 0.5 * kPxPerMm &&
              across >= a1 + 1 * kPxPerMm && across < a1 + 2 * kPxPerMm)
            level = kInk;
          if (between == Between::Tint) level = kLid + 15;
        }
        px[size_t(y) * size_t(side) + size_t(x)] = uint8_t(level + noise);
      }
  }
  MCDGapPage page() const {
    return MCDGapPage{.gray = px.data(), .width = side, .height = side, .resolution = kDpi, .lidLevel = kLid};
  }
};

}  // namespace gaplid
}  // namespace

TEST(McdGapLid, LidAllAlongTheStripParts) {
  struct Case {
    const char *what;
    double gapMm, degrees;
    bool stacked;
    gaplid::Between between;
    bool lid;
  } cases[] = {
      {"upright, 1.5 mm", 1.5, 0, false, gaplid::Between::Lid, true},
      {"stacked, 5 mm", 5, 0, true, gaplid::Between::Lid, true},
      {"turned 2 degrees, 2 mm", 2, 2, false, gaplid::Between::Lid, true},
      {"stacked, turned -2 degrees, 2 mm", 2, -2, true, gaplid::Between::Lid, true},
      {"a line of print across", 4, 0, false, gaplid::Between::PrintAcross, false},
      {"a mark beside one side, off the middle", 6, 0, false, gaplid::Between::MarkOffTheMiddle, false},
      {"a tint 15 levels off", 4, 0, false, gaplid::Between::Tint, false},
  };
  for (const auto &c : cases) {
    const gaplid::Glass g(c.gapMm, c.degrees, c.stacked, c.between);
    EXPECT_EQ(MCDGapShowsLid(g.page(), g.strip), c.lid) << c.what;
  }
}

// Where the strip cannot tell, the documents are not parted.
TEST(McdGapLid, StripThatCannotTellIsNoLid) {
  const gaplid::Glass g(4, 0, false, gaplid::Between::Lid);
  MCDGapStrip shortStrip = g.strip;
  shortStrip.along1 = shortStrip.along0 + 6 * gaplid::kPxPerMm;  // 4 mm once its ends are left out
  EXPECT_FALSE(MCDGapShowsLid(g.page(), shortStrip));
  MCDGapStrip overlapping = g.strip;
  overlapping.sideB = overlapping.sideA;
  EXPECT_FALSE(MCDGapShowsLid(g.page(), overlapping));
  MCDGapStrip offPage = g.strip;
  offPage.along1 = double(g.side) + 10;
  EXPECT_FALSE(MCDGapShowsLid(g.page(), offPage));
  MCDGapPage noPage = g.page();
  noPage.gray = nullptr;
  EXPECT_FALSE(MCDGapShowsLid(noPage, g.strip));
}
