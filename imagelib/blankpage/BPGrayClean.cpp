// Gray-level test, second stage: a mask of what belongs to the paper, the
// scanner background around it painted white, and the margin left out later.
#include <algorithm>
#include <cstdlib>

#include "blankpage/BPGrayTestState.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "toolkit/PMBinaryMorph.h"

namespace bpgray {

// G11 items 5 and 6 (R3.9 for the infrared variant).
void Test::paintDarkBand(uint8_t *mask) {
  auto m = [&](int32_t y, int32_t x) -> uint8_t & { return mask[static_cast<int64_t>(y) * W + x]; };
  // Rows outside the page are ignored, so the five-row runs below may overshoot an edge.
  auto paint = [&](int32_t y, int32_t x) {
    if (y >= 0 && y < H) row(y)[x] = 255;
  };
  if (darkAtTop) {
    // Without infrared only pixels more than 30 levels below the band's low end count as dark:
    // topLow 200 gives a limit of 170.
    const int32_t low = in.ir ? topLow : topLow - 30;
    const int32_t end = std::min(58, H - 1);
    for (int32_t y = 0; y <= end; ++y)
      for (int32_t x = 0; x < W; ++x) m(y, x) = row(y)[x] >= low ? 255 : 0;
    MDBG_IMG(0, mask, W, H, W, 2, 50, 50, "blank_BW_by_back.tif");
    // Only rows 0 to end were reclassified above. The infrared sweep goes on to the middle of the
    // page and reads the mask cleanUp built for the rows past them.
    const int32_t stop = in.ir ? H / 2 : end + 1;
    for (int32_t x = 0; x < W; ++x) {
      int32_t y = 0;
      for (; y < stop; ++y) {
        if (m(y, x) != 255) {
          // The first dark pixel met from the edge ends the column, but it and the four rows after
          // it are painted too: a hit at row 10 whitens rows 10 to 14.
          for (int32_t k = y; k <= y + 4; ++k) paint(k, x);
          break;
        }
        paint(y, x);
      }
    }
  } else {
    const int32_t low = in.ir ? bottomLow : bottomLow - 30;
    for (int32_t y = std::max(0, H - 59); y < H; ++y)
      for (int32_t x = 0; x < W; ++x) {
        // Without infrared a pixel at or above the limit keeps the value cleanUp gave it; with
        // infrared both values are rewritten.
        if (row(y)[x] < low)
          m(y, x) = 0;
        else if (in.ir)
          m(y, x) = 255;
      }
    MDBG_IMG(0, mask, W, H, W, 2, 50, 50, "blank_BW_by_back.tif");
    for (int32_t x = 0; x < W; ++x) {
      if (in.ir) {
        if (!(H / 2 < H - 1)) continue;
        for (int32_t y = H - 1; y > H / 2; --y) {
          if (m(y, x) != 255) {
            for (int32_t k = y; k >= y - 4; --k) paint(k, x);
            break;
          }
          paint(y, x);
        }
        continue;
      }
      // A column that is already dark in the bottom row loses just its last five rows; otherwise
      // the sweep climbs to row H - 58 at most.
      if (m(H - 1, x) == 0) {
        for (int32_t k = H - 1; k >= H - 5; --k) paint(k, x);
        continue;
      }
      paint(H - 1, x);
      for (int32_t y = H - 2; y >= std::max(0, H - 58); --y) {
        if (m(y, x) != 255) {
          for (int32_t k = y; k >= y - 4; --k) paint(k, x);
          break;
        }
        paint(y, x);
      }
    }
  }
  MDBG_IMG(0, page.ptr, W, H, W, 2, 50, 50, "blank_fill_white_background.tif");
}

// G12 item 2: each row swept from both ends towards the paper.
void Test::sweepRows(const uint8_t *mask) {
  auto m = [&](int32_t y, int32_t x) { return mask[static_cast<int64_t>(y) * W + x]; };
  for (int32_t y = 0; y < H; ++y) {
    uint8_t *g = row(y);
    bool stopL = false, stopR = false;
    // Both ends advance together and each has its own stop flag, so a side that meets no stop
    // crosses the whole row. Painting goes to the page, never to the mask, so sweepColumns later
    // reads the same mask.
    for (int32_t k = 0; k < W && !(stopL && stopR); ++k) {
      const int32_t xl = k, xr = W - 1 - k;
      // The outermost rows and two columns at each side are whitened untested. This also keeps the
      // neighbour reads below, up to two cells ahead and one behind, inside the mask; cleanUp
      // guarantees at least 5 by 5.
      if (y == 0 || y == H - 1 || k <= 1 || k >= W - 2) {
        g[xl] = g[xr] = 255;
        continue;
      }
      // Two background cells in a row mean the paper has not been reached, so the first is painted
      // and the scan goes on.
      if (!stopL && m(y, xl) == 0 && m(y, xl + 1) == 0) {
        g[xl] = 255;
      } else if (m(y, 2) == 255) {
        // With paper already at the third cell this side ends at k = 2, having painted only the
        // two outer cells.
        stopL = true;
      } else if (!stopL && m(y, xl) == 0 && m(y - 1, xl - 1) == 0 && m(y, xl - 1) == 0 && m(y + 1, xl - 1) == 0 &&
                 m(y, xl + 1) == 255 &&
                 (m(y - 1, xl + 1) == 255 || m(y - 1, xl + 2) == 255 || m(y, xl + 2) == 255 ||
                  m(y + 1, xl + 2) == 255 || m(y + 1, xl + 1) == 255)) {
        // Last background cell: background behind it, paper directly ahead and paper confirmed by
        // a further neighbour. It is painted and the side is finished.
        g[xl] = 255;
        stopL = true;
      }
      if (!stopR && m(y, xr) == 0 && m(y, xr - 1) == 0) {
        g[xr] = 255;
      } else if (m(y, W - 3) == 255) {
        stopR = true;
      } else if (!stopR && m(y, xr) == 0 && m(y - 1, xr + 1) == 0 && m(y, xr + 1) == 0 && m(y + 1, xr + 1) == 0 &&
                 m(y, xr - 1) == 255 &&
                 (m(y - 1, xr - 1) == 255 || m(y - 1, xr - 2) == 255 || m(y, xr - 2) == 255 ||
                  m(y + 1, xr - 2) == 255 || m(y + 1, xr - 1) == 255)) {
        g[xr] = 255;
        stopR = true;
      }
    }
  }
  MDBG_IMG(0, page.ptr, W, H, W, 2, 50, 50, "blank_fill.tif");
}

// G12 item 3: the same down and up each column.
void Test::sweepColumns(const uint8_t *mask) {
  auto m = [&](int32_t y, int32_t x) { return mask[static_cast<int64_t>(y) * W + x]; };
  for (int32_t x = 0; x < W; ++x) {
    bool stopT = false, stopB = false;
    for (int32_t k = 0; k < H && !(stopT && stopB); ++k) {
      const int32_t yt = k, yb = H - 1 - k;
      // Same border rule as in sweepRows, turned by 90 degrees: it keeps yt + 2, yb - 2 and x - 1,
      // x + 1 within the mask.
      if (x == 0 || x == W - 1 || k <= 1 || k >= H - 2) {
        row(yt)[x] = row(yb)[x] = 255;
        continue;
      }
      if (!stopT && m(yt, x) == 0 && m(yt + 1, x) == 0) {
        row(yt)[x] = 255;
      } else if (m(2, x) == 255) {
        stopT = true;
      } else if (!stopT && m(yt, x) == 0 && m(yt - 1, x - 1) == 0 && m(yt - 1, x) == 0 && m(yt - 1, x + 1) == 0 &&
                 m(yt + 1, x) == 255 &&
                 (m(yt + 1, x - 1) == 255 || m(yt + 2, x - 1) == 255 || m(yt + 2, x) == 255 ||
                  m(yt + 2, x + 1) == 255 || m(yt + 1, x + 1) == 255)) {
        row(yt)[x] = 255;
        stopT = true;
      }
      if (!stopB && m(yb, x) == 0 && m(yb - 1, x) == 0) {
        row(yb)[x] = 255;
      } else if (m(H - 3, x) == 255) {
        stopB = true;
      } else if (!stopB && m(yb, x) == 0 && m(yb + 1, x - 1) == 0 && m(yb + 1, x) == 0 && m(yb + 1, x + 1) == 0 &&
                 m(yb - 1, x) == 255 &&
                 (m(yb - 1, x - 1) == 255 || m(yb - 2, x - 1) == 255 || m(yb - 2, x) == 255 ||
                  m(yb - 2, x + 1) == 255 || m(yb - 1, x + 1) == 255)) {
        row(yb)[x] = 255;
        stopB = true;
      }
    }
  }
  MDBG_IMG(0, page.ptr, W, H, W, 2, 50, 50, "blank_fill2.tif");
}

// G12 item 4: white strips at the top and bottom edges.
void Test::strips() {
  // One pure white pixel is enough. The 17 columns at each side are not looked at, so W must
  // exceed 34 for the range to hold a column.
  auto hasWhite = [&](int32_t y) {
    const uint8_t *g = row(y);
    for (int32_t x = 17; x <= W - 18; ++x)
      if (g[x] == 255) return true;
    return false;
  };
  int32_t lastTop = 0, firstBottom = H;
  if (W > 34) {
    for (int32_t y = 1; y <= std::min(16, H - 1); ++y)
      if (hasWhite(y)) lastTop = y;
    // Walking upwards leaves the topmost white row of the last 15 in firstBottom.
    for (int32_t y = H - 1; y >= std::max(0, H - 15); --y)
      if (hasWhite(y)) firstBottom = y;
  }
  // Every row from the edge to the farthest white one is filled, including rows between that had
  // no white: hits at rows 1 and 12 whiten rows 0 to 12.
  for (int32_t y = 0; y <= lastTop; ++y) std::fill(row(y), row(y) + W, uint8_t(255));
  for (int32_t y = firstBottom; y < H; ++y) std::fill(row(y), row(y) + W, uint8_t(255));
  MDBG_IMG(0, page.ptr, W, H, W, 2, 50, 50, "blank_fill3.tif");
}

// G11 and G12. 0, or ERR_LOWMEMORY.
int32_t Test::cleanUp() {
  // Painting needs a background level on the same side of mid grey as bg(), or a dark edge band,
  // or two peaks on a dark background with darkPaper set. Otherwise the page is left as it is.
  const bool build = (darkPaper == 0 && ((backLevel <= 127) == (bg() < 128))) || darkBand == 1 ||
                     (n == 2 && bg() < 128 && darkPaper == 1 && backLevel <= 127);
  if (!build) return 0;
  const int64_t size = static_cast<int64_t>(W) * H;
  Buffer mask;
  if (!mask.alloc(static_cast<uint64_t>(size))) return ERR_LOWMEMORY;
  const bool first = paperLevel == P[1];
  for (int64_t k = 0; k + 1 < size; ++k) {
    const int32_t y = static_cast<int32_t>(k / W);
    const bool dark = page.ptr[k] < V;
    bool white;
    // In the mask 255 is paper and 0 is background; which side of V is paper depends on the levels
    // paperAndBack chose. With V 200, paper 190 and background 240, a pixel of 195 is paper at row
    // 30 but background at row 10, because the outer rows are excluded in that case.
    if (first)
      white = !dark;
    else if (backLevel > 180 && paperLevel < backLevel && paperLevel > 180)
      white = dark && y > 19 && y < H - 19;
    else if (backLevel <= 127)
      white = paperLevel < backLevel ? dark : !dark;
    else
      white = paperLevel > backLevel ? !dark : dark;
    mask.ptr[k] = white ? 255 : 0;
  }
  maxIndex = first ? paperLevel : P[0];
  if (darkBand == 1) {
    paintDarkBand(mask.ptr);
    return 0;
  }
  MDBG_IMG(0, mask.ptr, W, H, W, 2, 50, 50, "blank_BW_by_back.tif");
  // Background, paper, background makes two changes along a middle line. More than two means the
  // mask is not one plain block, and sweeping it could paint over content.
  int32_t changesRow = 0, changesColumn = 0;
  const uint8_t *mid = mask.ptr + static_cast<int64_t>(H / 2) * W;
  for (int32_t x = 1; x < W; ++x) changesRow += mid[x] != mid[x - 1];
  for (int32_t y = 1; y < H; ++y)
    changesColumn += mask.ptr[static_cast<int64_t>(y) * W + W / 2] != mask.ptr[static_cast<int64_t>(y - 1) * W + W / 2];
  if (changesRow > 2 || changesColumn > 2) return 0;
  // The sweeps look two cells past their scanner; a smaller page keeps its background.
  if (W < 5 || H < 5) return 0;
  {
    Buffer other;
    if (!other.alloc(static_cast<uint64_t>(size))) return ERR_LOWMEMORY;
    // One erosion and three dilations, alternating between the two buffers; the even number of
    // passes leaves the result in mask, where the sweeps read it.
    BinaryErode3x3(mask.ptr, W, H, other.ptr, W, H, 0);
    BinaryDilate3x3(other.ptr, W, H, mask.ptr, W, H, 0);
    BinaryDilate3x3(mask.ptr, W, H, other.ptr, W, H, 0);
    BinaryDilate3x3(other.ptr, W, H, mask.ptr, W, H, 0);
  }
  sweepRows(mask.ptr);
  sweepColumns(mask.ptr);
  mask.reset();
  strips();
  return 0;
}

// G13: the margin that the point search leaves out.
void Test::chooseMargin() {
  // A longer side of 400 gives 16; 600 would give 24 and is held at 19.
  const int32_t wide = std::min(static_cast<int32_t>(std::max(H, W) / 25.0), 19);
  if (n != 1) {
    margin = wide;
    return;
  }
  // Truncated mean of a 5 by 5 patch. Coordinates are clamped, so a page smaller than the patch
  // repeats its edge pixels.
  auto patch = [&](int32_t y0, int32_t x0) {
    int64_t sum = 0;
    for (int32_t y = y0; y < y0 + 5; ++y)
      for (int32_t x = x0; x < x0 + 5; ++x) sum += row(std::min(H - 1, std::max(0, y)))[std::min(W - 1, std::max(0, x))];
    return static_cast<int32_t>(sum / 25.0);
  };
  // The order must match the enum below, which indexes this array.
  const int32_t m[4] = {patch(0, (W >> 1) + 5), patch(H - 5, (W >> 1) + 5), patch(H >> 1, 0), patch(H >> 1, W - 5)};
  enum { Top, Bottom, Left, Right };
  bool far[4];
  int nFar = 0;
  for (int i = 0; i < 4; ++i) nFar += far[i] = std::abs(m[i] - P[0]) > 10;
  auto agree = [&](int a, int b) { return std::abs(m[a] - m[b]) <= 9; };
  bool nine = nFar == 0;
  // Three edges off the paper level count as one surround only if each pair agrees within 9
  // levels. One or two such edges never select the narrow margin here.
  if (nFar == 3) {
    int f[3], j = 0;
    for (int i = 0; i < 4; ++i)
      if (far[i]) f[j++] = i;
    nine = agree(f[0], f[1]) && agree(f[1], f[2]) && agree(f[0], f[2]);
  } else if (nFar == 4) {
    // Four comparisons in a ring; Top with Right and Bottom with Left are not compared directly.
    nine = agree(Top, Bottom) && agree(Bottom, Right) && agree(Right, Left) && agree(Left, Top);
  }
  margin = nine ? 9 : bg() > 90 ? wide : 9;
}

}  // namespace bpgray
