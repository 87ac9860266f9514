// Library allocator with optional usage accounting. Every buffer the library
// creates comes from AllocateMemory and goes back through FreeMemory.
#pragma once
#include <cstdint>
#include "core/Pixmend.h"

#define PM_ALLOC_ZERO 0x40u

void *AllocateMemory(void *old, uint32_t size, uint32_t flags);
// Heap half of AllocateMemory: always the process heap, whatever hooks are installed.
void *AllocateMemoryInternal(void *old, uint32_t size, uint16_t flags);
void *FreeMemoryInternal(void *block);
// 1 when block is a live block of this allocator (handed out, not yet released).
int PMIsLibraryBlock(const void *block);
// Usable bytes of a live block of this allocator (0 for any other pointer).
uint64_t PMLibraryBlockSize(void *block);

// For sizes computed in 64 bits: NULL when the size does not fit the allocator's
// 32-bit size argument (callers report ERR_LOWMEMORY), never a wrapped size.
void *AllocateMemory64(void *old, uint64_t size, uint32_t flags);

// Heap replacement hooks; they count only when all four are set. Internal: nothing installs them.
typedef void *(*PMAllocFunc)(uint32_t size);
typedef void (*PMFreeFunc)(void *block);
typedef void *(*PMReallocFunc)(void *block, uint32_t size);
typedef uint32_t (*PMGlobalSizeFunc)(void *block);
int SetAllocFunctions(PMAllocFunc alloc, PMFreeFunc free, PMReallocFunc realloc, PMGlobalSizeFunc size);

// Starts of the library not yet matched by a stop.
extern int32_t nPMInitializeCount;

// Usage accounting, active while PM_DBG_MEMORY is set in the debug word.
void MemoryUsage_Add(void *old, void *block, uint32_t size);
void MemoryUsage_Sub(void *block);
void MemoryUsage_Reset();
uint32_t MemoryUsage_Current();
uint32_t MemoryUsage_Max();

// Health check run by the exported operations: 0 / -4004, status 0 / -1011.
long MemoryAllocationTest(const uint8_t *buffer, int unitSize, int count, long *pStatus);

// Row tables over band images; allocated from the heap, released with FreeMemory.
uint8_t **ConvertMULTIBANDToImage2D(long bandCount, const MULTIBANDIMAGE *bands, uint32_t minLines,
                                    uint32_t rowStride);
uint8_t **ConvertMULTIBANDToImage2D_Offset(long bandCount, const MULTIBANDIMAGE *bands, uint8_t bitsPerPixel,
                                           uint16_t x, uint16_t y, uint32_t width, uint32_t lines,
                                           uint32_t rowStride);
