// JBIG streams the emulated device sends in JBIG transfer modes (window byte 45 = 5, 6).
#pragma once
#include <cstdint>
#include <string>

#include "bytes.h"

namespace qvemu {

// The bilevel image entity of a 1-bit page (rows of (width + 7) / 8 bytes, 1 = black)
// as the host's writer describes it: one layer, order 0, L0 128, MX 16, MY 0,
// two-line template; header included. False with a message on failure.
bool encode_jbig(const Bytes& page, uint32_t width, uint32_t height, Bytes* out, std::string* err);

// Size of the bilevel image header the device leaves out (the host writes its own).
constexpr size_t kJbigHeaderBytes = 20;

}  // namespace qvemu
