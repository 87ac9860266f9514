#include "core/PMBlockCache.h"

#include <malloc.h>

#include <algorithm>
#include <cstdlib>
#include <mutex>

namespace pmblocks {
namespace {

struct Kept {
  void *block;                          // the kept block
  uint64_t size;  // usable bytes
};

std::mutex g_mutex;
Kept g_kept[kMaxKeptBlocks];
int g_count = 0;
uint64_t g_bytes = 0;

void removeAt(int i) {
  g_bytes -= g_kept[i].size;
  g_kept[i] = g_kept[--g_count];
}

// Takes the blocks out under the lock and frees them after it.
int detachAll(void **out) {
  const int n = g_count;
  for (int i = 0; i < n; ++i) out[i] = g_kept[i].block;
  g_count = 0;
  g_bytes = 0;
  return n;
}

void freeEach(void **blocks, int n) {
  for (int i = 0; i < n; ++i) free(blocks[i]);
}

struct Owner {
  ~Owner() { ReleaseAll(); }
} g_owner;

}  // namespace

void *Take(uint32_t size) {
  if (size < kMinKeptBytes) return nullptr;
  void *stale[kMaxKeptBlocks];
  int staleCount;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    int best = -1;
    for (int i = 0; i < g_count; ++i) {
      const uint64_t s = g_kept[i].size;
      if (s >= size && s / 2 <= size && (best < 0 || s < g_kept[best].size)) best = i;
    }
    if (best >= 0) {
      void *p = g_kept[best].block;
      removeAt(best);
      return p;
    }
    // Larger than anything kept: a larger page has begun, and what the last
    // one used goes back before the new block is made.
    uint64_t largest = 0;
    for (int i = 0; i < g_count; ++i) largest = std::max(largest, g_kept[i].size);
    staleCount = size > largest ? detachAll(stale) : 0;
  }
  freeEach(stale, staleCount);
  return nullptr;
}

bool Keep(void *block) {
  if (!block) return false;
  const uint64_t size = malloc_usable_size(block);
  if (size < kMinKeptBytes || size > kMaxKeptBytes) return false;
  void *evicted = nullptr;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    if (g_count == kMaxKeptBlocks || g_bytes + size > kMaxKeptBytes) {
      // Full: the smallest kept block makes room for a larger one, once.
      int smallest = 0;
      for (int i = 1; i < g_count; ++i)
        if (g_kept[i].size < g_kept[smallest].size) smallest = i;
      if (g_count == 0 || g_kept[smallest].size >= size || g_bytes - g_kept[smallest].size + size > kMaxKeptBytes)
        return false;
      evicted = g_kept[smallest].block;
      removeAt(smallest);
    }
    g_kept[g_count++] = {block, size};
    g_bytes += size;
  }
  free(evicted);
  return true;
}

void ReleaseAll() {
  void *blocks[kMaxKeptBlocks];
  int n;
  {
    std::lock_guard<std::mutex> lock(g_mutex);
    n = detachAll(blocks);
  }
  freeEach(blocks, n);
}

int KeptBlocks() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_count;
}

uint64_t KeptBytes() {
  std::lock_guard<std::mutex> lock(g_mutex);
  return g_bytes;
}

}  // namespace pmblocks
