// Bilevel despeckle: black pixels whose clipped square window holds few black
// pixels become white. Counts come from running column sums, so a pixel costs
// about two window widths whatever the window's area.
#include <algorithm>
#include <cstring>
#include <vector>

#include "color/FCleanup.h"
#include "core/PMMemory.h"
#include "core/PMPageCheck.h"

namespace {
constexpr uint8_t kWhite = 128;

struct Block {
  uint8_t *p = nullptr;                 // the block; null for none
  ~Block() {
    if (p) FreeMemory(p);
  }
};
}  // namespace

uint64_t DespeckleWorkBytes(uint32_t width, uint32_t height) {
  const uint64_t pixels = uint64_t(width) * uint64_t(height);
  const uint64_t packed = (uint64_t(width) + 7) / 8 * uint64_t(height);
  return 2 * std::max<uint64_t>(pixels, 1) + uint64_t(width) * sizeof(int32_t) + packed;
}

int DoDespeckleBW(uint8_t *src, uint8_t **pOut, uint32_t width, uint32_t height, uint32_t window, uint8_t dotLimit,
                  char mode, int zeroBlack) {
  if (const auto d = DoDespeckleBWDouble().get()) return d(src, pOut, width, height, window, dotLimit, mode, zeroBlack);
  if (mode != 'b') return -4;
  if (!src || !pOut || DespeckleWorkBytes(width, height) > kPMWorkMaxBytes) return -2;
  const int64_t w = width, h = height, r = window & 0xFF;
  const int64_t rowBytes = (w + 7) / 8;
  const uint64_t pixels = uint64_t(w) * uint64_t(h);
  Block in, out;
  in.p = static_cast<uint8_t *>(AllocateMemory64(nullptr, std::max<uint64_t>(pixels, 1), PM_ALLOC_ZERO));
  if (!in.p) return -2;
  out.p = static_cast<uint8_t *>(AllocateMemory64(nullptr, std::max<uint64_t>(pixels, 1), PM_ALLOC_ZERO));
  if (!out.p) return -2;
  // Without the zero-black flag a set bit is black: read the bits inverted,
  // leaving the caller's page as it is.
  const uint8_t flip = zeroBlack ? 0x00 : 0xFF;
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t *s = src + y * rowBytes;
    uint8_t *m = in.p + y * w;
    for (int64_t x = 0; x < w; ++x) m[x] = ((s[x >> 3] ^ flip) & (0x80 >> (x & 7))) ? kWhite : 0;
  }
  std::memcpy(out.p, in.p, size_t(pixels));

  // column[x]: black pixels of column x in lines y - r .. y + r, clipped.
  std::vector<int32_t> column(size_t(w), 0);
  auto addLine = [&](int64_t line, int32_t sign) {
    const uint8_t *m = in.p + line * w;
    for (int64_t x = 0; x < w; ++x) column[size_t(x)] += sign * (m[x] == 0);
  };
  for (int64_t line = 0; line <= std::min(r, h - 1); ++line) addLine(line, 1);
  for (int64_t y = 0; y < h; ++y) {
    if (y > 0) {
      if (y + r < h) addLine(y + r, 1);
      if (y - r - 1 >= 0) addLine(y - r - 1, -1);
    }
    const uint8_t *m = in.p + y * w;
    uint8_t *o = out.p + y * w;
    int64_t count = 0;
    for (int64_t x = 0; x <= std::min(r, w - 1); ++x) count += column[size_t(x)];
    for (int64_t x = 0; x < w; ++x) {
      if (x > 0) {
        if (x + r < w) count += column[size_t(x + r)];
        if (x - r - 1 >= 0) count -= column[size_t(x - r - 1)];
      }
      if (m[x] == 0 && count <= dotLimit) o[x] = kWhite;
    }
  }

  const uint64_t outBytes = uint64_t(rowBytes) * uint64_t(h);
  uint8_t *dst = *pOut;
  if (dst != src) {
    // A caller's buffer of unknown size is never resized or written: it is
    // replaced by a new block and stays the caller's.
    void *old = dst && PMIsLibraryBlock(dst) ? dst : nullptr;
    dst = static_cast<uint8_t *>(AllocateMemory64(old, std::max<uint64_t>(outBytes, 1), PM_ALLOC_ZERO));
    if (!dst) return -2;
    *pOut = dst;
  }
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t *o = out.p + y * w;
    uint8_t *d = dst + y * rowBytes;
    std::memset(d, 0, size_t(rowBytes));
    for (int64_t x = 0; x < w; ++x)
      if (o[x] == kWhite) d[x >> 3] = uint8_t(d[x >> 3] | (0x80 >> (x & 7)));
  }
  return 0;
}
