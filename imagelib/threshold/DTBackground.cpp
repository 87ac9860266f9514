// Backing colour of the scanner from the top and bottom rows of the sampled
// page: a band bkmin..bkmax and InImage.BackgroundColor re-estimated.
#include <algorithm>
#include <cstdlib>

#include "threshold/DTLog.h"
#include "threshold/DTThreshold.h"

namespace dt {
namespace {

// Segments 0 to 4 lie on the top row and 5 to 9 on the bottom row. The middle fifths, 2 and 7, are
// left out.
constexpr int kUsed[8] = {0, 1, 3, 4, 5, 6, 8, 9};
// The counters of index 7 are not touched and stay 0, so the first segment with a match beats it
// without a special case.
constexpr int kNone = 7;  // a skipped index: "no best segment"

// True when more than 5 pixels of the strip have two channels more than 15 apart.
bool TexturedStrip(const uint8_t *src, const NIDATA *ni, int64_t seg, int best, int d) {
  // Bytes per pixel: three in mode 4, otherwise four. In mode 16 the colour bytes start one byte
  // into the pixel.
  const size_t step = ni->InImage.ScanMode == 4 ? 3 : 4;
  const size_t first = ni->InImage.ScanMode == 16 ? 1 : 0;
  const uint64_t stride = ni->InImage.BytesPerLine, lines = ni->InImage.Line;
  const uint64_t size = stride * lines;
  uint64_t start;
  if (best <= 4) {
    start = uint64_t(uint32_t(best + 1) * uint32_t(stride)) / 5 + uint64_t(seg / 2);
  } else {
    const int64_t row = int64_t(lines) - 2 * int64_t(d) - 1;
    // A page with too few lines for this row counts as not textured.
    if (row < 0) return false;
    start = uint64_t(row) * stride + uint64_t(seg / 2);
  }
  int count = 0;
  for (int64_t i = 0; i < seg / 4; i++) {
    const uint64_t at = start + uint64_t(i) * step + first;
    // Keeps the three-byte read inside the image when the strip runs past its end.
    if (at + 3 > size) break;
    const uint8_t *p = src + at;
    if (std::abs(p[0] - p[1]) > 15 || std::abs(p[1] - p[2]) > 15 || std::abs(p[0] - p[2]) > 15) count++;
  }
  return count > 5;
}

}  // namespace

void DetectBackgroundColor(const uint8_t *src, const uint8_t *plane1, NIDATA *ni, int64_t w2, int64_t h2, int, int d,
                           Context &ctx) {
  DTLOG("DetectBackgroundColor in\n");
  ctx.bkmax = ctx.bkmin = 0;
  // The incoming colour is kept because the field is overwritten below, while the choice between
  // dark and light still depends on it.
  const int I = ni->InImage.BackgroundColor;
  // An empty page gives segments of length 0. No pixel is read, the extremes stay 0, and the black
  // check below ends the search.
  const int64_t seg = (w2 > 0 && h2 > 0) ? w2 / 5 : 0;
  int64_t mx[10] = {0}, mn[10] = {0};
  for (int i : kUsed) {
    // Index 8, for example, is the bottom row at offset 3 * seg.
    const uint8_t *row = plane1 + (i <= 4 ? 0 : (h2 - 1) * w2) + (i % 5) * seg;
    bool seen[256] = {false};
    for (int64_t x = 0; x < seg; x++) seen[row[x]] = true;
    for (int v = 255; v >= 1; v--)
      if (seen[v]) {
        mx[i] = v;
        break;
      }
    for (int v = 0; v < 256; v++)
      if (seen[v]) {
        mn[i] = v;
        break;
      }
  }
  // A single black segment is enough to give up with colour 0. This runs before the white check,
  // so black wins when both occur.
  for (int i : kUsed)
    if (mx[i] == 0 && mn[i] == 0) {
      ni->InImage.BackgroundColor = 0;
      DTLOG("DetectBackgroundColor out - ((maxbk[0] != 0) || (minbk[0] != 0))\n");
      return;
    }
  for (int i : kUsed)
    if (mx[i] == 255 && mn[i] == 255) {
      ni->InImage.BackgroundColor = 255;
      DTLOG("DetectBackgroundColor out - ((maxbk[255] != 0) || (minbk[255] != 0))\n");
      return;
    }
  int64_t maxSim[10] = {0}, minSim[10] = {0};
  for (int j : kUsed)
    for (int k : kUsed) {
      if (j == k) continue;
      // Counts how many other segments have nearly the same brightest value, within 4; the darkest
      // values are treated alike on the next line.
      if (std::llabs(mx[j] - mx[k]) <= 4) maxSim[j]++;
      if (std::llabs(mn[j] - mn[k]) <= 4) minSim[j]++;
    }
  int bestMax = kNone, bestMin = kNone;
  for (int j : kUsed) {
    // The strict comparison leaves a tie with the lower index, so the top row is preferred.
    if (maxSim[j] > maxSim[bestMax] && maxSim[j] > 0) bestMax = j;
    if (minSim[j] > minSim[bestMin] && minSim[j] > 0) bestMin = j;
  }
  // Both winners must exist and lie on the same row; otherwise the edges do not agree on a
  // backing.
  if (bestMax == kNone || bestMin == kNone || (bestMax <= 4) != (bestMin <= 4)) {
    ni->InImage.BackgroundColor = 0;
    DTLOG("DetectBackgroundColor out - array[2]=7\n");
    return;
  }
  const int D = ctx.ContrastStep, Dh = ctx.HalfContrastStep;
  const int F = int(mx[bestMax]), G = int(mn[bestMin]);
  // The spread is too wide for one colour, so one end is trusted: the dark end for a dark incoming
  // colour, else the bright end. With D = 20, Dh = 10, F = 200 and G = 100 the band is 90..120 or
  // 180..210.
  if (F - G > 2 * D) {
    if (I < 128) {
      ctx.bkmax = std::min(G + D, 127);
      ctx.bkmin = std::max(ctx.bkmax - D - Dh, 0);
    } else {
      ctx.bkmin = std::max(F - D, 127);
      ctx.bkmax = ctx.bkmin + D + Dh;
    }
  } else {
    // Needs a segment close to both extremes. Without one the band stays at 0 and 0, which the
    // code below treats as not found.
    for (int k : kUsed)
      if (std::llabs(mx[k] - F) <= 4 && std::llabs(mn[k] - G) <= 4) {
        ctx.bkmax = std::max<int>(F, int(mx[k]));
        ctx.bkmin = std::min<int>(G, int(mn[k]));
      }
  }
  const int mode = ni->InImage.ScanMode;
  if ((mode == 4 || mode == 8 || mode == 16) && TexturedStrip(src, ni, seg, std::max(bestMax, bestMin), d)) {
    ni->InImage.BackgroundColor = 0;
    DTLOG("DetectBackgroundColor out - (count > 5)\n");
    return;
  }
  if (ctx.bkmax != 0 && ctx.bkmax - ctx.bkmin <= 29) {
    int value;
    // A narrow band more than 29 away from a usable incoming colour is dropped in favour of that
    // colour: with I = 200 and a band of 100..120 the result is 195..205 and colour 200.
    if (I >= 1 && I <= 254 && (ctx.bkmax > I + 29 || ctx.bkmin < I - 29)) {
      ctx.bkmin = I - 5;
      ctx.bkmax = I + 5;
      value = I;
    } else {
      value = (ctx.bkmin + ctx.bkmax) / 2;
    }
    // The estimate is not allowed below 16, and the upper limit is moved to 26 to go with it.
    if (value <= 16) {
      value = 16;
      ctx.bkmax = 26;
    }
    ni->InImage.BackgroundColor = uint8_t(value);
  } else if (I < 128) {
    ni->InImage.BackgroundColor = 0;
  } else if (I != 255) {
    // The light incoming colour is kept and the band is made to reach at least 5 to either side,
    // capped at 255. With I = 240 and no band found this gives 235..245.
    if (ctx.bkmax <= I + 4 || ctx.bkmax == 0) ctx.bkmax = I >= 251 ? 255 : I + 5;
    if (ctx.bkmin >= I - 4 || ctx.bkmin == 0) ctx.bkmin = I - 5;
  }
  DTLOG("DetectBackgroundColor out, Background=%d, bkmax=%d, bkmin=%d\n", ni->InImage.BackgroundColor, ctx.bkmax,
        ctx.bkmin);
}

}  // namespace dt
