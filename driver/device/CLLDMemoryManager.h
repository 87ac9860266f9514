// Owner of every record the driver hands to its caller. The caller returns a
// record with QVMemFree; whatever it keeps is freed with the manager when the
// driver stops.
#pragma once
#include <cstddef>

#include "base/QvOs.h"

class CLLDMemoryManager {
public:
  CLLDMemoryManager();
  ~CLLDMemoryManager();
  CLLDMemoryManager(const CLLDMemoryManager &) = delete;
  CLLDMemoryManager &operator=(const CLLDMemoryManager &) = delete;

  // A new block of size bytes (not cleared) entered in the table, or null.
  void *NewMem(size_t size);
  // Frees the block when the table holds it; other pointers are ignored.
  void DeleteMem(void *block);
  DWORD GetUsedCount();

private:
  struct Slot {
    int32_t blUsed;   // flag: the slot holds a block
    void *pMemory;    // the block (malloc'd)
  };
  mutex_Info mtxTable;     // guards the table
  Slot *pSlots = nullptr;  // the table, dwCapacity slots (calloc'd)
  DWORD dwCapacity = 0;    // slots in the table, a count
  DWORD dwUsed = 0;        // slots in use, a count
};
