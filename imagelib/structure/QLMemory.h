// Tracked allocation of the structure toolkit: blocks filed per pool, thread
// and owner key, released by key in one call when a function ends.
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"
#include "core/QLServices.h"
#include "structure/Structure.h"

#define QL_ALLOC_ZERO 0x40

// (Re)allocates size bytes filed under key for the calling thread; key 2: a
// plain AllocateMemory block. NULL on failure (an old block stays valid).
// line and file are diagnostic only.
void *QLAllocate(int32_t pool, void *old, uint32_t size, uint16_t flags, QLOwnerKey key, int32_t line = 0,
                 const char *file = nullptr);
// As QLAllocate for size + size / 2 bytes.
void *QLAllocateGrow(int32_t pool, void *old, uint32_t size, uint16_t flags, QLOwnerKey key, int32_t line = 0,
                     const char *file = nullptr);
int32_t QLFreeBlock(int32_t pool, void *block);
// key 0: the whole pool; key 1: the calling thread's blocks; else that owner's blocks.
int32_t QLFreeOwner(int32_t pool, QLOwnerKey key);
int32_t QLFreeOwnerAndReturn(int32_t pool, int32_t result, QLOwnerKey key);
// kind 1 new buffer, 2 reallocate *dst; zero-filled, then length bytes copied.
int32_t QLCopyBuffer(int32_t pool, const void *src, uint32_t length, void **dst, int32_t kind, QLOwnerKey key);
int32_t QLCopyImage(int32_t pool, const QLImage *src, QLImage *dst);
// Usable size of a heap block (not a tracked block's caller address); 0 for NULL.
int32_t QLUsableSize(const void *block);

// Top-level operations (form lines removal, shape analysis, page geometry)
// hold a scope on their pool while they run; whole-pool releases skip a pool in use.
void QLPoolEnter(int32_t pool);
void QLPoolLeave(int32_t pool);
int32_t QLPoolRunning(int32_t pool);
class QLPoolScope {
 public:
  explicit QLPoolScope(int32_t pool) : pool_(pool) { QLPoolEnter(pool_); }
  ~QLPoolScope() { QLPoolLeave(pool_); }
  QLPoolScope(const QLPoolScope &) = delete;
  QLPoolScope &operator=(const QLPoolScope &) = delete;

 private:
  int32_t pool_;                        // the pool held, 0 to QL_POOL_COUNT - 1
};

// For tests, while no other thread uses the pool: thread records, owner records and blocks filed in it.
struct QLPoolCensus {
  int32_t threads, owners, blocks;      // counts
};
QLPoolCensus QLPoolCount(int32_t pool);
// Blocks the calling thread has under key in pool.
int32_t QLOwnerBlockCount(int32_t pool, QLOwnerKey key);

// Node pools: nodes of one payload size handed out one at a time (link offset
// -1) or as a chain linked through the pointer at linkOffset inside the payload.
struct QLNodeBlock;
struct QLNode;
struct QLNodePool {
  uint32_t nodeCount;                   // nodes in all blocks
  uint32_t used;                        // nodes handed out
  uint32_t payloadSize;                 // bytes of a node's payload
  int32_t linkOffset;                   // byte offset of the chain pointer in a payload; -1 for single nodes
  QLNode *first;                        // first node in address order of the blocks
  QLNode *last;                         // last node
  QLNode *cursor;                       // first free node; null when none is left
  QLNodeBlock *extra;                   // blocks added by growing, in order
};
QLNodePool *QLNodePoolCreate(int32_t pool, uint32_t count, uint32_t payloadSize, int32_t linkOffset);
int32_t QLNodePoolGrow(int32_t pool, QLNodePool *np, uint32_t count);
void *QLNodePoolTake(int32_t pool, QLNodePool *np, uint32_t n, uint32_t step, uint32_t *taken);
int32_t QLNodePoolRelease(QLNodePool *np, void *chain, int32_t count, uint32_t *released);
int32_t QLNodePoolDestroy(int32_t pool, QLNodePool *np);
