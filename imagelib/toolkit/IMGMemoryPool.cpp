// Block memory pool: allocations are bumped out of large blocks; a block is
// reused whole once every allocation from it has been released.
#include <algorithm>

#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGContourPool.h"

namespace {

imgPoolBlock *newBlock(int32_t size) {
  auto *b = toolkit::allocArray<imgPoolBlock>(1, 0);
  if (!b) return nullptr;
  b->data = static_cast<uint8_t *>(toolkit::allocBytes(uint64_t(size), 0));
  // The header is released when its data cannot be had, so a block in the list has its data from
  // the start.
  if (!b->data) {
    FreeMemory(b);
    return nullptr;
  }
  b->used = 0;
  b->capacity = size;
  b->live = 0;
  b->next = nullptr;
  return b;
}

void append(imgMemoryPool *pool, imgPoolBlock *b) {
  if (pool->lastBlock) pool->lastBlock->next = b;
  else pool->firstBlock = b;
  pool->lastBlock = b;
}

// The sum is taken in 64 bits, since used + size could overflow 32.
bool fits(const imgPoolBlock *b, int32_t size) { return b->data && int64_t(b->used) + size < b->capacity; }

// Does not check for room; callers must have done so or pass a fresh block that is large enough.
void *take(imgPoolBlock *b, int32_t size) {
  void *p = b->data + b->used;
  b->used += size;
  ++b->live;
  return p;
}

}  // namespace

// Drops the block pointers without freeing them, so a pool in use needs imgPoolFree first.
void imgPoolInit(imgMemoryPool *pool, int32_t blockSize) {
  pool->firstBlock = pool->lastBlock = nullptr;
  pool->blockSize = blockSize < 1 ? IMG_POOL_DEFAULT_BLOCK : blockSize;
}

long imgPoolAddBlock(imgMemoryPool *pool, int32_t size) {
  if (size < 1) return ERR_LOWMEMORY;
  imgPoolBlock *b = newBlock(size);
  if (!b) return ERR_LOWMEMORY;
  append(pool, b);
  return ERR_SUCCESS;
}

// Tries the last block, then the earlier ones in order, and only then adds a block.
void *imgPoolAlloc(imgMemoryPool *pool, int32_t size) {
  if (size < 0) return nullptr;
  if (pool->lastBlock && fits(pool->lastBlock, size)) return take(pool->lastBlock, size);
  for (imgPoolBlock *b = pool->firstBlock; b && b != pool->lastBlock; b = b->next)
    if (fits(b, size)) return take(b, size);
  // A request above blockSize gets a block of its own size.
  imgPoolBlock *b = newBlock(std::max(size, pool->blockSize));
  if (!b) return nullptr;
  append(pool, b);
  return take(b, size);
}

void imgPoolRelease(imgMemoryPool *pool, void *p) {
  auto *q = static_cast<uint8_t *>(p);
  for (imgPoolBlock *b = pool->firstBlock; b; b = b->next) {
    if (b->live > 0 && b->data && b->data <= q && q < b->data + b->used) {
      // Space comes back only when the block's last allocation goes, so each allocation must be
      // released just once.
      if (--b->live == 0) b->used = 0;
      return;
    }
  }
}

// Keeps the blocks for reuse, but pointers handed out earlier no longer own their bytes.
void imgPoolReset(imgMemoryPool *pool) {
  for (imgPoolBlock *b = pool->firstBlock; b; b = b->next) {
    b->used = 0;
    b->live = 0;
    if (!b->data) b->capacity = 0;
  }
}

void imgPoolFree(imgMemoryPool *pool) {
  imgPoolBlock *b = pool->firstBlock;
  while (b) {
    // The link is read before its block is freed.
    imgPoolBlock *next = b->next;
    toolkit::freeBytes(b->data);
    FreeMemory(b);
    b = next;
  }
  pool->firstBlock = pool->lastBlock = nullptr;
}
