// Allocation helpers of the toolkit: sizes arrive as 64-bit products and are
// refused when the library allocator cannot represent them.
#pragma once
#include <cstddef>
#include <cstdint>
#include "frame/PMMemory.h"

namespace toolkit {

// Bytes for count elements of elemSize; 0 when the product overflows 64 bits.
inline uint64_t byteSize(uint64_t count, uint64_t elemSize) {
  if (elemSize != 0 && count > UINT64_MAX / elemSize) return 0;
  return count * elemSize;
}

// AllocateMemory with a 64-bit size: NULL for 0 or sizes beyond 32 bits.
inline void *allocBytes(uint64_t size, uint32_t flags) {
  if (size == 0 || size > UINT32_MAX) return nullptr;
  return AllocateMemory(nullptr, static_cast<uint32_t>(size), flags);
}

template <class T>
inline T *allocArray(uint64_t count, uint32_t flags) {
  return static_cast<T *>(allocBytes(byteSize(count, sizeof(T)), flags));
}

inline void freeBytes(void *p) {
  if (p) FreeMemory(p);
}

}  // namespace toolkit
