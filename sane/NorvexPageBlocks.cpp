#include "NorvexPageBlocks.h"

#include <sys/mman.h>

#include <cstring>
#include <mutex>

namespace norvexscan {

namespace {

// A block's mapping starts with its size; the caller's bytes follow, aligned for any type.
struct BlockHeader {
  uint64_t mappedBytes;  // bytes of the whole mapping, header included
};
constexpr uint64_t kHeaderBytes = 64;  // keeps the caller's bytes cache-line aligned
static_assert(sizeof(BlockHeader) <= kHeaderBytes);
constexpr uint64_t kMapGrainBytes = 4096;  // the mapping's unit

// Kept blocks and the count of blocks mapped; the data thread gives blocks back too.
std::mutex g_BlockLock;
unsigned char *g_Kept[kIdlePageBlocksKept];  // bases of kept mappings
unsigned g_KeptCount;
unsigned g_MappedCount;
uint64_t g_MapsMade;

BlockHeader *headerOf(unsigned char *block) { return reinterpret_cast<BlockHeader *>(block - kHeaderBytes); }
uint64_t roomOf(unsigned char *base) { return reinterpret_cast<BlockHeader *>(base)->mappedBytes - kHeaderBytes; }

uint64_t mappingFor(uint64_t size) {
  const uint64_t whole = size + kHeaderBytes;
  return (whole + kMapGrainBytes - 1) / kMapGrainBytes * kMapGrainBytes;
}

unsigned char *mapBlock(uint64_t size) {
  const uint64_t bytes = mappingFor(size);
  void *base = mmap(nullptr, bytes, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  static_cast<BlockHeader *>(base)->mappedBytes = bytes;
  std::lock_guard<std::mutex> lock(g_BlockLock);
  ++g_MappedCount;
  ++g_MapsMade;
  return static_cast<unsigned char *>(base) + kHeaderBytes;
}

void unmapBase(unsigned char *base) {
  munmap(base, reinterpret_cast<BlockHeader *>(base)->mappedBytes);
}

}  // namespace

unsigned char *TakePageBlock(uint64_t size) {
  if (size > UINT64_MAX / 2) return nullptr;
  {
    // The smallest kept block that holds the size: a larger one may serve a larger page.
    std::lock_guard<std::mutex> lock(g_BlockLock);
    unsigned best = g_KeptCount;
    for (unsigned i = 0; i < g_KeptCount; ++i)
      if (roomOf(g_Kept[i]) >= size && (best == g_KeptCount || roomOf(g_Kept[i]) < roomOf(g_Kept[best]))) best = i;
    if (best != g_KeptCount) {
      unsigned char *base = g_Kept[best];
      g_Kept[best] = g_Kept[--g_KeptCount];
      return base + kHeaderBytes;
    }
  }
  return mapBlock(size);
}

unsigned char *GrowPageBlock(unsigned char *block, uint64_t size) {
  if (!block) return TakePageBlock(size);
  if (size > UINT64_MAX / 2) return nullptr;
  unsigned char *base = block - kHeaderBytes;
  if (roomOf(base) >= size) return block;
  const uint64_t bytes = mappingFor(size);
  void *moved = mremap(base, headerOf(block)->mappedBytes, bytes, MREMAP_MAYMOVE);
  if (moved == MAP_FAILED) return nullptr;
  static_cast<BlockHeader *>(moved)->mappedBytes = bytes;
  return static_cast<unsigned char *>(moved) + kHeaderBytes;
}

void GivePageBlock(unsigned char *block) {
  if (!block) return;
  unsigned char *base = block - kHeaderBytes;
  std::unique_lock<std::mutex> lock(g_BlockLock);
  if (g_KeptCount < kIdlePageBlocksKept) {
    g_Kept[g_KeptCount++] = base;
    return;
  }
  // Past the bound the smallest goes, so that the kept ones serve the largest pages.
  unsigned smallest = 0;
  for (unsigned i = 1; i < g_KeptCount; ++i)
    if (roomOf(g_Kept[i]) < roomOf(g_Kept[smallest])) smallest = i;
  if (roomOf(g_Kept[smallest]) < roomOf(base)) std::swap(base, g_Kept[smallest]);
  --g_MappedCount;
  lock.unlock();
  unmapBase(base);
}

void ReleaseKeptPageBlocks() {
  std::lock_guard<std::mutex> lock(g_BlockLock);
  for (unsigned i = 0; i < g_KeptCount; ++i) unmapBase(g_Kept[i]);
  g_MappedCount -= g_KeptCount;
  g_KeptCount = 0;
}

unsigned KeptPageBlocks() {
  std::lock_guard<std::mutex> lock(g_BlockLock);
  return g_KeptCount;
}

unsigned MappedPageBlocks() {
  std::lock_guard<std::mutex> lock(g_BlockLock);
  return g_MappedCount;
}

uint64_t PageBlockMapsMade() {
  std::lock_guard<std::mutex> lock(g_BlockLock);
  return g_MapsMade;
}

}  // namespace norvexscan
