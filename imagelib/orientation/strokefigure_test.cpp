// Pixel direction labels, two-stroke figures and their codes, stroke
// integration and the debug sketches.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "support/RunTool.h"
#include "support/TestFiles.h"
#include "core/PMDebug.h"
#include "orientation/AOStrokeOps.h"

namespace {

using Pts = std::vector<std::pair<int, int>>;

// ---- pixel direction labels

struct Plane {
  int w, h;
  std::vector<uint8_t> img, out;
  // Paper is 0 and ink 255 here. The output starts at 7, which is none of the labels the tests
  // expect (30, 60, 90, 120), so a pixel that reads 7 afterwards got no label.
  Plane(int width, int height) : w(width), h(height), img(size_t(w) * h, 0), out(img.size(), 7) {}
  // Steps (dr, dc) pick the direction: (1, 0) goes down, (0, 1) right, (-1, 1) rises to the right.
  // Nothing is clipped, so all n pixels must lie inside the plane.
  void line(int r0, int c0, int dr, int dc, int n) {
    for (int k = 0; k < n; ++k) img[size_t(r0 + k * dr) * w + c0 + k * dc] = 255;
  }
  uint8_t at(int r, int c) const { return out[size_t(r) * w + c]; }
  // The last argument is the row step. It equals the width because the test planes have no
  // padding.
  void run() { StrokeAnalysis(img.data(), out.data(), w, h, w); }
};

TEST(StrokeAnalysis, VerticalLine) {
  Plane p(20, 20);
  p.line(2, 5, 1, 0, 12);  // V 1 at row 2 to 12 at row 13
  p.run();
  // V counts from the run's first pixel down to the current one, so at row r it is r - 1. Row 10
  // is the first with V = 9 and the first labelled 30; rows 2 to 9 of the same line keep 7.
  for (int r = 2; r <= 13; ++r) EXPECT_EQ(p.at(r, 5), r - 1 >= 9 ? 30 : 7) << r;
  EXPECT_EQ(p.at(1, 5), 7);  // background untouched
}

TEST(StrokeAnalysis, HorizontalLines) {
  struct Case {
    int length, label;
  } cases[] = {{9, 60}, {8, 7}};  // 8: H decides but is below its threshold
  for (const Case &c : cases) {
    Plane p(20, 10);
    p.line(5, 3, 0, 1, c.length);
    p.run();
    // Unlike V, the horizontal count holds for the whole run: with 9 pixels even the first and the
    // last are labelled 60, with 8 none is.
    for (int k = 0; k < c.length; ++k) EXPECT_EQ(p.at(5, 3 + k), c.label) << c.length << " " << k;
  }
}

TEST(StrokeAnalysis, RunsReachingTheBorder) {
  Plane p(20, 20);
  p.line(0, 5, 1, 0, 13);  // reaches row 0: V stays 0
  p.run();
  // Thirteen rows would be more than enough for label 30, so only the contact with row 0 can keep
  // these pixels unlabelled.
  for (int r = 1; r <= 12; ++r) EXPECT_EQ(p.at(r, 5), 7) << r;
  // A rising diagonal that reaches the last column counts up to the border.
  Plane d(20, 20);
  // The five pixels run from (10, 15) up to (6, 19), the last column. U counts from a pixel up to
  // the right end, so the lowest pixel has 5 and the next one 4.
  d.line(10, 15, -1, 1, 5);
  d.run();
  EXPECT_EQ(d.at(10, 15), 90);  // U = 5
  EXPECT_EQ(d.at(9, 16), 7);    // U = 4 decides below its threshold
  Plane f(20, 20);
  // D counts from the upper left: (4, 8) has 1, (7, 11) has 4 and (8, 12) has 5, the first value
  // that is labelled.
  f.line(4, 8, 1, 1, 6);  // falling diagonal, rows 4..9
  f.run();
  EXPECT_EQ(f.at(8, 12), 120);  // D = 5
  EXPECT_EQ(f.at(9, 13), 120);
  EXPECT_EQ(f.at(7, 11), 7);
}

TEST(StrokeAnalysis, EqualCountersDecideNothing) {
  Plane p(20, 20);
  p.line(2, 5, 1, 0, 10);   // V = 10 at row 11
  p.line(11, 5, 0, 1, 10);  // H = 10 from column 5
  p.run();
  // The two lines share pixel (11, 5), where both counters are 10, so neither wins. One row up V
  // is 9 against a single pixel across, and one column right the horizontal run meets a single
  // pixel down, so both neighbours get their labels.
  EXPECT_EQ(p.at(11, 5), 7);  // V = H
  EXPECT_EQ(p.at(10, 5), 30);
  EXPECT_EQ(p.at(11, 6), 60);
  Plane small(2, 5);  // fewer than three columns: nothing visited
  small.line(0, 0, 1, 0, 5);
  small.run();
  for (uint8_t v : small.out) EXPECT_EQ(v, 7);
}

// ---- figures

void Fill(AOStroke &s, int index, uint8_t ori, const Pts &pts) {
  // Points keep the order given, which matters because the figure tests depend on a stroke's first
  // and last point. Only the members set here change: slant, for one, keeps its old value, so
  // tests assign it after this call.
  s.index = index;
  s.ori = ori;
  s.count = int(pts.size());
  // The box starts inverted so that the first point sets all four sides. Coordinates are narrowed
  // to 8 bits and must stay within 0 to 255.
  s.max_x = s.max_y = 0;
  s.min_x = s.min_y = 255;
  for (size_t k = 0; k < pts.size(); ++k) {
    const uint8_t r = uint8_t(pts[k].first), c = uint8_t(pts[k].second);
    s.list_x[k] = r, s.list_y[k] = c;
    s.max_x = std::max(s.max_x, r), s.max_y = std::max(s.max_y, c);
    s.min_x = std::min(s.min_x, r), s.min_y = std::min(s.min_y, c);
  }
}

Pts Column(int c, int r0, int r1) {
  Pts v;
  for (int r = r0; r <= r1; ++r) v.emplace_back(r, c);
  return v;
}

// Rows always increase; dc = 1 makes a right-falling stroke and dc = -1 a left-falling one. The
// last point is (r0 + n - 1, c0 + (n - 1) * dc).
Pts Diagonal(int r0, int c0, int dc, int n) {
  Pts v;
  for (int k = 0; k < n; ++k) v.emplace_back(r0 + k, c0 + k * dc);
  return v;
}

// Left-falling, steep near its first point; its last point is its leftmost.
Pts LeftSweep(int shift) {
  // The first six points take three rows per column, the last six one row per column, so the
  // average runs of the two halves differ. That is what sets this stroke apart from the even one
  // in the Figures test.
  Pts v = {{2, 10}, {3, 10}, {4, 10}, {5, 9}, {6, 9}, {7, 9}, {8, 8}, {9, 7}, {10, 6}, {11, 5}, {12, 4}, {13, 3}};
  // Only columns move. The last point is at column 3 + shift, so a shift below -3 would wrap
  // around when Fill narrows it to 8 bits.
  for (auto &p : v) p.second += shift;
  return v;
}

struct FigureSet {
  std::vector<AOStroke> s;
  explicit FigureSet(size_t n) : s(n) {}
};

TEST(FindClassType, Figures) {
  const AOStroke *partner = nullptr;
  // A marker that is only compared, never dereferenced. If partner still equals it after a call,
  // the call did not write its output.
  const AOStroke *untouched = reinterpret_cast<const AOStroke *>(1);

  // 5: the right-falling stroke's last point one row below and one column left of a down-left stroke's.
  for (int apart : {0, 1}) {
    FigureSet set(2);
    Fill(set.s[0], 0, 8, Diagonal(3, 1, 1, 5 + apart));  // last (7 + apart, 5 + apart)
    Fill(set.s[1], 1, 4, Diagonal(2, 10, -1, 5));         // last (6, 6)
    // The six-point diagonal would end at (8, 6), in the other stroke's own column. Ending at (8,
    // 5) keeps the one-column offset and changes just the row gap, from one to two.
    if (apart) Fill(set.s[0], 0, 8, {{3, 1}, {8, 5}});
    partner = untouched;
    EXPECT_EQ(FindClassType(&set.s[0], set.s.data(), 2, &partner), apart ? 0 : 5);
    EXPECT_EQ(partner, apart ? untouched : &set.s[1]);
  }
  {
    FigureSet set(1);  // a record with the stroke's own index is never the partner
    Fill(set.s[0], 0, 8, Diagonal(3, 1, 1, 5));
    AOStroke self{};
    Fill(self, 0, 4, Diagonal(2, 10, -1, 5));
    // S below is a separate object with the geometry of the pair that gives 5 above, so its
    // address cannot rule this record out. Only the shared index 0 does.
    set.s[0] = self;
    AOStroke S{};
    Fill(S, 0, 8, Diagonal(3, 1, 1, 5));
    partner = untouched;
    EXPECT_EQ(FindClassType(&S, set.s.data(), 1, &partner), 0);
  }

  // 1, 3 and 0 around the left-falling sweep.
  struct Case {
    const char *name;
    bool vertical, right;
    int vFirstRow, vColumn, result;
  } cases[] = {
      {"vertical alone", true, false, 5, 7, 1},
      {"right-falling alone", false, true, 0, 0, 3},
      {"vertical far from the sweep's end", true, true, 5, 7, 3},
      {"vertical starting near the sweep's end", true, true, 9, 7, 1},
      {"neither", false, false, 0, 0, 0},
  };
  for (const Case &c : cases) {
    FigureSet set(3);
    Fill(set.s[0], 0, 4, LeftSweep(0));
    // An unwanted partner stays in the set under class 1, so each case passes three records and
    // the class decides whether one can match.
    Fill(set.s[1], 1, c.vertical ? 2 : 1, Column(c.vColumn, c.vFirstRow, 30));
    Fill(set.s[2], 2, c.right ? 8 : 1, Diagonal(3, 11, 1, 6));  // rows 3..8 right of the sweep
    partner = untouched;
    // Column 7 meets the sweep at row 9. With both partners present, a vertical starting at row 9
    // wins with 1, while one starting at row 5 loses to the right-falling stroke, although that
    // same vertical gives 1 when it is alone.
    EXPECT_EQ(FindClassType(&set.s[0], set.s.data(), 3, &partner), c.result) << c.name;
    if (c.result == 1) {
      EXPECT_EQ(partner, &set.s[1]) << c.name;
    }
    if (c.result == 3) {
      EXPECT_EQ(partner, &set.s[2]) << c.name;
    }
    if (c.result == 0) {
      EXPECT_EQ(partner, untouched) << c.name;
    }
  }
  // Equal average runs in both halves, one point, an empty set: 0.
  AOStroke even{}, one{};
  Fill(even, 0, 4, {{0, 9}, {1, 9}, {2, 8}, {3, 8}, {4, 7}, {5, 7}, {6, 6}, {7, 6}, {8, 5}, {9, 5}});
  Fill(one, 0, 4, {{3, 3}});
  partner = untouched;
  EXPECT_EQ(FindClassType(&even, &even, 1, &partner), 0);
  EXPECT_EQ(FindClassType(&one, &one, 1, &partner), 0);
  AOStroke sweep{};
  Fill(sweep, 0, 4, LeftSweep(0));
  // The same sweep finds partners in the cases above; with a count of 0 the set pointer may be
  // null.
  EXPECT_EQ(FindClassType(&sweep, nullptr, 0, &partner), 0);
  EXPECT_EQ(partner, untouched);
}

TEST(TakePStrokeCheck, ClassesAndSlant) {
  struct Case {
    const char *name;
    uint8_t ori;
    Pts pts;
    double slant;
    int result;
  } cases[] = {
      {"line cuts the top-left corner", 4, {{0, 12}, {10, 10}, {20, 8}}, -1, 1},
      {"steep line meets the bottom row", 4, {{20, 6}, {30, 5}, {40, 4}}, -10, 0},
      {"slant 0 read as 1000", 4, {{0, 6}, {0, 5}, {1, 4}}, 0, 1},
      {"right half", 4, {{0, 30}, {10, 22}, {20, 21}}, -1, 0},
      {"vertical class", 2, {{0, 12}, {10, 10}, {20, 8}}, -1, 0},
      {"right-falling class", 8, {{0, 12}, {10, 10}, {20, 8}}, -1, 0},
  };
  for (const Case &c : cases) {
    AOStroke s{};
    Fill(s, 0, c.ori, c.pts);
    // The slant is given by hand and need not agree with the points: the first case moves two
    // columns in ten rows, yet has slant -1. The last two cases repeat its points and slant, so
    // only the class can turn the result to 0.
    s.slant = c.slant;
    EXPECT_EQ(TakePStrokeCheck(&s, 40, 40), c.result) << c.name;
  }
}

TEST(AssignCodeOri, DirectionBits) {
  struct Case {
    int cls, x, y, bits;
  } cases[] = {
      {1, 5, 2, 1},  {1, 5, 9, 16},  {1, 5, 5, 17},   // box rows 3..7, columns 2..9
      {2, 3, 5, 64}, {2, 7, 5, 4},   {2, 5, 5, 68},
      {4, 2, 5, 32}, {4, 8, 5, 2},   {4, 5, 5, 34},
      {8, 3, 5, 128}, {8, 7, 5, 8},  {8, 5, 5, 136},
      {0, 5, 5, 0},
  };
  for (const Case &c : cases) {
    // A fresh record for each case, because the bits are ORed into whatever code is already there.
    AOStrokeCode r{};
    // A reference point towards one end of the box sets one bit, towards the other end the bit
    // four places away, and in between both. For class 2, row 3 gives 64, row 7 gives 4 and row 5
    // gives 68.
    AssignCodeOri(c.x, c.y, 7, 9, 3, 2, &r, c.cls);
    EXPECT_EQ(r.code, c.bits) << c.cls << " " << c.x << "," << c.y;
  }
  AOStrokeCode r{};
  r.code = 64;
  // Class 4 with row 5 inside the box adds 32 + 2 to the 64 already there, giving 98, the code
  // that CrossTemplate looks for.
  AssignCodeOri(5, 5, 7, 9, 3, 2, &r, 4);  // ORed into the figure's code
  EXPECT_EQ(r.code, 98);
}

TEST(CrossTemplate, FirstCrossCounts) {
  AOStrokeCode recs[3] = {};
  recs[0].code = 99, recs[0].weight = 5;
  recs[1].code = 98, recs[1].weight = 7;
  recs[2].code = 98, recs[2].weight = 11;
  // Votes start at 1 to tell adding from overwriting. The record with 99 is passed over, the first
  // 98 adds its 7 to give 8, and the second 98 with weight 11 is not added.
  int32_t votes[4] = {1, 1, 1, 1};
  EXPECT_EQ(CrossTemplate(recs, 3, 2, votes), 1);
  EXPECT_EQ(votes[2], 8);
  EXPECT_EQ(CrossTemplate(recs, 1, 2, votes), 0);  // 99 doesn't count
  EXPECT_EQ(CrossTemplate(recs, 0, 2, votes), 0);
  EXPECT_EQ(votes[2], 8);
  EXPECT_EQ(votes[0] + votes[1] + votes[3], 3);
}

// ---- integration

// The left-falling figure: the sweep with a vertical stroke from its column 7 + shift.
void LeftFigure(std::vector<AOStroke> &s, int at, int shift, int vFirstRow = 9) {
  // Each stroke's index must equal its place in the set, and the set needs room for at + 1. The
  // default first row 9 puts the vertical's first point on the sweep's own point in column 7 +
  // shift.
  Fill(s[at], at, 4, LeftSweep(shift));
  s[at].slant = -1;
  Fill(s[at + 1], at + 1, 2, Column(7 + shift, vFirstRow, 30));
}

// The right-falling figure from first row r0: its end touches a down-left stroke's end.
void RightFigure(std::vector<AOStroke> &s, int at, int r0) {
  // The two last points are one row and one column apart, the arrangement for which FindClassType
  // returns 5.
  Fill(s[at], at, 8, Diagonal(r0, 25, 1, 6));         // last (r0 + 5, 30)
  Fill(s[at + 1], at + 1, 4, Diagonal(r0, 35, -1, 5));  // last (r0 + 4, 31)
}

TEST(StrokeIntegrate, EmptySetAndShortStrokes) {
  std::vector<AOStrokeCode> recs(3);
  // Filled with a stale value to show that the record after the last one found is marked with open
  // = 255, even when nothing is found. The record array therefore needs one place more than the
  // figures it may receive.
  recs[0].open = 9;
  int32_t count = 0, found = -1;
  OnlyStrokeIntegrate(nullptr, &count, recs.data(), &found, 40, 40);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(recs[0].open, 255);
  // Five points are not enough for either figure.
  std::vector<AOStroke> s(4);
  LeftFigure(s, 0, 0);
  const Pts sweep = LeftSweep(0);
  // Points 7 to 11 of the sweep, (9, 7) to (13, 3), keep its end and its meeting with the
  // vertical. The slant of -1 set by LeftFigure survives the refill.
  Fill(s[0], 0, 4, Pts(sweep.begin() + 7, sweep.end()));
  RightFigure(s, 2, 20);
  // Starting one row and one column later, the five points still end at (25, 30), so the ends
  // touch as before and just the point count is too small.
  Fill(s[2], 2, 8, Diagonal(21, 26, 1, 5));
  count = 4;
  OnlyStrokeIntegrate(s.data(), &count, recs.data(), &found, 40, 41);
  EXPECT_EQ(found, 0);
  EXPECT_EQ(count, 4);
}

TEST(StrokeIntegrate, RightFigureInTheLowerHalf) {
  // The height passed below is 41, whose integer half is 20: the figure starting at row 19 is
  // refused and the one at row 20 accepted.
  for (int r0 : {19, 20}) {
    std::vector<AOStroke> s(2);
    RightFigure(s, 0, r0);
    std::vector<AOStrokeCode> recs(3);
    // Stale values again: x must read 0 afterwards, so a right-falling figure overwrites it rather
    // than leaving it alone.
    recs[0].x = recs[0].y = 9;
    int32_t count = 2, found = -1;
    OnlyStrokeIntegrate(s.data(), &count, recs.data(), &found, 40, 41);
    EXPECT_EQ(found, r0 == 20 ? 1 : 0) << r0;
    if (r0 == 20) {
      EXPECT_EQ(recs[0].code, 208);
      EXPECT_EQ(recs[0].x, 0);
      EXPECT_EQ(recs[0].kind, 0);
      EXPECT_EQ(recs[1].open, 255);
    }
  }
}

TEST(StrokeIntegrate, TwoFiguresInStrokeOrder) {
  std::vector<AOStroke> s(4);
  LeftFigure(s, 0, 0);
  RightFigure(s, 2, 20);
  std::vector<AOStrokeCode> recs(5);
  int32_t count = 4, found = -1;
  OnlyStrokeIntegrate(s.data(), &count, recs.data(), &found, 40, 41);
  ASSERT_EQ(found, 2);
  EXPECT_EQ(count, 4);
  EXPECT_EQ(recs[0].kind, 1);
  // The code is 64 from the vertical, whose first row is the reference row 9, plus 32 + 2 from the
  // sweep, whose rows 2 to 13 contain it.
  EXPECT_EQ(recs[0].code, 98);  // the cross: vertical below, sweep through the reference row
  EXPECT_EQ(recs[0].x, 9);      // the sweep's point in the vertical's column (row 9) and its first row
  EXPECT_EQ(recs[0].y, 7);
  EXPECT_EQ(recs[0].open, 0);
  EXPECT_EQ(recs[1].code, 208);
  EXPECT_EQ(recs[2].open, 255);
  int32_t votes[4] = {};
  EXPECT_EQ(CrossTemplate(recs.data(), found, 1, votes), 1);
  // The votes began at zero, so the counter equals the weight of the cross. The second figure,
  // with code 208, adds nothing.
  EXPECT_EQ(votes[1], recs[0].weight);
}

TEST(StrokeIntegrate, WeightsAndRejection) {
  struct Case {
    int shift, vFirstRow, found, weight;
  } cases[] = {
      {0, 9, 1, 50},   // box from column 3 over 29 rows = h - 6
      {1, 9, 1, 40},   // column 4
      {4, 9, 1, 30},   // column 7
      {-4, 12, 0, 0},  // the vertical starts next to the sweep's end
  };
  for (const Case &c : cases) {
    std::vector<AOStroke> s(2);
    if (c.shift >= 0) {
      LeftFigure(s, 0, c.shift, c.vFirstRow);
    } else {
      LeftFigure(s, 0, 0);
      // The shift of -4 only marks this case, since the sweep itself could not move that far left.
      // The vertical stands in column 4, where the sweep's last point but one, (12, 4), lies.
      Fill(s[1], 1, 2, Column(4, c.vFirstRow, 30));
    }
    std::vector<AOStrokeCode> recs(3);
    int32_t count = 2, found = -1;
    OnlyStrokeIntegrate(s.data(), &count, recs.data(), &found, 40, 35);
    EXPECT_EQ(found, c.found) << c.shift;
    if (c.found) {
      EXPECT_EQ(recs[0].weight, c.weight) << c.shift;
      // The box spans both strokes: its left side is the sweep's last point, its top the sweep's
      // first row 2 and its bottom the vertical's last row 30. That makes 29 rows, against a
      // height of 35.
      EXPECT_EQ(recs[0].min_y, 3 + c.shift);
      EXPECT_EQ(recs[0].max_x, 30);
      EXPECT_EQ(recs[0].min_x, 2);
    }
  }
}

// ---- sketches

class Sketches : public ::testing::Test {
 protected:
  qvtest::TempDir dir{"qv_aosketch"};
  uint32_t saved = 0;
  // The debug level is global, so it is saved here and put back in TearDown, which also runs when
  // an ASSERT ends the test early.
  void SetUp() override { saved = nDebugLevel; }
  void TearDown() override { SetDebugState(saved, nullptr); }
  // The two levels differ in bit 30 alone, the one that switches the image dumps. The folder is
  // passed with its trailing slash.
  void debugImages(bool on) { SetDebugState(on ? 0x40000001u : 1u, (dir.path() + "/").c_str()); }
  bool exists(const std::string &name) const {
    struct stat st;
    return stat(dir.file(name).c_str(), &st) == 0;
  }
  // RGB pixels of a dump read back with tifftopnm; empty when unreadable.
  std::vector<uint8_t> pixels(const std::string &name, int *w, int *h) {
    auto info = qvtest::runTool({"tiffinfo", dir.file(name)});
    EXPECT_NE(info.out.find("Bits/Sample: 8"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Samples/Pixel: 3"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("RGB color"), std::string::npos) << info.out;
    EXPECT_NE(info.out.find("Resolution: 200, 200"), std::string::npos) << info.out;
    auto pnm = qvtest::runTool({"tifftopnm", "-quiet", dir.file(name)});
    std::vector<uint8_t> v;
    if (pnm.status != 0) return v;
    int maxval = 0, used = 0;
    // %n is not counted in the result of sscanf, so a complete header gives 3. One whitespace byte
    // follows the maximum value in a P6 header, hence the + 1 before the pixel data.
    if (std::sscanf(pnm.out.c_str(), "P6 %d %d %d%n", w, h, &maxval, &used) != 3) return v;
    v.assign(pnm.out.begin() + used + 1, pnm.out.end());
    return v;
  }
};

TEST_F(Sketches, SectionAndMatchDumpsWithDebugImages) {
  if (!qvtest::haveTool("tiffinfo") || !qvtest::haveTool("tifftopnm")) GTEST_SKIP() << "libtiff tools missing";
  const int w = 12, h = 10;
  std::vector<uint8_t> gray(size_t(w) * h, 90);
  debugImages(true);
  std::vector<AOStroke> set(2);
  Fill(set[0], 0, 4, {{1, 5}, {2, 4}});
  Fill(set[1], 1, 2, {{3, 3}, {4, 3}});
  std::vector<AOStrokeCode> recs(3);
  int32_t count = 2, found = -1;
  StrokeIntegrate(nullptr, gray.data(), set.data(), &count, recs.data(), &found, w, h);
  EXPECT_EQ(found, 0);
  int pw = 0, ph = 0;
  std::vector<uint8_t> px = pixels("strokeSection.tif", &pw, &ph);
  ASSERT_EQ(px.size(), size_t(w) * h * 3);
  for (uint8_t v : px) ASSERT_EQ(v, 90);  // the scan marks nothing: the gray image alone

  // The corners are given as first row, first column, last row, last column. Boxes collect in one
  // picture, which is written to match.tif only by the call whose last argument but one is 1.
  SketchMatchBox(gray.data(), 2, 3, 2, 8, w, h, w, 0, 1);   // one red row
  SketchMatchBox(gray.data(), 4, 5, 7, 5, w, h, w, 0, 4);   // one yellow column
  EXPECT_FALSE(exists("match.tif"));
  SketchMatchBox(gray.data(), 0, 0, 0, 0, w, h, w, 1, 0);
  px = pixels("match.tif", &pw, &ph);
  ASSERT_EQ(px.size(), size_t(w) * h * 3);
  // The lambda holds px by reference, so it reads whichever dump was loaded last and serves the
  // class sketch below too. The size must be asserted before it is used, as a failed read leaves
  // px empty.
  auto rgb = [&](int r, int c) {
    const uint8_t *p = &px[(size_t(r) * w + c) * 3];
    return std::vector<int>{p[0], p[1], p[2]};
  };
  EXPECT_EQ(rgb(2, 3), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(rgb(2, 8), (std::vector<int>{255, 0, 0}));
  EXPECT_EQ(rgb(6, 5), (std::vector<int>{255, 255, 0}));
  EXPECT_EQ(rgb(3, 3), (std::vector<int>{90, 90, 90}));

  // Stroke classes in their colours, under the subfolder's name.
  ASSERT_EQ(mkdir(dir.file("Sketch").c_str(), 0700), 0);
  Fill(set[1], 1, 0, {{3, 3}, {4, 3}});  // no class: magenta
  SketchStrokeClasses(gray.data(), set.data(), 2, w, h, w, 7, 0);
  // A last argument of 1 writes the picture drawn by the call before. The 7 in the file name comes
  // from that earlier call, as this one passes 0.
  SketchStrokeClasses(nullptr, nullptr, 0, 0, 0, 0, 0, 1);
  px = pixels("Sketch/7stoke.tif", &pw, &ph);
  ASSERT_EQ(px.size(), size_t(w) * h * 3);
  EXPECT_EQ(rgb(1, 5), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(rgb(2, 4), (std::vector<int>{0, 0, 255}));
  EXPECT_EQ(rgb(4, 3), (std::vector<int>{255, 0, 255}));
  EXPECT_EQ(rgb(0, 0), (std::vector<int>{90, 90, 90}));
  // Mode 2 names a subfolder that is missing: no file.
  SketchStrokeClasses(gray.data(), set.data(), 2, w, h, w, 7, 2);
  SketchStrokeClasses(nullptr, nullptr, 0, 0, 0, 0, 0, 1);
  EXPECT_FALSE(exists("SketchS/7stoke.tif"));
}

TEST_F(Sketches, NothingWithoutDebugImages) {
  const int w = 6, h = 5;
  std::vector<uint8_t> gray(size_t(w) * h, 10);
  debugImages(false);
  // With the folder in place, a missing sketch file can only be due to the debug level.
  ASSERT_EQ(mkdir(dir.file("Sketch").c_str(), 0700), 0);
  std::vector<AOStroke> set(1);
  Fill(set[0], 0, 1, {{1, 1}, {1, 2}});
  int32_t count = 1, found = -1;
  std::vector<AOStrokeCode> recs(2);
  StrokeIntegrate(nullptr, gray.data(), set.data(), &count, recs.data(), &found, w, h);
  SketchMatchBox(gray.data(), 1, 1, 2, 2, w, h, w, 0, 1);
  // The closing calls must also cope with having no picture to write, because the drawing calls
  // before them ran with dumps switched off.
  SketchMatchBox(gray.data(), 0, 0, 0, 0, w, h, w, 1, 0);
  SketchStrokeClasses(gray.data(), set.data(), 1, w, h, w, 3, 0);
  SketchStrokeClasses(nullptr, nullptr, 0, 0, 0, 0, 0, 1);
  EXPECT_EQ(found, 0);
  EXPECT_FALSE(exists("strokeSection.tif"));
  EXPECT_FALSE(exists("match.tif"));
  EXPECT_FALSE(exists("Sketch/3stoke.tif"));
}

}  // namespace
