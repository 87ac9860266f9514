// The pipes' memory blocks and a job's large work blocks, kept between the jobs of a
// process: a front-end that scans one sheet a job would otherwise map and fault in
// a sheet's worth of fresh blocks (tens of megabytes) every job. Given back when a
// device closes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qvpipe {

constexpr int64_t kBlockBytes = 0x200000;  // data bytes of one pipe block
// A block's data starts half a 4 KiB page past its 2 MiB boundary. A copy whose
// destination lies a little ahead of its source within the 4 KiB pages (a
// reader's heap buffer 16 bytes into a page against a block's start) stalls on
// 4K aliasing, its loads waiting on unrelated stores; data a few bytes in moves
// the stall to the writer copying from such a buffer. Half a page in, buffers
// at the start of their pages are far from the data both ways. The allocation
// is one huge page plus this much, so a block still holds 2 MiB of data.
constexpr int64_t kBlockDataOffsetBytes = 2048;
// At most this many blocks wait between jobs (a 600-dpi duplex sheet's pipes).
constexpr size_t kKeptBlocksMax = 96;

// A kept block, else a new one, of kBlockBytes data bytes; null when none can be had.
uint8_t *TakeBlock();
// Keeps the block for a later job (freed past kKeptBlocksMax); null is ignored.
void GiveBlock(uint8_t *block);
// A job's work block of at least size bytes (the smallest kept one that holds
// them, else a new one); null when none can be had. *allocated: its size.
uint8_t *TakeJobBlock(uint64_t size, uint64_t *allocated);
// Keeps a job's work block of size bytes for the next job; past kKeptJobBlocksMax
// the smallest goes. Null is ignored.
void GiveJobBlock(uint8_t *block, uint64_t size);
constexpr size_t kKeptJobBlocksMax = 3;  // a job's work, delivery and planes blocks

// Frees every kept block, pipe and job blocks alike.
void ReleaseKeptBlocks();
size_t KeptBlockCount();
size_t KeptJobBlockCount();

}  // namespace qvpipe
