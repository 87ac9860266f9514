#include "job/PipeBlockPool.h"

#include <mutex>
#include <new>
#include <utility>

#include "HugePages.h"

namespace qvpipe {
namespace {

// Plain arrays: no destructor runs at the process's exit under a job thread that
// still gives a block back, and a give never allocates.
std::mutex g_lock;
uint8_t *g_kept[kKeptBlocksMax] = {};
size_t g_keptCount = 0;

struct JobBlock {
  uint8_t *block;  // a kept job block; null: a free slot
  uint64_t size;   // its bytes
};
JobBlock g_jobBlocks[kKeptJobBlocksMax] = {};  // null: a free slot

// A block's allocation starts on a huge-page boundary: its first 2 MiB are one
// huge page when the kernel gives one; the data's last kBlockDataOffsetBytes
// lie in one 4 KiB page beyond.
constexpr std::align_val_t kPipeBlockAlignment{qvmem::kHugePageBytes};
constexpr size_t kPipeBlockAllocationBytes = size_t(kBlockBytes + kBlockDataOffsetBytes);

uint8_t *newPipeBlock() {
  void *page = ::operator new[](kPipeBlockAllocationBytes, kPipeBlockAlignment, std::nothrow);
  if (!page) return nullptr;
  qvmem::AdviseHugePages(page, kPipeBlockAllocationBytes);
  return static_cast<uint8_t *>(page) + kBlockDataOffsetBytes;
}

void deletePipeBlock(uint8_t *block) {
  if (block) ::operator delete[](block - kBlockDataOffsetBytes, kPipeBlockAlignment);
}

}  // namespace

uint8_t *TakeBlock() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_keptCount > 0) return std::exchange(g_kept[--g_keptCount], nullptr);
  }
  return newPipeBlock();
}

void GiveBlock(uint8_t *block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_keptCount < kKeptBlocksMax) {
      g_kept[g_keptCount++] = block;
      return;
    }
  }
  deletePipeBlock(block);
}

uint8_t *TakeJobBlock(uint64_t size, uint64_t *allocated) {
  *allocated = 0;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    JobBlock *best = nullptr;
    for (JobBlock &j : g_jobBlocks)
      if (j.block && j.size >= size && (!best || j.size < best->size)) best = &j;
    if (best) {
      uint8_t *block = best->block;
      *allocated = best->size;
      *best = JobBlock{};
      return block;
    }
  }
  uint8_t *block = new (std::nothrow) uint8_t[size ? size : 1];
  if (block) *allocated = size;
  qvmem::AdviseHugePages(block, size);
  return block;
}

void GiveJobBlock(uint8_t *block, uint64_t size) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(g_lock);
  JobBlock *slot = nullptr;
  for (JobBlock &j : g_jobBlocks)
    if (!slot || !j.block || (slot->block && j.size < slot->size)) slot = &j;
  if (slot->block && slot->size >= size) {
    delete[] block;
    return;
  }
  delete[] slot->block;
  *slot = JobBlock{block, size};
}

void ReleaseKeptBlocks() {
  uint8_t *blocks[kKeptBlocksMax] = {};
  JobBlock jobBlocks[kKeptJobBlocksMax] = {};
  {
    std::lock_guard<std::mutex> lock(g_lock);
    std::swap(blocks, g_kept);
    std::swap(jobBlocks, g_jobBlocks);
    g_keptCount = 0;
  }
  for (uint8_t *b : blocks) deletePipeBlock(b);
  for (JobBlock &j : jobBlocks) delete[] j.block;
}

size_t KeptJobBlockCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  size_t n = 0;
  for (const JobBlock &j : g_jobBlocks) n += j.block ? 1 : 0;
  return n;
}

size_t KeptBlockCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_keptCount;
}

}  // namespace qvpipe
