// Background level of a page from a coarse histogram of about 100 x 100
// samples; a light bottom-right corner is taken as the paper at once.
#include "blankpage/BPMeasure.h"
#include "core/PMDebug.h"

namespace {

void timeLine(uint64_t *stamp) {
  uint64_t now = 0;
  MGetTickCount(&now);
  MDBG(0x80000000, "", kBPLogIndentDetail, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(now - *stamp));
  *stamp = now;
}
}  // namespace

int BPheadBit(uint8_t byte, int n) { return n >= 0 && n < 8 ? (byte >> n) & 1 : 0; }

int find_ground(const uint8_t *vec, uint64_t width, uint64_t high, uint16_t mode, uint64_t *new_high,
                uint8_t *spread) {
  uint64_t stamp = 0, entry = 0;
  MGetTickCount(&entry);
  stamp = entry;
  const uint64_t bytes = mode == 24 ? 3 : 1;
  const uint64_t rowBytes = width * bytes;
  MDBG(4, "", kBPLogIndentDetail, "-->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "find_ground");
  MDBG(7, "", kBPLogIndentDetail, "[%s:%d] vec[128]=%d\n%22swidth=%ld\n%22shigh=%ld\n%22smode=%d\n", PM_SOURCE_FILE, __LINE__,
       vec && rowBytes * high > 128 ? vec[128] : 0, kBPLogIndentDetail, static_cast<long>(width), kBPLogIndentDetail,
       static_cast<long>(high), kBPLogIndentDetail, mode);
  if (new_high) *new_high = high;
  // Another mode or an empty page has no level.
  if (!vec || (mode != 8 && mode != 24) || width == 0 || high == 0) return -1;

  const uint64_t colStep = width <= 101 ? 1 : width / 100;
  const uint64_t rowStep = high <= 101 ? 1 : high / 100;
  const int c = vec[high * rowBytes - 1];
  if (c > 128) return c;

  // Rows at the bottom that begin at the last byte's level are dark scanner
  // background below the paper: leave them out.
  auto inBand = [&](uint64_t row) {
    const int v = vec[row * rowBytes];
    return mode == 8 ? v >= c - 1 && v <= c + 1 : v == c;
  };
  uint64_t rows = high - 1;
  while (rows > 0 && inBand(rows)) --rows;
  if (rows == 0) rows = high;
  timeLine(&stamp);

  uint64_t hist[256] = {};
  for (uint64_t y = 0; y < rows; y += rowStep) {
    const uint8_t *r = vec + y * rowBytes;
    if (mode == 8)
      for (uint64_t x = 0; x < width; x += colStep) ++hist[r[x]];
    else
      for (uint64_t x = 0; x < width; x += colStep) {
        const uint8_t *p = r + 3 * x;
        ++hist[(p[0] + p[1] + p[2]) / 3];
      }
  }
  timeLine(&stamp);

  int peak = 0;
  uint64_t total = 0;
  for (int v = 0; v < 255; ++v) {
    total += hist[v];
    if (hist[v] > hist[peak]) peak = v;
  }
  int result = -1;
  if (hist[peak] > 10 && hist[255] < 2 * total) {
    result = peak;
    int s = 58;
    for (int j = 0; j < 20; ++j) {
      const int lo = peak - 1 - j, up = peak + 1 + j;
      if (lo < 0 || up >= 255 || hist[lo] == 0 || hist[up] == 0) {
        s = 3 * j;
        break;
      }
    }
    if (spread) *spread = static_cast<uint8_t>(s);
  }
  timeLine(&stamp);
  if (new_high) *new_high = rows;
  MDBG(4, "", kBPLogIndentDetail, "<--[%s:%d] %s out(max=%d)\n", PM_SOURCE_FILE, __LINE__, "find_ground", result);
  stamp = entry;
  timeLine(&stamp);
  return result;
}
