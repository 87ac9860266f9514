// Test support: the image library's heap hooks with failures on request. One
// numbered allocation fails (counting from 0), or every allocation above a size;
// live blocks are counted so a test sees what a failing call left behind.
#pragma once
#include <atomic>
#include <cstdint>
#include <cstdlib>

#include "core/PMMemory.h"

namespace qvtest {

class FailingHeap {
 public:
  // failAt: the number of the allocation that fails (-1: none).
  // failAbove: allocations of more bytes fail.
  explicit FailingHeap(int failAt = -1, uint64_t failAbove = UINT64_MAX) {
    state().failAt = failAt;
    state().failAbove = failAbove;
    state().allocs = 0;
    state().live = 0;
    installed_ = SetAllocFunctions(Alloc, Free, Realloc, Size) == 1;
  }
  ~FailingHeap() { SetAllocFunctions(nullptr, nullptr, nullptr, nullptr); }
  FailingHeap(const FailingHeap &) = delete;
  FailingHeap &operator=(const FailingHeap &) = delete;

  bool installed() const { return installed_; }
  // Moves the failure, e.g. past the allocations of a test's own set-up.
  void failAt(int n) { state().failAt = n; }
  // Allocations asked for so far, failed ones included.
  int allocs() const { return state().allocs; }
  // Blocks handed out and not yet released.
  int live() const { return state().live; }

 private:
  struct State {
    std::atomic<int> failAt{-1};
    std::atomic<uint64_t> failAbove{UINT64_MAX};
    std::atomic<int> allocs{0};
    std::atomic<int> live{0};
  };
  static State &state() {
    static State s;
    return s;
  }
  static void *Alloc(uint32_t n) {
    if (state().allocs++ == state().failAt || n > state().failAbove) return nullptr;
    void *p = calloc(1, n ? n : 1);
    if (p) ++state().live;
    return p;
  }
  static void Free(void *p) {
    if (p) --state().live;
    free(p);
  }
  static void *Realloc(void *p, uint32_t n) {
    if (n > state().failAbove) return nullptr;
    return realloc(p, n ? n : 1);
  }
  // No block is taken as large enough: every growth goes through Realloc.
  static uint32_t Size(void *) { return 0; }

  bool installed_ = false;
};

}  // namespace qvtest
