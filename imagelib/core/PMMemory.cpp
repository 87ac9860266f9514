// Library allocator: heap policy (zero fill, reuse of a large enough block,
// reallocation otherwise, page-sized blocks kept across pages), optional heap
// hooks, and usage accounting kept in one list under one mutex so that modules
// may allocate from several threads.
#include "core/PMMemory.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <malloc.h>
#include <mutex>
#include <new>
#include <unordered_set>

#include "HugePages.h"
#include "core/PMBlockCache.h"
#include "core/PMDebug.h"
#include "core/PMExportFailure.h"

int32_t nPMInitializeCount = 0;

namespace {

struct MemoryUsageNode {
  void *block;                          // the block the node accounts for
  uint32_t size;  // requested size plus the node's own size; only grows
  MemoryUsageNode *next;                // next node; null after the last
};
constexpr uint64_t kNodeSize = sizeof(MemoryUsageNode);

std::mutex g_usageMutex;
MemoryUsageNode *pFirst = nullptr;
uint32_t unMemoryUsage = 0;
uint32_t unMemoryUsageMax = 0;

std::atomic<PMAllocFunc> pAllocFunction{nullptr};
std::atomic<PMFreeFunc> pFreeFunction{nullptr};
std::atomic<PMReallocFunc> pReallocFunction{nullptr};
std::atomic<PMGlobalSizeFunc> pGlobalSizeFunction{nullptr};

bool accounting() { return (nDebugLevel & PM_DBG_MEMORY) != 0; }

// Blocks the allocator handed out and that were not released yet, so that an
// operation replacing a caller's *pDes frees it only when it is the library's.
// The set goes with the library (also when it is unloaded); blocks released
// after that, during static destruction, are simply not looked up any more.
std::mutex g_liveMutex;
std::unordered_set<const void *> *g_live = nullptr;  // made on first use
bool g_liveClosed = false;
struct LiveBlocksOwner {
  ~LiveBlocksOwner() {
    std::lock_guard<std::mutex> lock(g_liveMutex);
    delete g_live;
    g_live = nullptr;
    g_liveClosed = true;
  }
} g_liveOwner;

// Entered once the heap call is done. A block that may move was dropped from
// the set before the call (blockMoving): once the heap released it, another
// thread may be handed the same address and its entry must not be erased here.
void liveAdd(const void *block) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(g_liveMutex);
  if (g_liveClosed) return;
  try {
    if (!g_live) g_live = new std::unordered_set<const void *>();
    g_live->insert(block);
  } catch (const std::bad_alloc &) {
    // Unknown to the query: such a block is never released in a caller's place.
  }
}

void liveRemove(const void *block) {
  if (!block) return;
  std::lock_guard<std::mutex> lock(g_liveMutex);
  if (g_live) g_live->erase(block);
}

}  // namespace

int PMIsLibraryBlock(const void *block) {
  if (!block) return 0;
  std::lock_guard<std::mutex> lock(g_liveMutex);
  return g_live && g_live->count(block) ? 1 : 0;
}

namespace {

// Takes old's node out of the list before the heap may release old (see liveAdd).
MemoryUsageNode *usageDetach(void *old) {
  if (!old || !accounting()) return nullptr;
  std::lock_guard<std::mutex> lock(g_usageMutex);
  MemoryUsageNode *prev = nullptr;
  for (MemoryUsageNode *n = pFirst; n; prev = n, n = n->next) {
    if (n->block != old) continue;
    if (prev)
      prev->next = n->next;
    else
      pFirst = n->next;
    n->next = nullptr;
    return n;
  }
  return nullptr;
}

// Links node (a detached one, or a new one when null) for block at the list's end
// and counts what the block grew by.
void usageAttach(MemoryUsageNode *node, void *block, uint32_t size) {
  if (!block || !accounting()) {
    free(node);
    return;
  }
  std::lock_guard<std::mutex> lock(g_usageMutex);
  if (!node) {
    node = static_cast<MemoryUsageNode *>(calloc(1, sizeof(MemoryUsageNode)));
    if (!node) {
      PMLOG(0x80000001, "Warning!!Memory allocation failed on MemoryUsage.\n");
      return;
    }
  }
  MemoryUsageNode **tail = &pFirst;
  while (*tail) tail = &(*tail)->next;
  *tail = node;
  const uint64_t want = static_cast<uint64_t>(size) + kNodeSize;
  uint32_t delta = 0;
  if (want > node->size) {
    const uint64_t grown = want > UINT32_MAX ? UINT32_MAX : want;
    delta = static_cast<uint32_t>(grown - node->size);
  }
  node->size += delta;
  node->block = block;
  const uint64_t total = static_cast<uint64_t>(unMemoryUsage) + delta;
  unMemoryUsage = total > UINT32_MAX ? UINT32_MAX : static_cast<uint32_t>(total);
  if (unMemoryUsage > unMemoryUsageMax) unMemoryUsageMax = unMemoryUsage;
}

// Book-keeping around one heap call on old (null for a new block): old leaves
// the live set and the list before the call and the result enters after it.
class BlockMove {
 public:
  explicit BlockMove(void *old) : old_(old), node_(usageDetach(old)) {
    if (old_) liveRemove(old_);
  }
  // result: what the heap call gave (null on failure, when old stays valid).
  void *done(void *result, uint32_t size) {
    void *kept = result ? result : old_;
    liveAdd(kept);
    usageAttach(node_, kept, result ? size : 0);
    PMLOG(0x80000009, "Output pointer=%p\n", result);
    return result;
  }

 private:
  void *old_;                           // the caller's block before the move
  MemoryUsageNode *node_;               // its usage node
};

}  // namespace

void MemoryUsage_Add(void *old, void *block, uint32_t size) {
  if (!block || !accounting()) return;
  usageAttach(usageDetach(old), block, size);
}

void MemoryUsage_Sub(void *block) {
  if (!block || !accounting()) return;
  std::lock_guard<std::mutex> lock(g_usageMutex);
  MemoryUsageNode *prev = nullptr;
  for (MemoryUsageNode *n = pFirst; n; prev = n, n = n->next) {
    if (n->block != block) continue;
    unMemoryUsage = n->size > unMemoryUsage ? 0 : unMemoryUsage - n->size;
    if (prev)
      prev->next = n->next;
    else
      pFirst = n->next;
    free(n);
    return;
  }
}

void MemoryUsage_Reset() {
  std::lock_guard<std::mutex> lock(g_usageMutex);
  for (MemoryUsageNode *n = pFirst; n;) {
    MemoryUsageNode *next = n->next;
    free(n);
    n = next;
  }
  pFirst = nullptr;
  unMemoryUsage = 0;
  unMemoryUsageMax = 0;
}

uint32_t MemoryUsage_Current() {
  std::lock_guard<std::mutex> lock(g_usageMutex);
  return unMemoryUsage;
}

uint32_t MemoryUsage_Max() {
  std::lock_guard<std::mutex> lock(g_usageMutex);
  return unMemoryUsageMax;
}

void *AllocateMemoryInternal(void *old, uint32_t size, uint16_t flags) {
  const bool zero = (flags & PM_ALLOC_ZERO) != 0;
  BlockMove move(old);
  void *p = old;
  if (!old) {
    p = pmblocks::Take(size);
    if (p && zero) memset(p, 0, size);
    if (!p) {
      p = zero ? calloc(size, 1) : malloc(size);
      qvmem::AdviseHugePages(p, size);
    }
  } else if (malloc_usable_size(old) < size) {
    p = realloc(old, size);
    qvmem::AdviseHugePages(p, size);
    if (p && zero) memset(p, 0, size);
  } else if (zero) {
    memset(p, 0, size);
  }
  return move.done(p, size);
}

void *AllocateMemory(void *old, uint32_t size, uint32_t flags) {
  PMAllocFunc alloc = pAllocFunction.load(std::memory_order_acquire);
  PMFreeFunc freeFn = pFreeFunction.load(std::memory_order_acquire);
  PMReallocFunc reallocFn = pReallocFunction.load(std::memory_order_acquire);
  PMGlobalSizeFunc sizeFn = pGlobalSizeFunction.load(std::memory_order_acquire);
  if (!alloc) {
    if (freeFn || reallocFn || sizeFn) return nullptr;  // partial hook set: nothing works
    return AllocateMemoryInternal(old, size, static_cast<uint16_t>(flags));
  }
  if (!freeFn || !reallocFn || !sizeFn) return nullptr;
  BlockMove move(old);
  void *p;
  if (!old) {
    PMLOG(0x80000005, "Allocate buffer with external user provided functions.\n");
    p = alloc(size);
  } else if (sizeFn(old) < size) {
    PMLOG(0x80000005, "Re-allocate buffer with external user provided functions.\n");
    p = reallocFn(old, size);
  } else {
    p = old;
  }
  if (p && (flags & PM_ALLOC_ZERO)) memset(p, 0, size);
  return move.done(p, size);
}

uint64_t PMLibraryBlockSize(void *block) {
  if (!PMIsLibraryBlock(block)) return 0;
  PMAllocFunc alloc = pAllocFunction.load(std::memory_order_acquire);
  PMGlobalSizeFunc sizeFn = pGlobalSizeFunction.load(std::memory_order_acquire);
  if (alloc) return sizeFn ? sizeFn(block) : 0;
  return malloc_usable_size(block);
}

void *AllocateMemory64(void *old, uint64_t size, uint32_t flags) {
  if (size > UINT32_MAX) return nullptr;
  return AllocateMemory(old, static_cast<uint32_t>(size), flags);
}

void *FreeMemoryInternal(void *block) {
  liveRemove(block);
  MemoryUsage_Sub(block);
  if (!pmblocks::Keep(block)) free(block);
  return nullptr;
}

extern "C" long FreeMemory(void *block) try {
  PMAllocFunc alloc = pAllocFunction.load(std::memory_order_acquire);
  PMFreeFunc freeFn = pFreeFunction.load(std::memory_order_acquire);
  PMReallocFunc reallocFn = pReallocFunction.load(std::memory_order_acquire);
  PMGlobalSizeFunc sizeFn = pGlobalSizeFunction.load(std::memory_order_acquire);
  if (!alloc && !freeFn && !reallocFn && !sizeFn) {
    FreeMemoryInternal(block);
  } else if (alloc && freeFn && reallocFn && sizeFn) {
    MemoryUsage_Sub(block);
    liveRemove(block);
    if (block) {
      PMLOG(0x80000005, "Free buffer with external user provided functions.\n");
      freeFn(block);
    }
  }
  return 0;
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}

int SetAllocFunctions(PMAllocFunc alloc, PMFreeFunc free, PMReallocFunc realloc, PMGlobalSizeFunc size) {
  if (nPMInitializeCount > 0)
    PMLOG(0x80000001, "Warning!!Should be called before InitializeLib() and after TerminateLib().\n");
  pAllocFunction.store(alloc, std::memory_order_release);
  pFreeFunction.store(free, std::memory_order_release);
  pReallocFunction.store(realloc, std::memory_order_release);
  pGlobalSizeFunction.store(size, std::memory_order_release);
  return (alloc && free && realloc && size) ? 1 : 0;
}

long MemoryAllocationTest(const uint8_t *buffer, int unitSize, int count, long *pStatus) {
  if ((nDebugLevel & PM_DBG_LEVEL_MASK) <= 5) {
    if (pStatus) *pStatus = 0;
    return 0;
  }
  PMLOG(0x80000001, "In\n");
  const int64_t n = static_cast<int64_t>(unitSize) * count;
  if (buffer && n > 0) {
    auto *probe = const_cast<volatile uint8_t *>(buffer + (n - 1));
    PMLOG(0x80000001, "In: Testing to read from pBuffer, pBuffer=%p, at position=%llu\n",
          static_cast<const void *>(buffer), static_cast<unsigned long long>(n - 1));
    uint8_t v = *probe;
    if ((nDebugLevel & PM_DBG_LEVEL_MASK) > 8) {
      PMLOG(0x80000001, "In: Testing to write to pBuffer, pBuffer=%p, at position=%llu\n",
            static_cast<const void *>(buffer), static_cast<unsigned long long>(n - 1));
      *probe = v;
    }
  }
  PMLOG(0x80000001, "In: Memory allocation testing...\n");
  long msg = 0, status = 0;
  void *p = AllocateMemoryInternal(nullptr, 4096, 0);
  if (!p) {
    PMLOG(0x80000001, ": Exception!!Critical issue!!Memory Test - Failed!!\n");
    msg = ERR_PROCESSFAIL;
    status = SS_BUFFEROVERWRITE;
  }
  FreeMemoryInternal(p);
  PMLOG(0x80000001, "Out: Memory Test - Msg=%ld, Status=%ld\n", msg, status);
  if (pStatus) *pStatus = status;
  return msg;
}

namespace {

// Band line counts summed, or -1 after logging the faulty band.
int64_t totalBandLines(long bandCount, const MULTIBANDIMAGE *bands) {
  int64_t total = 0;
  for (long i = 0; i < bandCount; ++i) {
    if (!bands[i].pData) {
      PMLOG(0x80000001, "Error!!Wrong MULTIBANDIMAGE band pointer. Issued Band No lId=%ld\n", i);
      return -1;
    }
    if (bands[i].unLines == 0) {
      PMLOG(0x80000001, "Error!!Wrong MULTIBANDIMAGE band line number. Issued Band No lId=%ld\n", i);
      return -1;
    }
    total += bands[i].unLines;
  }
  return total;
}

uint8_t **allocRowTable(int64_t entries) {
  void *p = nullptr;
  const uint64_t bytes = static_cast<uint64_t>(entries) * sizeof(uint8_t *);
  if (bytes <= UINT32_MAX) p = AllocateMemoryInternal(nullptr, static_cast<uint32_t>(bytes), PM_ALLOC_ZERO);
  if (!p) PMLOG(0x80000001, "Error!!Allocate buffer failed!\n");
  return static_cast<uint8_t **>(p);
}

}  // namespace

uint8_t **ConvertMULTIBANDToImage2D(long bandCount, const MULTIBANDIMAGE *bands, uint32_t minLines,
                                    uint32_t rowStride) {
  PMLOG(0x80000009, "In\n");
  if (!bands || bandCount <= 0 || minLines == 0) {
    PMLOG(0x80000001, "Error!!Wrong MULTIBANDIMAGE band.\n");
    return nullptr;
  }
  const int64_t total = totalBandLines(bandCount, bands);
  if (total < 0) return nullptr;
  if (minLines > total) {
    PMLOG(0x80000001, "Error!!Wrong MULTIBANDIMAGE lines. Total Band Line=%lld\n", static_cast<long long>(total));
    return nullptr;
  }
  uint8_t **rows = allocRowTable(total);
  if (!rows) return nullptr;
  int64_t e = 0;
  for (long b = 0; b < bandCount; ++b)
    for (uint32_t k = 0; k < bands[b].unLines; ++k)
      rows[e++] = bands[b].pData + static_cast<size_t>(k) * rowStride;
  PMLOG(0x80000009, "Out: pImage2D=%p\n", static_cast<void *>(rows));
  return rows;
}

uint8_t **ConvertMULTIBANDToImage2D_Offset(long bandCount, const MULTIBANDIMAGE *bands, uint8_t bitsPerPixel,
                                           uint16_t x, uint16_t y, uint32_t width, uint32_t lines,
                                           uint32_t rowStride) {
  PMLOG(0x80000009, "In\n");
  const bool depthOk = bitsPerPixel == 8 || bitsPerPixel == 24 || bitsPerPixel == 32;
  if (!bands || bandCount <= 0 || !depthOk || lines == 0 || width == 0 || x >= width) {
    PMLOG(0x80000001, "Error!!Wrong MULTIBANDIMAGE band.\n");
    return nullptr;
  }
  const int64_t total = totalBandLines(bandCount, bands);
  if (total < 0) return nullptr;
  if (y >= total) {
    PMLOG(0x80000001, "Error!!Wrong MULTIBANDIMAGE lines. Total Band Line=%lld\n", static_cast<long long>(total));
    return nullptr;
  }
  if (lines > total - y) {
    PMLOG(0x80000001, "Error!!Wrong MULTIBANDIMAGE lines. Total Band offseted Line=%lld\n",
          static_cast<long long>(total - y));
    return nullptr;
  }
  uint8_t **rows = allocRowTable(total - y);
  if (!rows) return nullptr;
  const size_t xBytes = (static_cast<size_t>(bitsPerPixel) * x + 7) / 8;
  int64_t bandStart = 0;
  uint32_t j = 0;
  for (long b = 0; b < bandCount && j < lines; ++b) {
    const int64_t bandEnd = bandStart + bands[b].unLines;
    for (; j < lines && y + static_cast<int64_t>(j) < bandEnd; ++j) {
      const int64_t inBand = y + static_cast<int64_t>(j) - bandStart;
      rows[j] = bands[b].pData + xBytes + static_cast<size_t>(inBand) * rowStride;
    }
    bandStart = bandEnd;
  }
  PMLOG(0x80000009, "Out: pImage2D=%p\n", static_cast<void *>(rows));
  return rows;
}
