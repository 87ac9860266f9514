// The pipes' memory blocks, kept between the jobs of a process: a front-end that
// scans one sheet a job would otherwise map and fault in a sheet's worth of fresh
// blocks (tens of megabytes) every job. Given back when a device closes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qvpipe {

constexpr int64_t kBlockBytes = 0x200000;
// At most this many blocks wait between jobs (a 600-dpi duplex sheet's pipes).
constexpr size_t kKeptBlocksMax = 96;

// A kept block, else a new one; null when none can be had.
uint8_t *TakeBlock();
// Keeps the block for a later job (freed past kKeptBlocksMax); null is ignored.
void GiveBlock(uint8_t *block);
// Frees every kept block.
void ReleaseKeptBlocks();
size_t KeptBlockCount();

}  // namespace qvpipe
