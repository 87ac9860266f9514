// A page of gigabytes mapped without reserving memory, for the tests that
// show a refused call reads none of it: only the pages a call touches are
// ever backed.
#pragma once
#include <sys/mman.h>

#include <cstddef>
#include <cstdint>

namespace pmtest {

class MappedPage {
 public:
  explicit MappedPage(uint64_t bytes) : bytes_(size_t(bytes)) {
    if (bytes == 0 || bytes > SIZE_MAX) return;
    void *p = mmap(nullptr, bytes_, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (p != MAP_FAILED) data_ = p;
  }
  MappedPage(const MappedPage &) = delete;
  MappedPage &operator=(const MappedPage &) = delete;
  ~MappedPage() {
    if (data_) munmap(data_, bytes_);
  }
  // NULL where the process has no room for the page (a 32-bit process): no
  // caller could hand it over there.
  void *data() const { return data_; }

 private:
  size_t bytes_;
  void *data_ = nullptr;
};

}  // namespace pmtest
