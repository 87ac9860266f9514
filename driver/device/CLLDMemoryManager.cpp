/*
 * Hands out malloc'd blocks and records each in a growing slot table, so that those never returned
 * can be freed at the end. One mutex covers the table and its counts.
 */
#include "device/CLLDMemoryManager.h"

#include <cstdlib>
#include <cstring>

namespace {
constexpr DWORD kGrowth = 10;
}

CLLDMemoryManager::CLLDMemoryManager() {
  InitialInvalidQvMutex(&mtxTable);
  CreateQvMutex(&mtxTable);
}

CLLDMemoryManager::~CLLDMemoryManager() {
  for (DWORD i = 0; i < dwCapacity; ++i)
    if (pSlots[i].blUsed) free(pSlots[i].pMemory);
  free(pSlots);
  DestroyQvMutex(&mtxTable);
}

void *CLLDMemoryManager::NewMem(size_t size) {
  LockQvMutex(&mtxTable);
  // Grows only when full, so the search below finds a free slot. The old table is kept until the
  // new one exists, and calloc marks the added slots unused.
  if (dwUsed == dwCapacity) {
    Slot *grown = static_cast<Slot *>(calloc(size_t(dwCapacity) + kGrowth, sizeof(Slot)));
    if (!grown) {
      UnlockQvMutex(&mtxTable);
      return nullptr;
    }
    if (pSlots) memcpy(grown, pSlots, sizeof(Slot) * dwCapacity);
    free(pSlots);
    pSlots = grown;
    dwCapacity += kGrowth;
  }
  void *block = nullptr;
  for (DWORD i = 0; i < dwCapacity; ++i) {
    if (pSlots[i].blUsed) continue;
    // Size 0 still asks for one byte, so null means failure.
    block = malloc(size ? size : 1);
    if (block) {
      pSlots[i].pMemory = block;
      pSlots[i].blUsed = 1;
      ++dwUsed;
    }
    break;
  }
  UnlockQvMutex(&mtxTable);
  return block;
}

void CLLDMemoryManager::DeleteMem(void *block) {
  if (!block) return;
  LockQvMutex(&mtxTable);
  // Searching before freeing makes unknown or already returned pointers harmless.
  for (DWORD i = 0; i < dwCapacity; ++i) {
    if (pSlots[i].blUsed && pSlots[i].pMemory == block) {
      free(block);
      pSlots[i].pMemory = nullptr;
      pSlots[i].blUsed = 0;
      --dwUsed;
      break;
    }
  }
  UnlockQvMutex(&mtxTable);
}

DWORD CLLDMemoryManager::GetUsedCount() {
  LockQvMutex(&mtxTable);
  DWORD n = dwUsed;
  UnlockQvMutex(&mtxTable);
  return n;
}
