// Fuzz target: header parse, strip decode (whole and windowed) and the EXIF
// reader and writer of the own JPEG codec on arbitrary bytes.
#include <cstdint>
#include <cstring>
#include <vector>

#include "jpeg/JPGJpegLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size == 0 || size > (8u << 20)) return 0;
  JpgHeaderFacts f = {};
  PMJPGWriteJFIF(nullptr, data, size, 1, &f);

  char exif[JPG_EXIF_RECORD] = {};
  PMJPGReadEXIFImageInfo(exif, data, size);
  std::vector<uint8_t> out(size + JPG_EXIF_APP1_MAX + 16);
  unsigned long outSize = 0;
  std::memcpy(exif, "fuzz", 4);
  PMJPGWriteEXIFImageInfo(exif, data, size, out.data(), &outSize);

  int id = 0;
  if (PMJPGWriteJFIF(&id, data, size, 0, &f) != 1) return 0;
  // Large frames from tiny inputs only cost time; the paths are the same.
  if (f.width * f.height > (1L << 20)) {
    PMJPGResetJpeg(&id);
    return 0;
  }
  const uint8_t sel = data[size - 1];
  const long outBits = f.bitsPerPixel == 8 ? 8 : ((sel & 1) ? 32 : 24);
  const long seq = f.bitsPerPixel == 8 ? 0 : (sel >> 1) % 6;
  const long stride = f.width * (outBits / 8) + (sel & 4 ? 3 : 0);
  std::vector<uint8_t> img((size_t)(stride * f.height) + 1);
  if (sel & 8) {
    for (long y = 0; y < f.height && id; y += 16)
      PMJPGJpegDecoderStrip(&id, img.data() + (size_t)(y * stride), outBits, seq, y, 16, stride);
  } else {
    PMJPGJpegDecoder(&id, img.data(), outBits, seq, stride);
  }
  PMJPGResetJpeg(&id);
  return 0;
}
