/*
 * Checks the form-line analysis on small hand-drawn mark images whose result can be worked out by
 * hand. Most tests paint boxes into a Marks image, run the analysis in place and read the mark
 * left at chosen pixels. The partial analysis and the piece helpers are called directly, with
 * marks already in the image as if earlier steps had run.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formlines/FLRAnalysis.h"
#include "formlines/FLRMain.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

QL_OWNER_KEY(kObj);

// A working image of marks: 128 white, 0 black.
struct Marks {
  // map borrows the storage of px, so px must keep its size, and a copy of a Marks would still
  // point at the pixels of its source.
  Marks(int32_t w, int32_t h) : px(size_t(w) * h, 128), map{nullptr, w, h, 300, 300, 8, w, nullptr, 0} {
    map.data = px.data();
  }
  // Both corners are inclusive: box(50, 20, 639, 20) paints 590 pixels.
  void box(int32_t x0, int32_t y0, int32_t x1, int32_t y1, uint8_t v = 0) {
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) px[size_t(y) * map.width + x] = v;
  }
  uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * map.width + x]; }
  std::vector<uint8_t> px;
  QLImage map;
};

// Runs with parameters for 300 dpi, the resolution the map also carries; the marks in m are
// overwritten by the result.
int32_t analyse(Marks *m, uint8_t type, int32_t minimum) {
  FLRParameters p{};
  FLRInitParameters(&p, 300);
  const FLRLineRequest req{type, minimum};
  return FLRObjectsAnalysis(&m->map, &p, &req, nullptr);
}

TEST(ObjectsAnalysis, ThinRuleIsALineOfItsDirection) {
  for (uint8_t type : {1, 2}) {
    Marks m(700, 40);
    m.box(50, 20, 639, 20);  // 1 x 590
    ASSERT_EQ(analyse(&m, type, -1), 0);
    EXPECT_EQ(m.at(300, 20), type == 1 ? 64 : 32) << int(type);  // a line kept black
  }
}

// At 300 dpi 14 mm is about 165 pixels, so strokes of 46 and 47 pixels fall below it and the one
// of 200 pixels above.
TEST(ObjectsAnalysis, ShortStrokesAreSmallMarks) {
  // Under 14 mm both ways a stroke is a small mark, whatever the requested minimum.
  for (int32_t length : {46, 47}) {
    Marks m(40, 100);
    m.box(20, 10, 20, 10 + length - 1);
    ASSERT_EQ(analyse(&m, 3, 30), 0);
    EXPECT_EQ(m.at(20, 30), 16) << length;
  }
  Marks m(40, 260);  // 200 pixels: a thin vertical line
  m.box(20, 10, 20, 209);
  ASSERT_EQ(analyse(&m, 3, 30), 0);
  EXPECT_EQ(m.at(20, 100), 64);
}

TEST(ObjectsAnalysis, ManyVerticalCandidatesDoNotFailThePage) {
  // A comb of four vertical bars joined at the top, then a rule further down.
  Marks m(800, 700);
  for (int32_t k = 0; k < 4; ++k) m.box(100 + 25 * k, 100, 102 + 25 * k, 500);
  m.box(100, 100, 177, 103);
  m.box(50, 650, 639, 650);
  ASSERT_EQ(analyse(&m, 3, -1), 0);
  EXPECT_EQ(m.at(300, 650), 64);
  int32_t kept = 0;
  // Counts the rows of the first bar that are neither line (64) nor white (128). One is enough:
  // the comb must not vanish as a line.
  for (int32_t y = 100; y <= 500; ++y) kept += m.at(101, y) != 64 && m.at(101, y) != 128;
  EXPECT_GT(kept, 0);
}

TEST(PartialAnalysis, PieceCounterStopsThePage) {
  Marks m(200, 40);
  for (int32_t k = 0; k < 3; ++k) m.box(20 + 60 * k, 20, 21 + 60 * k, 21, 1);
  FLRParameters p{};
  FLRInitParameters(&p, 300);
  const FLRLineRequest req{3, -1};
  FLRCandidateLines c{};
  FLRSetCandidateLinesOwner(&c, kObj, QL_MODE_TRACKED);
  FLRWorkBuffers w{};
  FLRInitWorkBuffers(&w, kObj, QL_MODE_TRACKED);
  FLRObject parent;
  FLRInitObject(&parent, kObj, QL_MODE_TRACKED);
  parent.iPixelNumber = 1000;
  parent.iNumOfAngles = 1;
  const QLRect all{0, 199, 0, 39};
  // One below the count at which the analysis stops, so the first of the three pieces uses up the
  // rest.
  int32_t pieces = 2999;
  ASSERT_EQ(FLRPartialObjectAnalysis({&m.map, &c, &p, &req, &w}, &all, 1, 2, &parent, 1, &pieces), 0);
  EXPECT_EQ(pieces, 3000);
  EXPECT_EQ(m.at(20, 20), 16);  // judged: nothing near, kept
  EXPECT_EQ(m.at(80, 20), 1);   // not reached
  EXPECT_EQ(m.at(140, 21), 1);
  // One 2 x 2 piece; 12 would mean that all three were counted.
  EXPECT_EQ(parent.iErasedPixelNumber, 4);
  // The candidate lines, work buffers and parent were all set up under kObj, so one call releases
  // them.
  QLFreeOwner(QL_POOL_FORMLINES, kObj);
}

TEST(PieceTests, NeighboursAndMarks) {
  Marks m(60, 60);
  m.box(30, 30, 30, 30, 2);
  m.box(29, 30, 29, 30, 64);
  m.box(31, 30, 31, 30, 64);
  m.box(30, 29, 30, 29, 32);
  FLRObject piece{};
  piece.iLeft = piece.iRight = piece.iTop = piece.iBottom = 30;
  // The mask 112 admits 64, 32 and 16: two neighbours vote 64 and one votes 32. With mask 16 none
  // counts and the answer is white.
  EXPECT_EQ(FLRMajorityNeighbourMark(&m.map, &piece, 2, 112), 64);
  EXPECT_EQ(FLRMajorityNeighbourMark(&m.map, &piece, 2, 16), 128);
  EXPECT_EQ(FLRHasNeighbourWithin(&m.map, ContourPoint{30, 30}, 2, 1, 16, 1), 0);
  m.box(50, 30, 50, 30, 16);  // 20 pixels away: inside 2 mm (24 pixels)
  EXPECT_EQ(FLRHasNeighbourWithin(&m.map, ContourPoint{30, 30}, 2, 1, 16, 1), 1);
  // 1 mm is about 12 pixels, so the mark 20 pixels away is out of reach.
  EXPECT_EQ(FLRHasNeighbourWithin(&m.map, ContourPoint{30, 30}, 1, 1, 16, 1), 0);
  QLBuffer b{};
  int32_t v[] = {0, 1, 40, 50, 1, 0};
  b.data = v;
  b.count = 6;
  EXPECT_EQ(FLRProjectionConcentrated(&b, 1), 0);  // 50 of 92 is below 95 %
  EXPECT_EQ(FLRProjectionConcentrated(&b, 2), 1);  // 90 reaches round(87.4)
  EXPECT_EQ(FLRProjectionConcentrated(&b, 4), 1);
  // A window as wide as the whole buffer is still valid.
  EXPECT_EQ(FLRProjectionConcentrated(&b, 6), 1);
}

}  // namespace
