/*
 * Checks the segment decisions by painting small synthetic pages and reading back segment flags,
 * pixel marks and the erased pixel count. In the Decide fixture a test draws with page and run,
 * then calls analyse, which scans the band, sets a class per column and decides; all three work on
 * the same map, object and candidate record. The later tests feed hand-made input straight to the
 * gap check, the line path and the barcode grouping. Tracked blocks hang on one owner key, freed
 * by TearDown or by a test's last line.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formlines/FLRDecide.h"
#include "formlines/FLRNodeLists.h"
#include "formlines/FLRSegments.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

QL_OWNER_KEY(kDec);

constexpr uint8_t kLine = 1, kWhite = 128;

// A horizontal band at 300 dpi: line pixels 1 on white 128, rows 20.. of the given thickness per column.
struct Decide : ::testing::Test {
  void SetUp() override {
    FLRInitObject(&o, kDec, QL_MODE_TRACKED);
    FLRSetCandidateLinesOwner(&c, kDec, QL_MODE_TRACKED);
    FLRInitParameters(&p, 300);
  }
  void TearDown() override { QLFreeOwner(QL_POOL_FORMLINES, kDec); }
  // Has to come before run and analyse: the assign may move the pixel storage, so map is rebuilt
  // around the new pointer. The erased pixel count is not reset here, so a test that draws twice
  // and checks it clears it itself.
  void page(int32_t w) {
    pixels.assign(size_t(w) * 60, kWhite);
    map = QLImage{pixels.data(), w, 60, 300, 300, 8, w, nullptr, 0};
    o.iLeft = 0;
    o.iRight = w - 1;
    o.iTop = 0;
    o.iBottom = 59;
    o.iBorderFlags = 1 | 4;
  }
  uint8_t &at(int32_t x, int32_t y) { return pixels[size_t(y) * map.width + x]; }
  // Both end columns are included, so run(0, 299, 3) paints 900 pixels. x1 must stay below the
  // page width, because at does no range check.
  void run(int32_t x0, int32_t x1, int32_t thickness) {
    for (int32_t x = x0; x <= x1; ++x)
      for (int32_t y = 20; y < 20 + thickness; ++y) at(x, y) = kLine;
  }
  // Scans the band 10..40, classes by thickness 3 (4) and 5 (8), then decides.
  int32_t analyse(uint8_t type, int32_t minimum, uint16_t pass = 0) {
    EXPECT_EQ(FLRMeasureBandThickness(&map, &o, &c, &p, 10, 40, kLine, 1), 0);
    for (int32_t i = 0; i < c.positionCount; ++i) {
      // An empty column reaches t = 0, and so class 1, when its end lies one below its start. The
      // class is or-ed in, which leaves bits set by the scan in place.
      const int32_t t = c.runEnds[i] - c.runStarts[i] + 1;
      c.classBytes[i] |= t == 0 ? 1 : t <= 3 ? 4 : 8;
    }
    c.iPass = pass;
    const FLRLineRequest req{type, minimum};
    return FLRAnalyseSegments(&map, &o, &c, &p, &req, kLine, 1);
  }
  // Walks the chain of blocks from the one embedded in c. The start must match exactly; otherwise
  // the result is null, which the tests would dereference.
  const FLRLineSegment *segmentAt(int32_t start) {
    for (FLRSegmentBlock *b = &c.firstBlock; b; b = b->next)
      for (uint32_t i = 0; i < b->count; ++i)
        if (b->records[i].start == start) return &b->records[i];
    return nullptr;
  }
  std::vector<uint8_t> pixels;
  QLImage map{};
  FLRObject o{};
  FLRCandidateLines c{};
  FLRParameters p{};
};

// Alone, 300 columns miss the minimum of 400 and get mark 32. With the knot bridged, the two
// pieces span columns 0 to 502, which is 503 and enough to erase both.
TEST_F(Decide, LongLineBelowTheMinimumIsKeptUntilJoined) {
  page(520);
  run(0, 299, 3);
  ASSERT_EQ(analyse(1, 400), 0);
  EXPECT_EQ(segmentAt(0)->flags & 0x380, 0x100);
  EXPECT_EQ(at(150, 21), 32);
  EXPECT_EQ(o.iErasedPixelNumber, 900);  // kept line pixels count as well

  o.iErasedPixelNumber = 0;
  page(520);
  run(0, 299, 3);
  run(300, 302, 5);  // a thicker knot splits the line
  run(303, 502, 3);
  ASSERT_EQ(analyse(1, 400), 0);
  EXPECT_EQ(segmentAt(0)->flags & 0x380, 0x80);
  EXPECT_EQ(segmentAt(303)->flags & 0x380, 0x80);
  EXPECT_EQ(at(150, 21), 64);
  EXPECT_EQ(at(400, 22), 64);
  EXPECT_EQ(at(301, 24), kLine);  // the knot's own pixels are not a line segment
  // 300 and 200 columns of three pixels; the knot's 15 pixels are not counted.
  EXPECT_EQ(o.iErasedPixelNumber, 3 * 500);
}

// Type 1 asks for lines in the analysed direction and type 2 does not, so the same drawing is
// erased once and kept once. In both cases the short piece takes the outcome of its long
// neighbour.
TEST_F(Decide, ShortNeighbourFollowsTheErasedLine) {
  for (uint8_t type : {1, 2}) {
    page(400);
    run(0, 299, 3);
    run(300, 302, 5);
    run(303, 342, 3);  // 40 positions: shorter than the 8 mm a line needs alone
    o.iErasedPixelNumber = 0;
    ASSERT_EQ(analyse(type, -1), 0);
    const uint16_t want = type == 1 ? 0x80 : 0x200;
    EXPECT_EQ(segmentAt(0)->flags & 0x380, want);
    EXPECT_EQ(segmentAt(303)->flags & 0x380, want);
    EXPECT_EQ(at(320, 21), type == 1 ? 64 : 32);
  }
}

// The line covers 200 of 600 columns, one third. Pass 1 then leaves the pixels at their line
// value, while pass 0 erases them all the same.
TEST_F(Decide, CoverageBelowHalfKeepsTheBand) {
  for (uint16_t pass : {0, 1}) {
    page(600);
    run(400, 599, 3);
    ASSERT_EQ(analyse(3, -1, pass), 0);
    EXPECT_EQ(at(500, 21), pass == 1 ? kLine : 64) << pass;
  }
}

// The mark covers as many rows as there are line pixels, counted from the first row: three pixels
// give rows 20 to 22. The white gap is therefore marked and row 23 is not.
TEST_F(Decide, SeveralRunsMarkTheWholeRecordedRange) {
  page(300);
  run(0, 299, 3);
  at(100, 21) = kWhite;
  at(100, 23) = kLine;  // runs 20 and 22..23: three pixels from row 20
  ASSERT_EQ(analyse(1, -1), 0);
  EXPECT_EQ(at(100, 20), 64);
  EXPECT_EQ(at(100, 21), 64);
  EXPECT_EQ(at(100, 22), 64);
  EXPECT_EQ(at(100, 23), kLine);
}

TEST_F(Decide, EmptyBandAndBadDirection) {
  page(50);
  EXPECT_EQ(analyse(1, -1), QL_NOTHING);
  const FLRLineRequest req{1, -1};
  EXPECT_EQ(FLRAnalyseSegments(&map, &o, &c, &p, &req, kLine, 0), QL_PARAERROR);
  EXPECT_EQ(QLOwnerBlockCount(QL_POOL_FORMLINES, kDec), 2);  // the position arrays only
}

// Run 0..50 absorbs 60..80 but not 200..260, giving 0..80, or 81 pixels. That fails the default of
// 94 and a minimum of 82 but passes 60, where type and direction choose between 64 and 32.
TEST(GapCheck, WidensByNearRunsAndChecksTheMinimum) {
  FLRParameters p{};
  FLRInitParameters(&p, 300);  // 8 mm = 94 pixels, 3.2 mm = 38
  const FLRBand runs[] = {{0, 50}, {60, 80}, {200, 260}};
  struct Case {
    uint8_t type;
    int32_t minimum, direction, result;
    uint8_t mark;
  } cases[] = {{1, -1, 1, -27, 16}, {1, 60, 1, 0, 64}, {1, 60, 2, 0, 32}, {3, 82, 2, -27, 16}};
  for (const Case &k : cases) {
    const FLRLineRequest req{k.type, k.minimum};
    uint8_t mark = 0;
    EXPECT_EQ(FLRGapCheck(runs[0], runs, 3, 0, &p, &req, k.direction, &mark), k.result) << k.minimum;
    EXPECT_EQ(mark, k.mark) << k.minimum;
  }
}

TEST(LinePath, StartsAtTheFirstColumnAndFindsConnection) {
  std::vector<uint8_t> px(size_t(200) * 30, 128);
  QLImage map{px.data(), 200, 30, 300, 300, 8, 200, nullptr, 0};
  FLRParameters p{};
  FLRInitParameters(&p, 300);
  FLRLinePath path{};
  path.store.owner = kDec;
  path.store.mode = QL_MODE_TRACKED;
  path.line.x = 0;
  path.line.y = 10;
  path.line.axis = 1;
  path.line.valid = 1;
  ASSERT_EQ(FLRBuildLinePath(&map, 94, 94, &path, 1), 0);
  EXPECT_EQ(path.span.firstPosition, 0);
  EXPECT_EQ(path.span.centreIndex, 0);
  // The forward walk stops one short of its reach of 94, so the last position is 93.
  EXPECT_EQ(path.span.lastPosition, 93);
  EXPECT_EQ(path.store.ranges[0], 9);
  EXPECT_EQ(path.store.ranges[1], 11);
  for (int32_t x = 0; x <= 30; ++x) px[size_t(11) * 200 + x] = 64;
  // Mask 96 accepts both marks, 64 and 32. A streak of 31 columns is too short to count as
  // connected, and 61 columns are enough.
  EXPECT_EQ(FLRLinePathConnected(&map, &p, &path, 96), 0);
  for (int32_t x = 0; x <= 60; ++x) px[size_t(11) * 200 + x] = 64;
  EXPECT_EQ(FLRLinePathConnected(&map, &p, &path, 96), 1);
  path.line.valid = 0;
  EXPECT_EQ(FLRBuildLinePath(&map, 94, 94, &path, 1), QL_NODATA);
  QLFreeOwner(QL_POOL_FORMLINES, kDec);
}

}  // namespace

namespace {

TEST(Barcode, PairTestAndGrouping) {
  // Two parallel bars side by side, offset by a few pixels: a match; a far shorter one: not.
  const ContourPoint a[2] = {{10, 100}, {12, 10}}, b[2] = {{20, 104}, {22, 14}}, c[2] = {{30, 100}, {31, 70}};
  int32_t status = 1;
  EXPECT_EQ(FLRBarcodePairTest(a, b, 2, 2, &status), 1);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(FLRBarcodePairTest(a, c, 2, 2, &status), 0);
  EXPECT_EQ(FLRBarcodePairTest(a, a, 2, 2, &status), 0);  // one contains the other
  EXPECT_EQ(FLRBarcodePairTest(a, b, 3, 2, &status), 0);
  EXPECT_EQ(status, QL_NODATA);

  FLRCandidateList nodes;
  FLRInitCandidateList(&nodes, kDec, QL_MODE_TRACKED);
  // Each box is left, right, top, bottom. The first three are upright bars shifted by 4 pixels
  // each and form one group; the wide fourth box joins none.
  const int32_t boxes[][4] = {{10, 12, 10, 100}, {20, 22, 14, 104}, {30, 32, 18, 108}, {200, 260, 300, 302}};
  for (const auto &bx : boxes) {
    int32_t s = 0;
    FLRCandidateNode *n = FLRAppendCandidateNode(QL_POOL_FORMLINES, &nodes, 2, 0, &s);
    ASSERT_NE(n, nullptr);
    n->iAngle = 88000;
    n->iLeft = bx[0];
    n->iRight = bx[1];
    n->iTop = bx[2];
    n->iBottom = bx[3];
  }
  FLRListHead groups;
  FLRInitListHead(&groups, kDec, QL_MODE_TRACKED);
  ASSERT_EQ(FLRBarcodeLinesMatching(&nodes, &groups), 0);
  ASSERT_NE(groups.first, nullptr);
  const FLRGroup *g = static_cast<const FLRGroup *>(groups.first);
  EXPECT_EQ(g->memberCount, 3);
  EXPECT_EQ(g->next, nullptr);
  QLFreeOwner(QL_POOL_FORMLINES, kDec);
}

}  // namespace
