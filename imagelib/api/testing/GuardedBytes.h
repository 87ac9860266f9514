// Caller buffers that end just before an inaccessible page, so that a read
// past what the caller gave faults at once.
#pragma once

#include <sys/mman.h>
#include <unistd.h>

#include <cstddef>
#include <cstdint>

namespace pmtest {

// `bytes` ending at an inaccessible page; nullptr when it cannot be mapped.
// Never unmapped: a test process maps a few.
inline uint8_t *guardedBytes(size_t bytes) {
  const size_t page = static_cast<size_t>(sysconf(_SC_PAGESIZE));
  const size_t span = (bytes + page - 1) / page * page;
  void *base = mmap(nullptr, span + page, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (base == MAP_FAILED) return nullptr;
  uint8_t *b = static_cast<uint8_t *>(base);
  if (mprotect(b + span, page, PROT_NONE) != 0) return nullptr;
  return b + span - bytes;
}

// A zero page of `bytes` that takes address space only until written: a
// well-formed page record of gigabytes an export should refuse unread.
// Empty (data() nullptr) where the process has no room for it.
class ReservedPage {
 public:
  explicit ReservedPage(uint64_t bytes) : bytes_(bytes) {
    void *p = bytes == size_t(bytes) ? mmap(nullptr, size_t(bytes), PROT_READ | PROT_WRITE,
                                            MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0)
                                     : MAP_FAILED;
    data_ = p == MAP_FAILED ? nullptr : static_cast<uint8_t *>(p);
  }
  ~ReservedPage() {
    if (data_) munmap(data_, size_t(bytes_));
  }
  ReservedPage(const ReservedPage &) = delete;
  ReservedPage &operator=(const ReservedPage &) = delete;
  uint8_t *data() const { return data_; }

 private:
  uint64_t bytes_;
  uint8_t *data_ = nullptr;
};

// A row of a working-memory table: a gray page (ReservedPage of width x lines)
// and whether the call must refuse it up front with ERR_LOWMEMORY / SS_LOWMEMORY.
struct GrayWorkCase {
  const char *name;  // the row's name in a failure
  uint32_t width;    // px
  uint32_t lines;    // rows
  uint16_t dpi;      // XRes and YRes
  bool refused;      // refused before any work
};

}  // namespace pmtest
