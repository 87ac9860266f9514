// Page-sized working blocks kept across pages. A scan crops page after page
// of about the same size; blocks that large come straight from the kernel
// (mapped above glibc's threshold) and every page paid for their faults and
// zeroing. Released large blocks wait here for the next request of about
// their size; a request larger than all of them (a larger page) releases them
// first, so a growing page does not hold the smaller one's blocks beside its
// own. Thread-safe.
#pragma once
#include <cstdint>

namespace pmblocks {

// Blocks below this go straight back to the heap.
constexpr uint64_t kMinKeptBytes = 1u << 20;
constexpr int kMaxKeptBlocks = 8;
// A 32-bit process keeps less of its address space back.
constexpr uint64_t kMaxKeptBytes = uint64_t(sizeof(void *) == 4 ? 256 : 768) << 20;

// A kept block of at least size usable bytes and at most twice that, or null.
void *Take(uint32_t size);
// Keeps a heap block just released by the library; false when it is not kept
// (too small, too large for the bound): the caller frees it.
bool Keep(void *block);
// Frees every kept block (library stop, process end).
void ReleaseAll();
// Blocks and bytes kept now, for tests.
int KeptBlocks();
uint64_t KeptBytes();

}  // namespace pmblocks
