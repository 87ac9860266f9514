// Stroke builder, first phases: run planes and edge traces on hand-built word images.
#include <gtest/gtest.h>

#include <algorithm>
#include <memory>
#include <random>
#include <vector>

#include "orientation/AOStroke.h"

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
  int32_t BuildAll(int32_t n) {
    int32_t count = -1;
    word.rowTertile[0] = rows / 3;
    word.rowTertile[1] = 2 * rows / 3;
    word.colTertile[0] = width / 3;
    word.colTertile[1] = 2 * width / 3;
    EXPECT_EQ(StrokeExtract(pix.data(), work.data(), strokes.get(), &count, &word, width, rows, stride, n), 0);
    return count;
  }
  std::vector<const AOStroke *> OfClass(uint8_t ori, int32_t count) const {
    std::vector<const AOStroke *> out;
    for (int32_t i = 0; i < count; ++i)
      if (strokes[i].ori == ori) out.push_back(&strokes[i]);
    return out;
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
    const int32_t count = img.BuildAll(int32_t(gen() % 12));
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
    // End checks at random tips with windows inside the word, against the strokes made.
    AOStroke &T = img.strokes[AO_STROKE_SET - 1];
    T.ori = (round & 1) ? AO_ORI_RIGHT_FALL : AO_ORI_LEFT_FALL;
    T.count = 1 + int32_t(gen() % 40);
    for (int32_t k = 0; k < T.count; ++k) {
      T.list_x[k] = uint8_t(gen() % uint32_t(h));
      T.list_y[k] = uint8_t(gen() % uint32_t(w));
    }
    const size_t plane = img.pix.size();
    for (int probe = 0; probe < 8; ++probe) {
      const int32_t f = int32_t(gen() % uint32_t(h)), g = int32_t(gen() % uint32_t(w));
      const int32_t wh = int32_t(gen() % uint32_t(h - f)), ww = int32_t(gen() % uint32_t(w - g));
      const int32_t d = f + int32_t(gen() % uint32_t(wh + 1)), e = g + int32_t(gen() % uint32_t(ww + 1));
      uint8_t flags = 0xEE;
      const AOWordRuns runs{.image = img.pix.data(),
                            .hRun = &img.work[5 * plane],
                            .vRun = &img.work[6 * plane],
                            .slashRun = &img.work[7 * plane],
                            .backslashRun = &img.work[8 * plane],
                            .stride = img.stride,
                            .width = w,
                            .rows = h};
      StrokeEndCheck(runs, img.strokes.get(), count, &T, {d, e, f, g, wh, ww}, &flags);
      EXPECT_EQ(flags & ~0x55, 0);
    }
  }
}

// End check scenes on a 40 x 40 word: a two-pixel-thick left-falling stroke
// T from row 11 to its tip (15, 15); window rows and columns 10 ... 20.
struct EndScene : WordImage {
  AOStroke *T;
  int32_t k = 0;
  EndScene() : WordImage(40, 40) {
    T = &strokes[AO_STROKE_SET - 1];
    for (int32_t x = 11; x <= 15; ++x) {
      Ink(x, 30 - x, x, 31 - x);
      T->list_x[T->count] = uint8_t(x);
      T->list_y[T->count] = uint8_t(30 - x);
      ++T->count;
    }
    T->ori = AO_ORI_LEFT_FALL;
  }
  // Inks a straight bar and records it as the next earlier stroke.
  void Bar(uint8_t ori, int32_t x0, int32_t y0, int32_t x1, int32_t y1, bool record = true) {
    Ink(x0, y0, x1, y1);
    if (!record) return;
    AOStroke &s = strokes[k];
    InitialStroke(&s, 200);
    s.index = k;
    s.ori = ori;
    for (int32_t x = x0; x <= x1; ++x)
      for (int32_t y = y0; y <= y1; ++y) {
        s.list_x[s.count] = uint8_t(x);
        s.list_y[s.count] = uint8_t(y);
        ++s.count;
      }
    s.min_y = uint8_t(y0);
    s.slant = ori == AO_ORI_HORIZONTAL ? 1000 : 0;
    ++k;
  }
  uint8_t Check(int32_t earlier) {
    StrokePlanes(pix.data(), work.data(), width, rows, stride);
    const size_t plane = pix.size();
    uint8_t flags = 0xEE;
    const AOWordRuns runs{.image = pix.data(),
                          .hRun = &work[5 * plane],
                          .vRun = &work[6 * plane],
                          .slashRun = &work[7 * plane],
                          .backslashRun = &work[8 * plane],
                          .stride = stride,
                          .width = width,
                          .rows = rows};
    StrokeEndCheck(runs, strokes.get(), earlier, T, {15, 15, 10, 10, 10, 10}, &flags);
    return flags;
  }
};

TEST(StrokeEndCheck, Cases) {
  const struct {
    const char *name;
    void (*build)(EndScene &);
    uint8_t flags;
  } cases[] = {
      {"vertical stroke below", [](EndScene &s) { s.Bar(AO_ORI_VERTICAL, 15, 15, 30, 15); }, AO_END_DOWN},
      {"vertical stroke above", [](EndScene &s) { s.Bar(AO_ORI_VERTICAL, 0, 15, 15, 15); }, AO_END_UP},
      // Ink runs left of the tip but the stroke recorded lies right of it:
      // the left candidate is placed from the right one.
      {"left candidate placed",
       [](EndScene &s) {
         s.Bar(AO_ORI_HORIZONTAL, 15, 0, 15, 14, false);
         s.Bar(AO_ORI_HORIZONTAL, 15, 15, 15, 30);
       },
       AO_END_LEFT | AO_END_RIGHT},
      // Both horizontal bits: the vertical one needs its first column strictly
      // between the horizontal candidates' columns.
      {"17, vertical on the span's edge",
       [](EndScene &s) {
         s.Bar(AO_ORI_HORIZONTAL, 15, 0, 15, 14, false);
         s.Bar(AO_ORI_HORIZONTAL, 15, 15, 15, 30);
         s.Bar(AO_ORI_VERTICAL, 16, 15, 30, 15);
       },
       AO_END_LEFT | AO_END_RIGHT},
      {"17, vertical inside the span",
       [](EndScene &s) {
         s.Bar(AO_ORI_HORIZONTAL, 15, 0, 15, 11, false);
         s.Bar(AO_ORI_HORIZONTAL, 15, 12, 15, 30);
         s.Bar(AO_ORI_VERTICAL, 16, 15, 30, 15);
       },
       AO_END_LEFT | AO_END_RIGHT | AO_END_DOWN},
      // A run no longer than T's row span (4) sets no horizontal bit.
      {"short horizontal run", [](EndScene &s) { s.Bar(AO_ORI_HORIZONTAL, 15, 12, 15, 16); }, 0},
  };
  for (const auto &c : cases) {
    EndScene s;
    c.build(s);
    EXPECT_EQ(s.Check(s.k), c.flags) << c.name;
    // Without earlier strokes nothing is found.
    EXPECT_EQ(s.Check(0), 0) << c.name;
  }
}

TEST(StrokeFalling, PointCountsAndLengths) {
  const int32_t n = 2;
  // A one-pixel "\\" line of L rows from (3, 5).
  for (const int32_t L : {3, 4, 9}) {
    WordImage w(30, 30);
    for (int32_t k = 0; k < L; ++k) w.Ink(3 + k, 5 + k, 3 + k, 5 + k);
    const int32_t count = w.BuildAll(n);
    const auto right = w.OfClass(AO_ORI_RIGHT_FALL, count);
    if (L == n + 1) {  // n + 1 traced points make no stroke
      EXPECT_TRUE(right.empty());
      continue;
    }
    ASSERT_EQ(right.size(), 1u) << L;
    EXPECT_EQ(right[0]->count, L - 1);  // the last traced point is left out
    EXPECT_EQ(right[0]->max_x, 3 + L - 1);  // but the box covers it
    EXPECT_EQ(right[0]->min_x, 3);
    EXPECT_EQ(right[0]->length, L - 1);
  }
  // Two "/" lines: the second stroke's length is its own diagonal run.
  WordImage w(40, 40);
  for (int32_t k = 0; k < 12; ++k) w.Ink(2 + k, 30 - k, 2 + k, 30 - k);
  for (int32_t k = 0; k < 6; ++k) w.Ink(25 + k, 20 - k, 25 + k, 20 - k);
  const int32_t count = w.BuildAll(n);
  const auto left = w.OfClass(AO_ORI_LEFT_FALL, count);
  ASSERT_EQ(left.size(), 2u);
  EXPECT_EQ(left[0]->length, 11);
  EXPECT_EQ(left[1]->length, 5);
  EXPECT_EQ(w.word.nLeftFallA + w.word.nLeftFallB, 2);
}

TEST(StrokeFalling, NoInkAndNoRows) {
  WordImage w(16, 16);
  EXPECT_EQ(w.BuildAll(2), 0);
  w.word.zoneCount[1][1][1] = 9;
  int32_t count = -1;
  EXPECT_EQ(StrokeExtract(w.pix.data(), w.work.data(), w.strokes.get(), &count, &w.word, 16, 0, w.stride, 2), 0);
  EXPECT_EQ(count, 0);
  EXPECT_EQ(w.word.zoneCount[1][1][1], 0);
}

TEST(StrokeCounts, ZonesAndBorders) {
  const int32_t n = 3, rows = 40, width = 40;
  const struct {
    int32_t x0, x1, length;
    int zone, top, bottom;
  } cases[] = {
      {5, 35, 30, 1, 1, 1},   // row 5 to rows - 5: both borders
      {5, 35, 8, 0, 1, 1},    // n < length < 3n: borders only
      {5, 35, 3, 0, 0, 0},    // length <= n: nowhere
      {8, 30, 30, 1, 0, 0},   // rows 8 ... rows - 10: no border
      {7, 31, 30, 1, 1, 1},   // rows 7 ... rows - 9: both
  };
  for (const auto &c : cases) {
    std::unique_ptr<AOStroke[]> s(new AOStroke[1]());
    AOWord word{};
    word.rowTertile[0] = word.colTertile[0] = 13;
    word.rowTertile[1] = word.colTertile[1] = 26;
    s[0].ori = AO_ORI_VERTICAL;
    s[0].count = c.x1 - c.x0 + 1;
    for (int32_t k = 0; k < s[0].count; ++k) {
      s[0].list_x[k] = uint8_t(c.x0 + k);
      s[0].list_y[k] = 20;
    }
    s[0].min_x = uint8_t(c.x0);
    s[0].max_x = uint8_t(c.x1);
    s[0].min_y = s[0].max_y = 20;
    s[0].length = c.length;
    StrokePositionCounts(s.get(), 1, &word, width, rows, n);
    EXPECT_EQ(word.zoneCount[1][1][1], c.zone) << c.x0 << " " << c.length;
    EXPECT_EQ(word.edgeCount[0][1], c.top) << c.x0 << " " << c.length;
    EXPECT_EQ(word.edgeCount[1][1], c.bottom) << c.x0 << " " << c.length;
    EXPECT_EQ(word.edgeCount[2][1] + word.edgeCount[3][1], 0);
  }
}

TEST(StrokeProcedure, WordWithoutStrokesCastsNoVotes) {
  WordImage w(20, 20);
  w.word.rowTertile[0] = w.word.colTertile[0] = 0;
  w.word.rowTertile[1] = w.word.colTertile[1] = 1;
  int32_t votes[4] = {0, 0, 0, 0};
  EXPECT_EQ(StrokeProc(w.pix.data(), w.work.data(), 3, 20, 20, w.stride, &w.word, votes), 0);
  EXPECT_EQ(votes[0] + votes[1] + votes[2] + votes[3], 0);
}

TEST(StrokeProcedure, VoteCounters) {
  const struct {
    int32_t set, angle, counter;
  } cases[] = {
      {0, 0, 0}, {0, 90, 3}, {0, 270, 1}, {1, 0, 3}, {1, 270, 0},
      {2, 270, 3},  // (180 - 270) into 0 ... 359 is 270: page angle 90
      {3, 180, 3},  // (90 - 180) gives 270 as well
      {3, 90, 0},   {2, 180, 0},
  };
  for (const auto &c : cases) EXPECT_EQ(StrokeVoteCounter(c.set, c.angle), c.counter) << c.set << " " << c.angle;
}

}  // namespace
