// Fills masked pixels from the nearest unmasked pixel in each of the four
// axis directions, the nearer ones weighted more (weight = sum of the
// distances - own distance). Only unmasked pixels are read, so the result
// does not depend on the order of the fill.
#include "core/Pixmend.h"
#include "toolkit/IMGAlloc.h"
#include "toolkit/IMGNeighbourhood.h"

long imgFillMaskedPixels(uint8_t *image, const uint8_t *mask, int width, int height, int mode) {
  int bpp, first, channels;
  if (mode & NI_MODE_ARGB) {
    bpp = 4, first = 1, channels = 3;
  } else if (mode & NI_MODE_RGBA) {
    bpp = 4, first = 0, channels = 3;
  } else if (mode & NI_MODE_RGB) {
    bpp = 3, first = 0, channels = 3;
  } else if (mode & NI_MODE_GRAY) {
    bpp = 1, first = 0, channels = 1;
  } else {
    return ERR_BADVALUE;
  }
  if (width <= 0 || height <= 0) return ERR_BADVALUE;
  const int64_t w = width, h = height, n = w * h;
  int32_t *tables = toolkit::allocArray<int32_t>(uint64_t(n) * 4, PM_ALLOC_ZERO);
  if (!tables) return ERR_LOWMEMORY;
  int32_t *up = tables, *down = tables + n, *left = tables + 2 * n, *right = tables + 3 * n;

  // Distances to the nearest unmasked pixel in each direction (0: none).
  for (int64_t y = 0; y < h; ++y) {
    const uint8_t *m = mask + y * w;
    int32_t run = 0;
    for (int64_t x = 0; x < w; ++x) {
      run = m[x] ? (run ? run + 1 : 0) : 1;
      if (m[x]) left[y * w + x] = run ? run - 1 : 0;
    }
    run = 0;
    for (int64_t x = w; x-- > 0;) {
      run = m[x] ? (run ? run + 1 : 0) : 1;
      if (m[x]) right[y * w + x] = run ? run - 1 : 0;
    }
  }
  for (int64_t x = 0; x < w; ++x) {
    int32_t run = 0;
    for (int64_t y = 0; y < h; ++y) {
      const bool masked = mask[y * w + x];
      run = masked ? (run ? run + 1 : 0) : 1;
      if (masked) up[y * w + x] = run ? run - 1 : 0;
    }
    run = 0;
    for (int64_t y = h; y-- > 0;) {
      const bool masked = mask[y * w + x];
      run = masked ? (run ? run + 1 : 0) : 1;
      if (masked) down[y * w + x] = run ? run - 1 : 0;
    }
  }

  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      const int64_t i = y * w + x;
      if (!mask[i]) continue;
      const int64_t d[4] = {up[i], down[i], left[i], right[i]};
      const int64_t src[4] = {(y - d[0]) * w + x, (y + d[1]) * w + x, i - d[2], i + d[3]};
      int64_t total = 0, present = 0, only = -1;
      for (int k = 0; k < 4; ++k)
        if (d[k]) total += d[k], ++present, only = k;
      if (present == 0) continue;  // nothing to fill from
      uint8_t *px = image + i * bpp + first;
      if (present == 1) {
        // A single direction has weight 0 by the rule; it is the only value there is.
        const uint8_t *s = image + src[only] * bpp + first;
        for (int c = 0; c < channels; ++c) px[c] = s[c];
        continue;
      }
      for (int c = 0; c < channels; ++c) {
        int64_t sum = 0, wsum = 0;
        for (int k = 0; k < 4; ++k) {
          if (!d[k]) continue;
          const int64_t wk = total - d[k];
          sum += wk * image[src[k] * bpp + first + c];
          wsum += wk;
        }
        px[c] = uint8_t(sum / wsum);
      }
    }
  }
  FreeMemory(tables);
  return ERR_SUCCESS;
}
