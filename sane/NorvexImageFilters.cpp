// Blur and sharpening on padded line copies, so a window can reach past the row's edges.
#include <algorithm>
#include <vector>

#include "NorvexImageOps.h"

namespace {

// Padded row of `c` channels: one pixel in front (the first), `tail` pixels behind.
// Blur: the second-last and the last pixel; sharpening: the last pixel.
void padRow(std::vector<int> &p, const unsigned char *src, uint64_t w, unsigned c, bool blurTail) {
  // The row is laid out as w + 3 pixels, so source pixel x sits at padded index x + 1 and a window
  // starting at index x begins one pixel to its left. The width must be at least 1, because w - 1
  // below would wrap; both filters return before calling with 0.
  p.assign(size_t((w + 3) * c), 0);
  for (unsigned ch = 0; ch < c; ++ch) {
    p[ch] = src[ch];
    for (uint64_t x = 0; x < w; ++x) p[size_t((x + 1) * c + ch)] = src[x * c + ch];
    // A row of one pixel has no second-last pixel, and w - 2 would wrap, so pixel 0 stands in for
    // it.
    const uint64_t last = w - 1, secondLast = w >= 2 ? w - 2 : 0;
    if (blurTail) {
      // A row a b c becomes a a b c b c, long enough for the four-wide window that starts at the
      // last x.
      p[size_t((w + 1) * c + ch)] = src[secondLast * c + ch];
      p[size_t((w + 2) * c + ch)] = src[last * c + ch];
    } else {
      p[size_t((w + 1) * c + ch)] = src[last * c + ch];
      p[size_t((w + 2) * c + ch)] = src[last * c + ch];
    }
  }
}

}  // namespace

long DoBlur(unsigned char *pDest, const unsigned char *pSrc, unsigned char bIntensity, const Image_Info *pInfo) {
  const unsigned bits = pInfo->BitsPerPixel;
  if (bIntensity == 0 || (bits != 8 && bits != 24)) return 0;
  const int s = std::min<int>(bIntensity, 7);
  const unsigned c = bits / 8;
  const uint64_t w = pInfo->Width, h = pInfo->Height, stride = pInfo->BytesPerLine;
  if (w == 0) return 0;
  // The window is k rows high and trails the output: it covers row r and the k - 1 rows above it,
  // none below.
  const int k = s == 1 ? 1 : s == 2 ? 2 : s <= 5 ? 3 : 4;
  // rows[j] is the padded source row r - k + 1 + j; rows above the first are the first.
  std::vector<std::vector<int>> rows(static_cast<size_t>(k));
  for (uint64_t r = 0; r < h; ++r) {
    if (r == 0) {
      // Filling every slot with the first row lets row 0 use the same window code as the others.
      for (auto &row : rows) padRow(row, pSrc, w, c, true);
    } else {
      // The oldest row moves to the back, where padRow overwrites it, so k buffers serve the whole
      // page.
      std::rotate(rows.begin(), rows.begin() + 1, rows.end());
      padRow(rows.back(), pSrc + r * stride, w, c, true);
    }
    unsigned char *out = pDest + r * stride;
    for (uint64_t x = 0; x < w; ++x) {
      for (unsigned ch = 0; ch < c; ++ch) {
        auto P = [&](int j, uint64_t col) { return rows[size_t(j)][size_t(col * c + ch)]; };
        int v = 0;
        switch (s) {
          case 1: v = (P(0, x) + P(0, x + 1) + P(0, x + 2)) / 3; break;
          case 2: v = (P(0, x) + P(0, x + 1) + P(1, x) + P(1, x + 1)) >> 2; break;
          case 3:
          case 4:
          case 5: {
            int sum = 0;
            for (int j = 0; j < 3; ++j)
              for (int i = 0; i < 3; ++i) {
                // Weights add up to the divisor: 6 + 10 + 0 + 0 for strength 3 gives 16, 8 + 3
                // gives 11 for strength 4, and nine ones give 9. A flat area therefore keeps its
                // value.
                int wgt = 1;
                if (s == 3 && j == 1) wgt = i == 1 ? 6 : 2;
                if (s == 4 && j == 1 && i == 1) wgt = 3;
                sum += wgt * P(j, x + uint64_t(i));
              }
            v = s == 3 ? sum >> 4 : s == 4 ? sum / 11 : sum / 9;
            break;
          }
          default: {
            int sum = 0;
            for (int j = 0; j < 4; ++j)
              for (int i = 0; i < 4; ++i) {
                // Strength 6 weighs 12 outer pixels by 1 and 4 inner ones by 4, which makes 28;
                // strength 7 is a plain mean of 16.
                const bool inner = (j == 1 || j == 2) && (i == 1 || i == 2);
                sum += (s == 6 && inner ? 4 : 1) * P(j, x + uint64_t(i));
              }
            v = s == 6 ? sum / 28 : sum >> 4;
            break;
          }
        }
        out[x * c + ch] = static_cast<unsigned char>(v);
      }
    }
  }
  return 0;
}

int DoImageSharpen(unsigned char *pSrc, int power, const Image_Info *pInfo) {
  const unsigned bits = pInfo->BitsPerPixel;
  if (power == 0 || (bits != 8 && bits != 24)) return 0;
  const unsigned c = bits / 8;
  const uint64_t w = pInfo->Width, h = pInfo->Height, stride = pInfo->BytesPerLine;
  if (w == 0 || h == 0) return 1;
  // Power 1 gives 18 and a divisor of 10; power 9 or more gives 10 and a divisor of 2, the
  // strongest setting.
  const int a = 19 - std::min(power, 9);
  std::vector<int> above, here, below;
  padRow(here, pSrc, w, c, false);
  above = here;  // the row above the first is the first
  // The loop needs a row below, so the last row keeps its pixels.
  for (uint64_t r = 0; r + 1 < h; ++r) {
    padRow(below, pSrc + (r + 1) * stride, w, c, false);
    unsigned char *out = pSrc + r * stride;
    for (uint64_t x = 0; x < w; ++x)
      for (unsigned ch = 0; ch < c; ++ch) {
        int around = 0;
        for (uint64_t i = 0; i < 3; ++i) {
          const size_t col = size_t((x + i) * c + ch);
          around += above[col] + below[col] + (i == 1 ? 0 : here[col]);
        }
        const int centre = here[size_t((x + 1) * c + ch)];
        // With a = 10, a centre of 100 among neighbours of 90 gives (1000 - 720) / 2 = 140.
        // Stronger edges leave the byte range, hence the clamp.
        const int v = (a * centre - around) / (a - 8);
        out[x * c + ch] = static_cast<unsigned char>(std::clamp(v, 0, 255));
      }
    // The padded copies hold the unsharpened pixels, since the page row has just been overwritten.
    // After both swaps the old above is free for refilling.
    std::swap(above, here);
    std::swap(here, below);
  }
  return 1;
}
