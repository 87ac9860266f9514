/*
 * Exercises the band thickness scan, the segments cut from its result, and the statistics, sorting
 * and straightness helpers on small synthetic data. Scan tests paint line pixels into a byte map,
 * run the scan and read back the runs, class bytes and histograms it left in the candidate lines.
 * Segment tests run that scan first and then reset the pool, because segments are measured from
 * the scan's arrays. The helper tests at the end need no page and work on hand-made records.
 */
#include <gtest/gtest.h>

#include <vector>

#include "formlines/FLRSegments.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

// SetUp hands this key to the object and the candidate lines, and TearDown frees by it, so buffers
// do not carry over between tests.
QL_OWNER_KEY(kSeg);

// A byte map of background 128 with line pixels 0, an object box over it.
struct Scan : ::testing::Test {
  void SetUp() override {
    FLRInitObject(&o, kSeg, QL_MODE_TRACKED);
    FLRSetCandidateLinesOwner(&c, kSeg, QL_MODE_TRACKED);
    FLRInitParameters(&p, 300);
  }
  void TearDown() override { QLFreeOwner(QL_POOL_FORMLINES, kSeg); }
  void page(int32_t w, int32_t h) {
    pixels.assign(size_t(w) * h, 128);
    map = QLImage{pixels.data(), w, h, 300, 300, 8, w, nullptr, 0};
    o.iLeft = 0;
    o.iRight = w - 1;
    o.iTop = 0;
    o.iBottom = h - 1;
  }
  // Both rows are inclusive. page must run first, since it sizes the pixels and sets the width
  // used here.
  void column(int32_t x, int32_t y0, int32_t y1) {
    for (int32_t y = y0; y <= y1; ++y) pixels[size_t(y) * map.width + x] = 0;
  }
  // One int32 per position. A failed ASSERT in a void helper leaves only the helper, so the
  // calling test would carry on.
  void shifts(std::vector<int32_t> s) {
    ASSERT_EQ(QLEnsureCapacity(1, &o.s_VerAxisShift, s.size() * 4), 0);
    o.s_VerAxisShift.count = int32_t(s.size());
    std::copy(s.begin(), s.end(), static_cast<int32_t *>(o.s_VerAxisShift.data));
  }
  std::vector<uint8_t> pixels;
  QLImage map{};
  FLRObject o{};
  FLRCandidateLines c{};
  FLRParameters p{};
};

TEST_F(Scan, ThicknessCases) {
  page(4, 200);
  o.iBorderFlags = 1 | 4;
  column(1, 10, 99);  // 90 pixels
  column(2, 20, 22);  // 3, a gap, then 4
  column(2, 25, 28);
  column(3, 5, 12);  // starts above the window 10..40
  ASSERT_EQ(FLRMeasureBandThickness(&map, &o, &c, &p, 10, 40, 0, 1), 0);
  // An empty position is stored as -1 and -2, so end - start + 1 still gives thickness 0 and lands
  // in histogram bin 0.
  EXPECT_EQ(c.runStarts[0], -1);
  EXPECT_EQ(c.runEnds[0], -2);
  EXPECT_EQ(c.runStarts[1], 10);
  // The 90-pixel run is cut to a thickness of 79, so row 88 is the last one kept and bin 79 counts
  // it.
  EXPECT_EQ(c.runEnds[1], 10 + 78);
  EXPECT_EQ(c.runStarts[2], 20);
  // The runs 20 to 22 and 25 to 28 are joined over the two-row gap. The thickness is the 3 + 4
  // line pixels, not the span of 9, so the stored end is 26 and class bit 2 marks the join.
  EXPECT_EQ(c.runEnds[2], 26);
  EXPECT_EQ(c.classBytes[2] & 2, 2);
  EXPECT_EQ(c.classBytes[1] & 2, 0);
  // The run is followed out of the window to its real start at row 5, which gives thickness 8.
  EXPECT_EQ(c.runStarts[3], 5);
  EXPECT_EQ(c.runEnds[3], 12);
  EXPECT_EQ(c.bandHistogram[0], 1);
  EXPECT_EQ(c.bandHistogram[79], 1);
  EXPECT_EQ(c.bandHistogram[7], 1);
  EXPECT_EQ(c.bandHistogram[8], 1);
  EXPECT_EQ(o.usAccumulatedWidthHistogram[79], 1);
  EXPECT_EQ(FLRMeasureBandThickness(&map, &o, &c, &p, 10, 40, 0, 3), QL_PARAERROR);
}

TEST_F(Scan, WindowClippedAtLineZeroUnlessTheTopIsInside) {
  page(2, 40);
  column(0, 0, 2);
  shifts({5, 5});  // band index k is image row k - 5
  o.iBorderFlags = 4;
  // With a shift of 5 the window 0 to 10 covers image rows -5 to 5, so the scan has to begin at
  // row 0. Runs are reported as image rows: 0 to 2, not band indices 5 to 7.
  ASSERT_EQ(FLRMeasureBandThickness(&map, &o, &c, &p, 0, 10, 0, 1), 0);
  EXPECT_EQ(c.runStarts[0], 0);
  EXPECT_EQ(c.runEnds[0], 2);
  EXPECT_EQ(c.runStarts[1], -1);
}

TEST_F(Scan, VerticalBandsScanRows) {
  page(30, 3);
  for (int32_t x = 4; x <= 6; ++x) pixels[size_t(1) * 30 + x] = 0;
  o.iBorderFlags = 16 | 64;
  ASSERT_EQ(FLRMeasureBandThickness(&map, &o, &c, &p, 0, 29, 0, 2), 0);
  // In direction 2 a position is a row, so the page height gives the count and the run holds
  // columns.
  EXPECT_EQ(c.positionCount, 3);
  EXPECT_EQ(c.runStarts[1], 4);
  EXPECT_EQ(c.runEnds[1], 6);
}

struct Segments : Scan {
  // Positions of uniform thickness t on a band of n positions.
  void band(int32_t n, int32_t t) {
    page(n, 40);
    o.iBorderFlags = 1 | 4;
    for (int32_t x = 0; x < n; ++x) column(x, 10, 10 + t - 1);
    ASSERT_EQ(FLRMeasureBandThickness(&map, &o, &c, &p, 5, 20, 0, 1), 0);
    for (int32_t i = 0; i < n; ++i) c.classBytes[i] |= 4;
    FLRResetSegmentPool(&c);
  }
};

TEST_F(Segments, ChainFollowsPositions) {
  band(250, 3);
  ASSERT_EQ(FLRAddSegment(&map, &c, &p, 0, 99, 4, 1), 0);
  ASSERT_EQ(FLRAddSegment(&map, &c, &p, 100, 248, 64, 1), 0);
  ASSERT_EQ(FLRAddSegment(&map, &c, &p, 249, 249, 4, 1), 0);
  EXPECT_EQ(FLRAddSegment(&map, &c, &p, 249, 249, 2, 1), QL_PARAERROR);
  const FLRLineSegment *s = &c.firstBlock.records[0];
  EXPECT_EQ(s->length, 100);
  EXPECT_EQ(s->next->start, 100);
  EXPECT_EQ(s->next->next->start, 249);
  EXPECT_EQ(s->next->next->previous, s->next);
  EXPECT_TRUE(s->flags & FLR_SEG_STRAIGHT);
  EXPECT_TRUE(s->flags & FLR_SEG_REGULAR);
  EXPECT_EQ(s->nearAngle, 0);
  EXPECT_EQ(s->nearScore, 100);
  EXPECT_EQ(s->meanThickness, 3);
  // Class 64 gets no measures.
  EXPECT_EQ(s->next->flags, 0);
  EXPECT_EQ(s->next->nearAngle, FLR_NO_ANGLE);
  EXPECT_EQ(s->next->meanThickness, 0);
  ASSERT_EQ(FLRBuildSegmentLists(&c), 0);
  EXPECT_EQ(c.lineHead, s);
  // next links the segments across classes in the order added, while nextInList stays within one
  // list and so skips the class 64 segment at 100.
  EXPECT_EQ(c.lineHead->nextInList->start, 249);
  EXPECT_EQ(c.thickHead, s->next);
}

TEST_F(Segments, SecondBlockAndReuse) {
  band(120, 2);
  // A block holds 100 records, so the 101st segment opens a second block, linked in both
  // directions with records[99].
  for (int32_t i = 0; i < 101; ++i) ASSERT_EQ(FLRAddSegment(&map, &c, &p, i, i, 16, 1), 0);
  ASSERT_NE(c.firstBlock.next, nullptr);
  const FLRLineSegment *second = &c.firstBlock.next->records[0];
  EXPECT_EQ(second->start, 100);
  EXPECT_EQ(second->previous, &c.firstBlock.records[99]);
  EXPECT_EQ(c.firstBlock.records[99].next, second);
  FLRResetSegmentPool(&c);
  // Reset empties the blocks but keeps them chained for the next band.
  EXPECT_EQ(c.firstBlock.next->count, 0u);
  EXPECT_EQ(c.firstBlock.records[99].next, second);
  EXPECT_EQ(second->inUse, 0);
  EXPECT_EQ(FLRBuildSegmentLists(&c), QL_NOTHING);
}

TEST_F(Segments, FitWindows) {
  // Columns are length, spacing, count and step. The expected spacing equals (n - 4) / 24 rounded
  // down, for example 71 / 24 = 2 at length 75, and the count is that spacing capped at 4.
  const int32_t cases[][4] = {{28, 1, 1, 1}, {100, 4, 4, 1}, {124, 5, 4, 1}, {220, 9, 4, 2}, {75, 2, 2, 1}};
  for (const auto &k : cases) {
    int32_t d, count, step;
    FLRSegmentWindows(k[0], &d, &count, &step);
    EXPECT_EQ(d, k[1]) << k[0];
    EXPECT_EQ(count, k[2]) << k[0];
    EXPECT_EQ(step, k[3]) << k[0];
  }
  band(130, 3);
  // The lengths sit around the limits: below 8 there is no angle and both scores are 0, and from
  // 28 on the fit windows apply.
  for (int32_t n : {7, 27, 28, 100, 124}) {
    FLRResetSegmentPool(&c);
    ASSERT_EQ(FLRAddSegment(&map, &c, &p, 0, n - 1, 4, 1), 0);
    const FLRLineSegment &s = c.firstBlock.records[0];
    EXPECT_EQ(s.nearAngle, n < 8 ? FLR_NO_ANGLE : 0) << n;
    EXPECT_EQ(s.nearScore, n < 8 ? 0 : 100) << n;
    EXPECT_EQ(s.farScore, n < 8 ? 0 : 100) << n;
  }
}

TEST_F(Segments, SlopedEdgeAngle) {
  page(60, 40);
  o.iBorderFlags = 1 | 4;
  for (int32_t x = 0; x < 60; ++x) column(x, 5 + x / 10, 7 + x / 10);  // about 5.7 degrees down
  ASSERT_EQ(FLRMeasureBandThickness(&map, &o, &c, &p, 0, 30, 0, 1), 0);
  for (int32_t i = 0; i < 60; ++i) c.classBytes[i] |= 4;
  FLRResetSegmentPool(&c);
  ASSERT_EQ(FLRAddSegment(&map, &c, &p, 0, 59, 4, 1), 0);
  const FLRLineSegment &s = c.firstBlock.records[0];
  // One row down per ten columns is atan(0.1), about 5.71 degrees or 5710 thousandths. The
  // tolerance absorbs the staircase of whole rows.
  EXPECT_NEAR(s.nearAngle, 5700, 600);
  EXPECT_NEAR(s.farAngle, 5700, 600);
}

TEST(SegmentStats, ThicknessQuarters) {
  // 12 positions, trimmed to 8 samples: 1 1 2 2 3 3 9 9; q = 2.
  std::vector<int32_t> starts(12, 0), ends;
  for (int32_t t : {5, 5, 1, 1, 2, 2, 3, 3, 9, 9, 5, 5}) ends.push_back(t - 1);
  FLRCandidateLines c{};
  c.runStarts = starts.data();
  c.runEnds = ends.data();
  c.positionCount = 12;
  FLRLineSegment s{};
  s.start = 0;
  s.length = 12;
  ASSERT_EQ(FLRSegmentThicknessStats(&c, &s), 0);
  EXPECT_EQ(s.thinQuarter, 1);  // 1 1 2 2 exceed q at bin 2: 6 / 4
  // The two nines alone make this mean; taking in the threes as well would give 24 / 4 = 6.
  EXPECT_EQ(s.thickQuarter, 9);
  EXPECT_EQ(s.meanThickness, 4);  // 30 / 8 rounded
}

TEST(SegmentSort, LongestFirstEqualsReversed) {
  FLRLineSegment s[6]{};
  const int32_t lengths[] = {5, 5, 5, 5};
  for (int i = 0; i < 4; ++i) {
    s[i].length = lengths[i];
    s[i].nextInList = i < 3 ? &s[i + 1] : nullptr;
  }
  FLRLineSegment *head = &s[0], *cursor = nullptr;
  ASSERT_EQ(FLRSortSegmentsByLength(&head, &cursor), 0);
  // Equal lengths come back as 3, 2, 0, 1, which is neither the input order nor a plain reversal,
  // so this pins the exact order.
  const FLRLineSegment *want[] = {&s[3], &s[2], &s[0], &s[1]};
  const FLRLineSegment *at = head;
  for (const FLRLineSegment *w : want) {
    EXPECT_EQ(at, w);
    at = at->nextInList;
  }
  EXPECT_EQ(cursor, head);
  s[4] = FLRLineSegment{};
  s[4].length = 2;
  s[5] = FLRLineSegment{};
  s[5].length = 9;
  s[4].nextInList = &s[5];
  head = &s[4];
  ASSERT_EQ(FLRSortSegmentsByLength(&head, nullptr), 0);
  EXPECT_EQ(head, &s[5]);
  EXPECT_EQ(head->nextInList, &s[4]);
  head = nullptr;
  EXPECT_EQ(FLRSortSegmentsByLength(&head, nullptr), QL_NOTHING);
}

TEST(SegmentStraight, ShortAndJagged) {
  std::vector<int32_t> st(40, 10), en(40, 12);
  EXPECT_EQ(FLRSegmentIsStraight(300, st.data(), en.data(), 20), 0);  // below 2 mm (23 px)
  EXPECT_EQ(FLRSegmentIsStraight(300, st.data(), en.data(), 24), 1);
  EXPECT_EQ(FLRSegmentIsStraight(300, st.data(), en.data(), 40), 1);
  // The start edge now jumps 8 rows between neighbours, so a length that passed before fails.
  for (size_t i = 0; i < st.size(); i += 2) st[i] = 18;
  EXPECT_EQ(FLRSegmentIsStraight(300, st.data(), en.data(), 40), 0);
}

}  // namespace
