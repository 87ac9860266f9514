// Placeholder allocator: plain heap, no accounting yet.
#include "frame/PMMemory.h"
#include <cstdlib>
#include <cstring>
#include <malloc.h>

// Allocates, grows or reuses a block; one that is large enough is returned as it is. Growing keeps
// the contents unless PM_ALLOC_ZERO is set. If growing fails the result is NULL and old still
// belongs to the caller.
void *AllocateMemoryInternal(void *old, uint32_t size, uint16_t flags) {
  void *p = old;
  if (!old) {
    p = (flags & PM_ALLOC_ZERO) ? calloc(size, 1) : malloc(size);
  } else if (malloc_usable_size(old) < size) {
    p = realloc(old, size);
    if (p && (flags & PM_ALLOC_ZERO)) memset(p, 0, size);
  } else if (flags & PM_ALLOC_ZERO) {
    memset(p, 0, size);
  }
  return p;
}

// Flags above the low 16 bits are dropped; PM_ALLOC_ZERO is within them.
void *AllocateMemory(void *old, uint32_t size, uint32_t flags) {
  return AllocateMemoryInternal(old, size, static_cast<uint16_t>(flags));
}

// Returns NULL so that a caller can free and clear a pointer in one assignment; a NULL block is
// allowed.
void *FreeMemoryInternal(void *block) {
  free(block);
  return nullptr;
}

extern "C" long FreeMemory(void *block) {
  FreeMemoryInternal(block);
  return 0;
}
