/*
 * Checks the growing buffer and the node list that the image code stores its results in. A list
 * carries its first ten nodes inside itself and links further chunks as it grows; those chunks are
 * tracked under an owner or come from the heap, depending on the mode. The tests count blocks and
 * chunks to show when memory is taken, kept for reuse or given back. Lists must be initialised
 * before a node can be added.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "structure/QLMemory.h"
#include "structure/QLRecords.h"

namespace {

QL_OWNER_KEY(kList);

TEST(Records, SetOwnerTouchesOnlyTheOwnerFields) {
  QLImageBuffer ib;
  // The fill pattern makes a stray write visible: once the four owner and mode fields are put
  // back, the whole structure must match its earlier state byte for byte.
  memset(&ib, 0x5A, sizeof ib);
  QLImageBuffer before = ib;
  QLImageBufferSetOwner(&ib, kList, 1);
  EXPECT_EQ(ib.image.owner, kList);
  EXPECT_EQ(ib.buffer.owner, kList);
  EXPECT_EQ(ib.image.mode, 1);
  EXPECT_EQ(ib.buffer.mode, 1);
  ib.image.owner = before.image.owner;
  ib.buffer.owner = before.buffer.owner;
  ib.image.mode = before.image.mode;
  ib.buffer.mode = before.buffer.mode;
  EXPECT_EQ(memcmp(&ib, &before, sizeof ib), 0);
}

TEST(Records, EnsureCapacityGrowsByMode) {
  QLBuffer b{};
  QLBufferSetOwner(&b, kList, QL_MODE_TRACKED);
  ASSERT_EQ(QLEnsureCapacity(1, &b, 40), QL_SUCCESS);
  EXPECT_EQ(b.capacity, 40);
  void *first = b.data;
  ASSERT_EQ(QLEnsureCapacity(1, &b, 16), QL_SUCCESS);  // smaller need keeps the buffer
  EXPECT_EQ(b.data, first);
  // 2 to the power of 31 no longer fits a signed 32-bit size. The refusal keeps the existing
  // block, so one is still counted.
  EXPECT_EQ(QLEnsureCapacity(1, &b, uint64_t(1) << 31), QL_PARAERROR);
  EXPECT_EQ(QLOwnerBlockCount(1, kList), 1);
  QLFreeOwner(1, kList);
}

class List : public ::testing::Test {
 protected:
  void SetUp() override { QLListInit(&list, kList, QL_MODE_TRACKED); }
  void TearDown() override { QLFreeOwner(1, kList); }
  // Counts the chunk built into the list as well, so an empty list gives 1.
  int chunks() const {
    int n = 0;
    for (const QLListChunk *c = &list.first; c; c = c->next) ++n;
    return n;
  }
  QLList list;
};

TEST_F(List, ChunksAtTheEleventhAndTwentyFirstNode) {
  // Starts at a value the call does not return, to prove that success writes 0.
  int32_t status = 99;
  for (int i = 1; i <= 25; ++i) {
    QLListNode *node = QLListAppendNode(1, &list, 2, 0, &status);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(status, 0);
    node->payload.value[0] = i;
    if (i <= 10) {
      EXPECT_EQ(node, &list.inlineNodes[i - 1]);
    }
    EXPECT_EQ(chunks(), i <= 10 ? 1 : i <= 20 ? 2 : 3) << i;
  }
  EXPECT_EQ(list.count, 25);
  EXPECT_EQ(QLOwnerBlockCount(1, kList), 4);  // two chunk records, two node arrays
  int expect = 1;
  // Following the links must give the order of appending, across chunk borders too.
  for (QLListNode *n = list.head; n; n = n->next) EXPECT_EQ(n->payload.value[0], expect++);
  EXPECT_EQ(expect, 26);

  // Reset empties the list but keeps its chunks, so another 25 nodes need no new memory. The nodes
  // held 1 to 25 before, so reading 0 proves that they are cleared on reuse.
  QLListReset(&list);
  EXPECT_EQ(list.head, nullptr);
  for (int i = 0; i < 25; ++i) {
    QLListNode *node = QLListAddNode(1, &list, 2, 0, nullptr);
    ASSERT_NE(node, nullptr);
    EXPECT_EQ(node->payload.value[0], 0);  // arrives zeroed
  }
  EXPECT_EQ(QLOwnerBlockCount(1, kList), 4);  // nothing allocated again
  EXPECT_EQ(chunks(), 3);
}

TEST_F(List, Refusals) {
  struct Case {
    const char *name;
    int32_t sizing, count, mode;
    bool initialised;
    int32_t status;
  } cases[] = {
      {"never initialised", 2, 0, 1, false, QL_NOTREADY},
      {"chunk of no nodes", 3, 0, 1, true, QL_PARAERROR},
      {"unknown mode", 2, 0, 7, true, QL_NODATA},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.name);
    QLList l;
    memset(&l, 0, sizeof l);
    if (c.initialised) QLListInit(&l, kList, c.mode);
    int32_t status = 0;
    // While the inline chunk has room, nothing is refused but the uninitialised list.
    for (int i = 0; c.initialised && i < 10; ++i) ASSERT_NE(QLListAppendNode(1, &l, c.sizing, c.count, &status), nullptr);
    // For an initialised list this is the eleventh node, the first to need another chunk, so a bad
    // size or mode shows up here. A refused append leaves the count at 10.
    EXPECT_EQ(QLListAppendNode(1, &l, c.sizing, c.count, &status), nullptr);
    EXPECT_EQ(status, c.status);
    EXPECT_EQ(l.count, c.initialised ? 10 : 0);
  }
}

TEST_F(List, FreeChunksAndReinitInHeapMode) {
  QLList heap;
  QLListInit(&heap, nullptr, QL_MODE_HEAP);
  // Thirty nodes outrun the ten inline ones, so there are heap chunks to release. TearDown frees
  // by owner and would not reach them.
  for (int i = 0; i < 30; ++i) ASSERT_NE(QLListAppendNode(1, &heap, 3, 7, nullptr), nullptr);
  QLListReinit(1, &heap, nullptr, QL_MODE_HEAP);  // ASan: the chunks go back
  EXPECT_EQ(heap.first.next, nullptr);
  EXPECT_EQ(heap.state, 1);
}

}  // namespace
