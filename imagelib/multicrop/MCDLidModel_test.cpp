// The page's lid model: a gray page's from its edge band when it agrees with
// the report, a colour page's from its rule, and a shifted lid's move.
#include "multicrop/MCDLidModel.h"

#include <gtest/gtest.h>

#include <vector>

#include "multicrop/MCDPipeline.h"

namespace {
namespace lidmodel {

constexpr uint16_t kDpi = 100;
constexpr uint64_t kSide = 400;  // about 100 mm a side at kDpi

// A gray page at `edge` within 8 mm of its edges (the band lies inside that)
// and at `middle` inside.
std::vector<uint8_t> PageWithEdge(int edge, int middle) {
  const uint64_t border = 8 * kDpi / 25;
  std::vector<uint8_t> px(kSide * kSide);
  for (uint64_t y = 0; y < kSide; ++y)
    for (uint64_t x = 0; x < kSide; ++x) {
      const bool inside = x >= border && y >= border && x < kSide - border && y < kSide - border;
      px[y * kSide + x] = uint8_t(inside ? middle : edge);
    }
  return px;
}

}  // namespace lidmodel
}  // namespace

// The edge band stands for the lid only where it agrees with the report (the
// dark bed's report names every dark level); else the report stands.
TEST(LidModel, GrayPageFromItsEdgeBand) {
  const struct {
    const char *what;
    int edge, reported;
    bool found;
    int level;
  } cases[] = {
      {"white lid as reported", 240, 236, true, 240},
      {"band within the agreement of the report", 200, 240, true, 200},
      {"band far off the report: a document across it", 150, 240, false, 240},
      {"dark bed: any dark level", 30, 0, true, 30},
      {"dark bed, band not dark", 100, 0, false, 0},
      {"gray lid, band dark", 30, 128, false, 128},
  };
  for (const auto &c : cases) {
    const std::vector<uint8_t> px = lidmodel::PageWithEdge(c.edge, 128);
    const MCDLidModel lid = MCDGrayLidModel(px.data(), lidmodel::kSide, lidmodel::kSide, lidmodel::kDpi,
                                            lidmodel::kDpi, c.reported);
    EXPECT_EQ(lid.found, c.found) << c.what;
    EXPECT_EQ(lid.source, c.found ? MCDLidSource::EdgeBand : MCDLidSource::Report) << c.what;
    EXPECT_EQ(lid.level, c.level) << c.what;
    EXPECT_EQ(lid.shownLevel, c.level) << c.what;
    EXPECT_EQ(lid.rgb[1], c.level) << c.what;
  }
  const MCDLidModel none = MCDGrayLidModel(nullptr, 0, 0, lidmodel::kDpi, lidmodel::kDpi, 240);
  EXPECT_FALSE(none.found);
  EXPECT_EQ(none.level, 240);
}

// A colour page's model: found only where the edge band showed the lid; a
// page's commonest colour near the report is named as such, and a rule that
// measured nothing leaves the report.
TEST(LidModel, ColourPageFromItsRule) {
  const struct {
    const char *what;
    bool fromLid, onEdges, onPage;
    bool found;
    MCDLidSource source;
    int level;
  } cases[] = {
      {"edge band", true, true, false, true, MCDLidSource::EdgeBand, 238},
      {"page's colours", true, false, true, false, MCDLidSource::PageColour, 238},
      {"nothing near the report", true, false, false, false, MCDLidSource::Report, 238},
      {"judged by the largest channel", false, false, false, false, MCDLidSource::Report, 240},
  };
  for (const auto &c : cases) {
    const MCDColourRule rule{.fromLid = c.fromLid,
                             .lid = {236, 238, 240},
                             .level = 238,
                             .onEdges = c.onEdges,
                             .onPage = c.onPage,
                             .hueOnWhite = false};
    const MCDLidModel lid = MCDColourLidModel(rule, 240);
    EXPECT_EQ(lid.found, c.found) << c.what;
    EXPECT_EQ(lid.source, c.source) << c.what;
    EXPECT_EQ(lid.level, c.level) << c.what;
  }
}

// A shifted lid's model moves its working level; what the glass showed stays.
TEST(LidModel, MovedKeepsWhatTheGlassShowed) {
  const std::vector<uint8_t> px = lidmodel::PageWithEdge(120, 60);
  const MCDLidModel shown =
      MCDGrayLidModel(px.data(), lidmodel::kSide, lidmodel::kSide, lidmodel::kDpi, lidmodel::kDpi, 128);
  const MCDLidModel moved = MCDMovedLidModel(shown, 200);
  EXPECT_TRUE(moved.found);
  EXPECT_EQ(moved.source, MCDLidSource::EdgeBand);
  EXPECT_EQ(moved.level, 200);
  EXPECT_EQ(moved.shownLevel, 120);
  EXPECT_EQ(moved.rgb[0], 120);
}
