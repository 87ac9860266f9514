// A working buffer from the library allocator, released with the owner's
// scope (and logged under its name when it is released by name).
#pragma once
#include <cstring>
#include <memory>
#include <utility>
#include <vector>

#include "cdc/CDCEngine.h"
#include "cdc/CDCLog.h"

template <typename T>
class CDCBuffer {
 public:
  CDCBuffer() = default;
  ~CDCBuffer() { Release(); }
  CDCBuffer(const CDCBuffer &) = delete;
  CDCBuffer &operator=(const CDCBuffer &) = delete;

  // count entries, zeroed; false (with the common message) when the allocator refuses.
  bool Allocate(uint64_t count) {
    if (!AllocateUnzeroed(count)) return false;
    std::memset(static_cast<void *>(p_), 0, size_t(size_));
    return true;
  }
  // count entries as they come, for a plane written in full before any of it
  // is read: zeroing would only touch its pages twice.
  bool AllocateUnzeroed(uint64_t count) {
    Release();
    const uint64_t bytes = count * sizeof(T);
    size_ = bytes;
    if (count == 0 || bytes / sizeof(T) != count || !cdcFits32(bytes) ||
        !(p_ = static_cast<T *>(cdcAllocateRetry(nullptr, uint32_t(bytes))))) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      return false;
    }
    return true;
  }
  void Release() {
    if (p_) FreeMemoryInternal(p_);
    p_ = nullptr;
  }
  T *get() const { return p_; }
  T &operator[](int64_t i) const { return p_[i]; }
  uint64_t bytes() const { return size_; }

 private:
  T *p_ = nullptr;     // owned block, or null
  uint64_t size_ = 0;  // its bytes
};

// Bytes that a vector leaves as they come when it grows: for a buffer whose
// used part is written in full before it is read, where zeroing would only
// touch (and fault in) pages for nothing.
template <typename T>
struct CdcUninitAllocator {
  using value_type = T;
  CdcUninitAllocator() = default;
  template <typename U>
  CdcUninitAllocator(const CdcUninitAllocator<U> &) noexcept {}
  T *allocate(size_t n) { return std::allocator<T>().allocate(n); }
  void deallocate(T *p, size_t n) noexcept { std::allocator<T>().deallocate(p, n); }
  template <typename U>
  void construct(U *p) noexcept {
    ::new (static_cast<void *>(p)) U;
  }
  template <typename U, typename... Args>
  void construct(U *p, Args &&...args) {
    ::new (static_cast<void *>(p)) U(std::forward<Args>(args)...);
  }
  template <typename U>
  bool operator==(const CdcUninitAllocator<U> &) const noexcept {
    return true;
  }
  template <typename U>
  bool operator!=(const CdcUninitAllocator<U> &) const noexcept {
    return false;
  }
};
using CdcUninitBytes = std::vector<uint8_t, CdcUninitAllocator<uint8_t>>;
