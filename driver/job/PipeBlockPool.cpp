#include "job/PipeBlockPool.h"

#include <mutex>
#include <new>
#include <vector>

namespace qvpipe {
namespace {

std::mutex g_lock;
std::vector<uint8_t *> g_kept;  // reserved to kKeptBlocksMax: a give never allocates

}  // namespace

uint8_t *TakeBlock() {
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (!g_kept.empty()) {
      uint8_t *block = g_kept.back();
      g_kept.pop_back();
      return block;
    }
  }
  return new (std::nothrow) uint8_t[kBlockBytes];
}

void GiveBlock(uint8_t *block) {
  if (!block) return;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    if (g_kept.capacity() < kKeptBlocksMax) {
      try {
        g_kept.reserve(kKeptBlocksMax);
      } catch (const std::bad_alloc &) {
      }
    }
    if (g_kept.size() < g_kept.capacity() && g_kept.size() < kKeptBlocksMax) {
      g_kept.push_back(block);
      return;
    }
  }
  delete[] block;
}

void ReleaseKeptBlocks() {
  std::vector<uint8_t *> blocks;
  {
    std::lock_guard<std::mutex> lock(g_lock);
    blocks.swap(g_kept);
  }
  for (uint8_t *b : blocks) delete[] b;
}

size_t KeptBlockCount() {
  std::lock_guard<std::mutex> lock(g_lock);
  return g_kept.size();
}

}  // namespace qvpipe
