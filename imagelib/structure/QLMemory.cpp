// Tracked allocation pools. Each pool holds one record per thread; a thread's
// owner and block lists are touched only by that thread, so only the pool's
// list of thread records is locked. Whole-pool releases (key 0, the library's
// stop) skip a pool while a top-level operation runs in it.
#include "structure/QLMemory.h"

#include <pthread.h>

#include <cstring>
#include <mutex>

#include "structure/QLLog.h"
#include "core/PMMemory.h"

namespace {

struct BlockHeader {
  BlockHeader *next;                    // next block of the same owner
};
constexpr uint64_t kHeader = sizeof(BlockHeader);

struct OwnerRecord {
  QLOwnerKey key;                       // the owner's key
  BlockHeader *first;                   // the owner's newest block
  OwnerRecord *next;                    // next owner of the thread
};

struct ThreadRecord {
  pthread_t thread;                     // the thread the records are of
  OwnerRecord *owners;                  // its owners' records
  ThreadRecord *next;                   // next thread of the pool
};

struct Pool {
  std::mutex lock;   // guards head and running
  ThreadRecord *head = nullptr;         // the pool's thread records
  int32_t running = 0;                  // operations that hold a scope on the pool
};

Pool g_pools[QL_POOL_COUNT];

bool validPool(int32_t pool) { return pool >= 0 && pool < QL_POOL_COUNT; }

void *userOf(BlockHeader *h) { return reinterpret_cast<uint8_t *>(h) + kHeader; }
BlockHeader *headerOf(void *p) { return reinterpret_cast<BlockHeader *>(static_cast<uint8_t *>(p) - kHeader); }

ThreadRecord *findThread(Pool &p, pthread_t self) {
  std::lock_guard<std::mutex> g(p.lock);
  for (ThreadRecord *t = p.head; t; t = t->next)
    if (pthread_equal(t->thread, self)) return t;
  return nullptr;
}

ThreadRecord *findOrCreateThread(Pool &p, pthread_t self) {
  std::lock_guard<std::mutex> g(p.lock);
  for (ThreadRecord *t = p.head; t; t = t->next)
    if (pthread_equal(t->thread, self)) return t;
  auto *t = static_cast<ThreadRecord *>(AllocateMemoryInternal(nullptr, sizeof(ThreadRecord), PM_ALLOC_ZERO));
  if (!t) return nullptr;
  t->thread = self;
  t->next = p.head;
  p.head = t;
  return t;
}

OwnerRecord *findOwner(ThreadRecord *t, QLOwnerKey key) {
  for (OwnerRecord *o = t->owners; o; o = o->next)
    if (o->key == key) return o;
  return nullptr;
}

OwnerRecord *findOrCreateOwner(ThreadRecord *t, QLOwnerKey key) {
  if (OwnerRecord *o = findOwner(t, key)) return o;
  auto *o = static_cast<OwnerRecord *>(AllocateMemoryInternal(nullptr, sizeof(OwnerRecord), PM_ALLOC_ZERO));
  if (!o) return nullptr;
  o->key = key;
  o->next = t->owners;
  t->owners = o;
  return o;
}

void freeBlocks(BlockHeader *b) {
  while (b) {
    BlockHeader *next = b->next;
    FreeMemory(b);
    b = next;
  }
}

void freeOwners(OwnerRecord *o) {
  while (o) {
    OwnerRecord *next = o->next;
    freeBlocks(o->first);
    FreeMemoryInternal(o);
    o = next;
  }
}

void freeThreads(ThreadRecord *t) {
  while (t) {
    ThreadRecord *next = t->next;
    freeOwners(t->owners);
    FreeMemoryInternal(t);
    t = next;
  }
}

// Where a block sits in the calling thread's lists: its owner and the link that points at it.
struct BlockPlace {
  OwnerRecord *owner = nullptr;         // the block's owner
  BlockHeader **link = nullptr;         // the link that points at the block
};

BlockPlace locate(ThreadRecord *t, BlockHeader *h) {
  BlockPlace place;
  for (OwnerRecord *o = t->owners; o; o = o->next)
    for (BlockHeader **l = &o->first; *l; l = &(*l)->next)
      if (*l == h) {
        place.owner = o;
        place.link = l;
        return place;
      }
  return place;
}

// Detaches the pool's whole list unless an operation runs in it.
ThreadRecord *detachPool(int32_t pool) {
  Pool &p = g_pools[pool];
  std::lock_guard<std::mutex> g(p.lock);
  if (p.running != 0) {
    QLLOG(" Pool %d is in use by %d operation(s); not released\n", pool, p.running);
    return nullptr;
  }
  ThreadRecord *t = p.head;
  p.head = nullptr;
  return t;
}

}  // namespace

void *QLAllocate(int32_t pool, void *old, uint32_t size, uint16_t flags, QLOwnerKey key, int32_t, const char *) {
  const pthread_t self = pthread_self();
  if (key == QL_KEY_UNTRACKED) return AllocateMemory(old, size, flags);
  if (!validPool(pool)) return nullptr;
  const uint64_t total = uint64_t(size) + kHeader;
  if (total > UINT32_MAX) return nullptr;
  Pool &p = g_pools[pool];
  QLPoolScope running(pool);  // a library stop leaves this thread's records alone meanwhile
  // Bookkeeping first, so that a failure leaves an old block as it was.
  ThreadRecord *t = findOrCreateThread(p, self);
  if (!t) return nullptr;
  OwnerRecord *owner = findOrCreateOwner(t, key);
  if (!owner) return nullptr;
  if (!old) {
    auto *h = static_cast<BlockHeader *>(AllocateMemory(nullptr, uint32_t(total), flags));
    if (!h) return nullptr;
    h->next = owner->first;
    owner->first = h;
    return userOf(h);
  }
  // A block is resized only through the lists of the thread that holds it:
  // another thread's block or an unknown pointer is refused, never moved.
  BlockHeader *oldHeader = headerOf(old);
  BlockPlace place = locate(t, oldHeader);
  if (!place.owner) return nullptr;
  BlockHeader *next = oldHeader->next;
  auto *h = static_cast<BlockHeader *>(AllocateMemory(oldHeader, uint32_t(total), flags));
  if (!h) return nullptr;
  h->next = next;
  if (place.owner == owner) {
    *place.link = h;  // keeps its place, moved or not
  } else {
    *place.link = next;  // filed under another key of this thread: it now belongs to key
    h->next = owner->first;
    owner->first = h;
  }
  return userOf(h);
}

void *QLAllocateGrow(int32_t pool, void *old, uint32_t size, uint16_t flags, QLOwnerKey key, int32_t line,
                     const char *file) {
  const uint64_t grown = uint64_t(size) + size / 2;
  if (grown > UINT32_MAX) return nullptr;
  return QLAllocate(pool, old, uint32_t(grown), flags, key, line, file);
}

int32_t QLFreeBlock(int32_t pool, void *block) {
  if (!validPool(pool) || !block) return 0;
  QLPoolScope running(pool);
  ThreadRecord *t = findThread(g_pools[pool], pthread_self());
  if (!t) return 0;
  BlockHeader *h = headerOf(block);
  BlockPlace place = locate(t, h);
  if (!place.owner) return 0;
  *place.link = h->next;
  FreeMemory(h);
  return 0;
}

int32_t QLFreeOwner(int32_t pool, QLOwnerKey key) {
  if (!validPool(pool)) return 0;
  Pool &p = g_pools[pool];
  const pthread_t self = pthread_self();
  if (key == QL_KEY_POOL) {
    freeThreads(detachPool(pool));
    return 0;
  }
  if (key == QL_KEY_THREAD) {
    ThreadRecord *mine = nullptr;
    {
      std::lock_guard<std::mutex> g(p.lock);
      for (ThreadRecord **l = &p.head; *l; l = &(*l)->next)
        if (pthread_equal((*l)->thread, self)) {
          mine = *l;
          *l = mine->next;
          mine->next = nullptr;
          break;
        }
    }
    freeThreads(mine);
    return 0;
  }
  QLPoolScope running(pool);
  ThreadRecord *t = findThread(p, self);
  if (!t) return 0;
  for (OwnerRecord **l = &t->owners; *l; l = &(*l)->next)
    if ((*l)->key == key) {
      OwnerRecord *o = *l;
      *l = o->next;
      o->next = nullptr;
      freeOwners(o);
      break;
    }
  return 0;
}

int32_t QLFreeOwnerAndReturn(int32_t pool, int32_t result, QLOwnerKey key) {
  const int32_t r = QLFreeOwner(pool, key);
  return r != 0 ? r : result;
}

long QLFreeAllPools() {
  for (int32_t pool = 0; pool < QL_POOL_COUNT; ++pool) freeThreads(detachPool(pool));
  return 0;
}

void QLPoolEnter(int32_t pool) {
  if (!validPool(pool)) return;
  std::lock_guard<std::mutex> g(g_pools[pool].lock);
  ++g_pools[pool].running;
}

void QLPoolLeave(int32_t pool) {
  if (!validPool(pool)) return;
  std::lock_guard<std::mutex> g(g_pools[pool].lock);
  if (g_pools[pool].running > 0) --g_pools[pool].running;
}

int32_t QLPoolRunning(int32_t pool) {
  if (!validPool(pool)) return 0;
  std::lock_guard<std::mutex> g(g_pools[pool].lock);
  return g_pools[pool].running;
}

QLPoolCensus QLPoolCount(int32_t pool) {
  QLPoolCensus c{0, 0, 0};
  if (!validPool(pool)) return c;
  std::lock_guard<std::mutex> g(g_pools[pool].lock);
  for (ThreadRecord *t = g_pools[pool].head; t; t = t->next) {
    ++c.threads;
    for (OwnerRecord *o = t->owners; o; o = o->next) {
      ++c.owners;
      for (BlockHeader *b = o->first; b; b = b->next) ++c.blocks;
    }
  }
  return c;
}

int32_t QLOwnerBlockCount(int32_t pool, QLOwnerKey key) {
  if (!validPool(pool)) return 0;
  ThreadRecord *t = findThread(g_pools[pool], pthread_self());
  OwnerRecord *o = t ? findOwner(t, key) : nullptr;
  int32_t n = 0;
  for (BlockHeader *b = o ? o->first : nullptr; b; b = b->next) ++n;
  return n;
}
