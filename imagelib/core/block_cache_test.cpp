/*
 * Frees working blocks and asks for similar ones again, to pin down which freed blocks are kept,
 * which requests they serve and when they are dropped. The kept blocks and their counters belong
 * to the process, not to a test, so the fixture releases them before and after every test; the
 * exact counts expected rely on that.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <thread>
#include <vector>

#include "core/PMBlockCache.h"
#include "core/PMMemory.h"

namespace {

constexpr uint32_t kPage = 8u << 20;  // a page-sized working block

class BlockCache : public ::testing::Test {
 protected:
  void SetUp() override { pmblocks::ReleaseAll(); }
  void TearDown() override { pmblocks::ReleaseAll(); }
};

TEST_F(BlockCache, ALargeBlockServesTheNextPageOfAboutItsSize) {
  void *a = AllocateMemoryInternal(nullptr, kPage, 0);
  ASSERT_NE(a, nullptr);
  std::memset(a, 0x5A, kPage);
  FreeMemoryInternal(a);
  EXPECT_EQ(pmblocks::KeptBlocks(), 1);
  // A released block is no longer the library's: a caller's stale *pDes stays the caller's.
  EXPECT_EQ(PMIsLibraryBlock(a), 0);
  // The kept block still holds 0x5A from the memset, so the zeros read below show that
  // PM_ALLOC_ZERO is honoured on a reused block too.
  void *b = AllocateMemoryInternal(nullptr, kPage - 4096, PM_ALLOC_ZERO);
  ASSERT_EQ(b, a);
  EXPECT_EQ(PMIsLibraryBlock(b), 1);
  EXPECT_EQ(pmblocks::KeptBlocks(), 0);
  const auto *bytes = static_cast<const unsigned char *>(b);
  bool zero = true;
  // A stride of 4093 samples the block cheaply and ends at 8382464; the last byte, at 8384511, is
  // checked on its own.
  for (uint32_t i = 0; i < kPage - 4096; i += 4093) zero = zero && bytes[i] == 0;
  EXPECT_TRUE(zero && bytes[kPage - 4097] == 0);
  FreeMemoryInternal(b);
}

TEST_F(BlockCache, SmallBlocksAndSmallRequestsPassBy) {
  void *small = AllocateMemoryInternal(nullptr, 4096, 0);
  FreeMemoryInternal(small);
  EXPECT_EQ(pmblocks::KeptBlocks(), 0);
  void *big = AllocateMemoryInternal(nullptr, kPage, 0);
  FreeMemoryInternal(big);
  // Under half the kept block: a fresh block, the large one stays kept.
  void *half = AllocateMemoryInternal(nullptr, kPage / 2 - 1, 0);
  EXPECT_NE(half, big);
  EXPECT_EQ(pmblocks::KeptBlocks(), 1);
  FreeMemoryInternal(half);
}

TEST_F(BlockCache, ALargerPageReleasesTheSmallerPagesBlocks) {
  void *a = AllocateMemoryInternal(nullptr, kPage, 0);
  void *b = AllocateMemoryInternal(nullptr, kPage / 2, 0);
  FreeMemoryInternal(a);
  FreeMemoryInternal(b);
  EXPECT_EQ(pmblocks::KeptBlocks(), 2);
  // 24 MiB fits neither kept block, and both must go at this request, before the new block is
  // freed.
  void *larger = AllocateMemoryInternal(nullptr, 3 * kPage, 0);
  ASSERT_NE(larger, nullptr);
  EXPECT_EQ(pmblocks::KeptBlocks(), 0);
  FreeMemoryInternal(larger);
}

TEST_F(BlockCache, KeepsABoundedNumberOfBlocksPreferringLargeOnes) {
  std::vector<void *> blocks;
  // Sizes rise by kMinKeptBytes and the frees run in the same order, so the larger blocks come
  // last and must displace smaller ones.
  for (int i = 0; i < pmblocks::kMaxKeptBlocks + 4; ++i)
    blocks.push_back(AllocateMemoryInternal(nullptr, uint32_t(pmblocks::kMinKeptBytes) * uint32_t(i + 1), 0));
  for (void *p : blocks) FreeMemoryInternal(p);
  EXPECT_EQ(pmblocks::KeptBlocks(), pmblocks::kMaxKeptBlocks);
  EXPECT_LE(pmblocks::KeptBytes(), pmblocks::kMaxKeptBytes);
  // The largest stayed: the last one released is handed out again.
  EXPECT_EQ(AllocateMemoryInternal(nullptr, uint32_t(pmblocks::kMinKeptBytes) * uint32_t(blocks.size()), 0),
            blocks.back());
  // The expectation above took this block out again, so it goes back before ReleaseAll must bring
  // both counters to zero.
  FreeMemoryInternal(blocks.back());
  pmblocks::ReleaseAll();
  EXPECT_EQ(pmblocks::KeptBlocks(), 0);
  EXPECT_EQ(pmblocks::KeptBytes(), 0u);
}

TEST_F(BlockCache, PagesOnSeveralThreadsGetBlocksOfTheirOwn) {
  constexpr int kThreads = 4, kPages = 20;
  std::vector<std::thread> threads;
  std::vector<int> bad(kThreads, 0);
  for (int t = 0; t < kThreads; ++t)
    threads.emplace_back([t, &bad] {
      for (int i = 0; i < kPages; ++i) {
        auto *p = static_cast<unsigned char *>(AllocateMemoryInternal(nullptr, kPage / 4 + uint32_t(t) * 4096, 0));
        if (!p) {
          ++bad[t];
          continue;
        }
        // A block given to two threads at once could be overwritten with the other's number, which
        // the sampled read back counts as bad.
        std::memset(p, t + 1, kPage / 4);
        for (uint32_t k = 0; k < kPage / 4; k += 4099) bad[t] += p[k] != t + 1;
        FreeMemoryInternal(p);
      }
    });
  for (std::thread &th : threads) th.join();
  for (int t = 0; t < kThreads; ++t) EXPECT_EQ(bad[t], 0) << "thread " << t;
  EXPECT_LE(pmblocks::KeptBlocks(), pmblocks::kMaxKeptBlocks);
}

}  // namespace
