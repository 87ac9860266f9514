/*
 * Checks the records behind form lines removal: the thresholds derived from the resolution, the
 * reset of an object, and the pooled lists. The lists hand out nodes from a block inside the list
 * head and chain further blocks to it when that is full, which the tests follow through block
 * counts, capacities and node addresses. Tracked blocks belong to one owner key and are freed
 * after each test, while blocks from the library allocator are given back by the test that made
 * them. Refused calls are checked for their status and for leaving the list unchanged.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "formlines/FLRNodeLists.h"
#include "formlines/FLRTypes.h"
#include "structure/QLFloodFill.h"
#include "structure/QLMemory.h"
#include "structure/QLRecords.h"
#include "core/PMMemory.h"

namespace {

QL_OWNER_KEY(kRec);

// Frees what the tests allocated under kRec, so a block count inside a test starts from zero.
// Blocks made in heap mode with no owner are not reached by this.
class FLRRecords : public ::testing::Test {
 protected:
  void TearDown() override { QLFreeOwner(1, kRec); }
};

TEST_F(FLRRecords, ParametersAtThreeHundredDpi) {
  FLRParameters p;
  FLRInitParameters(&p, 300);
  // 14 mm is 140 tenths, and 140 * 300 / 254 = 165.35 is cut to 165.
  EXPECT_EQ(p.iMaxSmallObjectWidth, 165);
  EXPECT_EQ(p.iMaxSmallObjectHeight, 165);
  EXPECT_EQ(p.iLineWidthMargin, 17);
  EXPECT_EQ(p.iLen2mmA, 23);
  EXPECT_EQ(p.iLen2mmB, 23);
  EXPECT_EQ(p.iMinCandidateGap, 23);
  // Rounded lengths add half the divisor first: (3000 + 127) / 254 gives 12, where plain division
  // would give 11.
  EXPECT_EQ(p.iLen1mm, 12);
  // Built from the rounded millimetre, (3 * 12 + 1) / 2 = 18, and so one more than the line width
  // margin of 17, which is also 1.5 mm but truncated.
  EXPECT_EQ(p.iMaxLineWidth, 18);
  EXPECT_EQ(p.iMaxLineWidthPlus2, 20);
  EXPECT_EQ(p.iLen2mmRounded, 24);
  EXPECT_EQ(p.iMinThinLineLength, 47);
  EXPECT_EQ(p.iDefaultMinLineLength, 94);
  EXPECT_EQ(p.iJoinTolerance, 12);
  EXPECT_EQ(p.iGapTolerance, 38);
  EXPECT_EQ(p.iLen3mm, 35);
  EXPECT_EQ(p.iMaxBarcodeObjectWidth, 377);
  EXPECT_EQ(p.iMaxBarcodeObjectHeight, 42);
  // These values do not come from the resolution. The range fields start outside the histogram's
  // bins 0 to 79, tops at -1 and bottoms at 80, so the first real thickness replaces them.
  const int32_t fixed[][2] = {{p.iMinStraightPercent, 80}, {p.iJoinPercent, 20},     {p.iAngleTolerance, 3200},
                              {p.iAngleToleranceWide, 3600}, {p.iReservedA, 0},     {p.iReservedB, 0},
                              {p.iScoreLow, 86},             {p.iScoreMid, 90},     {p.iScoreHigh, 92},
                              {p.iReserved0, 0},             {p.iNeighbourDistanceMm, 2}, {p.iMaxPartialObjects, 3000},
                              {p.iCurrentExtent, 0},         {p.iWidthRangeHigh, -1}, {p.iWidthRangeLow, -1},
                              {p.iWidthRange2High, -1},      {p.iWidthRange2Low, -1}, {p.iWidthMaxHigh, -1},
                              {p.iWidthMinLow, 80},          {p.iWidthMax2High, -1}, {p.iWidthMin2Low, 80}};
  for (size_t i = 0; i < sizeof fixed / sizeof fixed[0]; ++i) EXPECT_EQ(fixed[i][0], fixed[i][1]) << i;
}

TEST_F(FLRRecords, ParametersFollowTheFormulas) {
  // Resolution 0 belongs to the contract: it must give zero lengths and not fail.
  for (int32_t res : {200, 600, 0}) {
    FLRParameters p;
    FLRInitParameters(&p, res);
    // Lengths are passed in tenths of a millimetre, 254 to the inch, which keeps the arithmetic in
    // integers. At 200 dpi, mm(140) is 28000 / 254 = 110.
    auto mm = [res](int32_t tenths) { return tenths * res / 254; };
    auto rounded = [res](int32_t tenths) { return (tenths * res + 127) / 254; };
    EXPECT_EQ(p.iMaxSmallObjectWidth, mm(140)) << res;
    EXPECT_EQ(p.iLineWidthMargin, mm(15)) << res;
    EXPECT_EQ(p.iMinCandidateGap, mm(20)) << res;
    EXPECT_EQ(p.iLen1mm, rounded(10)) << res;
    EXPECT_EQ(p.iMaxLineWidth, (3 * rounded(10) + 1) / 2) << res;
    EXPECT_EQ(p.iLen2mmRounded, rounded(20)) << res;
    EXPECT_EQ(p.iMinThinLineLength, mm(40)) << res;
    EXPECT_EQ(p.iDefaultMinLineLength, mm(80)) << res;
    EXPECT_EQ(p.iGapTolerance, rounded(32)) << res;
    EXPECT_EQ(p.iLen3mm, mm(30)) << res;
    EXPECT_EQ(p.iMaxBarcodeObjectWidth, mm(320)) << res;
    EXPECT_EQ(p.iMaxBarcodeObjectHeight, mm(36)) << res;
  }
  FLRParameters zero;
  FLRInitParameters(&zero, 0);
  // The fixed addition of 2 survives even when the line width itself is 0.
  EXPECT_EQ(zero.iMaxLineWidthPlus2, 2);
  EXPECT_EQ(zero.iDefaultMinLineLength, 0);
}

TEST_F(FLRRecords, ObjectResetKeepsBufferMemory) {
  FLRObject o;
  FLRInitObject(&o, kRec, QL_MODE_TRACKED);
  EXPECT_EQ(o.iLineWidth, 65536);
  EXPECT_EQ(o.s_VerAxisShift.owner, kRec);
  EXPECT_EQ(o.s_BandShiftB.mode, QL_MODE_TRACKED);
  ASSERT_EQ(QLEnsureCapacity(1, &o.s_ProjectToHorAxis, 400), QL_SUCCESS);
  // 100 entries of four bytes fill the 400 byte capacity. This and the next lines dirty the object
  // so that the reset has something to clear.
  o.s_ProjectToHorAxis.count = 100;
  o.iNumOfCandidateLines_ProjectToVerAxis = 4;
  o.iLineWidth = 3;
  o.iNumOfAngles = 2;
  o.usAccumulatedWidthHistogram[5] = 9;
  void *block = o.s_ProjectToHorAxis.data;
  FLRResetObject(&o);
  EXPECT_EQ(o.iLineWidth, 65536);
  EXPECT_EQ(o.iNumOfCandidateLines_ProjectToVerAxis, 0);
  EXPECT_EQ(o.iNumOfAngles, 0);
  EXPECT_EQ(o.usAccumulatedWidthHistogram[5], 0);
  // The reset empties the buffer by its count alone. Block and capacity stay, so the next object
  // can reuse the memory.
  EXPECT_EQ(o.s_ProjectToHorAxis.data, block);
  EXPECT_EQ(o.s_ProjectToHorAxis.capacity, 400);
  EXPECT_EQ(o.s_ProjectToHorAxis.count, 0);
  // The flood fill writes the object's first seven fields.
  static_assert(offsetof(FLRObject, iHeight) == offsetof(QLRegionBox, height), "region box prefix");
}

TEST_F(FLRRecords, CandidateListGrowsInBlocksOfAHundred) {
  FLRCandidateList l;
  FLRInitCandidateList(&l, kRec, QL_MODE_TRACKED);
  std::vector<FLRCandidateNode *> nodes;
  int32_t status = 1;
  // One more node than the block inside the list holds, so the last append has to allocate.
  for (int i = 0; i < 101; ++i) {
    FLRCandidateNode *n = FLRAppendCandidateNode(1, &l, 2, 0, &status);
    ASSERT_NE(n, nullptr);
    n->iSeedX = i;
    nodes.push_back(n);
  }
  EXPECT_EQ(status, QL_SUCCESS);
  EXPECT_EQ(QLOwnerBlockCount(1, kRec), 2);  // one descriptor, one array of 100
  ASSERT_NE(l.first.next, nullptr);
  EXPECT_EQ(l.first.next->capacity, 100);
  // The 101st node opens the chained block, which shows that the first hundred came from the list
  // itself.
  EXPECT_EQ(nodes[100], &l.first.next->nodes[0]);
  int i = 0;
  // Walks the links across the block boundary; callers see one list in order of appending.
  for (FLRCandidateNode *n = l.head; n; n = n->next) EXPECT_EQ(n->iSeedX, i++);
  EXPECT_EQ(i, 101);
  EXPECT_EQ(l.count, 101);
  // A reset reuses the blocks.
  FLRResetCandidateList(&l);
  // 150 nodes fit into the two existing blocks of 100, so the owner's block count must not rise.
  for (int k = 0; k < 150; ++k) ASSERT_NE(FLRAppendCandidateNode(1, &l, 2, 0, &status), nullptr);
  EXPECT_EQ(QLOwnerBlockCount(1, kRec), 2);
}

TEST_F(FLRRecords, AppendRefusals) {
  FLRCandidateList l;
  // A zeroed list has not been initialised, and the append reports that instead of handing out a
  // node.
  memset(&l, 0, sizeof l);
  int32_t status = 0;
  EXPECT_EQ(FLRAppendCandidateNode(1, &l, 2, 0, &status), nullptr);
  EXPECT_EQ(status, QL_NOTREADY);
  FLRInitCandidateList(&l, kRec, QL_MODE_TRACKED);
  // Growth 1 takes the block size from the next argument, but these hundred nodes come from the
  // built-in block and allocate nothing.
  for (int i = 0; i < 100; ++i) ASSERT_NE(FLRAppendCandidateNode(1, &l, 1, 1, &status), nullptr);
  // The block size of 0 matters just now, when the built-in block is full and a new one is needed.
  EXPECT_EQ(FLRAppendCandidateNode(1, &l, 1, 0, &status), nullptr);
  EXPECT_EQ(status, QL_PARAERROR);
  // An unknown allocation mode likewise shows up when the list has to grow.
  l.mode = 5;
  EXPECT_EQ(FLRAppendCandidateNode(1, &l, 2, 0, &status), nullptr);
  EXPECT_EQ(status, QL_NODATA);
  EXPECT_EQ(l.count, 100);
}

TEST_F(FLRRecords, IntervalAndGroupLists) {
  FLRListHead groups;
  FLRInitListHead(&groups, kRec, QL_MODE_TRACKED);
  FLRGroup *g = FLRAppendGroup(1, &groups);
  ASSERT_NE(g, nullptr);
  FLRGroup *g2 = FLRAppendGroup(1, &groups);
  EXPECT_EQ(groups.first, g);
  EXPECT_EQ(g->next, g2);
  int32_t status = 0;
  // The group's interval list is usable straight from the append, with no separate initialisation.
  // Six nodes overflow its built-in block, so a chained block of the requested three appears.
  for (int i = 0; i < 6; ++i) {
    FLRIntervalNode *n = FLRAppendInterval(1, &g->intervals, 1, 3, &status);
    ASSERT_NE(n, nullptr);
    n->start = i;
  }
  EXPECT_EQ(g->intervals.first.next->capacity, 3);
  int i = 0;
  for (FLRIntervalNode *n = g->intervals.head; n; n = n->next) EXPECT_EQ(n->start, i++);
  FLRListHead heap;
  // Without an owner the group comes from the library allocator, and the fixture would not free
  // it.
  FLRInitListHead(&heap, nullptr, QL_MODE_HEAP);
  FLRGroup *h = FLRAppendGroup(1, &heap);
  ASSERT_NE(h, nullptr);
  EXPECT_TRUE(PMIsLibraryBlock(h));
  FreeMemory(h);
}

TEST_F(FLRRecords, ChainsCopiesAndArrays) {
  FLRCandidateList *chain = nullptr, *a = nullptr, *b = nullptr;
  ASSERT_EQ(FLRNewChainedList(1, &chain, kRec, QL_MODE_TRACKED, &a), QL_SUCCESS);
  ASSERT_EQ(FLRNewChainedList(1, &chain, kRec, QL_MODE_TRACKED, &b), QL_SUCCESS);
  // A new list goes to the end of the chain, so the head stays with the first one.
  EXPECT_EQ(chain, a);
  EXPECT_EQ(a->link, b);
  int32_t status = 0;
  for (int i = 0; i < 3; ++i) FLRAppendCandidateNode(1, a, 2, 0, &status)->iLeft = 10 + i;
  // The destination comes before the source. The copy gets its own nodes, in the same order.
  ASSERT_EQ(FLRCopyCandidateNodes(1, b, a), QL_SUCCESS);
  ASSERT_EQ(b->count, 3);
  EXPECT_EQ(b->tail->iLeft, 12);
  EXPECT_EQ(FLRUnlinkChainedList(&chain, a), QL_SUCCESS);
  EXPECT_EQ(chain, b);
  // The list is no longer in the chain, so a second unlink finds nothing and changes nothing.
  EXPECT_EQ(FLRUnlinkChainedList(&chain, a), QL_NODATA);
  int32_t count = 0;
  void **arr = FLRResizePointerArray(1, nullptr, &count, 4, kRec, QL_MODE_TRACKED);
  ASSERT_NE(arr, nullptr);
  EXPECT_EQ(count, 4);
  // Resizing to 0 returns NULL and zeroes the count, so the old pointer must be replaced by the
  // result.
  arr = FLRResizePointerArray(1, arr, &count, 0, kRec, QL_MODE_TRACKED);
  EXPECT_EQ(arr, nullptr);
  EXPECT_EQ(count, 0);
}

TEST_F(FLRRecords, BigRecordListHoldsFiveReadyListsPerRecord) {
  FLRBigRecordList l;
  memset(&l, 0, sizeof l);
  int32_t status = 0;
  EXPECT_EQ(FLRAppendBigRecord(1, &l, 2, 0, &status), nullptr);
  EXPECT_EQ(status, QL_NOTREADY);
  FLRInitBigRecordList(&l, kRec, QL_MODE_TRACKED);
  // Growth 2: one record a block; otherwise blocks of the given count.
  std::vector<FLRBigRecord *> records;
  for (int i = 0; i < 2; ++i) records.push_back(FLRAppendBigRecord(1, &l, 2, 0, &status));
  for (int i = 0; i < 3; ++i) records.push_back(FLRAppendBigRecord(1, &l, 1, 3, &status));
  ASSERT_EQ(status, QL_SUCCESS);
  for (FLRBigRecord *r : records) ASSERT_NE(r, nullptr);
  // Unlike a candidate list, this one has no built-in records, and the very first append already
  // allocates a block.
  EXPECT_EQ(l.first.capacity, 0);
  EXPECT_EQ(l.first.next->capacity, 1);
  // Two blocks of one record come first, then the block of three that serves the last three
  // appends.
  EXPECT_EQ(l.first.next->next->next->capacity, 3);
  EXPECT_EQ(records[3], records[2] + 1);  // one block of three
  EXPECT_EQ(l.count, 5);
  int i = 0;
  for (FLRBigRecord *r = l.head; r; r = r->next) EXPECT_EQ(r, records[i++]);
  EXPECT_EQ(i, 5);
  // Every list of a record is ready under the owner and grows like any other.
  for (const FLRCandidateList &c : records[4]->lists) {
    EXPECT_EQ(c.ready, 1);
    EXPECT_EQ(c.owner, kRec);
    EXPECT_EQ(c.mode, QL_MODE_TRACKED);
  }
  FLRCandidateList &c = records[4]->lists[4];
  for (int k = 0; k < 101; ++k) ASSERT_NE(FLRAppendCandidateNode(1, &c, 2, 0, &status), nullptr);
  EXPECT_EQ(c.first.next->capacity, 100);
  // Growing one list of a record leaves the neighbouring list untouched.
  EXPECT_EQ(records[4]->lists[3].count, 0);

  // Refusals leave the list as it was.
  const int32_t blocks = QLOwnerBlockCount(1, kRec);
  records[0] = FLRAppendBigRecord(1, &l, 1, 0, &status);
  EXPECT_EQ(records[0], nullptr);
  EXPECT_EQ(status, QL_PARAERROR);
  EXPECT_EQ(FLRAppendBigRecord(1, &l, 1, INT32_MAX, &status), nullptr);  // beyond what may be allocated
  EXPECT_EQ(status, QL_LOWMEMORY);
  // The block descriptor is allocated before the record array, so a failed array must release it
  // again or the count would rise by one.
  EXPECT_EQ(QLOwnerBlockCount(1, kRec), blocks);  // the descriptor went back
  l.mode = 3;
  EXPECT_EQ(FLRAppendBigRecord(1, &l, 2, 0, &status), nullptr);
  EXPECT_EQ(status, QL_NODATA);
  EXPECT_EQ(l.count, 5);
}

TEST_F(FLRRecords, BigRecordListFromTheLibraryAllocator) {
  FLRBigRecordList l;
  FLRInitBigRecordList(&l, nullptr, QL_MODE_HEAP);
  int32_t status = 0;
  FLRBigRecord *r = FLRAppendBigRecord(1, &l, 2, 0, &status);
  ASSERT_NE(r, nullptr);
  EXPECT_TRUE(PMIsLibraryBlock(r));
  EXPECT_EQ(r->lists[0].mode, QL_MODE_HEAP);
  EXPECT_EQ(FLRAppendBigRecord(1, &l, 1, INT32_MAX, &status), nullptr);  // no descriptor left behind (ASan)
  EXPECT_EQ(status, QL_LOWMEMORY);
  // Heap blocks have no owner: the test gives them back.
  FreeMemory(r);
  // The record just freed was the start of its block's array; this is the descriptor, the second
  // allocation of that one append.
  FreeMemory(l.first.next);
}

TEST_F(FLRRecords, WorkBuffersTakeTheOwner) {
  FLRWorkBuffers w;
  memset(&w, 0, sizeof w);
  // Only the owner and mode are set here and nothing is allocated, so heap mode leaves nothing to
  // free.
  FLRInitWorkBuffers(&w, kRec, QL_MODE_HEAP);
  for (const QLBuffer &b : w.buffers) {
    EXPECT_EQ(b.owner, kRec);
    EXPECT_EQ(b.mode, QL_MODE_HEAP);
  }
  FLRCandidateLines c{};
  FLRSetCandidateLinesOwner(&c, kRec, QL_MODE_TRACKED);
  EXPECT_EQ(c.owner, kRec);
}

}  // namespace
