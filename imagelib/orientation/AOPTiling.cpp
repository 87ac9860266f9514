// Page tiling and the per-block foreground gray range.
#include <algorithm>
#include <cstdint>
#include <cstring>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "orientation/AOModule.h"

namespace {

// Splits a page into square windows, orders them so that its centre, sides and corners are sampled
// early, and finds the gray band in which a block's foreground lies. The two tiling entry points
// share one routine that differs only in step and block count, and AOPTileCount predicts that
// count without allocating. Thresholds are a separate step per block: pixels are sampled into the
// block's histogram, a smoothed copy gives peaks and valleys, and these with an iterated mean
// split give the low and high bounds.
int32_t tileFactor(int32_t xRes) { return xRes > 300 ? xRes / 300 : 1; }

// A block's place, summed in 64 bits: past int32 (a side near 2^31) it lies
// beyond the page, and saturates there.
int32_t blockCoordinate(int64_t v) { return static_cast<int32_t>(std::min<int64_t>(v, INT32_MAX)); }

// On success the caller owns the array in blocksOut and must free it. On failure the outputs hold
// null and 0, with the factor already set.
int32_t tile(int32_t width, int32_t height, int32_t xRes, const int32_t incl[4], const int32_t excl[4],
             bool overlapped, int32_t *factorOut, AOPBlock **blocksOut, int32_t *countOut) {
  const int32_t factor = tileFactor(xRes);
  const int32_t window = 600 * factor, half = window / 2;
  // A side near 2^31 passes int32 once a window is added: rounded up in 64 bits.
  const int32_t m = int32_t((int64_t(width) + window - 1) / window), n = int32_t((int64_t(height) + window - 1) / window);
  // Overlapped tiling adds a block halfway between each pair of neighbours. A width of 2480 at 300
  // dpi gives m = 5, so 5 columns plain or 9 overlapped.
  const int32_t cols = overlapped ? 2 * m - 1 : m, rows = overlapped ? 2 * n - 1 : n;
  const int32_t step = overlapped ? half : window;
  const int32_t count = cols > 0 && rows > 0 ? cols * rows : 0;
  *blocksOut = nullptr;
  *countOut = 0;
  *factorOut = factor;
  // An empty page still asks for one block, so the request is never for zero bytes.
  auto *blocks = static_cast<AOPBlock *>(
      AllocateMemory(nullptr, static_cast<uint32_t>(sizeof(AOPBlock) * (count > 0 ? count : 1)), 0x40));
  if (blocks == nullptr) {
    MDBG(0x80000001, "", "", "[%s:%d] Error! Allocate memory failed.\n", "AOPreprocess", overlapped ? 782 : 663);
    return ERR_LOWMEMORY;
  }
  int32_t k = 0;
  for (int32_t r = 0; r < rows; ++r)
    for (int32_t c = 0; c < cols; ++c, ++k) {
      blocks[k].centreX = blockCoordinate(half + int64_t(c) * step);
      blocks[k].centreY = blockCoordinate(half + int64_t(r) * step);
      // Column and row parity give classes 0 to 3. Two blocks of one class lie at least a full
      // window apart on some axis, so they never overlap.
      blocks[k].overlapClass = overlapped ? (c & 1) + ((r & 1) ? 2 : 0) : 0;
    }
  const int64_t w = width, h = height;
  // Nine reference points: the centre, the middles of the upper, lower, left and right thirds,
  // then the four corner ninths.
  const int64_t refX[9] = {w / 2, w / 2, w / 2, w / 6, w * 5 / 6, w / 6, w * 5 / 6, w * 5 / 6, w / 6};
  const int64_t refY[9] = {h / 2, h / 6, h * 5 / 6, h / 2, h / 2, h / 6, h * 5 / 6, h / 6, h * 5 / 6};
  // Selection sort with a moving target: slot i takes the block nearest to reference point i % 9
  // among those not yet placed. Ties keep the earlier one.
  for (int32_t i = 0; i < count; ++i) {
    const int64_t rx = refX[i % 9], ry = refY[i % 9];
    int32_t best = i;
    int64_t bestD = -1;
    for (int32_t j = i; j < count; ++j) {
      const int64_t dx = blocks[j].centreX - rx, dy = blocks[j].centreY - ry;
      const int64_t d = dx * dx + dy * dy;
      if (bestD < 0 || d < bestD) {
        bestD = d;
        best = j;
      }
    }
    // Edges and status are filled in after the swap, from the centre that ended up in this slot,
    // so only these three fields need to move.
    std::swap(blocks[i].centreX, blocks[best].centreX);
    std::swap(blocks[i].centreY, blocks[best].centreY);
    std::swap(blocks[i].overlapClass, blocks[best].overlapClass);
    AOPBlock &b = blocks[i];
    b.left = b.centreX - half;
    b.top = b.centreY - half;
    // Edges are inclusive, hence the -1: centre 300 with window 600 covers 0 to 599.
    b.right = blockCoordinate(int64_t(b.left) + window - 1);
    b.bottom = blockCoordinate(int64_t(b.top) + window - 1);
    const bool inside = b.left >= incl[0] && b.right <= incl[2] && b.top >= incl[1] && b.bottom <= incl[3];
    const bool clearOfExcl = excl[2] < b.left || b.right < excl[0] || excl[3] < b.top || b.bottom < excl[1];
    const bool outside = incl[2] < b.left || b.right < incl[0] || incl[3] < b.top || b.bottom < incl[1];
    const bool inExcl = b.left >= excl[0] && b.right <= excl[2] && b.top >= excl[1] && b.bottom <= excl[3];
    // 0 is wholly usable, 2 wholly unusable, 1 mixed. A block running past the included area on
    // one side gets 1.
    b.status = inside && clearOfExcl ? 0 : (outside || inExcl ? 2 : 1);
  }
  *blocksOut = blocks;
  *countOut = count;
  return 0;
}

}  // namespace

uint64_t AOPTileCount(uint32_t width, uint32_t height, int32_t xRes, bool overlapped) {
  const uint64_t window = 600 * uint64_t(tileFactor(xRes));
  const uint64_t m = (width + window - 1) / window, n = (height + window - 1) / window;
  // Must come before the unsigned 2 * m - 1, which would wrap for m = 0.
  if (m == 0 || n == 0) return 0;
  return overlapped ? (2 * m - 1) * (2 * n - 1) : m * n;
}

int32_t AOPTileBlocks(int32_t width, int32_t height, int32_t xRes, const AOPAreas &areas, int32_t *factor,
                      AOPBlock **blocks, int32_t *count) {
  return tile(width, height, xRes, areas.incl, areas.excl, false, factor, blocks, count);
}

int32_t AOPTileBlocksOverlapped(int32_t width, int32_t height, int32_t xRes, const AOPAreas &areas, int32_t *factor,
                                AOPBlock **blocks, int32_t *count) {
  return tile(width, height, xRes, areas.incl, areas.excl, true, factor, blocks, count);
}

void AOPSmoothHistogram(int32_t *h) {
  int32_t tmp[256];
  // Weights 1-2-1, with division rounding down, so sparse counts fade: a lone 1 becomes 0, while a
  // lone 100 spreads to 25, 50, 25.
  auto sweep = [](const int32_t *in, int32_t *out) {
    out[0] = (2 * in[0] + in[1]) / 3;
    out[255] = (2 * in[255] + in[254]) / 3;
    for (int i = 1; i < 255; ++i) out[i] = (in[i - 1] + 2 * in[i] + in[i + 1]) / 4;
  };
  // Each round sweeps into tmp and back, so the result ends in h after 20 sweeps.
  for (int round = 0; round < 10; ++round) {
    sweep(h, tmp);
    sweep(tmp, h);
  }
}

namespace {

struct Peaks {
  int32_t valleys[256];  // valley positions in the smoothed histogram, ascending; a level 0-255
  int32_t valleyCount;   // entries used in valleys, a count
  int32_t highest;       // level 0-255 of the tallest peak, -1 when none
};

// Follows the direction of change and remembers in s where the current flat run began, so a
// plateau yields its middle. For 5 3 3 3 7 the valley is (1 + 3) / 2 = level 2.
void findPeaks(const int32_t *h, Peaks &p) {
  enum { kNone, kRising, kFalling } state = kNone;
  int32_t s = 0, best = 0;
  p.valleyCount = 0;
  p.highest = -1;
  auto peak = [&](int32_t at) {
    // Strictly greater, so the lowest level wins a tie and an all-zero histogram leaves highest at
    // -1.
    if (h[at] > best) {
      best = h[at];
      p.highest = at;
    }
  };
  for (int32_t i = 0; i <= 253; ++i) {
    if (h[i] < h[i + 1]) {
      if (state != kRising) {
        p.valleys[p.valleyCount++] = (s + i) / 2;
        state = kRising;
      }
      s = i + 1;
    } else if (h[i] > h[i + 1]) {
      if (state != kFalling) {
        peak((s + i) / 2);
        state = kFalling;
      }
      s = i + 1;
    }
  }
  // The loop stops at the pair 253/254, so a run reaching the top end is closed here. A flat
  // histogram passes both tests and gives 127 each time.
  if (h[255] >= h[254] && state != kFalling) peak((s + 255) / 2);
  if (h[254] >= h[255] && state != kRising && p.valleyCount < 256) p.valleys[p.valleyCount++] = (s + 255) / 2;
}

}  // namespace

// Adds to the counts already in histogram, so the caller must pass it zeroed. An unknown colour
// code returns -1 and leaves low and high untouched.
int32_t AOPBlockThresholds(const AOPPage &page, int32_t factor, AOPRect block, int32_t *histogram, int32_t *low,
                           int32_t *high) {
  int32_t bpp;
  switch (page.colourCode) {
    case 1: bpp = 0; break;
    case 2: bpp = 1; break;
    case 4: bpp = 3; break;
    case 8:
    case 16: bpp = 4; break;
    default: return -1;
  }
  // Edge blocks reach past the page. The rectangle is a copy, so the caller's block keeps its full
  // size.
  block.left = std::max(block.left, 0);
  block.top = std::max(block.top, 0);
  block.right = std::min(block.right, page.width - 1);
  block.bottom = std::min(block.bottom, page.height - 1);
  if (page.colourCode == 1) {
    for (int32_t y = block.top; y <= block.bottom; y += factor) {
      const uint8_t *row = page.image + static_cast<int64_t>(y) * page.bytesPerLine;
      for (int32_t x = block.left; x <= block.right; x += factor)
        ++histogram[(row[x >> 3] >> (7 - (x & 7))) & 1 ? 255 : 0];
    }
    // The rarer value is taken as foreground: mostly 0 bits selects the upper band, otherwise,
    // ties included, the lower one.
    if (histogram[0] > histogram[255]) {
      *low = 128;
      *high = 256;
    } else {
      *low = -1;
      *high = 128;
    }
    return 0;
  }
  const int32_t step = 3 * factor, off = page.colourCode == 16 ? 1 : 0;
  for (int32_t y = block.top; y <= block.bottom; y += step) {
    const uint8_t *row = page.image + static_cast<int64_t>(y) * page.bytesPerLine;
    for (int32_t x = block.left; x <= block.right; x += step) {
      const uint8_t *p = row + static_cast<int64_t>(x) * bpp + off;
      // The weights add up to 32, so full white stays 255. Bytes 200, 100, 50 give 4050 / 32 =
      // 126.
      ++histogram[bpp == 1 ? p[0] : (10 * p[0] + 19 * p[1] + 3 * p[2]) / 32];
    }
  }
  int32_t h[256];
  std::memcpy(h, histogram, sizeof(h));
  AOPSmoothHistogram(h);
  Peaks pk;
  findPeaks(h, pk);
  int32_t t = 128;
  int64_t below = 0, above = 0;
  // Moves t to the midpoint of the mean levels on its two sides. Peaks at 40 and 220 give 130,
  // which then stays put. A side without counts has mean 0.
  for (int round = 0; round < 10; ++round) {
    int64_t sb = 0, wb = 0, sa = 0, wa = 0;
    for (int i = 0; i < 256; ++i) {
      if (i < t) {
        sb += h[i];
        wb += int64_t(i) * h[i];
      } else {
        sa += h[i];
        wa += int64_t(i) * h[i];
      }
    }
    const int64_t m1 = sb ? wb / sb : 0, m2 = sa ? wa / sa : 0;
    below = sb;
    above = sa;
    t = static_cast<int32_t>((m1 + m2) / 2);
  }
  int32_t lf = 0, rf = 255;
  const int32_t P = pk.highest < 0 ? 0 : pk.highest;
  const int32_t halfV = h[P] / 2;
  // Walks down from the tallest peak to its lower foot: an empty level, a new rise, or a plateau
  // under half the peak's height. The walk reads h[c - 2], so it needs P >= 2 and ends at c = 2.
  if (P >= 2) {
    for (int32_t c = P;;) {
      if (h[c - 1] == 0) { lf = c - 1; break; }
      if (h[c - 1] > h[c]) { lf = c; break; }
      if (h[c] >= halfV || h[c - 2] < h[c - 1] || h[c - 1] < h[c]) {
        if (c == 2) { lf = 0; break; }
        --c;
      } else { lf = c; break; }
    }
  }
  if (P + 2 <= 255) {
    for (int32_t c = P;;) {
      if (h[c + 1] == 0) { rf = c + 1; break; }
      if (h[c + 1] > h[c]) { rf = c; break; }
      if (h[c] >= halfV || h[c + 2] < h[c + 1] || h[c + 1] < h[c]) {
        if (c + 3 > 255) { rf = 255; break; }
        ++c;
      } else { rf = c; break; }
    }
  }
  int32_t lv = 0, rv = 255;
  // Valleys ascend, so the last one below P and the first one above it are its neighbours.
  for (int32_t i = 0; i < pk.valleyCount; ++i) {
    if (pk.valleys[i] < P) lv = pk.valleys[i];
    if (pk.valleys[i] > P) { rv = pk.valleys[i]; break; }
  }
  // A foot that still holds counts moves halfway to the valley: foot 198 with valley 100 gives
  // 149.
  if (h[lf] != 0) lf = (lf + lv) / 2;
  if (h[rf] != 0) rf = (rf + rv) / 2;
  const bool dark = static_cast<double>(below) > 0.9 * static_cast<double>(below + above);
  // The feet count only when t falls inside the tallest peak: feet 100 and 255 with t = 128 give
  // high = 100. With t outside, t itself is the bound. An empty histogram ends with t = 0 and the
  // band -1 to 0.
  if (lf < t && t < rf) {
    *low = dark ? rf : -1;
    *high = dark ? 256 : lf;
  } else {
    *low = dark ? t : -1;
    *high = dark ? 256 : t;
  }
  return 0;
}
