// Node pools: nodes of one payload size, doubly linked; the nodes before the
// cursor are handed out, the cursor and the nodes after it are free.
#include <cstddef>
#include <cstring>

#include "structure/QLMemory.h"

struct QLNode {
  QLNode *prev;                         // previous node
  QLNode *next;                         // next node; null after the last
};

struct QLNodeBlock {
  uint32_t count;                       // nodes in the block
  QLNodeBlock *next;                    // next added block; null at the end
};

namespace {

// Nodes of the pool share one key, so that QLNodePoolDestroy finds them.
QL_OWNER_KEY(kNodePoolKey);

// Rounds node header plus payload up to a multiple of a, so that nodes laid end to end stay
// aligned. With a 16-byte header, a payload of 20 and a = 8, (36 + 7) / 8 * 8 gives 40. The sum is
// 64-bit, so a huge payload size cannot wrap.
uint64_t nodeBytes(uint32_t payload) {
  const uint64_t a = alignof(std::max_align_t) < 8 ? alignof(std::max_align_t) : 8;
  return (sizeof(QLNode) + uint64_t(payload) + a - 1) / a * a;
}
// nodeBytes adds a node header by itself, so its size is taken off first; the result is the pool
// struct's size rounded up to where the first node can start.
uint64_t poolHeader() { return nodeBytes(sizeof(QLNodePool) - sizeof(QLNode)); }
uint64_t blockHeader() { return nodeBytes(sizeof(QLNodeBlock) - sizeof(QLNode)); }

void *payloadOf(QLNode *n) { return reinterpret_cast<uint8_t *>(n) + sizeof(QLNode); }
QLNode *nodeOf(void *payload) { return reinterpret_cast<QLNode *>(static_cast<uint8_t *>(payload) - sizeof(QLNode)); }
void **linkIn(const QLNodePool *np, void *payload) {
  return reinterpret_cast<void **>(static_cast<uint8_t *>(payload) + np->linkOffset);
}

// Links count nodes at base in address order behind the pool's last node.
void linkNodes(QLNodePool *np, uint8_t *base, uint32_t count) {
  const uint64_t step = nodeBytes(np->payloadSize);
  for (uint32_t i = 0; i < count; ++i) {
    auto *n = reinterpret_cast<QLNode *>(base + i * step);
    n->prev = np->last;
    n->next = nullptr;
    if (np->last)
      np->last->next = n;
    else
      np->first = n;
    np->last = n;
  }
}

}  // namespace

// A linkOffset of -1 means payloads carry no link; otherwise the link pointer must fit inside the
// payload, so with 8-byte pointers and a payload of 24 the highest offset is 16. Header and first
// nodes share one allocation. A count of 0 is accepted and leaves the cursor null until the pool
// grows.
QLNodePool *QLNodePoolCreate(int32_t pool, uint32_t count, uint32_t payloadSize, int32_t linkOffset) {
  if (linkOffset < -1) return nullptr;
  if (linkOffset >= 0 && uint64_t(linkOffset) + sizeof(void *) > payloadSize) return nullptr;
  const uint64_t bytes = poolHeader() + uint64_t(count) * nodeBytes(payloadSize);
  if (bytes > UINT32_MAX) return nullptr;
  // The fields used, extra, first and last are not set below; linkNodes already reads last, so the
  // code depends on this memory starting as zero.
  auto *base = static_cast<uint8_t *>(QLAllocate(pool, nullptr, uint32_t(bytes), QL_ALLOC_ZERO, kNodePoolKey));
  if (!base) return nullptr;
  auto *np = reinterpret_cast<QLNodePool *>(base);
  np->nodeCount = count;
  np->payloadSize = payloadSize;
  np->linkOffset = linkOffset;
  linkNodes(np, base + poolHeader(), count);
  np->cursor = np->first;
  return np;
}

int32_t QLNodePoolGrow(int32_t pool, QLNodePool *np, uint32_t count) {
  if (!np || count == 0) return QL_PARAERROR;
  const uint64_t bytes = blockHeader() + uint64_t(count) * nodeBytes(np->payloadSize);
  // Both limits are tested before allocating, so a refused request leaves the pool as it was.
  if (bytes > UINT32_MAX || uint64_t(np->nodeCount) + count > UINT32_MAX) return QL_PARAERROR;
  auto *base = static_cast<uint8_t *>(QLAllocate(pool, nullptr, uint32_t(bytes), QL_ALLOC_ZERO, kNodePoolKey));
  if (!base) return QL_LOWMEMORY;
  auto *block = reinterpret_cast<QLNodeBlock *>(base);
  block->count = count;
  QLNodeBlock **tail = &np->extra;
  while (*tail) tail = &(*tail)->next;
  *tail = block;
  // Kept because linkNodes moves np->last. If all nodes were handed out, the first new one is
  // oldLast->next; a pool that never had a node has no oldLast and uses np->first.
  QLNode *oldLast = np->last;
  linkNodes(np, base + blockHeader(), count);
  np->nodeCount += count;
  // The cursor points at the first free node, which is the new block's first unless free nodes remain.
  if (!np->cursor) np->cursor = oldLast ? oldLast->next : np->first;
  return QL_SUCCESS;
}

void *QLNodePoolTake(int32_t pool, QLNodePool *np, uint32_t n, uint32_t step, uint32_t *taken) {
  if (taken) *taken = 0;
  if (!np) return nullptr;
  // Without a link slot the caller could not reach a second payload, so one node is handed out
  // whatever n says.
  if (np->linkOffset < 0) n = 1;
  if (n == 0) return nullptr;
  const uint32_t freeNodes = np->nodeCount - np->used;
  if (freeNodes < n) {
    // With 2 nodes free, n = 5 and step = 10, the shortfall is 3 and 10 nodes are added; with step
    // = 1 it would be 3. The loop below does not test the cursor for null, so it needs these n
    // free nodes.
    const uint32_t shortfall = n - freeNodes;
    if (QLNodePoolGrow(pool, np, step > shortfall ? step : shortfall) != QL_SUCCESS) return nullptr;
  }
  void *firstPayload = nullptr;
  void *prevPayload = nullptr;
  for (uint32_t i = 0; i < n; ++i) {
    QLNode *node = np->cursor;
    void *payload = payloadOf(node);
    if (np->linkOffset >= 0) {
      *linkIn(np, payload) = nullptr;
      if (prevPayload) *linkIn(np, prevPayload) = payload;
    }
    if (!firstPayload) firstPayload = payload;
    prevPayload = payload;
    // The node stays in the list; moving the cursor past it is what marks it as taken.
    np->cursor = node->next;
  }
  np->used += n;
  if (taken) *taken = n;
  return firstPayload;
}

// A count of -1 releases the chain up to its null link, and a null chain then succeeds with 0
// released. With a positive count, a chain that is too short is refused before any node moves.
int32_t QLNodePoolRelease(QLNodePool *np, void *chain, int32_t count, uint32_t *released) {
  if (released) *released = 0;
  if (!np) return QL_PARAERROR;
  if (np->linkOffset < 0 && count != 1) return QL_PARAERROR;
  // Check the chain's length before changing anything.
  if (count != -1) {
    void *p = chain;
    for (int32_t i = 0; i < count; ++i) {
      if (!p) return QL_PARAERROR;
      p = np->linkOffset >= 0 ? *linkIn(np, p) : nullptr;
    }
  }
  uint32_t done = 0;
  for (void *p = chain; p && (count == -1 || int32_t(done) < count);) {
    // Read now, because the memset below also wipes the link.
    void *next = np->linkOffset >= 0 ? *linkIn(np, p) : nullptr;
    QLNode *node = nodeOf(p);
    if (node != np->cursor) {
      // Unlink, then insert in front of the cursor.
      if (node->prev) node->prev->next = node->next; else np->first = node->next;
      if (node->next) node->next->prev = node->prev; else np->last = node->prev;
      // Must be read after the unlinking, which may have changed cursor->prev. In A B | C with the
      // cursor on C, releasing B first makes C.prev = A, so B returns between A and C and becomes
      // the cursor.
      QLNode *before = np->cursor ? np->cursor->prev : np->last;
      node->prev = before;
      node->next = np->cursor;
      if (before) before->next = node; else np->first = node;
      if (np->cursor) np->cursor->prev = node; else np->last = node;
    }
    np->cursor = node;
    memset(p, 0, np->payloadSize);
    ++done;
    p = next;
  }
  // Limited at 0, since used is unsigned and would wrap.
  np->used = done > np->used ? 0 : np->used - done;
  if (released) *released = done;
  return QL_SUCCESS;
}

int32_t QLNodePoolDestroy(int32_t pool, QLNodePool *np) {
  if (!np) return QL_SUCCESS;
  // Nodes live inside the blocks and the pool's own allocation, so freeing these ends every
  // payload, handed out or not. The next pointer is read before its block goes.
  for (QLNodeBlock *b = np->extra; b;) {
    QLNodeBlock *next = b->next;
    QLFreeBlock(pool, b);
    b = next;
  }
  QLFreeBlock(pool, np);
  return QL_SUCCESS;
}
