/*
 * Checks the tracked allocator through its public calls: which thread and key a block is filed
 * under, what each kind of release reaches, and when a resize or release is refused. The pools are
 * shared by the whole process, so the fixture empties them around each test and the block counts
 * start from zero. Tests then allocate, release by block, key, thread or pool, and compare the
 * counts with what should be left. Further tests cover the allocation hooks, the copy helpers and
 * the node pools. The last two race worker calls against whole-pool releases, once with a scope
 * held over several calls and once without.
 */
#include <gtest/gtest.h>

#include <malloc.h>

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "structure/QLMemory.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"

namespace {

QL_OWNER_KEY(kA);
QL_OWNER_KEY(kB);
// Mirrors the single link pointer that precedes each tracked block; the hook sizes expected below
// depend on it.
constexpr uint32_t kHeader = sizeof(void *);

class Pools : public ::testing::Test {
 protected:
  // A whole-pool release skips a pool with a running scope, so a scope left open by one test would
  // carry its blocks into the next.
  void SetUp() override { QLFreeAllPools(); }
  void TearDown() override { QLFreeAllPools(); }
};

TEST_F(Pools, KeysAreDistinctAndNotReserved) {
  EXPECT_NE(kA, kB);
  for (QLOwnerKey k : {kA, kB}) {
    EXPECT_NE(k, QL_KEY_POOL);
    EXPECT_NE(k, QL_KEY_THREAD);
    EXPECT_NE(k, QL_KEY_UNTRACKED);
  }
}

TEST_F(Pools, UntrackedBlockIsPlainAndSurvivesReleases) {
  void *p = QLAllocate(1, nullptr, 64, QL_ALLOC_ZERO, QL_KEY_UNTRACKED);
  ASSERT_NE(p, nullptr);
  EXPECT_EQ(QLPoolCount(1).blocks, 0);
  QLFreeOwner(1, QL_KEY_THREAD);
  QLFreeAllPools();
  memset(p, 1, 64);  // still ours (ASan would object otherwise)
  FreeMemory(p);     // a plain block: no header in front
}

// An owner's list runs newest first, here d, b, a. Resizing b, the middle one, must therefore
// rewrite the link held in d when the block moves.
TEST_F(Pools, ReallocationKeepsThePlaceInTheOwnersList) {
  struct Case {
    const char *name;
    uint32_t newSize;
    bool samePointer;
  } cases[] = {{"fits in place", 8, true}, {"moves", 1 << 20, false}};
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    auto *a = static_cast<uint8_t *>(QLAllocate(1, nullptr, 16, QL_ALLOC_ZERO, kA));
    auto *b = static_cast<uint8_t *>(QLAllocate(1, nullptr, 16, QL_ALLOC_ZERO, kA));
    auto *d = static_cast<uint8_t *>(QLAllocate(1, nullptr, 16, QL_ALLOC_ZERO, kA));
    ASSERT_TRUE(a && b && d);
    b[0] = 7;
    auto *b2 = static_cast<uint8_t *>(QLAllocate(1, b, c.newSize, 0, kA));
    ASSERT_NE(b2, nullptr);
    EXPECT_EQ(b2 == b, c.samePointer);
    EXPECT_EQ(b2[0], 7);
    EXPECT_EQ(QLOwnerBlockCount(1, kA), 3);
    // The moved block is still found where it was: freeing it leaves the others listed.
    EXPECT_EQ(QLFreeBlock(1, b2), 0);
    EXPECT_EQ(QLOwnerBlockCount(1, kA), 2);
    EXPECT_EQ(QLFreeOwnerAndReturn(1, -7, kA), -7);
    EXPECT_EQ(QLOwnerBlockCount(1, kA), 0);
  }
}

TEST_F(Pools, FreeOwnerAndReturnPassesTheResult) {
  ASSERT_NE(QLAllocate(1, nullptr, 10, 0, kA), nullptr);
  ASSERT_NE(QLAllocate(1, nullptr, 10, 0, kB), nullptr);
  EXPECT_EQ(QLFreeOwnerAndReturn(1, -7, kA), -7);
  EXPECT_EQ(QLOwnerBlockCount(1, kA), 0);
  EXPECT_EQ(QLOwnerBlockCount(1, kB), 1);
  EXPECT_EQ(QLFreeOwnerAndReturn(1, -7, kA), -7);  // owns nothing now
  // Pool 2 holds no record for this thread, so the release returns early with 0 and the caller's
  // result still passes through.
  EXPECT_EQ(QLFreeOwnerAndReturn(2, -7, kA), -7);  // no thread record there
  EXPECT_EQ(QLOwnerBlockCount(1, kB), 1);
}

TEST_F(Pools, ThreadsKeepTheirOwnBlocks) {
  ASSERT_NE(QLAllocate(1, nullptr, 32, 0, kA), nullptr);
  void *foreign = nullptr;
  std::thread other([&] {
    foreign = QLAllocate(1, nullptr, 32, 0, kA);
    // Releasing kA here touches only this thread's blocks.
    EXPECT_EQ(QLFreeOwner(1, kA), 0);
    EXPECT_EQ(QLOwnerBlockCount(1, kA), 0);
    // This block stays filed under the worker's thread record after the thread has ended.
    foreign = QLAllocate(1, nullptr, 32, 0, kA);
  });
  other.join();
  EXPECT_EQ(QLOwnerBlockCount(1, kA), 1);
  // Another thread's block and a pointer never allocated: nothing changes.
  EXPECT_EQ(QLFreeBlock(1, foreign), 0);
  // The offset of 16 keeps the computed header address inside the array. The lookup only compares
  // addresses, so the stray pointer is not read.
  uint8_t local[64] = {};
  EXPECT_EQ(QLFreeBlock(1, local + 16), 0);
  EXPECT_EQ(QLPoolCount(1).blocks, 2);
  // Nor is another thread's block resized through this thread's lists.
  EXPECT_EQ(QLAllocate(1, foreign, 64, 0, kA), nullptr);
  // Key 1 detaches only the caller's record. The ended worker's block remains until the whole pool
  // is released.
  EXPECT_EQ(QLFreeOwner(1, QL_KEY_THREAD), 0);
  EXPECT_EQ(QLPoolCount(1).blocks, 1);
  EXPECT_EQ(QLPoolCount(1).threads, 1);
  EXPECT_EQ(QLFreeOwner(1, QL_KEY_POOL), 0);
  EXPECT_EQ(QLPoolCount(1).threads, 0);
}

TEST_F(Pools, ReleaseAllEmptiesEveryPool) {
  for (int pool = 0; pool < 3; ++pool) ASSERT_NE(QLAllocate(pool, nullptr, 8, 0, kA), nullptr);
  EXPECT_EQ(QLFreeAllPools(), 0);
  for (int pool = 0; pool < 3; ++pool) {
    QLPoolCensus c = QLPoolCount(pool);
    EXPECT_EQ(c.threads + c.owners + c.blocks, 0);
  }
  ASSERT_NE(QLAllocate(0, nullptr, 8, 0, kA), nullptr);
  QLPoolCensus c = QLPoolCount(0);
  EXPECT_EQ(c.threads, 1);
  EXPECT_EQ(c.owners, 1);
  EXPECT_EQ(c.blocks, 1);
}

TEST_F(Pools, PoolInUseIsNotReleasedWhole) {
  ASSERT_NE(QLAllocate(1, nullptr, 8, 0, kA), nullptr);
  {
    // The scope raises the pool's running count to 1, and both whole-pool releases then detach
    // nothing. The allocation above had its own scope, which ended when it returned.
    QLPoolScope scope(1);
    EXPECT_EQ(QLPoolRunning(1), 1);
    QLFreeAllPools();
    QLFreeOwner(1, QL_KEY_POOL);
    EXPECT_EQ(QLPoolCount(1).blocks, 1);
  }
  EXPECT_EQ(QLPoolRunning(1), 0);
  QLFreeAllPools();
  EXPECT_EQ(QLPoolCount(1).blocks, 0);
}

TEST_F(Pools, SizesBeyond32BitsAreRefused) {
  // The header is added in 64 bits, so this total exceeds UINT32_MAX instead of wrapping to a tiny
  // size.
  EXPECT_EQ(QLAllocate(1, nullptr, UINT32_MAX, 0, kA), nullptr);
  // Half again of 0xC0000000 is 0x120000000, beyond 32 bits, so the request is refused before any
  // allocation.
  EXPECT_EQ(QLAllocateGrow(1, nullptr, 0xC0000000u, 0, kA), nullptr);
  EXPECT_EQ(QLAllocate(5, nullptr, 8, 0, kA), nullptr);
  EXPECT_EQ(QLPoolCount(1).blocks, 0);
}

std::vector<uint32_t> g_hookSizes;
void *hookAlloc(uint32_t n) {
  g_hookSizes.push_back(n);
  return malloc(n);
}
void hookFree(void *p) { free(p); }
void *hookRealloc(void *p, uint32_t n) {
  g_hookSizes.push_back(n);
  return realloc(p, n);
}
uint32_t hookSize(void *p) { return uint32_t(malloc_usable_size(p)); }

TEST_F(Pools, GrowAsksTheHooksForHalfAgainAndBlocksGoThroughThem) {
  g_hookSizes.clear();
  SetAllocFunctions(hookAlloc, hookFree, hookRealloc, hookSize);
  void *p = QLAllocateGrow(1, nullptr, 10, 0, kA);
  void *q = QLAllocate(1, nullptr, 10, 0, QL_KEY_UNTRACKED);
  // The hooks come off before the assertions, so a failing one cannot leave them installed for
  // later tests.
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
  ASSERT_NE(p, nullptr);
  ASSERT_EQ(g_hookSizes.size(), 2u);  // bookkeeping never goes through the hooks
  // 10 + 10 / 2 = 15 bytes are requested, plus the header; the untracked block asks for its plain
  // 10.
  EXPECT_EQ(g_hookSizes[0], 15 + kHeader);
  EXPECT_EQ(g_hookSizes[1], 10u);
  // Both blocks came from hookAlloc, so the hooks go back on for their release through hookFree.
  SetAllocFunctions(hookAlloc, hookFree, hookRealloc, hookSize);
  QLFreeOwner(1, kA);
  FreeMemory(q);
  SetAllocFunctions(nullptr, nullptr, nullptr, nullptr);
}

TEST_F(Pools, CopyBufferAndImage) {
  const char text[] = "abcdef";
  void *dst = nullptr;
  EXPECT_EQ(QLCopyBuffer(1, text, 7, &dst, 3, kA), QL_PARAERROR);
  // Length 7 counts the terminating zero, which the string comparison needs.
  ASSERT_EQ(QLCopyBuffer(1, text, 7, &dst, 1, kA), QL_SUCCESS);
  EXPECT_STREQ(static_cast<char *>(dst), "abcdef");
  ASSERT_EQ(QLCopyBuffer(1, text, 3, &dst, 2, kA), QL_SUCCESS);
  EXPECT_EQ(memcmp(dst, "abc", 3), 0);
  // Kind 2 resized the first copy, so the owner still has one block, not two.
  EXPECT_EQ(QLOwnerBlockCount(1, kA), 1);

  uint8_t pix[6] = {1, 2, 3, 4, 5, 6};
  QLImage src{pix, 3, 2, 200, 300, 8, 3, nullptr, 0};
  QLImage out{};
  // Owner and mode are set before the copy because they decide where the pixel block is filed; the
  // copy must leave the owner as it is.
  out.owner = kB;
  out.mode = QL_MODE_TRACKED;
  ASSERT_EQ(QLCopyImage(1, &src, &out), QL_SUCCESS);
  EXPECT_EQ(out.width, 3);
  EXPECT_EQ(out.yResolution, 300);
  EXPECT_EQ(memcmp(out.data, pix, 6), 0);
  EXPECT_EQ(out.owner, kB);
  EXPECT_EQ(QLOwnerBlockCount(1, kB), 1);
  void *heap = AllocateMemoryInternal(nullptr, 100, 0);
  EXPECT_GE(QLUsableSize(heap), 100);
  EXPECT_EQ(QLUsableSize(nullptr), 0);
  FreeMemoryInternal(heap);
  QLFreeOwner(1, QL_KEY_THREAD);
}

TEST_F(Pools, NodePoolHandsOutChainsAndTakesThemBack) {
  struct Payload {
    int value;
    Payload *next;
  };
  // The link offset tells the pool where in the payload to chain the nodes, so the walk below can
  // follow next.
  QLNodePool *np = QLNodePoolCreate(1, 4, sizeof(Payload), offsetof(Payload, next));
  ASSERT_NE(np, nullptr);
  uint32_t n = 0;
  auto *chain = static_cast<Payload *>(QLNodePoolTake(1, np, 3, 2, &n));
  ASSERT_EQ(n, 3u);
  int len = 0;
  for (Payload *p = chain; p; p = p->next) ++len;
  EXPECT_EQ(len, 3);
  // One of the 4 nodes is still free, so taking 4 needs 3 more: 4 + 3 = 7 nodes, all then in use.
  auto *more = static_cast<Payload *>(QLNodePoolTake(1, np, 4, 2, &n));  // grows by the shortfall 3
  ASSERT_EQ(n, 4u);
  EXPECT_EQ(np->nodeCount, 7u);
  EXPECT_EQ(np->cursor, nullptr);
  EXPECT_EQ(QLNodePoolRelease(np, chain, 5, &n), QL_PARAERROR);  // chain shorter than the count
  // A count of -1 releases up to the chain's end. Getting 3 back also shows that the refused call
  // above released none.
  EXPECT_EQ(QLNodePoolRelease(np, chain, -1, &n), QL_SUCCESS);
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(np->used, 4u);
  auto *again = static_cast<Payload *>(QLNodePoolTake(1, np, 3, 2, &n));
  EXPECT_EQ(n, 3u);
  EXPECT_EQ(np->nodeCount, 7u);  // reused, not grown
  (void)more;
  (void)again;
  EXPECT_EQ(QLNodePoolDestroy(1, np), QL_SUCCESS);
  EXPECT_EQ(QLPoolCount(1).blocks, 0);

  QLNodePool *single = QLNodePoolCreate(1, 1, 16, -1);
  ASSERT_NE(single, nullptr);
  // With link offset -1 there is no chain pointer, so a request for 5 yields a single node.
  void *one = QLNodePoolTake(1, single, 5, 1, &n);
  EXPECT_EQ(n, 1u);
  EXPECT_EQ(QLNodePoolRelease(single, one, 2, &n), QL_PARAERROR);
  EXPECT_EQ(QLNodePoolRelease(single, one, 1, &n), QL_SUCCESS);
  QLNodePoolDestroy(1, single);
}

// Eight threads allocate, grow and free under their own keys inside a pool
// scope while the main thread starts and stops the library.
TEST_F(Pools, StressWithLibraryStops) {
  std::atomic<bool> stop{false};
  std::vector<std::thread> workers;
  // A key is the address of a tag, so each worker needs its own element.
  static QLOwnerTag tags[8];
  for (int w = 0; w < 8; ++w)
    workers.emplace_back([w, &stop] {
      const int pool = w % 3;
      const QLOwnerKey key = &tags[w];
      for (int round = 0; round < 300 && !stop.load(); ++round) {
        // Held for the whole round: each call's own scope ends on return, and a stop between two
        // calls would otherwise free the blocks still being written.
        QLPoolScope scope(pool);
        void *blocks[8] = {};
        for (int i = 0; i < 8; ++i) {
          blocks[i] = QLAllocate(pool, nullptr, 16 + i * 8, QL_ALLOC_ZERO, key);
          ASSERT_NE(blocks[i], nullptr);
          memset(blocks[i], w, 16 + i * 8);
        }
        for (int i = 0; i < 8; i += 2) {
          // Asks for 1.5 times the size, e.g. 300 bytes in round 0, under the same key, so the
          // block count does not change.
          void *g = QLAllocateGrow(pool, blocks[i], 200 + round, 0, key);
          ASSERT_NE(g, nullptr);
          blocks[i] = g;
          memset(g, w, 200 + round);
        }
        QLFreeBlock(pool, blocks[1]);
        // Of 8 blocks, the four grown ones are still listed and one was freed, which leaves 7.
        ASSERT_EQ(QLOwnerBlockCount(pool, key), 7);
        QLFreeOwnerAndReturn(pool, 0, key);
      }
    });
  for (int i = 0; i < 200; ++i) {
#if !defined(__SANITIZE_THREAD__)
    // The start rewrites the frame's plain debug word, which every allocation reads.
    InitializeLib(nullptr);
#endif
    TerminateLib();
  }
  // Workers must be joined before the final release and count: a running scope would make the
  // release skip its pool, and the count walks lists that the workers change without the pool's
  // lock.
  stop = true;
  for (auto &t : workers) t.join();
  QLFreeAllPools();
  for (int pool = 0; pool < 3; ++pool) EXPECT_EQ(QLPoolCount(pool).threads, 0);
}

// Single calls outside any operation's scope, against stops from another
// thread: each call keeps its own records alive while it works in them.
TEST_F(Pools, SingleCallsAgainstStops) {
  std::atomic<bool> done{false};
  static QLOwnerTag tag;
  std::thread stopper([&done] {
    while (!done.load()) QLFreeAllPools();
  });
  for (int round = 0; round < 200000; ++round) {
    void *b = QLAllocate(1, nullptr, 64, QL_ALLOC_ZERO, &tag);
    // The stopper may already have freed b, so the test never writes to it. The release looks the
    // address up in this thread's lists and does nothing when it is gone.
    if (b) QLFreeBlock(1, b);
    QLAllocate(1, nullptr, 32, 0, &tag);
    QLFreeOwner(1, &tag);
  }
  // Set before the join, since the stopper loops until it sees the flag.
  done = true;
  stopper.join();
  QLFreeAllPools();
  EXPECT_EQ(QLPoolCount(1).threads, 0);
}

}  // namespace
