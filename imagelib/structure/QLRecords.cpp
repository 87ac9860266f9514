// Record ownership and the chunked structure list.
#include "structure/QLRecords.h"

#include <cstring>

#include "structure/QLMemory.h"
#include "core/PMMemory.h"

// Changes the labels without touching the block. The mode later decides which allocator receives
// data, so it must match the way the block was obtained.
void QLBufferSetOwner(QLBuffer *b, QLOwnerKey key, int32_t mode) {
  if (!b) return;
  b->owner = key;
  b->mode = mode;
}

void QLImageBufferSetOwner(QLImageBuffer *ib, QLOwnerKey key, int32_t mode) {
  if (!ib) return;
  ib->image.owner = key;
  ib->image.mode = mode;
  ib->buffer.owner = key;
  ib->buffer.mode = mode;
}

void *QLObtain(int32_t pool, int32_t mode, QLOwnerKey key, void *old, uint64_t size, uint16_t flags) {
  // The allocators take 32-bit sizes; without this test a request of 2^32 + 8 bytes would be cut
  // to 8.
  if (size > UINT32_MAX) return nullptr;
  const uint32_t n = static_cast<uint32_t>(size);
  if (mode == QL_MODE_TRACKED) return QLAllocate(pool, old, n, flags, key, __LINE__, __FILE__);
  if (mode == QL_MODE_HEAP) return AllocateMemory(old, n, flags);
  return AllocateMemory(nullptr, n, flags);
}

int32_t QLEnsureCapacity(int32_t pool, QLBuffer *b, uint64_t bytes) {
  if (!b) return QL_PARAERROR;
  if (bytes > INT32_MAX) return QL_PARAERROR;
  // A request for zero bytes is met even without a block, unlike in QLGrowRecord, which insists on
  // one.
  if (b->capacity >= 0 && uint64_t(b->capacity) >= bytes && (b->data || bytes == 0)) return QL_SUCCESS;
  // At least one byte is requested, yet the capacity is recorded as the size asked for. On failure
  // the record's fields stay as they were. In a mode other than tracked or heap the new block does
  // not carry over the old contents.
  void *p = QLObtain(pool, b->mode, b->owner, b->data, bytes ? bytes : 1, QL_ALLOC_ZERO);
  if (!p) return QL_LOWMEMORY;
  b->data = p;
  b->capacity = static_cast<int32_t>(bytes);
  return QL_SUCCESS;
}

int32_t QLGrowRecord(int32_t pool, QLBuffer *b, uint64_t bytes, uint16_t flags) {
  if (!b) return QL_PARAERROR;
  if (b->data && b->capacity >= 0 && uint64_t(b->capacity) >= bytes) return QL_SUCCESS;
  if (b->mode != QL_MODE_TRACKED && b->mode != QL_MODE_HEAP) return QL_NODATA;
  // A size past the limit takes the same path as a failed allocation, so the old block is released
  // in both cases and the caller must not go on using it.
  void *p = bytes <= INT32_MAX ? QLObtain(pool, b->mode, b->owner, b->data, bytes ? bytes : 1, flags) : nullptr;
  if (!p) {
    if (b->data) {
      if (b->mode == QL_MODE_TRACKED)
        QLFreeBlock(pool, b->data);
      else
        FreeMemory(b->data);
    }
    b->data = nullptr;
    b->capacity = 0;
    return QL_LOWMEMORY;
  }
  b->data = p;
  b->capacity = static_cast<int32_t>(bytes);
  return QL_SUCCESS;
}

void QLListInit(QLList *list, QLOwnerKey key, int32_t mode) {
  if (!list) return;
  memset(list, 0, sizeof *list);
  // The first chunk points into the list itself, so a QLList copied by plain assignment would
  // still refer to the nodes of the source.
  list->first.nodes = list->inlineNodes;
  list->first.capacity = QL_LIST_INLINE;
  list->current = &list->first;
  list->state = 1;
  list->owner = key;
  list->mode = mode;
}

void QLListReset(QLList *list) {
  if (!list) return;
  list->head = list->tail = nullptr;
  list->count = 0;
  list->state = 1;
  // Added chunks stay attached with their capacity, so refilling the list can reuse them without
  // allocating.
  for (QLListChunk *c = &list->first; c; c = c->next) {
    if (c->nodes && c->capacity > 0) memset(c->nodes, 0, sizeof(QLListNode) * size_t(c->capacity));
    c->used = 0;
  }
  list->current = &list->first;
}

namespace {

int32_t setStatus(int32_t *status, int32_t code) {
  if (status) *status = code;
  return code;
}

QLListNode *linkNode(QLList *list, QLListNode *node) {
  // Nodes of a fresh chunk are chained to one another in advance, so the link must be cleared for
  // the tail to end the list.
  node->next = nullptr;
  if (list->tail)
    list->tail->next = node;
  else
    list->head = node;
  list->tail = node;
  ++list->count;
  return node;
}

}  // namespace

QLListNode *QLListAppendNode(int32_t pool, QLList *list, int32_t sizing, int32_t chunkNodes, int32_t *status) {
  if (!list || list->state != 1) {
    setStatus(status, QL_NOTREADY);
    return nullptr;
  }
  QLListChunk *last = nullptr;
  // The search starts at the current chunk and leaves last on the end of the chain, where a new
  // chunk is hooked on.
  for (QLListChunk *c = list->current ? list->current : &list->first; c; c = c->next) {
    last = c;
    if (c->nodes && c->used < c->capacity) {
      list->current = c;
      QLListNode *node = &c->nodes[c->used++];
      setStatus(status, QL_SUCCESS);
      return linkNode(list, node);
    }
  }
  const int32_t count = sizing == 2 ? QL_LIST_INLINE : chunkNodes;
  if (count < 1) {
    setStatus(status, QL_PARAERROR);
    return nullptr;
  }
  if (list->mode != QL_MODE_TRACKED && list->mode != QL_MODE_HEAP) {
    setStatus(status, QL_NODATA);
    return nullptr;
  }
  auto *chunk =
      static_cast<QLListChunk *>(QLObtain(pool, list->mode, list->owner, nullptr, sizeof(QLListChunk), QL_ALLOC_ZERO));
  if (!chunk) {
    setStatus(status, QL_LOWMEMORY);
    return nullptr;
  }
  // Linking the chunk before its nodes are allocated lets QLListFreeChunks find it even if that
  // second allocation fails.
  last->next = chunk;
  list->current = chunk;
  auto *nodes = static_cast<QLListNode *>(
      QLObtain(pool, list->mode, list->owner, nullptr, uint64_t(count) * sizeof(QLListNode), QL_ALLOC_ZERO));
  if (!nodes) {  // stays in the chain with capacity 0 and is skipped later
    setStatus(status, QL_LOWMEMORY);
    return nullptr;
  }
  for (int32_t i = 0; i + 1 < count; ++i) nodes[i].next = &nodes[i + 1];
  chunk->nodes = nodes;
  chunk->capacity = count;
  chunk->used = 1;
  setStatus(status, QL_SUCCESS);
  return linkNode(list, &nodes[0]);
}

QLListNode *QLListAddNode(int32_t pool, QLList *list, int32_t sizing, int32_t chunkNodes, int32_t *status) {
  return QLListAppendNode(pool, list, sizing, chunkNodes, status);
}

// Tracked chunks are released here as well; heap chunks with their node arrays.
void QLListFreeChunks(int32_t pool, QLList *list) {
  if (!list) return;
  QLListChunk *c = list->first.next;
  list->first.next = nullptr;
  while (c) {
    // The successor must be read before the chunk holding it is released.
    QLListChunk *next = c->next;
    if (list->mode == QL_MODE_TRACKED) {
      QLFreeBlock(pool, c->nodes);
      QLFreeBlock(pool, c);
    } else if (list->mode == QL_MODE_HEAP) {
      FreeMemory(c->nodes);
      FreeMemory(c);
    }
    c = next;
  }
  // Head, tail and count still describe the released nodes, so the list needs QLListInit or
  // QLListReset before further use.
  list->current = &list->first;
}

void QLListReinit(int32_t pool, QLList *list, QLOwnerKey key, int32_t mode) {
  // The chunks must go first: QLListInit clears the link to them, and they have to be released
  // under the old mode.
  QLListFreeChunks(pool, list);
  QLListInit(list, key, mode);
}
