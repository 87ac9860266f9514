// Stroke builder, first phases: run planes and edge traces on hand-built word images.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "orientation/AOstroke.h"

namespace {

struct WordImage {
  int32_t width, rows, stride;
  std::vector<uint8_t> pix, work;
  std::unique_ptr<AOStroke[]> strokes{new AOStroke[AO_STROKE_SET]()};
  AOWord word{};
  WordImage(int32_t w, int32_t h)
      // As in the driver, the row step is at least the word's larger side.
      : width(w), rows(h), stride(std::max(w, h) + 3), pix(size_t(h) * size_t(stride), 255), work(9 * pix.size(), 0) {
    InitialAOWord(&word);
  }
  void Ink(int32_t x0, int32_t y0, int32_t x1, int32_t y1) {  // rows x0..x1, columns y0..y1
    for (int32_t x = x0; x <= x1; ++x)
      for (int32_t y = y0; y <= y1; ++y) pix[size_t(x) * size_t(stride) + size_t(y)] = 0;
  }
  uint8_t Plane(int p, int32_t x, int32_t y) const {
    return work[size_t(p) * pix.size() + size_t(x) * size_t(stride) + size_t(y)];
  }
  int32_t Build(int32_t n) {
    int32_t count = 0;
    StrokePlanes(pix.data(), work.data(), width, rows, stride);
    StrokeEdgeTraces(work.data(), strokes.get(), &count, &word, width, rows, stride, n);
    return count;
  }
};

TEST(StrokePlanes, RunsAndMasks) {
  WordImage w(8, 6);
  w.Ink(1, 2, 1, 5);  // a horizontal run of 4
  w.Ink(2, 2, 4, 2);  // and a column below its first pixel
  StrokePlanes(w.pix.data(), w.work.data(), w.width, w.rows, w.stride);
  EXPECT_EQ(w.Plane(AO_PLANE_HRUN, 1, 4), 3);
  EXPECT_EQ(w.Plane(AO_PLANE_VRUN, 1, 2), 3);
  EXPECT_EQ(w.Plane(AO_PLANE_VRUN, 4, 2), 3);
  EXPECT_EQ(w.Plane(AO_PLANE_VRUN, 1, 4), 0);
  EXPECT_EQ(w.Plane(AO_PLANE_HRUN, 0, 0), 0);  // paper
  EXPECT_EQ(w.Plane(AO_PLANE_LEFT, 1, 2), 255);
  EXPECT_EQ(w.Plane(AO_PLANE_LEFT, 1, 3), 0);
  EXPECT_EQ(w.Plane(AO_PLANE_TOP, 1, 5), 255);
  EXPECT_EQ(w.Plane(AO_PLANE_BOTTOM, 1, 5), 255);
  EXPECT_EQ(w.Plane(AO_PLANE_BOTTOM, 1, 2), 0);
  // Diagonals: (1, 3) and (2, 2) share a / run; (1, 2) and (2, 3) do not share a \ run.
  EXPECT_EQ(w.Plane(AO_PLANE_SLASH_RUN, 2, 2), 1);
  EXPECT_EQ(w.Plane(AO_PLANE_SLASH_RUN, 1, 3), 1);
  EXPECT_EQ(w.Plane(AO_PLANE_BACKSLASH_RUN, 1, 2), 0);
}

TEST(StrokeEdges, SolidBarGivesOneVerticalStroke) {
  const int32_t n = 3;
  const struct {
    int32_t width, height;
    bool kept;
  } cases[] = {{3, n + 2, true}, {2, 20, true}, {3, 199, true}, {1, 200, false}, {3, 230, false}};
  for (const auto &c : cases) {
    SCOPED_TRACE(c.height);
    WordImage w(12, c.height + 4);
    w.Ink(2, 5, c.height + 1, 5 + c.width - 1);
    const int32_t count = w.Build(n);
    ASSERT_EQ(count, c.kept ? 1 : 0);
    if (c.kept) {
      const AOStroke &s = w.strokes[0];
      EXPECT_EQ(s.ori, AO_ORI_VERTICAL);
      EXPECT_EQ(s.count, c.height);
      EXPECT_EQ(s.length, c.height - 1);
      EXPECT_EQ(s.min_x, 2);
      EXPECT_EQ(s.max_x, c.height + 1);
      EXPECT_EQ(w.word.longestVertical, 0);
    }
    // Top and bottom rows are kept from the falling traces.
    for (int32_t y = 5; y < 5 + c.width; ++y) {
      EXPECT_NE(w.Plane(AO_PLANE_UPPER_LEFT, 2, y), 255) << y;
      EXPECT_NE(w.Plane(AO_PLANE_LOWER_LEFT, c.height + 1, y), 255) << y;
    }
  }
}

TEST(StrokeEdges, TwoPointStrokeNeedsRunAboveTwiceN) {
  // A one-pixel column of two rows whose run goes on one more row to the
  // left, so the left edge ends after two points; its run value is 2.
  for (const int32_t n : {1, 0}) {
    WordImage w(10, 16);
    w.Ink(10, 5, 11, 5);
    w.Ink(12, 3, 12, 5);
    w.Build(n);
    int vertical = 0;
    for (int i = 0; i < AO_STROKE_SET && w.strokes[i].count; ++i)
      if (w.strokes[i].ori == AO_ORI_VERTICAL && w.strokes[i].list_y[0] == 5) {
        ++vertical;
        EXPECT_EQ(w.strokes[i].count, 2);
      }
    EXPECT_EQ(vertical, n == 1 ? 0 : 1) << n;
  }
}

TEST(StrokeEdges, HorizontalBarAndNoInk) {
  WordImage blank(20, 20);
  EXPECT_EQ(blank.Build(2), 0);
  WordImage w(40, 12);
  w.Ink(4, 3, 6, 32);  // 30 wide, 3 tall
  const int32_t count = w.Build(3);
  int horizontal = 0;
  for (int i = 0; i < count; ++i)
    if (w.strokes[i].ori == AO_ORI_HORIZONTAL) {
      ++horizontal;
      EXPECT_EQ(w.strokes[i].length, 29);
      EXPECT_EQ(w.strokes[i].list_x[0], 4);
      EXPECT_EQ(w.word.longestHorizontal, i);
    }
  EXPECT_EQ(horizontal, 1);
}

TEST(StrokeEdges, RandomWordsStayInBounds) {
  // Noise and blotches up to the largest word; every stroke kept is inside
  // the image and has a point count its record can hold.
  std::mt19937 gen(58);
  for (int round = 0; round < 24; ++round) {
    const int32_t w = 1 + int32_t(gen() % 256), h = 1 + int32_t(gen() % 256);
    WordImage img(w, h);
    const int blots = int(gen() % 40);
    for (int b = 0; b < blots; ++b) {
      const int32_t x0 = int32_t(gen() % uint32_t(h)), y0 = int32_t(gen() % uint32_t(w));
      img.Ink(x0, y0, std::min(h - 1, x0 + int32_t(gen() % 60)), std::min(w - 1, y0 + int32_t(gen() % 60)));
    }
    for (int k = 0; k < w * h / 8; ++k) img.pix[size_t(gen() % uint32_t(h)) * size_t(img.stride) + gen() % uint32_t(w)] ^= 255;
    const int32_t count = img.Build(int32_t(gen() % 12));
    ASSERT_LE(count, AO_STROKE_SET);
    for (int32_t i = 0; i < count; ++i) {
      const AOStroke &s = img.strokes[i];
      ASSERT_GE(s.count, 1);
      ASSERT_LE(s.count, 199);
      EXPECT_EQ(s.index, i);
      for (int32_t k = 0; k < s.count; ++k) {
        ASSERT_LT(s.list_x[k], h);
        ASSERT_LT(s.list_y[k], w);
      }
    }
  }
}

}  // namespace
