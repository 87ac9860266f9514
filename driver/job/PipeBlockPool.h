// The pipes' memory blocks and a job's large work blocks, kept between the jobs of a
// process: a front-end that scans one sheet a job would otherwise map and fault in
// a sheet's worth of fresh blocks (tens of megabytes) every job. Given back when a
// device closes.
#pragma once
#include <cstddef>
#include <cstdint>

namespace qvpipe {

constexpr int64_t kBlockBytes = 0x200000;  // data bytes of one pipe block
// A block's data starts this far past a 2 MiB boundary: a reader's buffer a few
// bytes into a page (as the heap's large blocks are) would otherwise sit at the
// source's offset within its 4 KiB pages, and every copy out would stall on 4K
// aliasing (loads waiting on unrelated stores). The block's allocation is one
// huge page plus this much; its data stays 2 MiB, so the pipe's sizing holds.
constexpr int64_t kBlockDataOffsetBytes = 64;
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
