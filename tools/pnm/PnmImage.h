// One page in memory as the tools and tests exchange it: 1-bit (packed rows,
// 1 = black as in PBM), 8-bit gray or 24-bit RGB, rows without padding.
#pragma once
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace qvpnm {

struct Image {
  int width = 0;
  int height = 0;
  int channels = 1;  // 1 or 3
  int bits = 8;      // 1 (channels 1 only) or 8
  std::vector<uint8_t> data;

  size_t stride() const { return bits == 1 ? (size_t(width) + 7) / 8 : size_t(width) * size_t(channels); }
  uint8_t *row(int y) { return data.data() + stride() * size_t(y); }
  const uint8_t *row(int y) const { return data.data() + stride() * size_t(y); }
};

// A blank page: white for gray and colour, all 0 (white) for 1-bit.
Image Make(int width, int height, int channels, int bits = 8);

// P4, P5 or P6 (maxval 255), comments allowed. Refuses other kinds and sizes
// the file does not hold; *err says why.
bool Read(const std::string &path, Image *out, std::string *err = nullptr);
bool Parse(const std::vector<uint8_t> &bytes, Image *out, std::string *err = nullptr);

// Writes P4/P5/P6 by the image's kind. The path "-" is standard output.
bool Write(const std::string &path, const Image &img);
std::vector<uint8_t> Encode(const Image &img);

}  // namespace qvpnm
