// Shifts the tone table so that a highlight level becomes white, and moves the
// histogram with it.
#include "color/PGLog.h"
#include "color/PGPhotoGray.h"

namespace {

// Valley below the white peak: a -2 mark with five falling marks before and five rising after.
int valleyAbove(const PGHist H, int level) {
  const int T = PGHighlightFloor();
  const uint64_t f = H[level] / 100;
  int s[256];
  for (int i = 0; i < 256; ++i) {
    if (i < T || H[i] <= f) {
      s[i] = 0;
      continue;
    }
    const uint64_t l = H[i - 1], r = i == 255 ? H[255] : H[i + 1];
    if (H[i] >= l && H[i] >= r)
      s[i] = 2;
    else if (H[i] > l && H[i] < r)
      s[i] = 1;
    else if (H[i] < l && H[i] > r)
      s[i] = -1;
    else
      s[i] = -2;
  }
  for (int j = level + 1; j < 256; ++j) {
    if (s[j] != -2 || j < 5) continue;
    bool ok = true;
    for (int d = 1; d <= 5 && ok; ++d) ok = s[j - d] == -1 && s[j + d > 255 ? 255 : j + d] == 1;
    if (ok) return j;
  }
  return -1;
}

void shift(uint8_t table[256], int j) {
  for (int k = 0; k < 256; ++k) table[k] = k > j ? 255 : uint8_t(table[k] + 255 - j);
}

}  // namespace

void highlight_up(uint8_t table[256], PGHist H, int level, int mode) {
  level = level < 0 ? 0 : level > 255 ? 255 : level;
  PGLOG(6, "->%s in(level=%d,mode=%d)\n", __func__, level, mode);
  int j = level;
  if (mode == 1) {
    j = valleyAbove(H, level);
    if (j >= 0)
      shift(table, j);
    else
      j = 255;
  } else if (mode == 0) {
    shift(table, level);
  }
  uint32_t copy[256];
  for (int i = 0; i < 256; ++i) copy[i] = uint32_t(H[i]);
  for (int i = 0; i < 256; ++i) H[i] = 0;
  for (int i = 0; i < j; ++i) H[table[i]] = copy[i];
  uint64_t rest = 0;
  for (int i = j; i < 256; ++i) rest += copy[i];
  H[255] = rest;
  PGLOG(6, "<-%s out(level=%d)\n", __func__, j);
}
