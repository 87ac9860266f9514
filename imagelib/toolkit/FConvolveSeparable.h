// Centre convolution with kernels that split into a column and a row of
// small non-negative integer weights: a vertical pass over the padded rows,
// then a horizontal pass over its 16-bit column sums.
#pragma once
#include <cstdint>

#include "toolkit/FFilter.h"

constexpr int kSeparableMaxSide = 15;  // taps along a side: radius 7, the widest fixed kernel

// The kernel as column[i] * row[j]; the output pixel is
// min((sum + round) >> shift, 255) with every sum below 2^15.
struct fSeparableKernel {
  int width, height;                   // taps
  uint16_t row[kSeparableMaxSide];     // horizontal weights, left to right
  uint16_t column[kSeparableMaxSide];  // vertical weights, top to bottom
  int shift;                           // bits dropped from the sum
  uint16_t round;                      // added before the shift: half of 1 << shift, or 0
};

// True when the kernel's result is exactly the split form's for every 8-bit
// input (same rounding, no overflow); split is filled then.
bool fSplitKernel(const fKernel &kernel, fSeparableKernel *split);

// One output row of the split kernel.
struct fSeparableRow {
  const uint8_t *window;  // padded pixel of the window's top-left tap for output pixel 0
  int64_t padStride;      // bytes from one padded row to the next
  int width;              // output pixels
  uint16_t *columnSums;   // scratch of width + kernel width - 1 entries
  uint8_t *out;           // width bytes
};

// vector: the SSE2 path where the build has it; both paths give the same bytes.
void fConvolveRowSeparable(const fSeparableKernel &kernel, const fSeparableRow &row, bool vector);
