// Pooled node lists and the structure manager of form lines removal.
#include "formlines/FLRNodeLists.h"

#include <cstring>

#include "structure/QLMemory.h"
#include "core/PMMemory.h"

namespace {

int32_t setStatus(int32_t *status, int32_t code) {
  if (status) *status = code;
  return code;
}

// A block of size bytes by the list mode: 1 tracked (pool 1, half again
// reserved), 2 the library allocator with half again, zero-filled.
void *obtain(int32_t pool, int32_t mode, QLOwnerKey key, uint64_t size) {
  // The size arrives in 64 bits and is capped before it is narrowed; the cap also keeps size plus
  // its half below INT32_MAX.
  if (size == 0 || size > INT32_MAX / 2) return nullptr;
  if (mode == QL_MODE_TRACKED)
    return QLAllocateGrow(pool, nullptr, uint32_t(size), QL_ALLOC_ZERO, key, __LINE__, __FILE__);
  return AllocateMemory(nullptr, uint32_t(size + size / 2), QL_ALLOC_ZERO);
}

void release(int32_t pool, int32_t mode, void *block) {
  if (mode == QL_MODE_TRACKED)
    QLFreeBlock(pool, block);
  else
    FreeMemory(block);
}

// current points into the list itself, so a list is initialised where it will stay: a byte copy
// would still draw from the source's first block. Unless nodes are added afterwards, first has
// capacity 0 and the first append has to allocate.
template <class List>
void initEmptyList(List *l, QLOwnerKey key, int32_t mode) {
  memset(l, 0, sizeof *l);
  l->current = &l->first;
  l->ready = 1;
  l->owner = key;
  l->mode = mode;
}

template <class List>
void initList(List *l, QLOwnerKey key, int32_t mode, int32_t inlineCount) {
  initEmptyList(l, key, mode);
  l->first.nodes = l->inlineNodes;
  l->first.capacity = inlineCount;
}

// Blocks stay linked with their used counts back at 0, so later appends refill them before
// allocating; nodes handed out earlier must no longer be used.
template <class List>
void resetList(List *l) {
  l->head = l->tail = nullptr;
  l->count = 0;
  for (auto *b = &l->first; b; b = b->next) b->used = 0;
  l->current = &l->first;
}

// Takes the next free node and adds a block of count nodes when the chain is full: with growth 2
// the 101st candidate node brings a block of 100. Count and mode are checked even when a free node
// is at hand. Nodes never move, so pointers to them stay valid while the list grows.
template <class Node, class List>
Node *appendNode(int32_t pool, List *l, int32_t growth, int32_t count, int32_t defaultCount, int32_t *status) {
  using Block = FLRNodeBlock<Node>;
  if (!l || l->ready != 1) {
    setStatus(status, QL_NOTREADY);
    return nullptr;
  }
  if (growth == 2) count = defaultCount;
  if (count < 1) {
    setStatus(status, QL_PARAERROR);
    return nullptr;
  }
  if (l->mode != QL_MODE_TRACKED && l->mode != QL_MODE_HEAP) {
    setStatus(status, QL_NODATA);
    return nullptr;
  }
  Block *b = l->current;
  while (b->used >= b->capacity && b->next) b = b->next;
  if (b->used >= b->capacity) {
    auto *nb = static_cast<Block *>(obtain(pool, l->mode, l->owner, sizeof(Block)));
    Node *nodes = nb ? static_cast<Node *>(obtain(pool, l->mode, l->owner, uint64_t(count) * sizeof(Node))) : nullptr;
    if (!nodes) {
      // A descriptor without its nodes is given back at once (a heap block has no owner to free it).
      if (nb) release(pool, l->mode, nb);
      setStatus(status, QL_LOWMEMORY);
      return nullptr;
    }
    nb->nodes = nodes;
    nb->capacity = count;
    // Linked once it has its nodes, so a failed allocation leaves the list as it was.
    b->next = nb;
    b = nb;
  }
  l->current = b;
  Node *n = &b->nodes[b->used++];
  memset(n, 0, sizeof *n);
  if (l->tail)
    l->tail->next = n;
  else
    l->head = n;
  l->tail = n;
  ++l->count;
  setStatus(status, QL_SUCCESS);
  return n;
}

}  // namespace

void FLRInitCandidateList(FLRCandidateList *l, QLOwnerKey key, int32_t mode) {
  if (l) initList(l, key, mode, FLR_CANDIDATE_INLINE);
}

FLRCandidateNode *FLRAppendCandidateNode(int32_t pool, FLRCandidateList *l, int32_t growth, int32_t count,
                                         int32_t *status) {
  return appendNode<FLRCandidateNode>(pool, l, growth, count, FLR_CANDIDATE_INLINE, status);
}

void FLRInitIntervalList(FLRIntervalList *l, QLOwnerKey key, int32_t mode) {
  if (l) initList(l, key, mode, FLR_INTERVAL_INLINE);
}

FLRIntervalNode *FLRAppendInterval(int32_t pool, FLRIntervalList *l, int32_t growth, int32_t count,
                                   int32_t *status) {
  return appendNode<FLRIntervalNode>(pool, l, growth, count, FLR_INTERVAL_INLINE, status);
}

FLRGroup *FLRAppendGroup(int32_t pool, FLRListHead *head) {
  if (!head || (head->mode != QL_MODE_TRACKED && head->mode != QL_MODE_HEAP)) return nullptr;
  auto *g = static_cast<FLRGroup *>(obtain(pool, head->mode, head->owner, sizeof(FLRGroup)));
  if (!g) return nullptr;
  // Initialised inside the group's own block, since the list points into itself.
  FLRInitIntervalList(&g->intervals, head->owner, head->mode);
  g->shifts.owner = g->owner = head->owner;
  g->shifts.mode = g->mode = head->mode;
  if (head->last)
    static_cast<FLRGroup *>(head->last)->next = g;
  else
    head->first = g;
  head->last = g;
  return g;
}

void FLRInitBigRecordList(FLRBigRecordList *l, QLOwnerKey key, int32_t mode) {
  if (l) initEmptyList(l, key, mode);
}

FLRBigRecord *FLRAppendBigRecord(int32_t pool, FLRBigRecordList *l, int32_t growth, int32_t count,
                                 int32_t *status) {
  FLRBigRecord *r = appendNode<FLRBigRecord>(pool, l, growth, count, FLR_BIG_RECORD_BLOCK, status);
  // The append zeroed the record, which leaves its lists not ready; without this step an append to
  // one of them would end in QL_NOTREADY.
  if (r)
    for (FLRCandidateList &list : r->lists) FLRInitCandidateList(&list, l->owner, l->mode);
  return r;
}

void FLRResetCandidateList(FLRCandidateList *l) {
  if (l) resetList(l);
}

// The list record itself is allocated under key whatever mode says; mode governs the node blocks
// added later.
int32_t FLRNewChainedList(int32_t pool, FLRCandidateList **chain, QLOwnerKey key, int32_t mode,
                          FLRCandidateList **created) {
  if (!chain) return QL_PARAERROR;
  auto *l = static_cast<FLRCandidateList *>(
      QLAllocate(pool, nullptr, sizeof(FLRCandidateList), QL_ALLOC_ZERO, key, __LINE__, __FILE__));
  if (!l) return QL_LOWMEMORY;
  FLRInitCandidateList(l, key, mode);
  FLRCandidateList **slot = chain;
  while (*slot) slot = &(*slot)->link;
  *slot = l;
  if (created) *created = l;
  return QL_SUCCESS;
}

int32_t FLRUnlinkChainedList(FLRCandidateList **chain, FLRCandidateList *l) {
  if (!chain || !l) return QL_NODATA;
  for (FLRCandidateList **slot = chain; *slot; slot = &(*slot)->link)
    if (*slot == l) {
      *slot = l->link;
      // The list is not freed; clearing its link lets it be chained again without dragging its old
      // successors along.
      l->link = nullptr;
      return QL_SUCCESS;
    }
  return QL_NODATA;
}

// Copying a list onto itself is refused because the appends would keep extending the chain being
// walked. When an append fails, the nodes copied so far stay in dst.
int32_t FLRCopyCandidateNodes(int32_t pool, FLRCandidateList *dst, const FLRCandidateList *src) {
  if (!dst || !src || dst == src) return QL_PARAERROR;
  for (const FLRCandidateNode *n = src->head; n; n = n->next) {
    int32_t status = 0;
    FLRCandidateNode *c = FLRAppendCandidateNode(pool, dst, 2, 0, &status);
    if (!c) return status;
    // The struct assignment also brings src's link, which would tie dst into the other list.
    FLRCandidateNode *link = c->next;
    *c = *n;
    c->next = link;
  }
  return QL_SUCCESS;
}

void **FLRResizePointerArray(int32_t pool, void **array, int32_t *count, int32_t newCount, QLOwnerKey key,
                             int32_t mode) {
  // Ten elements take 10 x 6 pointers, 480 bytes with 8-byte pointers. A newCount below 1 or a
  // size above the cap leaves p null and so ends in the failure branch, which frees array; the
  // caller must then drop its old pointer.
  const uint64_t bytes = newCount > 0 ? uint64_t(newCount) * 6 * sizeof(void *) : 0;
  void *p = nullptr;
  if (bytes && bytes <= INT32_MAX / 2)
    p = mode == QL_MODE_TRACKED ? QLAllocateGrow(pool, array, uint32_t(bytes), QL_ALLOC_ZERO, key, __LINE__, __FILE__)
                                : AllocateMemory(array, uint32_t(bytes + bytes / 2), QL_ALLOC_ZERO);
  if (!p) {
    if (array) {
      if (mode == QL_MODE_TRACKED)
        QLFreeBlock(pool, array);
      else
        FreeMemory(array);
    }
    if (count) *count = 0;
    return nullptr;
  }
  if (count) *count = newCount;
  return static_cast<void **>(p);
}
