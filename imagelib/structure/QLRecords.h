// Ownership of toolkit records and the chunked structure list.
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"

void QLBufferSetOwner(QLBuffer *b, QLOwnerKey key, int32_t mode);
void QLImageBufferSetOwner(QLImageBuffer *ib, QLOwnerKey key, int32_t mode);

// A block for a record of the given mode: 1 tracked under key (old resized),
// 2 the library allocator (old resized), any other mode a new block (old left
// to its owner). NULL on failure or a size beyond 32 bits.
void *QLObtain(int32_t pool, int32_t mode, QLOwnerKey key, void *old, uint64_t size, uint16_t flags);
// Grows b to at least bytes (zero-filled) by its mode: 0, -2, or -4 past 2 GiB.
int32_t QLEnsureCapacity(int32_t pool, QLBuffer *b, uint64_t bytes);
// Grows b's block to at least bytes by its mode (1 tracked, 2 heap), keeping
// what it holds; flags as QLAllocate. -11 for another mode; -2 for a need
// beyond 2 GiB or a failed allocation, which releases the old block and leaves
// data NULL and capacity 0. The capacity becomes bytes after a growth.
int32_t QLGrowRecord(int32_t pool, QLBuffer *b, uint64_t bytes, uint16_t flags);

void QLListInit(QLList *list, QLOwnerKey key, int32_t mode);
void QLListReset(QLList *list);
// sizing 2: chunks of 10 nodes; otherwise chunks of chunkNodes (at least 1).
QLListNode *QLListAppendNode(int32_t pool, QLList *list, int32_t sizing, int32_t chunkNodes, int32_t *status);
QLListNode *QLListAddNode(int32_t pool, QLList *list, int32_t sizing, int32_t chunkNodes, int32_t *status);
void QLListFreeChunks(int32_t pool, QLList *list);
void QLListReinit(int32_t pool, QLList *list, QLOwnerKey key, int32_t mode);
