// A working buffer from the library allocator, released with the owner's
// scope (and logged under its name when it is released by name).
#pragma once
#include <cstring>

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
    Release();
    const uint64_t bytes = count * sizeof(T);
    if (count == 0 || bytes / sizeof(T) != count || !cdcFits32(bytes) ||
        !(p_ = static_cast<T *>(cdcAllocateRetry(nullptr, uint32_t(bytes))))) {
      CDCLOG(CDC_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u", unsigned(bytes));
      size_ = bytes;
      return false;
    }
    std::memset(static_cast<void *>(p_), 0, size_t(bytes));
    size_ = bytes;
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
  T *p_ = nullptr;
  uint64_t size_ = 0;
};
