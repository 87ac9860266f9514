// Multi-stream output: one page rendered as gray and/or bilevel images kept
// in a process-wide chain until the frame's fetch hands them out.
#pragma once
#include <cstdint>

// One image of the chain.
struct MultiStreamNode {
  uint8_t *buffer;     // AllocateMemory block
  uint32_t width;      // pixels a row
  uint32_t lines;                       // rows
  uint32_t bytesPerLine;                // bytes per row
  uint8_t kind;        // 1 bilevel, 2 gray, 0 none
  MultiStreamNode *next;                // next image; null after the last
  MultiStreamNode *prev;                // previous image; null before the first
  uint64_t size;       // bytes of data in buffer (the coded size after G4)
};

namespace mstream {
// Images waiting in the chain (tests).
int Pending();
}  // namespace mstream
