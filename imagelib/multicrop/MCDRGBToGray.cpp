// Colour page (whole or banded) to the 8-bit working image: largest channel,
// lifted for dark pixels with a clear colour cast.
#include <algorithm>

#include "core/PMDebug.h"
#include "multicrop/MCDPipeline.h"

namespace {

void Convert(const uint8_t *src, uint64_t width, uint64_t rows, uint8_t *out, int step, int offset, bool plain) {
#pragma omp parallel for schedule(static) if (width * rows > 65536)
  for (int64_t y = 0; y < int64_t(rows); ++y) {
    const uint8_t *s = src + uint64_t(y) * width * step + offset;
    uint8_t *d = out + uint64_t(y) * width;
    for (uint64_t x = 0; x < width; ++x, s += step) {
      const int m = std::max({s[0], s[1], s[2]});
      const bool cast = m - s[0] > 25 || m - s[1] > 25 || m - s[2] > 25;
      d[x] = uint8_t(!plain && cast && m <= 39 ? m + 20 : m);
    }
  }
}

}  // namespace

int MCDRGBToGray(const uint8_t *src, uint64_t width, uint64_t height, uint8_t *out, const NIDATA *pNi,
                 const MULTIBANDIMAGE *bands, int bandCount) {
  uint64_t start = 0;
  MGetTickCount(&start);
  MDBG(2, "", "", "\n =>In %s <MCDRGBToGray> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  int step = 0, offset = 0;
  switch (pNi->InImage.ScanMode & 0x7f) {
    case 4: step = 3; break;
    case 8: step = 4; break;
    case 16: step = 4; offset = 1; break;
    default: break;
  }
  const bool plain = MCDIsLightBed(pNi->InImage.BackgroundColor);
  if (step) {
    if (bandCount < 1) {
      Convert(src, width, height, out, step, offset, plain);
    } else {
      uint64_t row = 0;
      for (int k = 0; k < bandCount && k < 30; ++k) {
        Convert(bands[k].pData, width, bands[k].unLines, out + row * width, step, offset, plain);
        row += bands[k].unLines;
      }
    }
  }
  MDBG(2, "", "", "\n <=Out %s <MCDRGBToGray> \n [%s:%d]  \n", __func__, PM_SOURCE_FILE, __LINE__);
  uint64_t end = 0;
  MGetTickCount(&end);
  MDBG(PM_DBG_ALWAYS, "", "", "\n[%s:%d] Time=%ld ms\n", PM_SOURCE_FILE, __LINE__, long(end - start));
  return 0;
}
