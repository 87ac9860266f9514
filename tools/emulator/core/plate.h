// The background plate as the device reads it for data type 155: one pattern per side,
// laid out by the window and the duplex transfer mode.
#pragma once
#include <cstdint>
#include <string>

#include "bytes.h"

namespace qvemu {

// flat:V | flat:R,G,B | gradient | framed:V | framed:R,G,B
bool valid_plate_pattern(const std::string& text);

struct PlateLayout {
  uint32_t pixels = 0;         // W: samples of one channel's run
  int channels = 1;            // runs a line: 3 for colour, else 1
  int sample_bytes = 1;        // 2 for 16-bit samples (the value in both bytes)
  uint64_t line_bytes = 0;     // 0: the side is one line
};

// One side of `bytes` bytes: every line holds each channel as its own run of W samples.
Bytes plate_side(const std::string& pattern, const PlateLayout& layout, uint64_t bytes);

}  // namespace qvemu
