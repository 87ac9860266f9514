/*
 * Draws small pages in memory and compares the marked pixels, lists and status codes with ranges
 * worked out by hand. The fixture serves as both image and object: a test draws lines, registers
 * the same rows as candidate bands, and passes the page as working image and sheared image alike.
 * The first two tests run the whole erase, the others call its list and run helpers directly.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "formlines/FLRBandErase.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

// Comparing vectors of FLRBand in EXPECT_EQ needs this operator; it stands outside the unnamed
// namespace so that argument-dependent lookup can find it.
static bool operator==(const FLRBand &a, const FLRBand &b) { return a.start == b.start && a.end == b.end; }

namespace {

QL_OWNER_KEY(kBand);

// Reads a list without FLRBandsOf, so the expectations do not lean on the code under test.
std::vector<FLRBand> runsOf(const QLList &l) {
  std::vector<FLRBand> v;
  int32_t left = l.count;
  for (const QLListNode *n = l.head; n && left > 0; n = n->next, --left) v.push_back({n->payload.value[0], n->payload.value[1]});
  return v;
}


// A table object at 300 dpi without skew: the sheared copy is the working image.
struct BandErase : ::testing::Test {
  void SetUp() override {
    FLRInitObject(&o, kBand, QL_MODE_TRACKED);
    FLRInitParameters(&p, 300);
    for (QLList *l : {&bands, &gaps, &r1, &r2}) QLListInit(l, kBand, QL_MODE_TRACKED);
  }
  // The lists give back their chunks first; what else was allocated under kBand, such as the
  // candidate bitmap, goes by owner.
  void TearDown() override {
    for (QLList *l : {&bands, &gaps, &r1, &r2}) QLListFreeChunks(QL_POOL_FORMLINES, l);
    QLFreeOwner(QL_POOL_FORMLINES, kBand);
  }
  // The background 128 differs from the line value 1 and has bit 1 clear, so it is blank to the
  // equality tests and to the mask tests alike. The image points into px, so at() sees what the
  // erase writes.
  void page(int32_t w, int32_t h) {
    px.assign(size_t(w) * h, 128);
    work = QLImage{px.data(), w, h, 300, 300, 8, w, nullptr, 0};
    o.iLeft = o.iTop = 0;
    o.iRight = w - 1;
    o.iBottom = h - 1;
  }
  void rows(int32_t y0, int32_t y1, int32_t x0, int32_t x1) {
    for (int32_t y = y0; y <= y1; ++y)
      for (int32_t x = x0; x <= x1; ++x) px[size_t(y) * work.width + x] = 1;
  }
  // Candidate bands of horizontal lines as a bitmap over the rows.
  void candidates(const std::vector<FLRBand> &b, int32_t h) {
    // Band ends are inclusive, hence the + 1 in the fill. The count set at the end must match the
    // bands, since the scan for runs is bounded by it.
    QLBuffer &bm = o.s_BitmapOfCandidateLinePixLocation_Ver;
    ASSERT_EQ(QLEnsureCapacity(1, &bm, size_t(h)), 0);
    bm.count = h;
    auto *bits = static_cast<uint8_t *>(bm.data);
    std::fill(bits, bits + h, 0);
    for (const FLRBand &r : b) std::fill(bits + r.start, bits + r.end + 1, 1);
    o.iNumOfCandidateLines_ProjectToVerAxis = int32_t(b.size());
  }
  uint8_t at(int32_t x, int32_t y) const { return px[size_t(y) * work.width + x]; }
  std::vector<uint8_t> px;
  QLImage work{};
  FLRObject o{};
  FLRParameters p{};
  FLRCandidateLines c{};
  QLList bands{}, gaps{}, r1{}, r2{};
};

// The scan lines run at rows 34 and 47. The first meets the stroke at column 150, the second the
// text in columns 30 to 32, so the stretches are cut at both.
TEST_F(BandErase, TextStrokeCrossingIntoAGapKeepsItsColumn) {
  page(300, 80);
  rows(20, 22, 0, 299);
  rows(60, 62, 0, 299);
  rows(22, 40, 150, 150);  // a stroke leaving the upper line downwards
  rows(40, 48, 30, 32);    // text inside the gap, away from the lines
  candidates({{20, 22}, {60, 62}}, 80);
  const QLRect rect{0, 299, 10, 72};
  // The -1 sets no length of its own, so the default minimum applies.
  const FLRLineRequest req{1, -1};
  ASSERT_EQ(FLREraseBandLines(&work, &o, {&work, &rect, &o.s_VerAxisShift, &o.s_HorAxisShift}, &c, &p, &req, 1, &bands,
                              &gaps, 1),
            0);
  EXPECT_EQ(at(100, 21), 64);
  EXPECT_EQ(at(200, 61), 64);
  // Rows 24 to 40 of the gap hold 17 stroke pixels in this column, so it drops out of the runs and
  // the line keeps its value here.
  EXPECT_EQ(at(150, 21), 1);
  EXPECT_EQ(at(150, 30), 1);
  EXPECT_EQ(at(31, 44), 1);
  EXPECT_EQ(at(31, 21), 1);  // the text's columns hold pixels in the gap too
  EXPECT_EQ(runsOf(gaps), (std::vector<FLRBand>{{10, 19}, {23, 59}, {63, 72}}));
  EXPECT_EQ(QLOwnerBlockCount(QL_POOL_FORMLINES, kBand), 1);  // the bitmap: working lists and coverage are released
}

TEST_F(BandErase, ShortStretchIsNotMarked) {
  page(300, 80);
  rows(20, 22, 0, 299);
  rows(60, 62, 0, 299);
  for (int32_t x = 60; x < 300; x += 50) rows(23, 59, x, x);  // cells 49 wide: below 8 mm each, joined within 3.2 mm
  candidates({{20, 22}, {60, 62}}, 80);
  const QLRect rect{0, 299, 10, 72};
  // The strokes leave at most 60 free positions in a row, far below 200, so the run lists stay
  // empty and the call succeeds without marking.
  const FLRLineRequest req{1, 200};
  ASSERT_EQ(FLREraseBandLines(&work, &o, {&work, &rect, &o.s_VerAxisShift, &o.s_HorAxisShift}, &c, &p, &req, 1, &bands,
                              &gaps, 1),
            0);
  EXPECT_EQ(at(100, 21), 1);  // the scan lines find no stretch of 200 pixels
}

// 70 rows lie above the band and 8 below, so both scan lines go above it.
TEST_F(BandErase, ScanLinesAboveASingleBand) {
  page(200, 100);
  rows(70, 72, 0, 199);
  rows(10, 12, 0, 199);  // crosses the upper scan line (row 23) only
  candidates({{70, 72}}, 100);
  const QLRect rect{0, 199, 0, 80};
  ASSERT_EQ(FLRBuildBandLists(&o, &rect, &bands, &gaps, 1), 0);
  const FLRLineRequest req{1, 50};
  ASSERT_EQ(FLRCollectGapRuns(&work, &rect, &bands, 1, &p, &req, 1, &r1, &r2), 0);
  EXPECT_EQ(runsOf(r1), (std::vector<FLRBand>{{0, 199}}));  // row 23: white
  EXPECT_EQ(runsOf(r2), (std::vector<FLRBand>{{0, 199}}));  // row 46
  // One pixel on the first scan line splits its run; the second line at row 46 is unaffected.
  rows(23, 23, 100, 100);
  QLListReset(&r1);
  QLListReset(&r2);
  ASSERT_EQ(FLRCollectGapRuns(&work, &rect, &bands, 1, &p, &req, 1, &r1, &r2), 0);
  EXPECT_EQ(runsOf(r1), (std::vector<FLRBand>{{0, 100}, {101, 199}}));  // one past a run ended by a pixel
}

int32_t append11to13(QLList *l) {
  QLListReset(l);
  int32_t status = 0;
  QLListNode *n = QLListAddNode(QL_POOL_FORMLINES, l, 2, 0, &status);
  if (!n) return -2;
  n->payload.value[0] = 11;
  n->payload.value[1] = 13;
  return status;
}

TEST_F(BandErase, ListsAndRuns) {
  page(10, 10);
  const QLRect rect{0, 9, 0, 9};
  // No candidates yet: the horizontal direction reports this, the vertical one succeeds with empty
  // lists.
  EXPECT_EQ(FLRBuildBandLists(&o, &rect, &bands, &gaps, 1), QL_NOTHING);
  EXPECT_EQ(FLRBuildBandLists(&o, &rect, &bands, &gaps, 2), 0);
  EXPECT_EQ(bands.count + gaps.count, 0);
  // The band begins beyond the rect's last row 9.
  candidates({{12, 14}}, 20);
  EXPECT_EQ(FLRBuildBandLists(&o, &rect, &bands, &gaps, 1), QL_NODATA);

  QLBuffer cov{};
  QLBufferSetOwner(&cov, kBand, QL_MODE_TRACKED);
  ASSERT_EQ(QLEnsureCapacity(1, &cov, 10), 0);
  // The 5 at index 2 separates two pairs of zeros; with origin 10 they become 10..11 and 13..14.
  const int16_t v[] = {0, 0, 5, 0, 0};
  memcpy(cov.data, v, sizeof v);
  cov.count = 5;
  ASSERT_EQ(FLRZeroCoverageRuns(&r1, 10, &cov), 0);
  EXPECT_EQ(runsOf(r1), (std::vector<FLRBand>{{10, 11}, {13, 14}}));

  const uint8_t line[] = {1, 0, 0, 0, 1, 0, 0};
  QLListReset(&r2);
  ASSERT_EQ(FLRCollectRuns(5, line, 7, 1, 1, 2, 2, &r2), 0);
  EXPECT_EQ(runsOf(r2), (std::vector<FLRBand>{{6, 9}}));  // the tail of 2 is not above the minimum
  EXPECT_EQ(FLRCollectRuns(5, line, 7, 1, 1, 3, 2, &r2), QL_PARAERROR);

  QLListReset(&bands);
  ASSERT_EQ(append11to13(&r2), 0);
  ASSERT_EQ(FLRIntersectRunLists(&r1, &r2, &bands), 0);
  EXPECT_EQ(runsOf(bands), (std::vector<FLRBand>{{11, 11}, {13, 13}}));
}

}  // namespace
