// JFIF writer on device strips: the first input byte picks how the rest is cut
// into strips, whether restart markers join them and the record's depth; every
// strip goes through QVJFIFWrite, then the header is finished.
#include <cstddef>
#include <cstdint>
#include <vector>

#include "QVJFIFWriter.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 1) return 0;
  const int parts = 1 + (data[0] & 3);
  const bool restart = data[0] & 4;
  const int bits = (data[0] & 8) ? 24 : 8;
  ++data;
  --size;
  unsigned char luma[64], chroma[64];
  for (int i = 0; i < 64; ++i) luma[i] = chroma[i] = static_cast<unsigned char>(1 + i);
  JFIF r{};
  r.nBitPerPixel = bits;
  r.nWidth = 64;
  r.nHeight = 64;
  r.nHeightStrip = 16;
  r.nDRI = restart ? 1 : 0;
  r.pLumaTable = luma;
  r.pChromaTable = chroma;
  const size_t piece = size / parts + 1;
  for (size_t pos = 0; pos < size; pos += piece) {
    const size_t n = size - pos < piece ? size - pos : piece;
    // Each strip in its own block, so reads past it are caught.
    std::vector<unsigned char> strip(data + pos, data + pos + n);
    if (QVJFIFWrite(&r, strip.data(), static_cast<int>(strip.size()), 0) < 0) break;
  }
  QVJFIFWrite(&r, nullptr, 0, 1);
  QVJFIFFree(&r);
  return 0;
}
