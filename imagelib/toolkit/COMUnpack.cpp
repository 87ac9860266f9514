// Pixel unpacking and gray conversion. Steps below 1 are refused (0) rather
// than divided by.
#include "toolkit/COMUnpack.h"

#include <cstring>

#include "core/PMArray2D.h"
#include "core/PMMemory.h"

namespace {

// Bit 7 of a byte is its leftmost pixel: x = 9 reads byte 1 shifted right by 6.
inline int bitAt(const uint8_t *line, uint64_t x) { return (line[x >> 3] >> (7 - (x & 7))) & 1; }

// Returns false when the product does not fit 64 bits. Callers test this before allocating, so a
// wrapped size is not used.
bool mulFits(uint64_t a, uint64_t b, uint64_t *r) { return !__builtin_mul_overflow(a, b, r); }

// Histogram threshold shared by the gray and RGB variants; band edges differ.
int autoThreshold(const uint32_t hist[256], uint64_t n, const int lo[4], const int hi[4]) {
  // Without samples there is no winning band and total would be 0.
  if (n == 0) return 64;
  uint64_t count[4] = {}, weighted[4] = {};
  for (int b = 0; b < 4; ++b)
    for (int v = lo[b]; v <= hi[b]; ++v) {
      // The bands must cover 0 to 255 without gaps, so that each sample is counted once.
      count[b] += hist[v];
      weighted[b] += static_cast<uint64_t>(hist[v]) * v;
    }
  int win = 0;
  for (int b = 1; b < 4; ++b)
    if (count[b] > count[win]) win = b;
  // The winner holds at least one sample, because n is above 0 and the bands cover all levels; the
  // division is therefore defined. The mean is rounded down.
  const uint64_t mean = weighted[win] / count[win];
  const double total = static_cast<double>(n);
  // When the darkest band wins, the walk goes up from its mean to the first level holding less
  // than 0.16% of the samples. An image filled with 10 has mean 10; level 10 holds everything and
  // level 11 nothing, so the result is 11.
  if (win == 0) {
    uint64_t cum = 0;
    double prev = 0.0;
    for (int i = 0; i < 256; ++i) {
      // Levels below the mean are accumulated as well, so that s - prev is the share of level i
      // alone from the first test on.
      cum += hist[i];
      const double s = static_cast<double>(cum) / total;
      if (static_cast<uint64_t>(i) >= mean && s - prev < 0.0016) return i;
      prev = s;
    }
    return 64;
  }
  // For the other bands the walk is mirrored, going down from 255 and testing from the mean. An
  // image filled with 200 gives 199.
  uint64_t cum = 0;
  double prev = 0.0;
  for (int i = 255; i >= 0; --i) {
    cum += hist[i];
    const double s = static_cast<double>(cum) / total;
    if (static_cast<uint64_t>(i) <= mean && s - prev < 0.0016) return i;
    prev = s;
  }
  // Used when each level from the mean down to 0 holds at least 0.16%. Entries 1 to 3 lie just
  // under the lower edges of the gray bands; band 0 has already returned.
  static const int fallback[4] = {64, 63, 127, 191};
  return fallback[win];
}

template <typename Sample>
int thresholdOf(Sample sample, uint64_t width, uint64_t height, uint16_t rowStep, uint16_t columnStep,
                const int lo[4], const int hi[4]) {
  // A zero step would leave the loops below standing still.
  if (rowStep == 0 || columnStep == 0) return 64;
  uint32_t hist[256] = {};
  uint64_t n = 0;
  for (uint64_t y = 0; y < height; y += rowStep)
    for (uint64_t x = 0; x < width; x += columnStep) {
      // The sampler takes the row first and must return 0 to 255, since its result indexes the
      // histogram.
      ++hist[sample(y, x)];
      ++n;
    }
  return autoThreshold(hist, n, lo, hi);
}

const int kGrayLo[4] = {0, 64, 128, 192}, kGrayHi[4] = {63, 127, 191, 255};
// Both edges are inclusive. Level 128 counts in the second band here but in the third for gray.
const int kRgbLo[4] = {0, 64, 129, 192}, kRgbHi[4] = {63, 128, 191, 255};

template <typename Sample>
int toBinary(Sample sample, uint8_t ***out, uint64_t width, uint64_t height, int threshold, uint16_t rowStep,
             uint16_t columnStep) {
  const uint64_t rows = height / rowStep, columns = width / columnStep;
  uint8_t **a = nullptr;
  if (!AllocByteArray2D(rows, columns, &a)) return 0;
  for (uint64_t i = 0; i < rows; ++i)
    for (uint64_t j = 0; j < columns; ++j) a[i][j] = sample(i * rowStep, j * columnStep) > threshold ? 1 : 0;
  *out = a;
  return 1;
}

// Bottom-right anchored sample coordinate for output index k of outCount.
inline uint64_t anchored(uint64_t size, uint64_t outCount, uint64_t k, uint64_t step) {
  // The last output index lands on the last input line or column. Size 5 with step 2 gives two
  // outputs, at 2 and 4. With outCount = size / step the subtraction cannot go below 0.
  return (size - 1) - (outCount - 1 - k) * step;
}

int bitsToGrayFull(const uint8_t *src, uint64_t bytesPerLine, uint8_t **out, uint64_t outWidth, uint64_t height,
                   uint8_t set, uint8_t clear, uint8_t beyond) {
  uint64_t size;
  uint8_t *g = nullptr;
  // The order of the tests matters: the multiplication sets size before the allocation reads it.
  if (!src || !out || !mulFits(height, outWidth, &size) || !AllocByteArray(size, &g)) return 0;
  for (uint64_t y = 0; y < height; ++y) {
    const uint8_t *line = src + y * bytesPerLine;
    uint8_t *o = g + y * outWidth;
    // Columns past the line's bytes are not read but take the value beyond. With 2 bytes per line
    // that starts at column 16.
    for (uint64_t x = 0; x < outWidth; ++x) o[x] = (x >> 3) < bytesPerLine ? (bitAt(line, x) ? set : clear) : beyond;
  }
  *out = g;
  return 1;
}

int colorToGray(const uint8_t *src, uint8_t **out, uint64_t width, uint64_t height, uint64_t *outWidth,
                uint64_t *outHeight, int32_t step, int bpp, int rOff) {
  if (!src || !out || step < 1) return 0;
  const uint64_t ow = width / step, oh = height / step;
  uint64_t size;
  uint8_t *g = nullptr;
  if (!mulFits(ow, oh, &size) || !AllocByteArray(size, &g)) return 0;
  for (uint64_t i = 0; i < oh; ++i) {
    // Lines are taken as tightly packed, width * bpp bytes each, with no padding.
    const uint8_t *line = src + anchored(height, oh, i, step) * width * bpp;
    for (uint64_t j = 0; j < ow; ++j) {
      // rOff skips bytes ahead of red within the pixel: 1 for ARGB, 0 for the other layouts.
      const uint8_t *p = line + anchored(width, ow, j, step) * bpp + rOff;
      g[i * ow + j] = PMGrayOf(p[0], p[1], p[2]);
    }
  }
  *out = g;
  // The size outputs are optional and are written on success alone.
  if (outWidth) *outWidth = ow;
  if (outHeight) *outHeight = oh;
  return 1;
}

int decimate(const uint8_t *src, uint64_t height, uint64_t width, uint8_t **out, uint64_t *outHeight,
             uint64_t *outWidth, int32_t step, int bpp) {
  if (!src || !out || step < 1) return 0;
  const uint64_t oh = height / step, ow = width / step;
  uint64_t size;
  // The second multiplication turns the pixel count into a byte count, checked again for overflow.
  if (!mulFits(oh, ow, &size) || !mulFits(size, bpp, &size)) return 0;
  auto *d = static_cast<uint8_t *>(AllocateMemory64(nullptr, size, PM_ALLOC_ZERO));
  if (!d) return 0;
  for (uint64_t i = 0; i < oh; ++i) {
    const uint8_t *line = src + anchored(height, oh, i, step) * width * bpp;
    for (uint64_t j = 0; j < ow; ++j) memcpy(d + (i * ow + j) * bpp, line + anchored(width, ow, j, step) * bpp, bpp);
  }
  // The gray variant never samples its first pixel: it repeats the second.
  if (bpp == 1 && size > 1) d[0] = d[1];
  *out = d;
  if (outHeight) *outHeight = oh;
  if (outWidth) *outWidth = ow;
  return 1;
}

}  // namespace

// Counts from the lowest bit, the opposite of bitAt: position 0 is the rightmost pixel of a byte.
int GetBit(int position, uint8_t byte) { return (byte >> position) & 1; }

int BitsToBinaryArray2D(const uint8_t *src, int, uint8_t ***out, uint64_t width, uint64_t height, uint16_t rowStep,
                        uint16_t columnStep) {
  if (!src || !out || rowStep == 0 || columnStep == 0) return 0;
  const uint64_t rows = height / rowStep, columns = width / columnStep;
  // Lines are padded to whole bytes, so width 10 takes 2 bytes.
  const uint64_t lineBytes = (width + 7) / 8;
  uint8_t **a = nullptr;
  if (!AllocByteArray2D(rows, columns, &a)) return 0;
  for (uint64_t i = 0; i < rows; ++i) {
    const uint8_t *line = src + anchored(height, rows, i, rowStep) * lineBytes;
    for (uint64_t j = 0; j < columns; ++j) a[i][j] = static_cast<uint8_t>(bitAt(line, anchored(width, columns, j, columnStep)));
  }
  *out = a;
  return 1;
}

int AutoThresholdGray(const uint8_t *gray, uint64_t width, uint64_t height, uint16_t rowStep, uint16_t columnStep) {
  if (!gray) return 64;
  return thresholdOf([&](uint64_t y, uint64_t x) { return gray[y * width + x]; }, width, height, rowStep,
                     columnStep, kGrayLo, kGrayHi);
}

int AutoThresholdRGB(const uint8_t *rgb, uint64_t width, uint64_t height, uint16_t rowStep, uint16_t columnStep) {
  if (!rgb) return 64;
  return thresholdOf(
      [&](uint64_t y, uint64_t x) {
        const uint8_t *p = rgb + (y * width + x) * 3;
        // A plain mean rounded down, not the weighted gray of PMGrayOf: 130, 129, 128 gives 129.
        return (p[0] + p[1] + p[2]) / 3;
      },
      width, height, rowStep, columnStep, kRgbLo, kRgbHi);
}

int GrayToBinaryArray2D(const uint8_t *gray, uint8_t ***out, uint64_t width, uint64_t height, uint32_t threshold,
                        uint16_t rowStep, uint16_t columnStep) {
  if (!gray || !out || rowStep == 0 || columnStep == 0) return 0;
  // Higher bits are ignored, so 0x180 means 128 and 0x100 selects the automatic threshold.
  int t = threshold & 0xFF;
  if (t == 0) t = AutoThresholdGray(gray, width, height, rowStep, columnStep);
  return toBinary([&](uint64_t y, uint64_t x) { return static_cast<int>(gray[y * width + x]); }, out, width,
                  height, t, rowStep, columnStep);
}

int RGBToBinaryArray2D(const uint8_t *rgb, uint8_t ***out, uint64_t width, uint64_t height, uint32_t threshold,
                       uint16_t rowStep, uint16_t columnStep) {
  if (!rgb || !out || rowStep == 0 || columnStep == 0) return 0;
  int t = threshold & 0xFF;
  if (t == 0) t = AutoThresholdRGB(rgb, width, height, rowStep, columnStep);
  return toBinary(
      [&](uint64_t y, uint64_t x) {
        const uint8_t *p = rgb + (y * width + x) * 3;
        return (p[0] + p[1] + p[2]) / 3;
      },
      out, width, height, t, rowStep, columnStep);
}

int BitsToGrayScaled(const uint8_t *src, uint8_t **out, uint64_t width, uint64_t height, uint64_t bytesPerLine,
                     uint64_t *outWidth, uint64_t *outHeight, int32_t step) {
  if (!src || !out || step < 1) return 0;
  // The width is first rounded down to whole bytes, so 13 pixels with step 1 give 8 columns.
  const uint64_t ow = (width & ~uint64_t{7}) / step, oh = height / step;
  uint64_t size;
  uint8_t *g = nullptr;
  if (!mulFits(ow, oh, &size) || !AllocByteArray(size, &g)) return 0;
  for (uint64_t i = 0; i < oh; ++i) {
    const uint8_t *line = src + i * step * bytesPerLine;
    for (uint64_t j = 0; j < ow; ++j) g[i * ow + j] = bitAt(line, j * step) ? 255 : 0;
  }
  *out = g;
  if (outWidth) *outWidth = ow;
  if (outHeight) *outHeight = oh;
  return 1;
}

int BitsToGrayInvScaled(const uint8_t *src, uint64_t bytesPerLine, uint8_t **out, uint64_t width, uint64_t height,
                        uint64_t *outWidth, uint64_t *outHeight, int32_t step) {
  if (!src || !out || step < 1) return 0;
  const uint64_t ow = width / step, oh = height / step;
  uint64_t size;
  uint8_t *g = nullptr;
  if (!mulFits(ow, oh, &size) || !AllocByteArray(size, &g)) return 0;
  for (uint64_t i = 0; i < oh; ++i) {  // consecutive input lines
    const uint8_t *line = src + i * bytesPerLine;
    for (uint64_t j = 0; j < ow; ++j) {
      const uint64_t x = j * step;
      // A column past the line's bytes fails the first test, is not read and yields 255 like a
      // clear bit.
      g[i * ow + j] = (x >> 3) < bytesPerLine && bitAt(line, x) ? 0 : 255;
    }
  }
  *out = g;
  if (outWidth) *outWidth = ow;
  if (outHeight) *outHeight = oh;
  return 1;
}

int BitsToGray(const uint8_t *src, uint64_t bytesPerLine, uint8_t **out, uint64_t outWidth, uint64_t height) {
  return bitsToGrayFull(src, bytesPerLine, out, outWidth, height, 255, 0, 0);
}

int BitsToGrayInv(const uint8_t *src, uint64_t bytesPerLine, uint8_t **out, uint64_t outWidth, uint64_t height) {
  return bitsToGrayFull(src, bytesPerLine, out, outWidth, height, 0, 255, 255);
}

int ColorToGrayScaled(const uint8_t *src, uint8_t **out, uint64_t width, uint64_t height, uint64_t *outWidth,
                      uint64_t *outHeight, int32_t step, const NIDATA *ni) {
  // A null ni becomes mode 0 and ends in the default case, where nothing is written.
  switch (ni ? (ni->InImage.ScanMode & NI_MODE_MASK) : 0) {
    case NI_MODE_RGB: return colorToGray(src, out, width, height, outWidth, outHeight, step, 3, 0);
    case NI_MODE_RGBA: return colorToGray(src, out, width, height, outWidth, outHeight, step, 4, 0);
    case NI_MODE_ARGB: return colorToGray(src, out, width, height, outWidth, outHeight, step, 4, 1);
    default: return ERR_NOTSUPPORT;
  }
}

int RGBToGrayScaled(const uint8_t *rgb, uint8_t **out, uint64_t width, uint64_t height, uint64_t *outWidth,
                    uint64_t *outHeight, int32_t step) {
  return colorToGray(rgb, out, width, height, outWidth, outHeight, step, 3, 0);
}

int RGBToGray(const uint8_t *rgb, uint8_t **out, uint64_t width, uint64_t height) {
  uint64_t size;
  uint8_t *g = nullptr;
  if (!rgb || !out || !mulFits(width, height, &size) || !AllocByteArray(size, &g)) return 0;
  // Without subsampling the image can be treated as one flat run of pixels.
  for (uint64_t i = 0; i < size; ++i) g[i] = PMGrayOf(rgb[3 * i], rgb[3 * i + 1], rgb[3 * i + 2]);
  *out = g;
  return 1;
}

// Height comes before width here and in DecimateRGB, for the inputs and the outputs, unlike in the
// gray conversions.
int DecimateGray(const uint8_t *gray, uint64_t height, uint64_t width, uint8_t **out, uint64_t *outHeight,
                 uint64_t *outWidth, int32_t step) {
  return decimate(gray, height, width, out, outHeight, outWidth, step, 1);
}

int DecimateRGB(const uint8_t *rgb, uint64_t height, uint64_t width, uint8_t **out, uint64_t *outHeight,
                uint64_t *outWidth, int32_t step) {
  return decimate(rgb, height, width, out, outHeight, outWidth, step, 3);
}
