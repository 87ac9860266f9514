// Library allocator with optional usage accounting. Every buffer the library
// creates comes from AllocateMemory and goes back through FreeMemory.
#pragma once
#include <cstdint>
#include "frame/Pixmend.h"

#define PM_ALLOC_ZERO 0x40u

void *AllocateMemory(void *old, uint32_t size, uint32_t flags);
void *AllocateMemoryInternal(void *old, uint32_t size, uint16_t flags);
extern "C" PM_EXPORT long FreeMemory(void *block);
void *FreeMemoryInternal(void *block);
