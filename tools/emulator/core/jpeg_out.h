// JPEG streams the emulated device sends in JPEG transfer modes.
#pragma once
#include <cstdint>
#include <string>

#include "bytes.h"
#include "page.h"

namespace qvemu {

struct JpegSettings {
  bool gray = false;
  int h_samp = 2, v_samp = 1;   // luminance sampling of colour streams
  uint16_t restart_interval = 0;
  const uint8_t* quant_y = nullptr;  // 64 values in natural (row) order, as data type 0x8B carries them
  const uint8_t* quant_c = nullptr;
};

// Baseline JPEG of the image; false with a message on failure.
bool encode_jpeg(const RgbImage& img, const JpegSettings& s, Bytes* out, std::string* err);

// The entropy-coded data of a baseline stream (after the scan header, before
// EOI), restart markers included; false when the stream has no scan.
bool entropy_data(const Bytes& jpeg, Bytes* out);

// Standard luminance and chrominance tables (natural order) scaled to quality 80.
void default_quant_tables(uint8_t y[64], uint8_t c[64]);

}  // namespace qvemu
