// Tone stages: depth doubling, colour to gray, software gamma, and the three
// conversions of 8-bit gray to 1 bit per pixel (1 = black, MSB first, the
// bits of consecutive lines following each other).
#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <vector>

#include "HalftoneTables.h"
#include "job/ImageProcessStages.h"

namespace {

// Every input byte of whole lines written twice.
void DoubleBytes(CImageProcess_StageInformation *s, uint64_t bytesPerLine) {
  // Repeating a byte scales 8 bits to 16 exactly: v becomes v * 257, so 255 becomes 65535, and
  // either byte order reads the same.
  const uint64_t n = StageInputLines(s, bytesPerLine) * bytesPerLine;
  if (!StageOutput(s, 2 * n)) return;
  for (uint64_t i = 0; i < n; ++i) s->pOut[2 * i] = s->pOut[2 * i + 1] = s->pIn[i];
}

// Bilevel output of a block: pixels bits, the last byte padded with white.
BYTE *BilevelOutput(CImageProcess_StageInformation *s, uint64_t pixels) {
  // Two lines of 10 pixels take 20 bits, hence 3 bytes with 4 bits of padding. The padding comes
  // once per call, not per line.
  if (!StageOutput(s, (pixels + 7) / 8)) return nullptr;
  // Starts all white because the callers only OR in black bits.
  memset(s->pOut, 0, static_cast<size_t>(s->qwOutLength));
  return s->pOut;
}

struct ColorToGrayWork : StageWorkBase {
  bool weighted = true;           // the weighted sum, else one channel
  int channel = 0;                // that channel: 0 red, 1 green, 2 blue
  int64_t divisor = 10000;        // the weights' unit
  int64_t weight[3] = {0, 0, 0};  // red, green, blue weights x 10000
};

void InitColorToGray(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_ColorToGrayParameter>(s);
  if (!StageCheck(s, p->Pixel > 0)) return;
  const double c[3] = {p->CofficientR, p->CofficientG, p->CofficientB};
  // Weights must be integers the 64-bit sum cannot overflow with.
  for (double v : c) {
    if (!StageCheck(s, std::isfinite(v) && std::fabs(v * 10000) < 2147483647.0)) return;
  }
  if (!StageNewWork<ColorToGrayWork>(s, IP_ERR_MEMORY)) return;
  auto *w = Work<ColorToGrayWork>(s);
  // Filters 1 to 3 pick red, green or blue alone; other values keep the weighted sum.
  if (p->ColorFilter >= 1 && p->ColorFilter <= 3) {
    w->weighted = false;
    w->channel = p->ColorFilter - 1;
  }
  for (int i = 0; i < 3; ++i) w->weight[i] = static_cast<int64_t>(c[i] * 10000);
}

// The fraction is dropped: weights 3000, 5900 and 1100 with the pixel 100, 200, 50 give 1535000 /
// 10000 = 153.
inline BYTE GrayOf(const ColorToGrayWork *w, const BYTE *rgb) {
  if (!w->weighted) return rgb[w->channel];
  return static_cast<BYTE>((rgb[0] * w->weight[0] + rgb[1] * w->weight[1] + rgb[2] * w->weight[2]) / w->divisor);
}

struct HalftoneWork : StageWorkBase {
  // May wrap at 2^32 without disturbing the pattern, since only its value modulo 8 is used.
  uint32_t lines = 0;  // rows of the page so far
  BYTE matrix[64];     // 8 rows of 8 thresholds
};

// Keeps the errors of two lines, the one being filled and the one above it, so diffusion continues
// across block borders.
struct DiffusionWork : StageWorkBase {
  uint32_t lines = 0;            // rows of the page so far
  std::vector<int16_t> rows[2];  // [0] left border, then one entry per pixel
  int current = 0;               // the row of errors being filled, 0 or 1
};

}  // namespace

void InitC24ToC48(CImageProcess_StageInformation *s) {
  StageCheck(s, StageParam<CImageProcess_PixelParameter>(s)->Pixel > 0);
}
void ResetC24ToC48(CImageProcess_StageInformation *) {}
void DoC24ToC48(CImageProcess_StageInformation *s) {
  DoubleBytes(s, 3ull * StageParam<CImageProcess_PixelParameter>(s)->Pixel);
}

void InitG8ToG16(CImageProcess_StageInformation *s) {
  StageCheck(s, StageParam<CImageProcess_PixelParameter>(s)->Pixel > 0);
}
void ResetG8ToG16(CImageProcess_StageInformation *) {}
void DoG8ToG16(CImageProcess_StageInformation *s) {
  DoubleBytes(s, StageParam<CImageProcess_PixelParameter>(s)->Pixel);
}

void InitC24ToG8(CImageProcess_StageInformation *s) { InitColorToGray(s); }
void ResetC24ToG8(CImageProcess_StageInformation *) {}
void DoC24ToG8(CImageProcess_StageInformation *s) {
  const uint64_t pixels = StageInputLines(s, 3ull * StageParam<CImageProcess_ColorToGrayParameter>(s)->Pixel) *
                          StageParam<CImageProcess_ColorToGrayParameter>(s)->Pixel;
  if (!StageOutput(s, pixels)) return;
  const auto *w = Work<ColorToGrayWork>(s);
  for (uint64_t i = 0; i < pixels; ++i) s->pOut[i] = GrayOf(w, s->pIn + 3 * i);
}

void InitC24ToG16(CImageProcess_StageInformation *s) { InitColorToGray(s); }
void ResetC24ToG16(CImageProcess_StageInformation *) {}
void DoC24ToG16(CImageProcess_StageInformation *s) {
  const uint64_t pixels = StageInputLines(s, 3ull * StageParam<CImageProcess_ColorToGrayParameter>(s)->Pixel) *
                          StageParam<CImageProcess_ColorToGrayParameter>(s)->Pixel;
  if (!StageOutput(s, 2 * pixels)) return;
  const auto *w = Work<ColorToGrayWork>(s);
  for (uint64_t i = 0; i < pixels; ++i) s->pOut[2 * i] = s->pOut[2 * i + 1] = GrayOf(w, s->pIn + 3 * i);
}

void InitSWGamma(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_SWGammaParameter>(s);
  StageCheck(s, p->dwPixelPerLine > 0 && p->dwBytePerPixel >= 1 && p->dwBytePerPixel <= 3);
}
void ResetSWGamma(CImageProcess_StageInformation *) {}
void DoSWGamma(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_SWGammaParameter>(s);
  const uint64_t bpp = p->dwBytePerPixel;
  // n covers whole lines and therefore whole pixels, which keeps the inner channel loop within the
  // block.
  const uint64_t n = StageInputLines(s, bpp * p->dwPixelPerLine) * bpp * p->dwPixelPerLine;
  if (!StageOutput(s, n)) return;
  for (uint64_t i = 0; i < n; i += bpp) {
    for (uint64_t c = 0; c < bpp; ++c) s->pOut[i + c] = p->abyGamma[c][s->pIn[i + c]];
  }
}

void InitG8ToLineart(CImageProcess_StageInformation *s) {
  StageCheck(s, StageParam<CImageProcess_LineartParameter>(s)->Pixel > 0);
}
void ResetG8ToLineart(CImageProcess_StageInformation *) {}
void DoG8ToLineart(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_LineartParameter>(s);
  const uint64_t pixels = StageInputLines(s, p->Pixel) * p->Pixel;
  BYTE *out = BilevelOutput(s, pixels);
  if (!out) return;
  for (uint64_t i = 0; i < pixels; ++i) {
    // A pixel equal to the threshold is black: with 128, gray 128 gives black and 129 white.
    if (!(p->bThreshold < s->pIn[i])) out[i >> 3] |= static_cast<BYTE>(0x80 >> (i & 7));
  }
}

void InitG8ToHalftone(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_HalftoneParameter>(s);
  if (!StageCheck(s, p->Pixel > 0)) return;
  if (!StageNewWork<HalftoneWork>(s, IP_ERR_MEMORY)) return;
  auto *w = Work<HalftoneWork>(s);
  // A table index of 16 or more falls back to table 0. The thresholds are copied, so later
  // parameter changes have no effect until the next Init.
  const BYTE *m = p->blCustomHalftoneTable ? p->abyCustomTable
                                           : CImageProcess_HalftoneTable[p->bTableIndex < 16 ? p->bTableIndex : 0];
  memcpy(w->matrix, m, 64);
}
void ResetG8ToHalftone(CImageProcess_StageInformation *s) { Work<HalftoneWork>(s)->lines = 0; }
void DoG8ToHalftone(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_HalftoneParameter>(s);
  auto *w = Work<HalftoneWork>(s);
  const uint64_t lines = StageInputLines(s, p->Pixel);
  BYTE *out = BilevelOutput(s, lines * p->Pixel);
  if (!out) return;
  uint64_t bit = 0;
  for (uint64_t y = 0; y < lines; ++y) {
    // Counts from the start of the page, so the matrix rows continue where the previous block
    // stopped.
    const BYTE *row = w->matrix + 8 * ((w->lines + y) & 7);
    const BYTE *in = s->pIn + y * p->Pixel;
    for (uint64_t x = 0; x < p->Pixel; ++x, ++bit) {
      // The threshold column is the bit's place in its output byte, counted through the block:
      // with width 10, the second line starts at column 2.
      if (!(row[bit & 7] < in[x])) out[bit >> 3] |= static_cast<BYTE>(0x80 >> (bit & 7));
    }
  }
  w->lines += static_cast<uint32_t>(lines);
}

void InitG8ToErrorDiffusion(CImageProcess_StageInformation *s) {
  auto *p = StageParam<CImageProcess_PixelParameter>(s);
  if (!StageCheck(s, p->Pixel > 0) || !StageFits(s, p->Pixel + 1ull, 2 * sizeof(int16_t))) return;
  if (!StageNewWork<DiffusionWork>(s, IP_ERR_MEMORY)) return;
  auto *w = Work<DiffusionWork>(s);
  // Pixel x keeps its error in entry x + 1. Entry 0 is never written afterwards and stays -1 as
  // the left neighbour of the first pixel.
  w->rows[0].assign(p->Pixel + 1ull, -1);
  w->rows[1].assign(p->Pixel + 1ull, -1);
}
// Clearing the count is enough, because the next Do refills both rows when it finds 0. current may
// keep its value, as the rows are then equal.
void ResetG8ToErrorDiffusion(CImageProcess_StageInformation *s) { Work<DiffusionWork>(s)->lines = 0; }
void TerminateG8ToErrorDiffusion(CImageProcess_StageInformation *) {}
void DoG8ToErrorDiffusion(CImageProcess_StageInformation *s) {
  const uint64_t width = StageParam<CImageProcess_PixelParameter>(s)->Pixel;
  auto *w = Work<DiffusionWork>(s);
  const uint64_t lines = StageInputLines(s, width);
  BYTE *out = BilevelOutput(s, lines * width);
  if (!out) return;
  if (w->lines == 0) {
    std::fill(w->rows[0].begin(), w->rows[0].end(), -1);
    std::fill(w->rows[1].begin(), w->rows[1].end(), -1);
  }
  uint64_t bit = 0;
  for (uint64_t y = 0; y < lines; ++y) {
    const BYTE *line = s->pIn + y * width;
    // The last line of a block has no line below it in the input and is compared with itself, so
    // its vertical differences are 0.
    const BYTE *below = y + 1 < lines ? line + width : line;
    int16_t *e = w->rows[w->current].data();
    const int16_t *ep = w->rows[w->current ^ 1].data();
    for (uint64_t x = 0; x < width; ++x, ++bit) {
      const bool last = x + 1 == width;
      const int a = 255 - line[x];
      const int c = 255 - below[x];
      const int b = last ? a : 255 - line[x + 1];
      const int d = last ? c : 255 - below[x + 1];
      // Sums the four side differences of a 2 x 2 neighbourhood. A vertical step of 35 gives 35 +
      // 35 = 70 and still diffuses; a step of 40 gives 80, so the pixel is thresholded without its
      // neighbours' errors, which keeps edges sharp.
      const int edge = abs(a - c) + abs(d - b) + abs(d - c) + abs(a - b);
      int diffused = 0;
      if (edge <= 70) {
        // ep[x + 2] is the error from the upper right. For the last pixel it would lie past the
        // row's width + 1 entries.
        const int e2 = last ? ep[x] : ep[x + 2];
        const int e1 = last ? ep[x] : ep[x + 1];
        // Gathers Floyd-Steinberg weights from the neighbours: 7 left, 1 upper left, 3 upper
        // right, 5 above. On a first line of even gray 155, a is 100: pixel 0 gets -16 / 16 = -1,
        // sum 99, white, and stores 99. Pixel 1 gets (693 - 9) / 16 = 42, sum 142, black, and
        // stores -113.
        diffused = (7 * e[x] + ep[x] + 3 * e2 + 5 * e1) / 16;
      }
      const int sum = a + diffused;
      int stored;
      bool black;
      // Sums outside 0..255 drop their error, so stored values stay within -127..127 and fit
      // int16_t.
      if (sum > 255) {
        black = true;
        stored = 0;
      } else if (sum < 0) {
        black = false;
        stored = 0;
      } else if (sum >= 128) {
        black = true;
        stored = sum - 255;
      } else {
        black = false;
        stored = sum;
      }
      e[x + 1] = static_cast<int16_t>(stored);
      if (black) out[bit >> 3] |= static_cast<BYTE>(0x80 >> (bit & 7));
    }
    // The row just filled becomes the line above for the next line, also when that line arrives in
    // a later call.
    w->current ^= 1;
  }
  // A nonzero count tells the next call to go on with the stored errors and not to refill the
  // rows.
  w->lines += static_cast<uint32_t>(lines);
}
