// Edge finders and cleaners on small hand-made planes.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "cdc/CDCEdges.h"

namespace {

// A tightly packed byte plane, row after row, so the width doubles as the step in every engine
// call. One type serves as source and as edge plane. Callers of at must keep x in 0..w-1 and y in
// 0..h-1, since the index is used as it comes.
struct EdgePlane {
  int w, h;
  std::vector<uint8_t> px;
  EdgePlane(int w_, int h_, uint8_t v = 0) : w(w_), h(h_), px(size_t(w_) * size_t(h_), v) {}
  uint8_t &at(int x, int y) { return px[size_t(y) * size_t(w) + size_t(x)]; }
  uint8_t *data() { return px.data(); }
  // Count of pixels with any of the bits, inside a box.
  int Count(uint8_t bits, int x0 = 0, int y0 = 0, int x1 = -1, int y1 = -1) {
    // The box includes both corners, and a negative x1 or y1 stands for the last column or row.
    // Count(0xF0) therefore covers the whole plane, and a pixel carrying several of the bits still
    // counts once.
    if (x1 < 0) x1 = w - 1;
    if (y1 < 0) y1 = h - 1;
    int n = 0;
    for (int y = y0; y <= y1; y++)
      for (int x = x0; x <= x1; x++) n += (at(x, y) & bits) != 0;
    return n;
  }
};

// Rows from row `from` on take value b (a horizontal document edge).
EdgePlane RowStep(int w, int h, int from, uint8_t a, uint8_t b) {
  // Only rows from..h-1 are rewritten, so the step lies between rows from-1 and from, and both of
  // those rows see it in a difference of the rows above and below.
  EdgePlane p(w, h, a);
  for (int y = from; y < h; y++)
    for (int x = 0; x < w; x++) p.at(x, y) = b;
  return p;
}

// Runs the document edge finder with the down gradient on and N as the step in both directions.
// With bgKnown left at 0 the level B counts as unmeasured, so cases about gradients alone can
// ignore it.
int DocEdges(EdgePlane &src, EdgePlane &dst, int N, int sideAgree = 1, int sideRange = 0, int bgKnown = 0, int B = 0) {
  CdcEdgeBackground bg{};
  bg.useLuminance = 1, bg.detectHorizontal = 1, bg.detectSideDiff = sideAgree, bg.sideRange = sideRange;
  // Both line ends get the same level as the whole, so a case with side bands still has one
  // backing to compare with.
  bg.known = bgKnown, bg.level = bg.levelLeft = bg.levelRight = B, bg.lumDiff = bg.lumVDiff = N;
  return cdcGetDocEdges(&bg, src.data(), src.w, src.h, src.w, dst.data(), dst.w, dst.h, dst.w);
}

CdcEdgePlanes Planes(EdgePlane &src, EdgePlane &dst) {
  // The initialisers follow the field order of CdcEdgePlanes. The result borrows the two planes'
  // buffers, so both must outlive it and keep their size.
  return {src.data(), src.w, src.h, src.w, dst.data(), dst.w, dst.h, dst.w};
}

struct EdgeCase {
  const char *name;
  std::function<void()> run;
};

// The table is built on the first call and lives until the program ends, so the reference stays
// valid. Each lambda returns void, which ASSERT needs: a failed one leaves only its own case and
// the later cases still run.
const std::vector<EdgeCase> &Cases() {
  static const std::vector<EdgeCase> cases = {
      {"flat plane gives no flag, no 0x20 at its own background level",
       [] {
         // Each finder gets an output plane of its own, so marks left by one cannot hide or fake
         // the result of another.
         EdgePlane src(24, 12, 100), e1(24, 12), e2(24, 12), e3(24, 12), e4(24, 12);
         ASSERT_EQ(DocEdges(src, e1, 18, 1, 0, 1, 100), CDC_OK);
         EXPECT_EQ(e1.Count(0xF0), 0);
         const CdcEdgePlanes planes2 = Planes(src, e2);
         const CdcVerticalBacking backing{1, 100, 18, 0};
         ASSERT_EQ(cdcGetDocEdgesV(&planes2, &backing), CDC_OK);
         EXPECT_EQ(e2.Count(0xC0), 0);
         // The level 100 lies below the dark level 176, so the infrared finder takes the whole
         // plane as document body. The check is thus about gradient flags alone, which a flat
         // plane must not give.
         const CdcIREdgeRule rule{1, 0, 1, 176};
         const CdcEdgePlanes planes3 = Planes(src, e3);
         ASSERT_EQ(cdcGetDocIREdges(&rule, &planes3), CDC_OK);
         EXPECT_EQ(e3.Count(0xC0), 0);
         const CdcGradientRule gradient{0, 1, 8, 100, 100};
         ASSERT_EQ(cdcGetEdges(&gradient, src.data(), e4.data(), 24, 12, 24, 24), CDC_OK);
         EXPECT_EQ(e4.Count(0xF0), 0);
       }},
      {"N = 4: thresholds 0, 18, 9; a step of 10 is strong, of 4 weak",
       [] {
         // The difference is summed over three columns: a step of 10 gives 30, above the strong
         // level 18, while a step of 4 gives 12, above the weak level 9 but not above 18.
         EdgePlane s10 = RowStep(20, 12, 6, 100, 110), s4 = RowStep(20, 12, 6, 100, 104), e10(20, 12), e4(20, 12);
         ASSERT_EQ(DocEdges(s10, e10, 4), CDC_OK);
         ASSERT_EQ(DocEdges(s4, e4, 4), CDC_OK);
         // Rows 5 and 6 straddle the step: row 5 compares rows 4 and 6, row 6 compares rows 5 and
         // 7. Rows 4 and 7 compare equal rows and stay clear.
         for (int y : {5, 6})
           for (int x = 2; x < 18; x++) {
             EXPECT_EQ(e10.at(x, y), 0x40) << x << "," << y;
             EXPECT_EQ(e4.at(x, y), 0x80) << x << "," << y;
           }
         EXPECT_EQ(e10.Count(0xC0, 0, 0, 19, 4), 0);
         EXPECT_EQ(e10.Count(0xC0, 0, 7, 19, 11), 0);
         // Rows 0 and h-1 never, the outer two columns only strong flags.
         EXPECT_EQ(e10.at(0, 5), 0x40);
         EXPECT_EQ(e4.Count(0xC0, 0, 0, 1, 11), 0);
         EXPECT_EQ(e4.Count(0xC0, 18, 0, 19, 11), 0);
       }},
      {"band columns carry only vertical flags",
       [] {
         // A vertical document edge between columns 3 and 4 and one between 11 and 12.
         EdgePlane v(24, 10, 100), e(24, 10);
         // Columns 0-3 hold 100, 4-11 hold 160 and the rest 100 again, so both edges have the same
         // height of 60 and only their place relative to the band can make a difference.
         for (int y = 0; y < 10; y++)
           for (int x = 4; x < 24; x++) v.at(x, y) = (x >= 12) ? 100 : 160;
         // With side agreement off and a range of 6, columns 0-5 form the left band. The edge at
         // 3/4 falls inside it and must stay unmarked, the one at 11/12 falls outside and must
         // show.
         ASSERT_EQ(DocEdges(v, e, 4, 0, 6), CDC_OK);
         EXPECT_EQ(e.Count(0xC0, 2, 1, 5, 8), 0);
         EXPECT_GT(e.Count(0xC0, 10, 1, 13, 8), 0);
         // A horizontal edge in the band is flagged.
         EdgePlane h = RowStep(24, 10, 5, 100, 140), eh(24, 10);
         ASSERT_EQ(DocEdges(h, eh, 4, 0, 6), CDC_OK);
         EXPECT_EQ(eh.at(3, 5), 0x40);
       }},
      {"cdcGetDocEdgesV on black (B 10, N 5) marks pixels above 78",
       [] {
         EdgePlane s(10, 6, 10), e(10, 6);
         // The values 79 and 78 sit on either side of the limit, so the case fails if the limit
         // moves by one level or the comparison starts to include 78.
         s.at(4, 2) = 79;
         s.at(6, 3) = 78;
         const CdcEdgePlanes planes = Planes(s, e);
         const CdcVerticalBacking backing{1, 10, 5, 0};
         ASSERT_EQ(cdcGetDocEdgesV(&planes, &backing), CDC_OK);
         EXPECT_TRUE(e.at(4, 2) & 0x20);
         EXPECT_FALSE(e.at(6, 3) & 0x20);
         EXPECT_EQ(e.Count(0x20), 1);
       }},
      {"cdcMergeIREdges clears where the infrared byte is 0",
       [] {
         // The infrared plane is zero except at two pixels, while every visible pixel has the body
         // bit. Where infrared is set the bits join, 0x20 with 0xC0 giving 0xE0; elsewhere even
         // the body bit goes.
         EdgePlane ir(4, 2), vis(4, 2, 0x20);
         ir.at(1, 0) = 0xC0;
         ir.at(2, 1) = 0x20;
         ASSERT_EQ(cdcMergeIREdges(ir.data(), vis.data(), 4, 2, 4), CDC_OK);
         EXPECT_EQ(vis.at(1, 0), 0xE0);
         EXPECT_EQ(vis.at(2, 1), 0x20);
         EXPECT_EQ(vis.at(0, 0), 0);
         EXPECT_EQ(vis.at(3, 1), 0);
       }},
      {"cdcGetDocBGRegionEdgesOnly keeps an edge with 35 marked pixels within 50",
       [] {
         // A share of 0.7 over 50 pixels asks for 35 marks, which is why the loop tries 35 and 34.
         // The plane is only 5 rows high, so the search down the columns cannot supply the marks
         // instead.
         const CdcRegionReach reach{50, 8, 0.7};
         for (int marked : {35, 34}) {
           EdgePlane p(80, 5);
           p.at(10, 2) = 0x40;
           for (int i = 0; i < marked; i++) p.at(11 + i, 2) = 0x20;  // the first within 8
           // Source and output are the same plane here, so the cleaner must also work in place.
           ASSERT_EQ(cdcGetDocBGRegionEdgesOnly(&reach, &reach, 80, 5, p.data(), 80, p.data(), 80), CDC_OK);
           EXPECT_EQ(p.at(10, 2), marked == 35 ? 0x40 : 0) << marked;
         }
         EdgePlane far(80, 5);
         far.at(10, 2) = 0x80;
         // The marks lie 10 to 49 pixels from the edge, so all 40 are in range and exceed the 35
         // needed. Only the empty nearest 8 pixels can make the edge go.
         for (int i = 0; i < 40; i++) far.at(20 + i, 2) = 0x20;  // none within the first 8
         ASSERT_EQ(cdcGetDocBGRegionEdgesOnly(&reach, &reach, 80, 5, far.data(), 80, far.data(), 80), CDC_OK);
         EXPECT_EQ(far.at(10, 2), 0);
         // An isolated edge keeps its body bit.
         EdgePlane lone(80, 5);
         lone.at(40, 2) = 0x60;
         ASSERT_EQ(cdcGetDocBGRegionEdgesOnly(&reach, &reach, 80, 5, lone.data(), 80, lone.data(), 80), CDC_OK);
         EXPECT_EQ(lone.at(40, 2), 0x20);
       }},
      {"cdcRemoveLastEdgeBottom clears rows 0-72 in the example",
       [] {
         EdgePlane p(30, 120, 0xFF);
         // The expected boundary agrees with 40 + 0.33 * 100 = 73: row 73 is the first one kept,
         // leaving 47 rows of 30 pixels.
         cdcRemoveLastEdgeBottom(p.data(), 30, 120, 30, 100, 0.5, 40, 60, 0.33);
         EXPECT_EQ(p.Count(0xFF, 0, 0, 29, 72), 0);
         EXPECT_EQ(p.Count(0xFF, 0, 73, 29, 119), 30 * 47);
         // Turned: the line through (0, 73) rises to the right for a positive angle.
         EdgePlane q(30, 120, 0xFF);
         // At 5 degrees the line climbs 29 * tan(5) = about 2.5 rows by column 29, from 73 to
         // about 70.5, so row 70 is cleared there and row 71 stays.
         cdcRemoveLastEdgeBottom(q.data(), 30, 120, 30, 100, 5.0, 40, 60, 0.33);
         EXPECT_EQ(q.at(0, 73), 0);
         EXPECT_EQ(q.at(0, 74), 0xFF);
         EXPECT_EQ(q.at(29, 70), 0);
         EXPECT_EQ(q.at(29, 71), 0xFF);
       }},
      {"cdcRemoveEdgeSide clears beyond the side line",
       [] {
         EdgePlane p(20, 4, 0xFF);
         // At angle 0 the columns from 12 on are cleared, while the call below with angle 1.0
         // clears those before column 5. Over four rows a tilt of 1 degree moves the line by less
         // than a tenth of a column, so whole columns can be counted.
         cdcRemoveEdgeSide(p.data(), 20, 4, 20, 0.0, 12, 0);
         EXPECT_EQ(p.Count(0xFF, 12, 0, 19, 3), 0);
         EXPECT_EQ(p.Count(0xFF, 0, 0, 11, 3), 48);
         EdgePlane q(20, 4, 0xFF);
         cdcRemoveEdgeSide(q.data(), 20, 4, 20, 1.0, 5, 0);
         EXPECT_EQ(q.Count(0xFF, 0, 0, 4, 3), 0);
         EXPECT_EQ(q.Count(0xFF, 5, 0, 19, 3), 60);
       }},
      {"cdcSeekAndRemoveEdgeBottom clears below a quiet band",
       [] {
         // Quiet from the bottom: the band is found at once and everything
         // from 8 rows above it down is cleared.
         EdgePlane p(48, 100, 0);
         // Row 88 is busy, with 12 marks in each 12-pixel group against the 3 allowed, yet it lies
         // in the cleared part from row 86 on. Row 20 lies far above and must survive.
         for (int x = 0; x < 48; x++) p.at(x, 20) = p.at(x, 88) = 0x40;
         const CdcBottomSeek seek{60, 12, 5, 0, 3};
         cdcSeekAndRemoveEdgeBottom(p.data(), 48, 100, 48, 0.0, 0, 50, &seek);
         EXPECT_EQ(p.at(5, 20), 0x40);
         EXPECT_EQ(p.Count(0x40, 0, 86, 47, 99), 0);  // start row 94 - 8
         EdgePlane q(48, 100, 0x40);
         // A band of 60 rows is as high as the search range, so no search takes place and all 48 *
         // 100 marks remain.
         const CdcBottomSeek wideBand{60, 12, 60, 0, 3};
         cdcSeekAndRemoveEdgeBottom(q.data(), 48, 100, 48, 0.0, 0, 50, &wideBand);  // band not below the range
         EXPECT_EQ(q.Count(0x40), 4800);
         EdgePlane r(48, 100, 0x20);
         // Rows 80-99 are empty, so clearing from row 86 down has nothing to remove, and all 80
         // document rows must still be complete.
         for (int y = 0; y < 100; y++)
           for (int x = 0; x < 48; x++) r.at(x, y) = y < 80 ? 0x20 : 0;
         cdcSeekAndRemoveEdgeBottom(r.data(), 48, 100, 48, 0.0, 0, 50, &seek);
         EXPECT_EQ(r.Count(0x20, 0, 0, 47, 85), 48 * 80);  // the document above the quiet rows stays
       }},
      {"cdcGetBlackBackgroundEdge leaves B 70 alone and uses band 24 for B 23",
       [] {
         // The lambda returns a count, so it has to use EXPECT: ASSERT would need a void return.
         // It draws a 4 by 4 square of the given value on a backing of level B, with noise 10 and
         // no mask.
         auto run = [](int B, int value) {
           EdgePlane s(20, 10, uint8_t(B)), e(20, 10);
           for (int y = 3; y < 7; y++)
             for (int x = 8; x < 12; x++) s.at(x, y) = uint8_t(value);
           const CdcBlackEdgeRule rule{1, 0, B, 10, 0x20};
           const CdcRoiMask everywhere{nullptr, 0, 255, 0};
           EXPECT_EQ(cdcGetBlackBackgroundEdge(&rule, &everywhere, s.data(), 20, e.data(), 20, 20, 10), CDC_OK);
           return e.Count(0x20);
         };
         EXPECT_EQ(run(70, 200), 0);
         EXPECT_EQ(run(23, 23 + 26), 0);  // within min(56, 10 + 24 - 4) = 30
         EXPECT_GT(run(23, 23 + 31), 0);
         // The same difference of 26 gave no mark at level 23 and must give one at 24, which pins
         // the change of band between those two levels.
         EXPECT_GT(run(24, 24 + 26), 0);  // band 16: limit 22
       }},
      {"chrominance marks need coloured neighbours",
       [] {
         EdgePlane s(8, 6, 0), e(8, 6);
         s.at(3, 2) = 50;  // alone: no mark
         // The band reaches the plane's corner, so the check at (7, 0) also covers a pixel that
         // has fewer neighbours than an inner one.
         for (int y = 0; y < 6; y++) s.at(6, y) = s.at(7, y) = 50;  // a coloured band at the right end
         ASSERT_EQ(cdcGetDocEdgesChrominance(s.data(), 8, 6, 8, e.data(), 8, 6, 8, 20), CDC_OK);
         EXPECT_EQ(e.at(3, 2), 0);
         EXPECT_EQ(e.at(7, 0), 0x10);
         EXPECT_EQ(e.at(6, 3), 0x10);
       }},
      {"line pairs: body where the pixel pair is off both lines",
       [] {
         EdgePlane s(6, 4, 50), e(6, 4);
         s.at(2, 1) = s.at(2, 2) = 120;
         // The finder reads one entry a column, so both arrays need as many entries as the plane
         // is wide. The 120 pixels are 70 and 68 levels off the two lines, the others 0 and 2.
         const int line[6] = {50, 50, 50, 50, 50, 50}, comp[6] = {52, 52, 52, 52, 52, 52};
         CdcEdgeBackground bg{};
         bg.useLuminance = 1, bg.detectSideDiff = 1, bg.known = 1;
         bg.level = bg.levelLeft = bg.levelRight = 50, bg.lumDiff = bg.lumVDiff = 18;
         // The record only borrows the two arrays, so they must live until the call has returned.
         bg.isLinePair = 1, bg.line = line, bg.lineComp = comp;
         ASSERT_EQ(cdcGetDocEdges(&bg, s.data(), 6, 4, 6, e.data(), 6, 4, 6), CDC_OK);
         EXPECT_EQ(e.Count(0x20), 4);  // every row of column 2 pairs with a 120 (row 0 with the row below)
         EXPECT_TRUE(e.at(2, 3) & 0x20);
       }},
      {"wrong parameters",
       [] {
         EdgePlane s(8, 6), e(8, 6);
         // Each call in this case spoils a single argument: here the null source, further down a
         // width of 0 and a step of 0.
         const CdcEdgePlanes noSource{nullptr, 8, 6, 8, e.data(), 8, 6, 8};
         const CdcVerticalBacking backing{};
         EXPECT_EQ(cdcGetDocEdgesV(&noSource, &backing), CDC_ERR_PARAM);
         const CdcGradientRule gradient{0, 0, 8, 0, 0};
         EXPECT_EQ(cdcGetEdges(&gradient, s.data(), e.data(), 0, 6, 8, 8), CDC_ERR_PARAM);
         EXPECT_EQ(cdcMergeIREdges(s.data(), e.data(), 8, 6, 0), CDC_ERR_PARAM);
       }},
  };
  return cases;
}

TEST(EdgeFinders, HandMadePlanes) {
  // The trace adds the case's name to each failure message, since the cases share one test and the
  // line alone would not say which was running.
  for (const EdgeCase &c : Cases()) {
    SCOPED_TRACE(c.name);
    c.run();
  }
}

// The gradient flags of a main row, by hand: the vertical difference summed
// over three (or every second of five) columns, else, outside the side bands,
// the horizontal one over three rows, each against its gate, strong and weak
// levels.
uint8_t GradientByHand(EdgePlane &src, int x, int y, int lumDiff, int t, bool horizontal) {
  // Adding 0.5 and cutting off rounds to the nearest level, which holds only for values that are
  // not negative. The guard on lumDiff above 4 keeps the gates so.
  auto level = [](double v) { return int(v + 0.5); };
  // For lumDiff 10 the down levels are gate 11, strong 29 and weak 20; the across levels below,
  // with factor 2.6, are 16, 42 and 29.
  const int v0 = lumDiff > 4 ? level((lumDiff - 4) * 1.8) : 0, v1 = level((lumDiff + 6) * 1.8),
            v2 = level((lumDiff + 1) * 1.8);
  const int h0 = lumDiff > 4 ? level((lumDiff - 4) * 2.6) : 0, h1 = level((lumDiff + 6) * 2.6),
            h2 = level((lumDiff + 1) * 2.6);
  // Bytes widen to int, so differences keep their sign and opposite ones cancel in the sums. The
  // caller must stay one row and two columns inside the plane, as the sums read x-2 to x+2 and y-1
  // to y+1.
  auto down = [&](int c) { return src.at(c, y - 1) - src.at(c, y + 1); };
  auto across = [&](int k) {
    int s = 0;
    for (int r = y - 1; r <= y + 1; r++) s += src.at(x + k, r) - src.at(x - k, r);
    return s;
  };
  const int g = std::abs(down(x - 1) + down(x) + down(x + 1)), g2 = std::abs(down(x - 2) + down(x) + down(x + 2));
  if (g > v0 && g > v1) return 0x40;
  // The wider sum g2 can raise a weak flag but not a strong one, and g must still pass the gate.
  // With lumDiff 10, g = 12 and g2 = 21 give 0x80, while g = 11 gives nothing however large g2 is.
  if (g > v0 && (g > v2 || g2 > v2)) return 0x80;
  // The across gradient is consulted only when the down one gave no flag, so a pixel gets one flag
  // at most and band columns end here.
  if (!horizontal || x < t || x >= src.w - t) return 0;
  const int gh = std::abs(across(1)), gh2 = std::abs(across(2));
  if (gh > h0 && gh > h1) return 0x40;
  if (gh > h0 && (gh > h2 || gh2 > h2)) return 0x80;
  return 0;
}

// Noisy planes with steps, wide and narrow, with and without the horizontal
// gradient and side bands: every gradient flag of the main rows' inner columns.
TEST(EdgeFinders, GradientFlagsFollowTheThresholds) {
  struct Case {
    int w, h, lumDiff, sideAgree, sideRange, horizontal, spread;
  };
  // The cases include lumDiff 2 and 4, where the gate is 0, and a width of 19 with a range of 12,
  // where the bands are cut to 9 columns each and leave only column 9 for the across gradient.
  const Case cases[] = {
      {70, 7, 10, 1, 0, 1, 20},  {37, 6, 2, 0, 5, 1, 6},   {300, 4, 30, 1, 0, 0, 60},
      {19, 6, 16, 0, 12, 1, 30}, {12, 5, 4, 1, 0, 1, 255}, {500, 5, 22, 0, 40, 1, 40},
  };
  // A fixed seed makes each run with the same standard library draw the same planes, so a failure
  // can be repeated.
  std::mt19937 random(11);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.w << " lumDiff " << c.lumDiff << " horizontal " << c.horizontal);
    std::uniform_int_distribution<int> noise(-c.spread, c.spread);
    EdgePlane src(c.w, c.h), dst(c.w, c.h);
    // Below the noise lies a pattern of 80, 120 and 160 that moves on every nine columns and every
    // row, giving edges in both directions. Clamping comes before the cast so that noise cannot
    // wrap round.
    for (int y = 0; y < c.h; y++)
      for (int x = 0; x < c.w; x++)
        src.at(x, y) = uint8_t(std::clamp((x / 9 + y) % 3 * 40 + 80 + noise(random), 0, 255));
    CdcEdgeBackground bg{};
    bg.useLuminance = 1, bg.detectHorizontal = c.horizontal, bg.detectSideDiff = c.sideAgree;
    // The known switch stays 0, so no body marks are expected and the whole output byte can be
    // compared with the flag worked out by hand.
    bg.sideRange = c.sideRange, bg.lumDiff = bg.lumVDiff = c.lumDiff;
    ASSERT_EQ(cdcGetDocEdges(&bg, src.data(), c.w, c.h, c.w, dst.data(), c.w, c.h, c.w), CDC_OK);
    // A band spans at least 2 columns and at most half the width, so the two bands cannot overlap
    // on a narrow plane.
    const int t = std::min(c.sideAgree ? 2 : std::max(2, c.sideRange), c.w / 2);
    for (int y = 1; y + 1 < c.h; y++)
      for (int x = 2; x + 2 < c.w; x++)
        ASSERT_EQ(dst.at(x, y), GradientByHand(src, x, y, c.lumDiff, t, c.horizontal != 0)) << x << "," << y;
  }
}

// The body flag away from the side bands, by hand: the pixel and more than 3
// of its 8 neighbours (inside the plane) lie more than m from the backing.
bool BodyByHand(EdgePlane &src, int x, int y, int B, int m) {
  // Columns beyond the plane count as not far, but rows are not tested, so y must lie in 1..h-2 as
  // in the loop that calls this.
  auto far = [&](int c, int r) { return c >= 0 && c < src.w && std::abs(B - src.at(c, r)) > m; };
  int around = 0;
  for (int r = y - 1; r <= y + 1; r++)
    for (int c = x - 1; c <= x + 1; c++) around += (r != y || c != x) && far(c, r);
  return far(x, y) && around > 3;
}

// Noisy planes round the backing's level (at the byte range's ends too), wide
// and narrow, with and without side bands: every body flag of the main rows.
TEST(EdgeFinders, BodyFlagsFollowTheNeighbourCount) {
  struct Case {
    int w, h, level, lumDiff, sideAgree, sideRange;
  };
  // Levels 3 and 250 press the noise against the ends of the byte range. Width 5 leaves just
  // column 2 between the bands, and lumDiff 32 and 40 both reach the cap of 56.
  const Case cases[] = {
      {70, 7, 120, 10, 1, 0}, {37, 5, 3, 32, 0, 5}, {300, 4, 250, 8, 1, 0},
      {18, 6, 128, 0, 0, 1},  {5, 5, 90, 20, 1, 0}, {600, 3, 60, 40, 0, 30},
  };
  std::mt19937 random(7);
  for (const Case &c : cases) {
    SCOPED_TRACE(testing::Message() << "width " << c.w << " level " << c.level << " lumDiff " << c.lumDiff);
    // The margin is lumDiff plus 24, capped at 56: 10 gives 34, while 40 would give 64 and is held
    // at 56.
    const int m = std::min(56, c.lumDiff + 24);
    // Drawing from twice the margin to each side puts about half the values beyond it before
    // clamping, so neighbour counts often fall close to the limit of 3.
    std::uniform_int_distribution<int> around(c.level - 2 * m, c.level + 2 * m);
    EdgePlane src(c.w, c.h), dst(c.w, c.h);
    for (uint8_t &v : src.px) v = uint8_t(std::clamp(around(random), 0, 255));
    ASSERT_EQ(DocEdges(src, dst, c.lumDiff, c.sideAgree, c.sideRange, 1, c.level), CDC_OK);
    const int t = std::min(c.sideAgree ? 2 : std::max(2, c.sideRange), c.w / 2);
    // Only the body bit is compared, because the noise raises gradient flags as well. The band
    // columns and the first and last rows are left out, as BodyByHand does not model them.
    for (int y = 1; y + 1 < c.h; y++)
      for (int x = t; x < c.w - t; x++)
        ASSERT_EQ((dst.at(x, y) & 0x20) != 0, BodyByHand(src, x, y, c.level, m)) << x << "," << y;
  }
}

}  // namespace
