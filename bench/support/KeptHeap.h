// Benchmarks against a library that allocates its pages with malloc keep the
// heap, so that neither side pays page faults the other does not: our library
// reuses its kept blocks, and without this glibc would map each freed page of
// the other side fresh from the kernel on the next call.
#pragma once
#include <malloc.h>

namespace benchsupport {

// Freed memory stays in the heap up to 1 GB; no block is mapped on its own
// (glibc's mmap threshold stops at 32 MB, below an A4 300-dpi page).
// Returns false when glibc refuses.
inline bool KeepHeap() {
  constexpr int kHeapKeptBytes = 1 << 30;
  return mallopt(M_MMAP_MAX, 0) == 1 && mallopt(M_TRIM_THRESHOLD, kHeapKeptBytes) == 1;
}

}  // namespace benchsupport
