// Page content analysis: text pages, pictures and the level-cluster rule.
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "geometry/ARAnalysis.h"

namespace {

struct Page {
  long w, h;
  std::vector<uint8_t> px;
  std::vector<uint32_t> hist() const {
    std::vector<uint32_t> hh(256, 0);
    for (uint8_t v : px) ++hh[v];
    return hh;
  }
};

// Black glyph-like strokes in lines on white paper.
Page textPage() {
  Page p{400, 300, std::vector<uint8_t>(400 * 300, 255)};
  for (long y = 20; y + 12 < p.h; y += 24)
    for (long x = 20; x + 10 < p.w - 20; x += 14)
      for (long yy = y; yy < y + 12; ++yy)
        for (long xx = x; xx < x + 3 + (x / 14) % 7; ++xx) p.px[static_cast<size_t>(yy * p.w + xx)] = 0;
  return p;
}

// A photograph-like page: smooth shading with texture over many levels.
Page photoPage() {
  Page p{400, 300, std::vector<uint8_t>(400 * 300)};
  uint32_t seed = 12345;
  for (long y = 0; y < p.h; ++y)
    for (long x = 0; x < p.w; ++x) {
      seed = seed * 1103515245u + 12345u;
      const double v = 128 + 90 * std::sin(x / 37.0) * std::cos(y / 29.0) + static_cast<int>((seed >> 16) % 25) - 12;
      p.px[static_cast<size_t>(y * p.w + x)] = static_cast<uint8_t>(v < 0 ? 0 : (v > 254 ? 254 : v));
    }
  return p;
}

TEST(ContentAnalysis, TextOnWhiteIsNotPictureLike) {
  const Page p = textPage();
  EXPECT_EQ(ARAnalyseContent(p.px.data(), p.w, p.h, p.hist().data()), 0);
}

TEST(ContentAnalysis, PhotographIsPictureLike) {
  const Page p = photoPage();
  EXPECT_EQ(ARAnalyseContent(p.px.data(), p.w, p.h, p.hist().data()), 1);
  long flag = 0;
  EXPECT_EQ(ARCheckRegions(p.px.data(), p.w, p.h, &flag), 0);
  EXPECT_EQ(flag, 1);
}

TEST(ContentAnalysis, LevelClusters) {
  const struct {
    std::vector<int> levels;  // sampled levels with 10 pixels each
    long clustered;
  } rows[] = {
      {{0, 8, 240, 248}, 1},              // text: two narrow clusters, the top one open to 256
      {{0, 64, 128, 192}, 0},             // four clusters
      {{200, 208, 216, 224, 232, 240, 248}, 0},  // 200 to the top: 56 levels
      {{0, 16, 32, 48}, 0},               // single gaps keep one cluster of 48 levels
      {{0, 40}, 1},                       // two clusters of one sample each
      {{0, 24, 48}, 1},                   // two low samples end a cluster: three clusters
  };
  for (const auto &r : rows) {
    std::vector<uint32_t> h(256, 0);
    for (int lv : r.levels) h[static_cast<size_t>(lv)] = 10;
    EXPECT_EQ(ARIsClusteredHistogram(h.data()), r.clustered) << r.levels.size() << " levels from " << r.levels[0];
  }
}

TEST(ContentAnalysis, MixedBlocksIgnoreWhiteUnlessAllAreCounted) {
  // Half white paper, half one gray level: simple either way.
  std::vector<uint8_t> half(36, 255);
  for (size_t i = 0; i < 18; ++i) half[i] = 100;
  EXPECT_EQ(ARHasMixedBlock(half.data(), 6, 6), 0);
  EXPECT_EQ(ARHasMixedBlockAll(half.data(), 6, 6), 0);
  // Six levels 48 apart, six pixels each: mixed.
  std::vector<uint8_t> spread(36);
  for (size_t i = 0; i < 36; ++i) spread[i] = static_cast<uint8_t>((i % 6) * 48);
  EXPECT_EQ(ARHasMixedBlock(spread.data(), 6, 6), 1);
}

}  // namespace
