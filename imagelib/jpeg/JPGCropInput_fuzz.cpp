// Fuzz target: the crop store's JFIF input (segment walk, joining, restart
// renumbering). The input holds two strips of one page, the first one's
// length in front (32 bits, big-endian); the joined record is then read back
// through the own decoder.
#include <cstdint>
#include <vector>

#include "jpeg/JPGCrop.h"
#include "jpeg/JPGJpegLib.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4 || size > (4u << 20)) return 0;
  const size_t first = (size_t(data[0]) << 24) | (size_t(data[1]) << 16) | (size_t(data[2]) << 8) | data[3];
  const size_t cut = first < size - 4 ? 4 + first : size;
  const size_t bounds[3] = {4, cut, size};
  uint8_t id = 0;
  long st = 0;
  jpgPMReset(nullptr, 1);
  if (jpgPMAssignedImageId(&id, &st) != 0) return 0;
  for (int k = 0; k < 2 && id; ++k) {
    const size_t n = bounds[k + 1] - bounds[k];
    if (n == 0) continue;
    std::vector<uint8_t> strip(data + bounds[k], data + bounds[k + 1]);
    const JpgCropInput input{.isJpeg = 1,
                             .direct = 0,
                             .compact = 0,
                             .jpegOut = 0,
                             .quality = 0,
                             .src = strip.data(),
                             .size = strip.size(),
                             .bits = 0,
                             .seq = 0,
                             .width = 0,
                             .height = 0,
                             .pitch = 0,
                             .xres = 0,
                             .yres = 0};
    jpgPMSetInput(&id, 0, &input, &st);
  }
  if (id) {
    for (jpgCropImage *p = jpgPMRecord(id)->pFirst; p; p = p->pNext) {
      JpgHeaderFacts f = {};
      int img = 0;
      if (PMJPGWriteJFIF(&img, p->pMemory, static_cast<unsigned long>(p->nImageSize), 0, &f) == 1 &&
          f.width * f.height <= (1L << 20)) {
        const bool grey = f.bitsPerPixel == 8;
        std::vector<uint8_t> out(static_cast<size_t>(f.width * f.height * 3) + 1);
        PMJPGJpegDecoder(&img, out.data(), grey ? 8 : 24, grey ? 0 : 1, f.width * (grey ? 1 : 3));
      }
      PMJPGResetJpeg(&img);
    }
  }
  jpgPMReset(nullptr, 1);
  return 0;
}
