// Gamma pre-processing by resolution class: every source pixel becomes one
// work pixel (its sample, or the curve of its sample), complete c x c blocks
// become block means, and the block-mean histogram gives the dark level.
#include <cmath>
#include <cstddef>
#include <cstring>

#include "core/PMDebugImage.h"
#include "threshold/DTLog.h"
#include "threshold/DTThreshold.h"

namespace dt {
namespace {

// How to read one pixel's sample from a source row.
struct Sampler {
  int bytes = 1;   // bytes a pixel
  int skip = 0;    // first byte used
  int filter = 0;  // 0 luminance, 1..3 one byte

  explicit Sampler(const NIDATA *ni) {
    const int bits = ni->InImage.BitsPerPixel;
    if (bits >= 24) {
      bytes = bits == 24 ? 3 : 4;
      // With the ScanMode bit set, a 4-byte pixel is read from its second byte, so the colour
      // samples are bytes 1 to 3 instead of 0 to 2.
      skip = (bytes == 4 && (ni->InImage.ScanMode & 0x10)) ? 1 : 0;
      // The cap at 3 matters because Row reads p[filter - 1]; a larger filter value would pick a
      // byte of the next pixel.
      filter = ni->OutImage.BW.ColorFilter > 3 ? 3 : ni->OutImage.BW.ColorFilter;
    }
  }
  // One row of samples, through the table when it is given.
  void Row(const uint8_t *src, uint8_t *dst, uint32_t width, const uint8_t *table) const {
    // Every depth below 24 bits lands here as one byte a pixel; skip and filter play no part.
    if (bytes == 1) {
      if (table)
        for (uint32_t x = 0; x < width; x++) dst[x] = table[src[x]];
      else
        memcpy(dst, src, width);
      return;
    }
    const uint8_t *p = src + skip;
    for (uint32_t x = 0; x < width; x++, p += bytes) {
      // The weights add up to 10, so white stays 255 and v remains a valid table index. Bytes 100,
      // 200, 50 give (300 + 1200 + 50) / 10 = 155.
      const int v = filter == 0 ? (3 * p[0] + 6 * p[1] + p[2]) / 10 : p[filter - 1];
      dst[x] = table ? table[v] : uint8_t(v);
    }
  }
};

// Block means of the complete c x c blocks of the work image, counted in hist.
template <int C>
void ReduceBlocks(const uint8_t *work, uint8_t *reduced, uint32_t width, uint32_t lines, int cRun, uint32_t hist[256]) {
  // A non-zero C makes the block size a compile-time constant, so the inner loops can be unrolled;
  // C = 0 falls back to cRun.
  const int c = C ? C : cRun;
  // The division drops incomplete blocks at the right and bottom. With width 1001 and c = 2 there
  // are 500 blocks a row, and the last column reaches neither reduced nor hist. Reduced rows are
  // packed at bw bytes.
  const uint32_t bw = width / uint32_t(c), bh = lines / uint32_t(c);
  const uint32_t area = uint32_t(c) * uint32_t(c);
  uint8_t *out = reduced;
  for (uint32_t by = 0; by < bh; by++) {
    const uint8_t *row0 = work + size_t(by) * c * width;
    for (uint32_t bx = 0; bx < bw; bx++) {
      const uint8_t *p = row0 + size_t(bx) * c;
      uint32_t sum = 0;
      for (int r = 0; r < c; r++, p += width)
        for (int x = 0; x < c; x++) sum += p[x];
      // The mean is truncated, not rounded: 10, 11, 11, 11 sum to 43 and give 10.
      const uint8_t mean = uint8_t(sum / area);
      *out++ = mean;
      hist[mean]++;
    }
  }
}

void ReduceToBlockMeans(const uint8_t *work, uint8_t *reduced, uint32_t width, uint32_t lines, int c,
                        uint32_t hist[256]) {
  switch (c) {
    case 2:
      ReduceBlocks<2>(work, reduced, width, lines, c, hist);
      break;
    case 3:
      ReduceBlocks<3>(work, reduced, width, lines, c, hist);
      break;
    case 4:
      ReduceBlocks<4>(work, reduced, width, lines, c, hist);
      break;
    case 8:
      ReduceBlocks<8>(work, reduced, width, lines, c, hist);
      break;
    // Block sizes without their own instance, 1 included, use the run-time loop. c must be at
    // least 1, as ReduceBlocks divides by it; the callers test this first.
    default:
      ReduceBlocks<0>(work, reduced, width, lines, c, hist);
      break;
  }
}

// Work image of every pixel, then block means and dark level.
void Worker(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint32_t width, uint8_t *level,
            int darkShare, int c, const uint8_t *table) {
  const Sampler sampler(ni);
  const uint32_t lines = ni->InImage.Line;
  const size_t stride = ni->InImage.BytesPerLine;
  // Source rows are BytesPerLine apart while work rows are packed at width bytes, which
  // ReduceBlocks relies on when it steps down a column.
  for (uint32_t y = 0; y < lines; y++) sampler.Row(src + y * stride, work + size_t(y) * width, width, table);
  uint32_t hist[256] = {0};
  // With c below 1 reduced stays untouched and hist stays empty, so DarkLevel returns 1.
  if (c >= 1) ReduceToBlockMeans(work, reduced, width, lines, c, hist);
  // darkShare counts ten-thousandths of the pixels, but hist counts blocks. For 1000 x 1000 pixels
  // and darkShare 100 the limit is 10000, which with c = 2 is 4% of the 250000 blocks. The 64-bit
  // product keeps large pages from overflowing.
  const int64_t limit = int64_t(darkShare) * int64_t(width) * int64_t(lines) / 10000;
  *level = DarkLevel(hist, limit < 0 ? 0 : uint64_t(limit));
}

// Indexed by Convert's name argument; index 3 also switches on its debug image, so the order
// matters.
const char *const kNames[] = {"Convert200dpiGamma", "Convert300dpiGamma", "Convert600dpiGamma", "ConvertNdpiGamma"};

void Convert(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level, int darkShare,
             int c, uint8_t force, int name) {
  DTLOG("%s in\n", kNames[name]);
  // level is both input and output, so the incoming value is saved before the passes below
  // overwrite it.
  const uint8_t L = *level;
  // The curve maps L to 165. At L = 165 its exponent is 1 and it changes nothing; above that it
  // would darken the page, so it is then applied only when forced.
  if (force != 0 || L <= 165) {
    GammaReduceBlocks(work, src, reduced, ni, ni->InImage.Pixel, L, level, darkShare, c);
    if (name == 3 && ni->InImage.BitsPerPixel < 24)
      MDBG_IMG(0, work, int(ni->InImage.Pixel), int(ni->InImage.Line), int(ni->InImage.Pixel), 2, ni->InImage.XRes,
               ni->InImage.YRes, "dynamic_gray1.tif");
  } else if (ni->InImage.BitsPerPixel >= 24) {
    ColorReduceBlocks(work, src, reduced, ni, ni->InImage.Pixel, L, level, darkShare, c);
  } else {
    // Gray pages above 165 are copied unchanged, and darkShare is not used for their dark level.
    const uint32_t width = ni->InImage.Pixel, lines = ni->InImage.Line;
    for (uint32_t y = 0; y < lines; y++)
      memcpy(work + size_t(y) * width, src + y * size_t(ni->InImage.BytesPerLine), width);
    uint32_t hist[256] = {0};
    if (c >= 1) ReduceToBlockMeans(work, reduced, width, lines, c, hist);
    // The limit is halved when some block is fully black: for 1000000 pixels, 5000 blocks instead
    // of 10000.
    const uint64_t pixels = uint64_t(width) * lines;
    *level = DarkLevel(hist, hist[0] ? pixels / 200 : pixels / 100);
  }
  DTLOG("%s out\n", kNames[name]);
}

}  // namespace

// Fills table with the power curve that keeps 0 and 255 in place and lifts or lowers L to 165. For
// L = 100 the exponent is about 0.465, so mid-tones get brighter.
void BuildGammaTable(uint8_t L, uint8_t table[256]) {
  // log(0) is minus infinity and would make the exponent 0, turning every entry into 255; the
  // result is written directly.
  if (L == 0) {
    memset(table, 255, 256);
    return;
  }
  if (L == 255) {  // exponent -inf: only full white stays white
    memset(table, 0, 255);
    table[255] = 255;
    return;
  }
  const double g = std::log(165.0 / 255.0) / std::log(double(L) / 255.0);
  for (int i = 0; i < 256; i++) {
    const double x = double(float(i) / 255.0f);
    const double v = std::pow(x, g) * 255.0 + 0.5;
    table[i] = uint8_t(int(v) & 0xFF);
  }
}

// Returns one more than the first level whose running count exceeds limit. With 3 blocks at 10, 5
// at 20 and limit 4, the count passes at 20 and the result is 21. Passing first at 255 wraps to 0;
// not passing at all gives 1.
uint8_t DarkLevel(const uint32_t hist[256], uint64_t limit) {
  uint64_t sum = 0;
  for (int v = 0; v < 256; v++) {
    sum += hist[v];
    if (sum > limit) return uint8_t((v + 1) & 0xFF);
  }
  return uint8_t(257 & 0xFF);
}

void GammaReduceBlocks(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint32_t width,
                       uint8_t levelValue, uint8_t *level, int darkShare, int blockSize) {
  uint8_t table[256];
  BuildGammaTable(levelValue, table);
  Worker(work, src, reduced, ni, width, level, darkShare, blockSize, table);
}

// Same pass as GammaReduceBlocks, but the null table keeps the samples as they are, so the level
// argument is ignored.
void ColorReduceBlocks(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint32_t width, uint8_t,
                       uint8_t *level, int darkShare, int blockSize) {
  Worker(work, src, reduced, ni, width, level, darkShare, blockSize, nullptr);
}

void Convert200dpiGamma(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level,
                        int darkShare, uint8_t force) {
  Convert(work, src, reduced, ni, level, darkShare, 2, force, 0);
}
void Convert300dpiGamma(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level,
                        int darkShare, uint8_t force) {
  Convert(work, src, reduced, ni, level, darkShare, 3, force, 1);
}
void Convert600dpiGamma(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level,
                        int darkShare, uint8_t force) {
  Convert(work, src, reduced, ni, level, darkShare, 4, force, 2);
}
void ConvertNdpiGamma(uint8_t *work, const uint8_t *src, uint8_t *reduced, const NIDATA *ni, uint8_t *level,
                      int darkShare, int blockSize, uint8_t force) {
  Convert(work, src, reduced, ni, level, darkShare, blockSize, force, 3);
}

}  // namespace dt
