/*
 * Exercises the library allocator and the band row tables through their declared calls, comparing
 * returned pointers, block contents and usage figures with values worked out by hand. The tests
 * share process-wide state with the code they call: the debug word and the usage list, which
 * TearDown resets, and the installed hooks, which it leaves alone. A test that installs hooks
 * therefore has to clear them before it ends. The debug word must be set before the first
 * allocation of an accounting test, since a block enters the list only while the bit is on.
 */
#include <gtest/gtest.h>

#include <malloc.h>
#include <cstring>
#include <thread>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"

namespace {

// Size of the allocator's private list node, which is part of the figure of a counted block. With
// 8-byte pointers, two pointers and a uint32_t take 20 bytes, padded to 24; with 4-byte pointers
// they take 12.
constexpr uint32_t kNode = sizeof(void *) == 8 ? 24 : 12;

// Runs a test with the given debug word and clean accounting, restoring both.
class DebugWord : public ::testing::Test {
 protected:
  void use(uint32_t word) {
    nDebugLevel = word;
    // Clears the maximum as well as the current figure, so MemoryUsage_Max reports this test
    // alone.
    MemoryUsage_Reset();
  }
  void TearDown() override {
    nDebugLevel = 0;
    MemoryUsage_Reset();
  }
};

using Allocator = DebugWord;

TEST_F(Allocator, ZeroFillOnRequestAlsoOnReuse) {
  auto *p = static_cast<unsigned char *>(AllocateMemory(nullptr, 100, PM_ALLOC_ZERO));
  ASSERT_NE(p, nullptr);
  for (int i = 0; i < 100; ++i) ASSERT_EQ(p[i], 0);
  memset(p, 0xAB, 100);
  // Not above the usable size: the same block comes back, its first bytes zeroed.
  auto *q = static_cast<unsigned char *>(AllocateMemory(p, 50, PM_ALLOC_ZERO));
  ASSERT_EQ(q, p);
  for (int i = 0; i < 50; ++i) ASSERT_EQ(q[i], 0);
  // Only the 50 requested bytes are cleared; the rest of the kept block still holds the old fill.
  EXPECT_EQ(q[50], 0xAB);
  // Enlarged: content zeroed over the whole requested size.
  auto *r = static_cast<unsigned char *>(AllocateMemory(q, 100000, PM_ALLOC_ZERO));
  ASSERT_NE(r, nullptr);
  for (int i = 0; i < 100000; i += 997) ASSERT_EQ(r[i], 0);
  EXPECT_EQ(FreeMemory(r), 0);
  EXPECT_EQ(FreeMemory(nullptr), 0);
}

TEST_F(Allocator, SizesBeyond32BitsAreRefusedNotWrapped) {
  // Cut to 32 bits this size would be 16, and the call would return a block far too small instead
  // of null.
  EXPECT_EQ(AllocateMemory64(nullptr, (uint64_t{1} << 32) + 16, 0), nullptr);
  void *p = AllocateMemory64(nullptr, 16, PM_ALLOC_ZERO);
  ASSERT_NE(p, nullptr);
  FreeMemory(p);
}

TEST_F(Allocator, AccountingFigures) {
  use(PM_DBG_MEMORY);
  void *p = AllocateMemory(nullptr, 1000, 0);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(MemoryUsage_Current(), 1000 + kNode);
  p = AllocateMemory(p, 2000, 0);
  ASSERT_NE(p, nullptr);
  // The node keeps its size across the move, so only the growth of 1000 bytes is added to the
  // total.
  EXPECT_EQ(MemoryUsage_Current(), 2000 + kNode);
  p = AllocateMemory(p, 10, 0);  // shrinking keeps the larger figure
  EXPECT_EQ(MemoryUsage_Current(), 2000 + kNode);
  FreeMemory(p);
  EXPECT_EQ(MemoryUsage_Current(), 0u);
  // Releasing a block lowers the current figure but not the maximum.
  EXPECT_EQ(MemoryUsage_Max(), 2000 + kNode);
}

// Enlarging a takes its node off the head and links it again at the tail, giving the order b, c,
// a. If the head were lost on the way, b and c could not be found on release and their sizes would
// stay in the total.
TEST_F(Allocator, ReallocatedHeadKeepsLaterNodesReachable) {
  use(PM_DBG_MEMORY);
  void *a = AllocateMemory(nullptr, 64, 0);
  void *b = AllocateMemory(nullptr, 128, 0);
  void *c = AllocateMemory(nullptr, 256, 0);
  a = AllocateMemory(a, 1 << 20, 0);  // moves
  ASSERT_TRUE(a && b && c);
  FreeMemory(b);
  FreeMemory(c);
  EXPECT_EQ(MemoryUsage_Current(), (1u << 20) + kNode);
  FreeMemory(a);
  EXPECT_EQ(MemoryUsage_Current(), 0u);
}

TEST_F(Allocator, NoAccountingWhileTheBitIsClear) {
  use(0);
  void *p = AllocateMemory(nullptr, 1000, 0);
  nDebugLevel = PM_DBG_MEMORY;  // released while on: not in the list, totals unchanged
  FreeMemory(p);
  EXPECT_EQ(MemoryUsage_Current(), 0u);
  EXPECT_EQ(MemoryUsage_Max(), 0u);
}

// Half of the blocks are enlarged while other threads add and remove nodes, so detaching, linking
// and counting interleave. The total returns to 0 only if no node or size is lost.
TEST_F(Allocator, AccountingIsConsistentAcrossThreads) {
  use(PM_DBG_MEMORY);
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([t] {
      std::vector<void *> blocks;
      for (int i = 0; i < 300; ++i) blocks.push_back(AllocateMemory(nullptr, 32 + t * 8 + i, 0));
      for (size_t i = 0; i < blocks.size(); i += 2) blocks[i] = AllocateMemory(blocks[i], 4096, 0);
      for (void *b : blocks) FreeMemory(b);
    });
  }
  // The figures are final only after the last thread has released its blocks.
  for (auto &th : threads) th.join();
  EXPECT_EQ(MemoryUsage_Current(), 0u);
  EXPECT_GT(MemoryUsage_Max(), 0u);
}

// Counting hooks for the hook path.
int g_hookAllocs = 0, g_hookFrees = 0;
void *hookAlloc(uint32_t n) { ++g_hookAllocs; return malloc(n); }
void hookFree(void *p) { ++g_hookFrees; free(p); }
void *hookRealloc(void *p, uint32_t n) { return realloc(p, n); }
uint32_t hookSize(void *p) { return static_cast<uint32_t>(malloc_usable_size(p)); }

// With one hook missing, AllocateMemory gives null and FreeMemory releases nothing yet still
// returns 0.
TEST_F(Allocator, HooksCountOnlyAsACompleteSet) {
  EXPECT_EQ(SetAllocFunctions(hookAlloc, hookFree, hookRealloc, nullptr), 0);
  EXPECT_EQ(AllocateMemory(nullptr, 10, 0), nullptr);
  void *heap = malloc(8);
  EXPECT_EQ(FreeMemory(heap), 0);  // partial set: nothing released
  free(heap);
  EXPECT_EQ(SetAllocFunctions(hookAlloc, hookFree, hookRealloc, hookSize), 1);
  void *p = AllocateMemory(nullptr, 10, PM_ALLOC_ZERO);
  ASSERT_NE(p, nullptr);
  // The size hook reports at least 10 usable bytes for a request of 5, so the block is kept and
  // neither the allocation nor the reallocation hook runs.
  EXPECT_EQ(AllocateMemory(p, 5, 0), p);
  FreeMemory(p);
  EXPECT_EQ(g_hookAllocs, 1);
  EXPECT_EQ(g_hookFrees, 1);
  // The result 0 means no complete set is installed; with all four null the process heap serves
  // again.
  EXPECT_EQ(SetAllocFunctions(nullptr, nullptr, nullptr, nullptr), 0);
  p = AllocateMemory(nullptr, 10, 0);
  EXPECT_NE(p, nullptr);
  FreeMemory(p);
  EXPECT_EQ(g_hookAllocs, 1);
}

// Another thread handed the address a reallocation just released: its block
// must stay known as the library's once the reallocation finishes.
void *g_released = nullptr;
void *g_othersBlock = nullptr;
// Hands out the address left in g_released once, then falls back to malloc.
void *reuseAlloc(uint32_t n) {
  if (g_released) {
    void *p = g_released;
    g_released = nullptr;
    return p;
  }
  return malloc(n);
}
// Plays the other thread inside the reallocation itself, which makes the interleaving repeatable.
// It copies 8 bytes because the block in this test is that long.
void *movingRealloc(void *p, uint32_t n) {
  void *moved = malloc(n);
  memcpy(moved, p, 8);
  // The heap keeps p's memory (the other block is put there), as the address
  // can be handed out again once released.
  g_released = p;
  // Re-enters the allocator during the outer call, which works only because no allocator mutex is
  // held around a heap call.
  g_othersBlock = AllocateMemory(nullptr, 8, 0);
  return moved;
}

TEST_F(Allocator, AddressReusedDuringAReallocationStaysLive) {
  use(PM_DBG_MEMORY);
  ASSERT_EQ(SetAllocFunctions(reuseAlloc, free, movingRealloc, hookSize), 1);
  void *p = AllocateMemory(nullptr, 8, 0);
  ASSERT_NE(p, nullptr);
  void *q = AllocateMemory(p, 4096, 0);
  ASSERT_NE(q, nullptr);
  ASSERT_EQ(g_othersBlock, p);
  EXPECT_EQ(PMIsLibraryBlock(q), 1);
  EXPECT_EQ(PMIsLibraryBlock(g_othersBlock), 1);
  // The moved node grew from 8 + kNode to 4096 + kNode, and the block placed at the old address
  // has its own node of 8 + kNode.
  EXPECT_EQ(MemoryUsage_Current(), 4096 + 8 + 2 * kNode);
  FreeMemory(q);
  FreeMemory(g_othersBlock);
  // The query looks up the address only and does not read the released block.
  EXPECT_EQ(PMIsLibraryBlock(g_othersBlock), 0);
  EXPECT_EQ(MemoryUsage_Current(), 0u);
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Allocator, HealthCheck) {
  long status = 99;
  use(5);
  EXPECT_EQ(MemoryAllocationTest(nullptr, 0, 0, &status), 0);
  EXPECT_EQ(status, 0);
  use(9);  // probes read and write the last byte
  std::vector<uint8_t> buf(300, 3);
  status = 99;
  // The probed byte is at 3 * 100 - 1 = 299; it is written back with the value just read, so the
  // buffer stays unchanged.
  EXPECT_EQ(MemoryAllocationTest(buf.data(), 3, 100, &status), 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(buf[299], 3);
  EXPECT_EQ(MemoryAllocationTest(nullptr, 0, 0, nullptr), 0);
}

// Two bands of 100 lines, 40 bytes a row. The row tables point into these vectors, so releasing a
// table leaves the pixels alone.
class BandTables : public DebugWord {
 protected:
  std::vector<uint8_t> first = std::vector<uint8_t>(100 * 40), second = std::vector<uint8_t>(100 * 40);
  MULTIBANDIMAGE bands[2] = {};
  void SetUp() override {
    bands[0].pData = first.data();
    bands[0].unLines = 100;
    bands[1].pData = second.data();
    bands[1].unLines = 100;
  }
};

TEST_F(BandTables, WholeImage) {
  uint8_t **rows = ConvertMULTIBANDToImage2D(2, bands, 200, 40);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows[0], first.data());
  EXPECT_EQ(rows[99], first.data() + 99 * 40);
  EXPECT_EQ(rows[100], second.data());
  EXPECT_EQ(rows[199], second.data() + 99 * 40);
  FreeMemory(rows);
}

TEST_F(BandTables, WindowStartsInsideTheSecondBand) {
  uint8_t **rows = ConvertMULTIBANDToImage2D_Offset(2, bands, 24, 2, 150, 10, 50, 40);
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows[0], second.data() + 50 * 40 + 6);
  EXPECT_EQ(rows[49], second.data() + 99 * 40 + 6);
  FreeMemory(rows);
  rows = ConvertMULTIBANDToImage2D_Offset(2, bands, 8, 0, 90, 10, 20, 40);  // spans both bands
  ASSERT_NE(rows, nullptr);
  EXPECT_EQ(rows[9], first.data() + 99 * 40);
  EXPECT_EQ(rows[10], second.data());
  FreeMemory(rows);
}

TEST_F(BandTables, RefusedShapes) {
  struct Case {
    const char *what;
    long count;
    bool badPointer, zeroLines;
    uint32_t minLines;
  } cases[] = {
      {"no bands", 0, false, false, 1},
      {"null band pointer", 2, true, false, 1},
      {"band without lines", 2, false, true, 1},
      {"more lines wanted than held", 2, false, false, 201},
      {"no lines wanted", 2, false, false, 0},
  };
  for (const auto &c : cases) {
    // Restores the bands that the previous case may have damaged, so each case has a single cause
    // of refusal.
    SetUp();
    if (c.badPointer) bands[1].pData = nullptr;
    if (c.zeroLines) bands[1].unLines = 0;
    EXPECT_EQ(ConvertMULTIBANDToImage2D(c.count, bands, c.minLines, 40), nullptr) << c.what;
  }
  SetUp();
  EXPECT_EQ(ConvertMULTIBANDToImage2D_Offset(2, bands, 8, 0, 150, 10, 51, 40), nullptr);
  EXPECT_EQ(ConvertMULTIBANDToImage2D_Offset(2, bands, 8, 0, 200, 10, 1, 40), nullptr);
  EXPECT_EQ(ConvertMULTIBANDToImage2D_Offset(2, bands, 1, 0, 0, 10, 1, 40), nullptr);
  // The column offset must lie below the width; 10 of 10 is already outside.
  EXPECT_EQ(ConvertMULTIBANDToImage2D_Offset(2, bands, 8, 10, 0, 10, 1, 40), nullptr);
  EXPECT_EQ(ConvertMULTIBANDToImage2D(2, nullptr, 1, 40), nullptr);
}

}  // namespace
