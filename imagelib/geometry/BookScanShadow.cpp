// Shadow gains of a book spread: every paper region lifted to its own paper
// level, text and edges bridged from the paper around them.
#include <cstring>
#include <memory>
#include <vector>

#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "geometry/GeoBlock.h"
#include "geometry/BookScan.h"
#include "toolkit/IMGHistPeaks.h"
#include "toolkit/IMGNeighbourhood.h"

namespace {

template <typename T>
T *allocate(uint64_t count, uint32_t flags = 0) {
  // The result is owned by whoever receives it and is released with FreeMemory; the contents are
  // set only as far as the flags ask for it.
  return static_cast<T *>(AllocateMemory64(nullptr, count * sizeof(T), flags));
}

void logNoMemory(int line) {
  MDBG(0x80000001, "", "", "[%s:%d] Error! Allocate memory fail.\n", "BSCBookScanCorrection", line);
}

// x of a vertical line in row y, y of a horizontal one in column x, kept inside the image.
int linePos(const BscLine &l, int t, int limit) {
  const int64_t v = l.steep ? (-int64_t(l.b) * t - l.c) / l.a : (-int64_t(l.a) * t - l.c) / l.b;
  // The line may leave the image between its ends; clamping keeps every index built from this
  // position inside the tables.
  return int(v < 0 ? 0 : v > limit - 1 ? limit - 1 : v);
}

// Summed areas of the background gains and of their count, (w + 1) x (h + 1).
struct Areas {
  std::vector<int64_t> sum;    // summed gains of masked pixels, w x (height + 1) entries
  std::vector<int32_t> count;  // summed count of masked pixels, same layout
  int w = 0;                   // entries a row: width + 1
  // Sums the gains of pixels whose BSC_EDGE bit is clear, the background, so that Mean needs just
  // four lookups whatever the window size.
  bool Build(const int32_t *gain, const uint8_t *mask, int width, int height) {
    w = width + 1;
    try {
      // The additional first row and column stay zero, which lets Mean handle windows at the top
      // or left border without a special case.
      sum.assign(uint64_t(w) * (height + 1), 0);
      count.assign(uint64_t(w) * (height + 1), 0);
    } catch (...) {
      return false;
    }
    for (int y = 0; y < height; ++y) {
      int64_t rs = 0;
      int32_t rc = 0;
      for (int x = 0; x < width; ++x) {
        const uint64_t i = uint64_t(y) * width + x;
        if (!(mask[i] & BSC_EDGE)) rs += gain[i], ++rc;
        const uint64_t o = uint64_t(y + 1) * w + x + 1;
        // Each entry is the total above it plus the running sum of its own row.
        sum[o] = sum[o - w] + rs;
        count[o] = count[o - w] + rc;
      }
    }
    return true;
  }
  // Integer mean over rows y0..y1, columns x0..x1 (inclusive); the window holds at least one background pixel.
  int32_t Mean(int x0, int y0, int x1, int y1) const {
    const uint64_t a = uint64_t(y0) * w + x0, b = uint64_t(y0) * w + x1 + 1, c = uint64_t(y1 + 1) * w + x0,
                   d = uint64_t(y1 + 1) * w + x1 + 1;
    const int64_t s = sum[d] - sum[b] - sum[c] + sum[a];
    const int64_t n = count[d] - count[b] - count[c] + count[a];
    // A window without background yields 1024, which is a gain of one.
    return n > 0 ? int32_t(s / n) : 1024;
  }
};

int32_t blend(int32_t nearDist, int32_t nearMean, int32_t farDist, int32_t farMean) {
  // Each mean is weighted with the distance to the other side, so the closer one counts more. With
  // 1200 at distance 2 and 2000 at distance 6 the result is (2 x 2000 + 6 x 1200) / 8 = 1400. A
  // distance of 0 means that side has no background.
  if (nearDist && farDist) return int32_t((int64_t(nearDist) * farMean + int64_t(farDist) * nearMean) / (nearDist + farDist));
  if (nearDist) return nearMean;
  if (farDist) return farMean;
  return 1024;
}

// Gains of the foreground (mask bit 7) from the background across the binding line's direction.
bool bridge(int32_t *gain, const uint8_t *mask, int width, int height, bool vertical) {
  Areas areas;
  // The sums are taken before any gain is replaced, so bridged values never feed into the means of
  // later pixels.
  if (!areas.Build(gain, mask, width, height)) return false;
  // Walk lines across the binding line: columns for a vertical line, rows for a horizontal one.
  const int lines = vertical ? width : height, n = vertical ? height : width;
  std::vector<int32_t> before, after;
  try {
    before.resize(n), after.resize(n);
  } catch (...) {
    return false;  // the caller owns the gain table only once this returns
  }
  for (int c = 0; c < lines; ++c) {
    // Maps step k on walk c to a pixel index, which lets one loop serve both directions.
    auto at = [&](int k) { return vertical ? uint64_t(k) * width + c : uint64_t(c) * width + k; };
    int last = -1;
    for (int k = 0; k < n; ++k) {
      // Stored before last is updated, so it names the nearest background strictly before k, or -1
      // if there is none.
      before[k] = last;
      if (!(mask[at(k)] & BSC_EDGE)) last = k;
    }
    last = -1;
    for (int k = n - 1; k >= 0; --k) {
      after[k] = last;
      if (!(mask[at(k)] & BSC_EDGE)) last = k;
    }
    // The window is up to 17 walks wide, centred on c and cut at the image border.
    const int lo = c - 8 < 0 ? 0 : c - 8, hi = c + 8 > lines - 1 ? lines - 1 : c + 8;
    for (int k = 0; k < n; ++k) {
      if (!(mask[at(k)] & BSC_EDGE)) continue;
      int32_t d0 = 0, m0 = 0, d1 = 0, m1 = 0;
      if (before[k] >= 0) {
        // From the nearest background pixel the window reaches 16 more steps away from the gap. It
        // includes that pixel, so the mean has at least one value to work with.
        const int u = before[k], s = u - 16 < 0 ? 0 : u - 16;
        d0 = k - u;
        m0 = vertical ? areas.Mean(lo, s, hi, u) : areas.Mean(s, lo, u, hi);
      }
      if (after[k] >= 0) {
        const int d = after[k], e = d + 16 > n - 1 ? n - 1 : d + 16;
        d1 = d - k;
        m1 = vertical ? areas.Mean(lo, d, hi, e) : areas.Mean(d, lo, e, hi);
      }
      gain[at(k)] = blend(d0, m0, d1, m1);
    }
  }
  return true;
}

}  // namespace

// Sets or clears the given bits on the image border and along the line. Clearing does not restore
// the earlier state: bits that were there before the barrier was set are removed too.
void bscMarkBarrier(uint8_t *mask, int width, int height, const BscLine &l, uint8_t bits, int set) {
  auto mark = [&](int64_t i) { mask[i] = set ? uint8_t(mask[i] | bits) : uint8_t(mask[i] & ~bits); };
  for (int x = 0; x < width; ++x) mark(x), mark(int64_t(height - 1) * width + x);
  for (int y = 0; y < height; ++y) mark(int64_t(y) * width), mark(int64_t(y) * width + width - 1);
  // One pixel is marked in each row. A fill that moves only left, right, up and down cannot pass
  // as long as the line shifts by at most one column between rows.
  if (l.steep)
    for (int y = 0; y < height; ++y) mark(int64_t(y) * width + linePos(l, y, width));
  else
    for (int x = 0; x < width; ++x) mark(int64_t(linePos(l, x, height)) * width + x);
}

// On success *pMask receives a new table that the caller owns; on failure it is left as it was.
long bscPrepareMask(const uint8_t *edges, int width, int height, uint8_t **pMask) {
  const uint64_t n = uint64_t(width) * height;
  uint8_t *mask = allocate<uint8_t>(n);
  if (!mask) return logNoMemory(__LINE__), ERR_LOWMEMORY;
  for (uint64_t i = 0; i < n; ++i) mask[i] = edges[i] & BSC_EDGE;
  // Dilating before eroding closes narrow gaps between edge pixels; the reverse order would remove
  // thin edges instead.
  long err = imgDilateMask(mask, width, height, 1, 1, BSC_EDGE, nullptr);
  if (err == 0) err = imgErodeMask(mask, width, height, 1, 1, BSC_EDGE, nullptr);
  if (err != 0) {
    FreeMemory(mask);
    return logNoMemory(__LINE__), ERR_LOWMEMORY;
  }
  // Brings back the side bit, which was left out of the mask during the two passes, and drops all
  // other bits, so no pixel starts out as visited.
  for (uint64_t i = 0; i < n; ++i) mask[i] = uint8_t((mask[i] & BSC_EDGE) | (edges[i] & BSC_SIDE));
  *pMask = mask;
  return 0;
}

int32_t bscPaperLevel(const int32_t *hist) {
  int32_t peaks[IMG_HIST_MAX_PEAKS], count = 0, highest = 0;
  imgFindHistogramPeaks(hist, peaks, &count, &highest);
  // A brighter peak wins over the highest one if it holds more than half as many pixels: 500 at
  // level 100 beats 800 at level 50. Otherwise the fullest level is taken as paper.
  for (int i = 0; i < count; ++i)
    if (peaks[i] > highest && int64_t(hist[highest]) < 2 * int64_t(hist[peaks[i]])) return peaks[i];
  return highest;
}

// Fills connected areas of non-edge pixels, gives each large one gains towards its own paper
// level, turns small ones into foreground and lets bridge() supply the gains there. The mask is
// changed on the way. A table allocated here stays in *pGain even when an error is returned, so
// the caller has to release it.
long bscComputeShadowGain(const uint8_t *work, int width, int height, uint8_t *mask, const BscLine &line,
                          int32_t **pGain) {
  const uint64_t n = uint64_t(width) * height;
  if (!*pGain) *pGain = allocate<int32_t>(n);
  // Each pixel is marked before it is pushed and so enters the stack at most once, which makes n
  // entries enough. Positions are 32-bit, which limits the number of pixels.
  GeoBlock<uint32_t> stack(allocate<uint32_t>(n)), region(allocate<uint32_t>(n));
  if (!*pGain || !stack || !region) return logNoMemory(__LINE__), ERR_LOWMEMORY;
  int32_t *gain = *pGain;
  for (uint64_t i = 0; i < n; ++i) gain[i] = 1024;
  // The barrier keeps a fill from running across the binding line, so paper on its two sides is
  // measured separately.
  bscMarkBarrier(mask, width, height, line, BSC_EDGE, 1);
  // A region needs 1/64 of the image to count as paper: 4800 pixels at 640 x 480.
  const uint64_t minArea = n / 64;
  const uint8_t busy = BSC_EDGE | BSC_VISITED;
  int32_t hist[256];
  for (uint64_t start = 0; start < n; ++start) {
    if (mask[start] & busy) continue;
    std::memset(hist, 0, sizeof hist);
    uint64_t top = 0, size = 0;
    mask[start] |= BSC_VISITED;
    stack.get()[top++] = uint32_t(start);
    while (top) {
      const uint32_t p = stack.get()[--top];
      region.get()[size++] = p;
      ++hist[work[p]];
      const int x = int(p % uint32_t(width));
      auto push = [&](uint32_t q) {
        if (!(mask[q] & busy)) mask[q] |= BSC_VISITED, stack.get()[top++] = q;
      };
      // The column tests stop the fill from wrapping into the neighbouring row, since p - 1 in
      // column 0 is the last pixel of the row above.
      if (x > 0) push(p - 1);
      if (x < width - 1) push(p + 1);
      if (p >= uint32_t(width)) push(p - width);
      if (p + uint32_t(width) < n) push(p + width);
    }
    if (size >= minArea) {
      imgSmoothHistogram(hist, 10);
      const int32_t b = bscPaperLevel(hist);
      // A region this dark keeps a gain of 1024 but still counts as background when bridge() takes
      // its means.
      if (b > 64)
        for (uint64_t i = 0; i < size; ++i) {
          const uint32_t p = region.get()[i];
          // Adding 1 avoids a division by zero for black pixels. With level 200 a pixel of 99 gets
          // 2048, twice its brightness, while one of 255 gets 800 and is darkened.
          gain[p] = (b * 1024) / (work[p] + 1);
        }
    } else {
      // Small areas, such as the inside of letters, join the foreground and receive their gain
      // from the paper around them.
      for (uint64_t i = 0; i < size; ++i) mask[region.get()[i]] |= BSC_EDGE;
    }
  }
  stack.reset();
  region.reset();
  // The barrier has to go before bridge() runs: border and line then count as background with gain
  // 1024 and are not overwritten.
  bscMarkBarrier(mask, width, height, line, BSC_EDGE, 0);
  for (int x = 0; x < width; ++x) gain[x] = gain[int64_t(height - 1) * width + x] = 1024;
  for (int y = 0; y < height; ++y) gain[int64_t(y) * width] = gain[int64_t(y) * width + width - 1] = 1024;
  if (line.steep)
    for (int y = 0; y < height; ++y) gain[int64_t(y) * width + linePos(line, y, width)] = 1024;
  else
    for (int x = 0; x < width; ++x) gain[int64_t(linePos(line, x, height)) * width + x] = 1024;
  if (!bridge(gain, mask, width, height, line.steep != 0)) return logNoMemory(__LINE__), ERR_LOWMEMORY;
  return 0;
}

int32_t bscFitGain(int32_t gain, uint8_t brightest) {
  // Closed form of lowering by 8 while brightest * gain >> 10 exceeds 255.
  if (brightest == 0 || int64_t(brightest) * gain <= 262143) return gain;
  // 262143 is 256 x 1024 - 1, the largest product that still gives 255 after the shift. The number
  // of steps is rounded up: gain 1100 with brightest 250 has fit 1048, takes 7 steps and ends at
  // 1044.
  const int32_t fit = 262143 / brightest;
  return gain - 8 * ((gain - fit + 7) / 8);
}

// Works in place on one row with one gain for each pixel. Gray values are cut off at 255, whereas
// colour pixels get a lowered gain; modes not handled here leave the row unchanged.
void bscApplyShadowGainRow(uint8_t *row, int width, int mode, const int32_t *gain) {
  if (mode == 2) {
    for (int x = 0; x < width; ++x) {
      const int64_t v = int64_t(row[x]) * gain[x];
      row[x] = v > 262143 ? 255 : uint8_t(v >> 10);
    }
    return;
  }
  const int step = mode == 4 ? 3 : 4, first = mode == 16 ? 1 : 0;
  if (mode != 4 && mode != 8 && mode != 16) return;
  uint8_t *p = row + first;
  for (int x = 0; x < width; ++x, p += step) {
    const uint8_t m = p[0] > p[1] ? (p[0] > p[2] ? p[0] : p[2]) : (p[1] > p[2] ? p[1] : p[2]);
    // One gain, fitted to the brightest channel, is used for all three. This keeps their
    // proportions, and the casts below cannot wrap.
    const int32_t g = bscFitGain(gain[x], m);
    p[0] = uint8_t((p[0] * g) >> 10);
    p[1] = uint8_t((p[1] * g) >> 10);
    p[2] = uint8_t((p[2] * g) >> 10);
  }
}

long bscApplyShadowGain(uint8_t *image, int width, int height, int mode, const int32_t *gain) {
  const int bpp = bscBytesPerPixel(mode);
  if (!bpp) return 0;
  for (int y = 0; y < height; ++y)
    bscApplyShadowGainRow(image + uint64_t(y) * width * bpp, width, mode, gain + uint64_t(y) * width);
  return 0;
}

// The result 0 stands for an unsupported mode, and callers test for it before they touch pixels.
int bscBytesPerPixel(long mode) {
  switch (mode) {
    case 2: return 1;
    case 4: return 3;
    case 8:
    case 16: return 4;
    default: return 0;
  }
}

namespace {

// The weights add up to 64, so the shift by 6 leaves a constant gain unchanged.
constexpr int32_t kSmooth[17] = {1, 1, 2, 2, 2, 4, 6, 8, 12, 8, 6, 4, 2, 2, 2, 1, 1};

// Source-size gains, one row at a time: bilinear in 1/128 from the work table
// when it was reduced, then smoothed along the binding line.
class GainRows {
 public:
  GainRows(const int32_t *gain, int ww, int wh, bool reduced, bool vertical, int width, int height)
      : gain_(gain), ww_(ww), wh_(wh), reduced_(reduced), vertical_(vertical), w_(width), h_(height) {}

  // Has to succeed before the first Row call, because Row writes into the buffers sized here.
  bool Init() {
    try {
      if (reduced_) {
        left_.resize(w_), right_.resize(w_), fx_.resize(w_);
        for (int x = 0; x < w_; ++x) {
          // With 4 table columns for 8 pixels, x = 1 gives 64: column 0 and column 1 in equal
          // parts. The last column is paired with itself.
          const int64_t xs = int64_t(x) * ww_ * 128 / w_;
          left_[x] = int32_t(xs >> 7);
          right_[x] = left_[x] + 1 < ww_ ? left_[x] + 1 : ww_ - 1;
          fx_[x] = int32_t(xs & 127);
        }
      }
      // Smoothing down the rows needs 17 of them at a time, smoothing within a row just the
      // current one.
      ring_.assign(uint64_t(vertical_ ? 17 : 1) * w_, 0);
      row_.assign(w_, 0);
    } catch (...) {
      return false;
    }
    return true;
  }

  // Row y of the smoothed source-size table; rows must be asked for in order.
  const int32_t *Row(int y) {
    // For a horizontal line the taps run along the row. The 8 pixels at each end lack neighbours
    // and are copied as they are, and rows shorter than 17 are returned unsmoothed.
    if (!vertical_) {
      int32_t *r = ring_.data();
      Scaled(y, r);
      if (w_ < 17) return r;
      for (int x = 0; x < w_; ++x) {
        if (x < 8 || x > w_ - 9) {
          row_[x] = r[x];
          continue;
        }
        int64_t s = 0;
        for (int k = 0; k < 17; ++k) s += int64_t(kSmooth[k]) * r[x + k - 8];
        row_[x] = int32_t(s >> 6);
      }
      return row_.data();
    }
    // Rows are made up to 8 ahead, so the ring holds y - 8 to y + 8. Going back to an earlier y
    // would find its slots overwritten.
    const int want = y + 8 < h_ - 1 ? y + 8 : h_ - 1;
    while (made_ <= want) Scaled(made_, Slot(made_)), ++made_;
    // The first and last 8 rows are handed out unsmoothed, straight from the ring. Whichever
    // buffer is returned, later calls reuse it, so the row must be used or copied first.
    if (y < 8 || y > h_ - 9) return Slot(y);
    const int32_t *rows[17];
    for (int k = 0; k < 17; ++k) rows[k] = Slot(y + k - 8);
    for (int x = 0; x < w_; ++x) {
      int64_t s = 0;
      for (int k = 0; k < 17; ++k) s += int64_t(kSmooth[k]) * rows[k][x];
      row_[x] = int32_t(s >> 6);
    }
    return row_.data();
  }

 private:
  int32_t *Slot(int y) { return ring_.data() + uint64_t(y % 17) * w_; }

  void Scaled(int y, int32_t *out) const {
    // Without reduction the table already has the source size, so ww_ must equal w_ here.
    if (!reduced_) {
      std::memcpy(out, gain_ + uint64_t(y) * ww_, sizeof(int32_t) * w_);
      return;
    }
    const int64_t ys = int64_t(y) * wh_ * 128 / h_;
    // The last table row has none below it and is paired with itself.
    const int top = int(ys >> 7), bottom = top == wh_ - 1 ? top : top + 1;
    const int64_t fy = ys & 127;
    const int32_t *t = gain_ + uint64_t(top) * ww_, *b = gain_ + uint64_t(bottom) * ww_;
    for (int x = 0; x < w_; ++x) {
      const int64_t fx = fx_[x], l = left_[x], r = right_[x];
      // Two weights of 7 bits each are removed by the shift of 14. Halfway between 1024 and 2048
      // in the top row, with fy = 0, the result is 1536.
      out[x] = int32_t((fy * (fx * b[r] + (128 - fx) * b[l]) + (128 - fy) * (fx * t[r] + (128 - fx) * t[l])) >> 14);
    }
  }

  const int32_t *gain_;      // the work gain table, ww_ x wh_
  int ww_, wh_;              // work table size, entries
  bool reduced_, vertical_;  // the table is reduced (scaled up); the binding line is vertical (rows smoothed over 17)
  int w_, h_;                // source size, pixels
  int made_ = 0;             // rows made into the ring so far, a count
  // Per column: left and right table column, fraction in 1/128; last 17 rows; the row handed out.
  std::vector<int32_t> left_, right_, fx_, ring_, row_;
};

}  // namespace

// Applies the gains as each row is made, so no full-size gain table is needed. The rows go
// strictly from top to bottom, as GainRows requires.
long bscScaleSmoothApply(const int32_t *gain, int workWidth, int workHeight, int reduced, const BscLine &line,
                         uint8_t *image, int width, int height, int mode) {
  GainRows rows(gain, workWidth, workHeight, reduced != 0, line.steep != 0, width, height);
  if (!rows.Init()) return logNoMemory(__LINE__), ERR_LOWMEMORY;
  const uint64_t stride = uint64_t(width) * bscBytesPerPixel(mode);
  for (int y = 0; y < height; ++y) bscApplyShadowGainRow(image + y * stride, width, mode, rows.Row(y));
  return 0;
}

// Produces the same rows as bscScaleSmoothApply but collects them in a table that the caller owns;
// *out is written only on success.
long bscScaleSmoothGain(const int32_t *gain, int workWidth, int workHeight, int reduced, const BscLine &line,
                        int width, int height, int32_t **out) {
  GainRows rows(gain, workWidth, workHeight, reduced != 0, line.steep != 0, width, height);
  int32_t *table = allocate<int32_t>(uint64_t(width) * height);
  if (!table || !rows.Init()) {
    FreeMemory(table);
    return logNoMemory(__LINE__), ERR_LOWMEMORY;
  }
  // Row returns a buffer that it uses again, so each row is copied before the next is requested.
  for (int y = 0; y < height; ++y) std::memcpy(table + uint64_t(y) * width, rows.Row(y), sizeof(int32_t) * width);
  *out = table;
  return 0;
}
