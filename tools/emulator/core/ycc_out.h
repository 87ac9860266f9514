// YCC pages the emulated device sends in YCC transfer modes (window byte 45 =
// 1, 2): the page drawn in RGB, turned into luma and chroma by the colour
// matrix the host sent (data type 131) and subsampled.
#pragma once
#include <cstdint>
#include <string>

#include "bytes.h"

namespace qvemu {

// Bits a pixel of a YCC variant (window byte 46): 1 = 4:2:2 line pairs (16),
// 2 = 2 x 2 blocks (12); 0 for any other variant.
int ycc_bits(uint8_t variant);

// One matrix word: bit 12 the sign, bits 10-11 the integer part, bits 0-9 the
// fraction in thousandths.
double ycc_matrix_value(uint16_t word);

// rgb: lines of 3 * pixels bytes, red first. matrix: the 18-byte block (nine
// big-endian words, rows Y, Cr, Cb); empty for the unit weights of the YCC rows.
// Variant 1 gives per line pair the upper luma line, the lower luma line, a Cb
// line and a Cr line; variant 2 per line pair groups of six bytes (luma
// top-left, bottom-left, top-right, bottom-right, Cr, Cb). Chroma is the mean
// of the pixels sharing it, 128 for zero; an odd last line is dropped.
bool encode_ycc(const Bytes& rgb, uint32_t pixels, uint32_t lines, uint8_t variant, const Bytes& matrix, Bytes* out,
                std::string* err);

}  // namespace qvemu
