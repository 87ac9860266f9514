// Tracing and acceptance of the boundary following, on drawn mark images.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdio>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "multicrop/MCDBoundaryInternal.h"
#include "multicrop/MCDDetect.h"
#include "multicrop/testing/MultiCropSupport.h"
#include "PnmImage.h"

namespace {

struct Mark {
  long w, h;
  std::vector<uint8_t> px;
  Mark(long w_, long h_) : w(w_), h(h_), px(size_t(w_ * h_), 0) {}
  void Rect(long x0, long y0, long x1, long y1, uint8_t v = 255) {
    for (long y = y0; y <= y1; ++y)
      for (long x = x0; x <= x1; ++x) px[size_t(y * w + x)] = v;
  }
};

struct Traced {
  McdAreas areas;
  std::vector<uint8_t> label;
  std::vector<int> min_x, min_y, max_x, max_y;
  long steps = 0;  // trace steps in all
};

Traced Trace(const Mark &m, int minLength) {
  Traced t;
  t.label.assign(m.px.size(), 0);
  std::vector<int32_t> contour(size_t((m.w + m.h) * 12 + 10), 7);
  t.steps = mcdTraceAreas(m.px.data(), m.w, m.h, minLength, t.label.data(), contour.data(), &t.areas);
  const int n = t.areas.count;
  t.min_x.assign(n, 0), t.min_y.assign(n, 0), t.max_x.assign(n, 0), t.max_y.assign(n, 0);
  std::vector<int> flag2(n, 0);
  mcdAreaBoxes(t.label.data(), m.w, m.h, t.areas, t.min_x.data(), t.min_y.data(), t.max_x.data(), t.max_y.data(),
               flag2.data());
  return t;
}

// Steps of the trace around a filled w x h rectangle (w, h >= 2).
int RectSteps(int w, int h) { return 2 * (w - 1) + 2 * (h - 1); }

TEST(McdBoundaryTrace, MinimumLength) {
  struct Case {
    int single, option, color, res;
    double ratio;
    int minContour;
    bool white;
    int want;
  } cases[] = {
      {1, 20, 200, 300, 3.0, 0, false, 15},
      {1, 20, 199, 300, 3.0, 0, false, 30},
      {1, 0, 255, 300, 3.0, 0, false, 30},
      {0, 0, 0, 300, 1.0, 0, false, 236},
      {0, 0, 0, 300, 1.5, 0, false, 157},
      {0, 0, 0, 300, 1.0, 1, false, 700},
      {1, 20, 255, 300, 1.0, 1, false, 700},
      {1, 20, 255, 300, 1.0, 1, true, 15},
      // Several documents: twice the smallest document's 10 mm in label pixels
      // (the test area's 100 dpi, or the page's own below it) on a bed or a gray lid.
      {0, 0, 0, 300, 3.0, 0, false, 78},
      {0, 0, 128, 75, 1.0, 0, false, 59},
      // On the white lid (its short outlines are print and pictures as often as
      // papers) 5 inches of the page's own pixels, or 500 label pixels.
      {0, 0, 0, 300, 1.0, 1, true, 1500},
      {0, 20, 255, 600, 6.0, 0, true, 500},
      {0, 0, 255, 75, 1.0, 0, true, 375},
  };
  for (const Case &c : cases)
    EXPECT_EQ(mcdMinContourLength(c.single, c.option, c.color, uint16_t(c.res), c.ratio, c.minContour, c.white),
              c.want)
        << c.single << " " << c.option << " " << c.color << " " << c.ratio << " " << c.minContour << " " << c.white;
}

TEST(McdBoundaryTrace, Cases) {
  struct Case {
    std::string name;
    std::function<void(Mark &)> draw;
    int minLength;
    int areas;
  };
  const int S = RectSteps(20, 10);
  const std::vector<Case> cases = {
      {"empty", [](Mark &) {}, 1, 0},
      {"single pixel", [](Mark &m) { m.Rect(10, 10, 10, 10); }, 1, 0},
      {"exactly L steps", [](Mark &m) { m.Rect(10, 10, 29, 19); }, S, 0},
      {"L + 1 steps", [](Mark &m) { m.Rect(10, 10, 29, 19); }, S - 1, 1},
      {"start in column 0", [](Mark &m) { m.Rect(0, 10, 9, 19); }, 1, 0},
      {"start in column w-3", [](Mark &m) { m.Rect(m.w - 3, 10, m.w - 1, 19); }, 1, 0},
      {"start in column w-4", [](Mark &m) { m.Rect(m.w - 4, 10, m.w - 1, 19); }, 1, 1},
      // A hole's edge lies inside the box of the document traced before it: no area, on every lid.
      {"hole", [](Mark &m) { m.Rect(10, 10, 49, 39), m.Rect(20, 20, 34, 29, 0); }, 10, 1},
      // Top left, right reaching lower, and one below the first and left of the second: only a
      // trace inside the box of one accepted before it is dropped.
      {"bay", [](Mark &m) { m.Rect(5, 5, 24, 19), m.Rect(40, 8, 59, 49), m.Rect(5, 25, 24, 44); }, 10, 3},
      {"rejected speck", [](Mark &m) { m.Rect(2, 2, 2, 2), m.Rect(40, 5, 59, 40), m.Rect(10, 10, 25, 30); }, 10, 2},
  };
  for (const Case &c : cases) {
    Mark m(70, 60);
    c.draw(m);
    const Traced t = Trace(m, c.minLength);
    EXPECT_EQ(t.areas.count, c.areas) << c.name;
    // Labels 1..n on accepted boundaries only; rejected traces leave no label.
    int maxLabel = 0;
    for (uint8_t v : t.label)
      if (v != 255) maxLabel = std::max(maxLabel, int(v));
    EXPECT_EQ(maxLabel, t.areas.count) << c.name;
  }
}

// A hole's edge, found inside its sheet's box, is traced once and not again
// from its start point on every row of the hole; no mark of it is left.
TEST(McdBoundaryTrace, AHoleIsTracedOnce) {
  Mark m(130, 170);
  m.Rect(10, 10, 109, 149), m.Rect(20, 20, 99, 139, 0);
  const Traced t = Trace(m, 10);
  EXPECT_EQ(t.areas.count, 1);
  EXPECT_LE(t.steps, RectSteps(100, 140) + RectSteps(82, 122));
  for (uint8_t v : t.label) ASSERT_TRUE(v == 255 || v == 1) << int(v);
}

TEST(McdBoundaryTrace, AtMost254Areas) {
  Mark m(17 * 5 + 10, 16 * 5 + 10);
  for (int i = 0; i < 255; ++i) m.Rect(2 + (i % 17) * 5, 2 + (i / 17) * 5, 4 + (i % 17) * 5, 4 + (i / 17) * 5);
  const Traced t = Trace(m, 1);
  EXPECT_EQ(t.areas.count, 254);
  EXPECT_EQ(t.areas.label[253], 254);
  // The squares are all as long: the first 254 are kept, the last is not.
  const long last = (2 + 14 * 5) * m.w + 2 + 16 * 5;
  EXPECT_EQ(t.label[size_t(last)], 255);
}

// Past 254 outlines the longest are kept: documents below a page of print
// (a paper the lid hides, a hole-riddled page) are traced all the same, and
// a document's own holes never count.
TEST(McdBoundaryTrace, DocumentsBelowManyOutlinesAreKept) {
  struct Case {
    std::string name;
    bool holes;  // the small outlines are holes in a sheet, or marks on the glass
    int areas;   // areas traced
  } cases[] = {{"marks on the glass", false, 254}, {"holes in a sheet", true, 3}};
  constexpr int kSmall = 300, kPerRow = 20, kPitch = 6;  // 4 x 4 squares, 12 steps around
  for (const Case &c : cases) {
    Mark m(kPerRow * kPitch + 20, (kSmall / kPerRow) * kPitch + 60);
    if (c.holes) m.Rect(2, 2, kPerRow * kPitch + 10, (kSmall / kPerRow) * kPitch + 10);
    for (int i = 0; i < kSmall; ++i) {
      const long x = 5 + (i % kPerRow) * kPitch, y = 5 + (i / kPerRow) * kPitch;
      m.Rect(x, y, x + 3, y + 3, c.holes ? 0 : 255);
    }
    // Two documents below: 40 x 20 and 30 x 30.
    const long top = (kSmall / kPerRow) * kPitch + 20;
    m.Rect(10, top, 49, top + 19), m.Rect(70, top, 99, top + 29);
    const Traced t = Trace(m, 8);
    EXPECT_EQ(t.areas.count, c.areas) << c.name;
    const std::vector<std::vector<int>> want = {{10, int(top), 49, int(top) + 19}, {70, int(top), 99, int(top) + 29}};
    for (const std::vector<int> &b : want) {
      bool found = false;
      for (int i = 0; i < t.areas.count; ++i)
        found = found || (t.min_x[i] == b[0] && t.min_y[i] == b[1] && t.max_x[i] == b[2] && t.max_y[i] == b[3]);
      EXPECT_TRUE(found) << c.name << ": the document at " << b[0] << "," << b[1];
    }
    // Labels 1..n on the areas kept, in their order.
    for (int i = 0; i < t.areas.count; ++i) EXPECT_EQ(t.areas.label[i], i + 1) << c.name;
  }
}

TEST(McdBoundaryTrace, BoxesOfTheAreas) {
  Mark m(80, 60);
  m.Rect(10, 10, 49, 39), m.Rect(20, 20, 34, 29, 0), m.Rect(60, 5, 70, 50);
  const Traced t = Trace(m, 10);
  ASSERT_EQ(t.areas.count, 2);
  const int want[2][4] = {{60, 5, 70, 50}, {10, 10, 49, 39}};
  for (int i = 0; i < 2; ++i) {
    EXPECT_EQ(t.min_x[i], want[i][0]) << i;
    EXPECT_EQ(t.min_y[i], want[i][1]) << i;
    EXPECT_EQ(t.max_x[i], want[i][2]) << i;
    EXPECT_EQ(t.max_y[i], want[i][3]) << i;
  }
}

// Boxes of the white components with a boundary longer than L, as ImageMagick's
// connected-components analysis reports them, against the traced areas.
std::vector<std::vector<int>> OracleBoxes(const Mark &m, const std::string &file, int minLength) {
  qvpnm::Image img = qvpnm::Make(int(m.w), int(m.h), 1, 8);
  std::copy(m.px.begin(), m.px.end(), img.data.begin());
  EXPECT_TRUE(qvpnm::Write(file, img));
  const auto r = qvtest::runTool(
      {"convert", file, "-define", "connected-components:verbose=true", "-connected-components", "8", "null:"});
  EXPECT_EQ(r.status, 0) << r.err;
  std::vector<std::vector<int>> boxes;
  std::istringstream in(r.out);
  std::string line;
  while (std::getline(in, line)) {
    int id, w, h, x, y;
    if (line.find("gray(255)") == std::string::npos) continue;
    if (std::sscanf(line.c_str(), " %d: %dx%d+%d+%d", &id, &w, &h, &x, &y) != 5) continue;
    // Only components well clear of the minimum length: a boundary is at
    // least the box perimeter and at most a few times the area.
    if (RectSteps(std::max(w, 2), std::max(h, 2)) <= minLength) continue;
    boxes.push_back({x, y, x + w - 1, y + h - 1});
  }
  return boxes;
}

std::vector<std::vector<int>> Outer(const std::vector<std::vector<int>> &boxes) {
  std::vector<std::vector<int>> outer;
  for (size_t i = 0; i < boxes.size(); ++i) {
    bool inside = false;
    for (size_t j = 0; j < boxes.size(); ++j) {
      const auto &b = boxes[i], &o = boxes[j];
      inside |= j != i && b[0] >= o[0] && b[1] >= o[1] && b[2] <= o[2] && b[3] <= o[3];
    }
    if (!inside) outer.push_back(boxes[i]);
  }
  std::sort(outer.begin(), outer.end());
  return outer;
}

TEST(McdBoundaryTrace, AreasMatchConnectedComponents) {
  if (!qvtest::haveTool("convert")) GTEST_SKIP() << "ImageMagick missing";
  struct Case {
    std::string bed;
    int level, docs, seed;
  } cases[] = {{"black", 10, 5, 3}, {"black", 25, 8, 11}, {"white", 250, 4, 7}};
  for (const Case &c : cases) {
    const pagegen::Page page = mcdtest::Generate(
        "multicrop_page", {"dpi=100", "page_w=250", "page_h=200", "bed=" + c.bed, "bed_level=" + std::to_string(c.level),
                           "docs=" + std::to_string(c.docs), "seed=" + std::to_string(c.seed), "angle_max=15"});
    const std::vector<uint8_t> gray = mcdtest::Gray(page);
    const long w = page.image.width, h = page.image.height;
    Mark m(w + 2, h + 2);
    std::vector<uint8_t> work(m.px.size(), 0);
    NIDATA ni = mcdtest::Record(c.bed == "white" ? 255 : 0);
    MCDMarkLevels levels{0, -1, -1};
    ASSERT_EQ(MCDMarkBackground(gray.data(), w, h, m.px.data(), 0, &ni, &levels, nullptr), 0);
    MCDDilation(m.px.data(), m.w, m.h, work.data());
    MCDErosion(work.data(), m.w, m.h, m.px.data());
    const int L = 60;
    const Traced t = Trace(m, L);
    std::vector<std::vector<int>> traced;
    for (int i = 0; i < t.areas.count; ++i) traced.push_back({t.min_x[i], t.min_y[i], t.max_x[i], t.max_y[i]});
    const std::string file = testing::TempDir() + "mcd_cc_" + c.bed + std::to_string(c.seed) + ".pgm";
    // Islands in holes lie inside another box and are not traced; the oracle
    // lists them, so both sides compare outer boxes.
    EXPECT_EQ(Outer(traced), Outer(OracleBoxes(m, file, L))) << c.bed << " seed " << c.seed;
    int truthDocs = 0;
    while (page.truth.count("doc" + std::to_string(truthDocs))) ++truthDocs;
    EXPECT_EQ(int(Outer(traced).size()), c.bed == "white" ? 1 : truthDocs);
  }
}

}  // namespace
