/*
 * Converts an RGB page to subsampled luma and chroma. encode_ycc decodes the host's matrix words
 * with ycc_matrix_value, or keeps built-in weights, then walks the page two lines at a time;
 * clamp_byte turns each computed value into an output byte.
 */
#include "ycc_out.h"

#include <cmath>

namespace qvemu {

namespace {

// Rounds halves up and then limits: 76.2 gives 76, and 127.5 + 128 = 255.5 rounds to 256 and is
// held at 255.
uint8_t clamp_byte(double v) {
  const double r = std::floor(v + 0.5);
  return uint8_t(r < 0 ? 0 : r > 255 ? 255 : r);
}

}  // namespace

int ycc_bits(uint8_t variant) { return variant == 1 ? 16 : variant == 2 ? 12 : 0; }

double ycc_matrix_value(uint16_t word) {
  // 0x11F4 has the sign bit set, integer part 0 and fraction 500, so it gives -0.5.
  const double v = double((word >> 10) & 3) + double(word & 0x3FF) / 1000.0;
  return (word & 0x1000) ? -v : v;
}

bool encode_ycc(const Bytes& rgb, uint32_t pixels, uint32_t lines, uint8_t variant, const Bytes& matrix, Bytes* out,
                std::string* err) {
  // Two-by-two blocks read column x + 1, hence the even width.
  if (!ycc_bits(variant) || pixels == 0 || (variant == 2 && pixels % 2) || rgb.size() < uint64_t(pixels) * 3 * lines) {
    *err = "YCC page out of range";
    return false;
  }
  double m[9] = {0.299, 0.587, 0.114, 0.5, -0.4187, -0.0813, -0.1687, -0.3313, 0.5};
  // A matrix of any other size leaves the built-in weights in place without an error.
  if (matrix.size() == 18)
    for (int i = 0; i < 9; ++i) m[i] = ycc_matrix_value(uint16_t(matrix[2 * i] << 8 | matrix[2 * i + 1]));
  // Luma and chroma of one pixel.
  auto at = [&](uint32_t x, uint32_t y, int row) {
    const uint8_t* p = &rgb[(uint64_t(y) * pixels + x) * 3];
    return m[3 * row] * p[0] + m[3 * row + 1] * p[1] + m[3 * row + 2] * p[2];
  };
  out->clear();
  out->reserve(size_t(uint64_t(lines / 2) * pixels * (variant == 1 ? 4 : 3)));
  // With 3 lines only y = 0 runs; with fewer than 2 the output is empty and the call still
  // succeeds.
  for (uint32_t y = 0; y + 1 < lines; y += 2) {
    if (variant == 1) {
      for (uint32_t k = 0; k < 2; ++k)
        for (uint32_t x = 0; x < pixels; ++x) out->push_back(clamp_byte(at(x, y + k, 0)));
      for (int row : {2, 1})  // Cb, then Cr
        for (uint32_t x = 0; x < pixels; ++x) out->push_back(clamp_byte((at(x, y, row) + at(x, y + 1, row)) / 2 + 128));
    } else {
      for (uint32_t x = 0; x < pixels; x += 2) {
        out->push_back(clamp_byte(at(x, y, 0)));
        out->push_back(clamp_byte(at(x, y + 1, 0)));
        out->push_back(clamp_byte(at(x + 1, y, 0)));
        out->push_back(clamp_byte(at(x + 1, y + 1, 0)));
        for (int row : {1, 2})  // Cr, then Cb
          out->push_back(
              clamp_byte((at(x, y, row) + at(x, y + 1, row) + at(x + 1, y, row) + at(x + 1, y + 1, row)) / 4 + 128));
      }
    }
  }
  return true;
}

}  // namespace qvemu
