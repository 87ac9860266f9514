// Page blocks: the large blocks that hold whole pages (pool buffers, the driver and
// IP buffers, the spare). They are mapped apart from the malloc heap, so that a page
// block's coming and going never moves the heap's top (where glibc would give a
// front-end's own page objects back to the kernel at every job), and a block given
// back waits, its memory still mapped, for the next page or job of the open device.
#pragma once

#include <cstdint>

namespace norvexscan {

// Blocks given back and kept for reuse until the device closes; more go to the kernel.
constexpr unsigned kIdlePageBlocksKept = 4;

// A block of at least size bytes (a kept one when one is large enough), or null.
unsigned char *TakePageBlock(uint64_t size);
// Grows a block to at least size bytes keeping its contents (null: a new block);
// null when it cannot (the old block is unchanged).
unsigned char *GrowPageBlock(unsigned char *block, uint64_t size);
// Gives a block back (null is ignored): kept for reuse, or unmapped past the bound.
void GivePageBlock(unsigned char *block);
// Unmaps every kept block: the device is closing.
void ReleaseKeptPageBlocks();
// Blocks kept for reuse, blocks mapped now (kept or in use), and mappings made
// since the process began (a page that reuses a block makes none).
unsigned KeptPageBlocks();
unsigned MappedPageBlocks();
uint64_t PageBlockMapsMade();

}  // namespace norvexscan
