// Allocation helpers of the toolkit: element counts become 64-bit byte sizes,
// and sizes that overflow or do not fit the allocator are refused.
#pragma once
#include <cstddef>
#include <cstdint>
#include <memory>
#include "core/PMMemory.h"

namespace toolkit {

// Bytes for count elements of elemSize; 0 when the product overflows 64 bits.
inline uint64_t byteSize(uint64_t count, uint64_t elemSize) {
  if (elemSize != 0 && count > UINT64_MAX / elemSize) return 0;
  return count * elemSize;
}

// A new block of size bytes; NULL for 0 (an overflowed product) or a size the allocator cannot take.
inline void *allocBytes(uint64_t size, uint32_t flags) {
  if (size == 0) return nullptr;
  return AllocateMemory64(nullptr, size, flags);
}

template <class T>
inline T *allocArray(uint64_t count, uint32_t flags) {
  return static_cast<T *>(allocBytes(byteSize(count, sizeof(T)), flags));
}

inline void freeBytes(void *p) {
  if (p) FreeMemory(p);
}

// Deleter of a block from allocBytes or allocArray, for std::unique_ptr.
struct FreeBytes {
  void operator()(void *p) const { freeBytes(p); }
};

// A block from allocArray that frees itself.
template <class T>
using OwnedArray = std::unique_ptr<T, FreeBytes>;

}  // namespace toolkit
