// Huge pages for large page buffers. A page buffer (tens of megabytes) is filled
// once a page; where the kernel maps huge pages only on request, each 4 KiB of a
// fresh block costs its own fault on first touch (tens of microseconds under
// load), and a one-sheet job touches a sheet's worth of fresh blocks. Advising a
// block's 2 MiB-aligned interior lets the kernel map it in 2 MiB pages: a 26 MB
// page then takes about a dozen faults instead of 6,400. Advice only: contents
// and sizes stay as they are, and a kernel without huge pages ignores it.
#pragma once
#include <cstdint>

namespace qvmem {

constexpr uint64_t kHugePageBytes = uint64_t(2) << 20;

struct HugePageSpan {
  uint64_t start;  // first 2 MiB boundary inside the block
  uint64_t bytes;  // whole huge pages from start within the block; 0: none
};

// The whole huge pages inside the block [block, block + bytes).
HugePageSpan HugePagesInside(uint64_t block, uint64_t bytes);

// Asks for huge pages behind a block the caller has just allocated. A 2 MiB range
// with any page already touched (the bytes a realloc moved, the zeros a heap calloc
// wrote) keeps its 4 KiB pages unless the kernel collapses it later; an untouched
// range gets a huge page at its first write, where the kernel has one. A block with
// no whole huge page inside, and null, are left alone.
void AdviseHugePages(void *block, uint64_t bytes);

}  // namespace qvmem
