// Repair of punch holes: every hole pixel is interpolated from the nearest
// known pixels above, below, left and right of it, weighted by inverse distance.
#include <algorithm>
#include <cstring>

#include "core/PMDebug.h"
#include "punchhole/PHRModule.h"
#include "toolkit/IMGAlloc.h"

namespace {

// The test in PHRInterpolateHole is strict, so 200 and 181 agree while 200 and 180 do not. In RGB,
// one channel over the limit breaks the agreement.
constexpr int32_t kAgree = 19;  // largest channel difference of agreeing neighbours

struct Layout {
  int bpp;       // bytes a pixel
  int first;     // byte of the first colour channel (1 after ARGB's alpha)
  int channels;  // colour channels repaired: 1 or 3
};

bool layoutOf(uint8_t mode, Layout *l) {
  switch (mode) {
    case 2: *l = {1, 0, 1}; return true;
    case 4: *l = {3, 0, 3}; return true;
    case 8: *l = {4, 0, 3}; return true;
    case 16: *l = {4, 1, 3}; return true;
    default: return false;
  }
}

// Mask and distance planes of one call, reused for every hole.
struct RepairBuffers {
  int32_t side = 0;           // window side, cells (pixels)
  uint8_t *mask = nullptr;    // side x side cells, 0 hole pixel
  int32_t *planes = nullptr;  // four side x side distance planes, pixels
  // Frees both buffers on each way out of the owning function. Pass the struct by reference: a
  // copy would hold the same pointers and free them a second time.
  ~RepairBuffers() {
    toolkit::freeBytes(mask);
    toolkit::freeBytes(planes);
  }
  // Takes 1 byte a cell for the mask and 16 for the four int32_t planes. Resolution 300 gives side
  // 354, hence 125316 and 2005056 bytes. No zeroing is requested, so a window's cells must be set
  // before they are read.
  bool Allocate(uint16_t resolution) {
    side = phrRepairSide(resolution);
    const uint64_t cells = uint64_t(side) * uint64_t(side);
    mask = static_cast<uint8_t *>(toolkit::allocBytes(cells, 0));
    planes = static_cast<int32_t *>(toolkit::allocBytes(toolkit::byteSize(cells, 16), 0));
    return mask && planes;
  }
  int32_t *plane(int i) const { return planes + int64_t(i) * side * side; }
};

// A window clamped to the image; false (with a warning) when it is empty or
// larger than the mask.
bool clampWindow(int64_t l, int64_t t, int64_t r, int64_t b, uint32_t width, uint32_t height, int32_t side,
                 int64_t win[4]) {
  l = std::max<int64_t>(l, 0);
  t = std::max<int64_t>(t, 0);
  r = std::min<int64_t>(r, int64_t(width) - 1);
  b = std::min<int64_t>(b, int64_t(height) - 1);
  if (l > r || t > b) {
    PMLOG(PHR_LOG, "Warning! Hole box outside the image, skipped.\n");
    return false;
  }
  // Tested after clamping, so a wide box may still pass: with side 354 and width 1000, columns 900
  // to 1300 shrink to 900 to 999, which is 100 cells.
  if (r - l + 1 > side || b - t + 1 > side) {
    PMLOG(PHR_LOG, "Warning! Hole box %ld x %ld larger than the repair window, skipped.\n", long(r - l + 1),
          long(b - t + 1));
    return false;
  }
  win[0] = l, win[1] = t, win[2] = r, win[3] = b;
  return true;
}

// Marks the window as known before repairOne cuts the shape into it; otherwise zeros left by the
// previous hole would count as hole pixels. Cells beyond the window keep their old values.
void clearMask(const RepairBuffers &rb, const int64_t win[4]) {
  const int64_t cols = win[2] - win[0] + 1, rows = win[3] - win[1] + 1;
  for (int64_t j = 0; j < rows; ++j) std::memset(rb.mask + j * rb.side, 1, size_t(cols));
}

void interpolate(uint8_t *image, uint32_t width, uint32_t height, uint8_t mode, const RepairBuffers &rb,
                 const int64_t win[4]) {
  const PHRHoleWindow window = {.mask = rb.mask,
                                .stride = rb.side,
                                .left = int32_t(win[0]),
                                .top = int32_t(win[1]),
                                .right = int32_t(win[2]),
                                .bottom = int32_t(win[3]),
                                .cols = int32_t(win[2] - win[0] + 1),
                                .rows = int32_t(win[3] - win[1] + 1)};
  const PHRDistancePlanes planes = {.up = rb.plane(0),
                                    .down = rb.plane(1),
                                    .left = rb.plane(2),
                                    .right = rb.plane(3),
                                    .length = int64_t(rb.side) * rb.side};
  PHRInterpolateHole({.image = image, .width = width, .height = height, .resolution = 0, .mode = mode}, window, planes);
}

inline int64_t sq(int64_t v) { return v * v; }

// Hole shapes in doubled coordinates, so that half-pixel centres stay exact.
bool inDisc(int64_t x, int64_t y, int64_t l, int64_t t, int64_t r, int64_t b, int64_t d) {
  // Doubled, the centre is (l + r, t + b) and the radius is d. For columns 10 to 13 and rows 20 to
  // 23, d is 4: pixel (11, 20) gives 1 + 9 = 10, within 16, but corner (10, 20) gives 9 + 9 = 18.
  return sq(2 * x - l - r) + sq(2 * y - t - b) <= d * d;
}

// A rectangle with a disc at both ends, the shorter side being the diameter. In a square box the
// two discs coincide and the rectangle is empty, which leaves one disc.
bool inObround(int64_t x, int64_t y, int64_t l, int64_t t, int64_t r, int64_t b) {
  const int64_t w = r - l + 1, ht = b - t + 1;
  if (w < ht) {
    const int64_t rr = (w + 1) >> 1;
    // With l 0, r 3, t 0, b 9 the rectangle covers rows 2 to 7, and the doubled centres 3 and 15
    // put the discs on rows 0 to 3 and 6 to 9.
    return (x >= l && x <= r && y >= t + rr && y <= b - rr) || sq(2 * x - l - r) + sq(2 * y - (2 * t + w - 1)) <= w * w ||
           sq(2 * x - l - r) + sq(2 * y - (2 * b + 1 - w)) <= w * w;
  }
  const int64_t rr = (ht + 1) >> 1;
  return (x >= l + rr && x <= r - rr && y >= t && y <= b) ||
         sq(2 * x - (2 * l + ht - 1)) + sq(2 * y - t - b) <= ht * ht ||
         sq(2 * x - (2 * r + 1 - ht)) + sq(2 * y - t - b) <= ht * ht;
}

// inHole gets image coordinates, while the mask is indexed relative to the window. The image is
// changed at once, so a later hole that overlaps or borders this one reads the repaired pixels as
// known.
template <class InHole>
void repairOne(uint8_t *image, uint32_t width, uint32_t height, uint8_t mode, const RepairBuffers &rb,
               const int64_t win[4], InHole inHole) {
  clearMask(rb, win);
  for (int64_t y = win[1]; y <= win[3]; ++y)
    for (int64_t x = win[0]; x <= win[2]; ++x)
      if (inHole(x, y)) rb.mask[(y - win[1]) * rb.side + (x - win[0])] = 0;
  interpolate(image, width, height, mode, rb, win);
}

// Weighted mean of n neighbours; 64-bit sums so that large windows cannot wrap.
inline uint8_t blend(const uint32_t *w, const uint8_t *p, int n) {
  uint64_t num = 0, den = 0;
  for (int i = 0; i < n; ++i) num += uint64_t(w[i]) * p[i], den += w[i];
  // A zero weight sum yields 0 instead of a division by zero. The division truncates: weights 1
  // and 3 with values 100 and 200 give 700 / 4 = 175.
  if (den == 0) den = 1;
  return uint8_t(num / den);
}

inline void blendRGB(const uint32_t *w, const uint8_t *const *p, int n, uint8_t *out) {
  for (int c = 0; c < 3; ++c) {
    const uint8_t v[4] = {p[0][c], n > 1 ? p[1][c] : uint8_t(0), n > 2 ? p[2][c] : uint8_t(0),
                          n > 3 ? p[3][c] : uint8_t(0)};
    out[c] = blend(w, v, n);
  }
}

}  // namespace

// Truncates to whole pixels, so 300 gives 354 and 200 gives 236. Boxes larger than this, margin
// included, are skipped by clampWindow.
int32_t phrRepairSide(uint16_t resolution) { return int32_t(double(resolution) * 30.0 / 25.4); }

void PHRBlend2(const uint32_t w[2], const uint8_t p[2], uint8_t *out) { *out = blend(w, p, 2); }
void PHRBlend3(const uint32_t w[3], const uint8_t p[3], uint8_t *out) { *out = blend(w, p, 3); }
void PHRBlend4(const uint32_t w[4], const uint8_t p[4], uint8_t *out) { *out = blend(w, p, 4); }
void PHRBlend2RGB(const uint32_t w[2], const uint8_t *const p[2], uint8_t *out) { blendRGB(w, p, 2, out); }
void PHRBlend3RGB(const uint32_t w[3], const uint8_t *const p[3], uint8_t *out) { blendRGB(w, p, 3, out); }
void PHRBlend4RGB(const uint32_t w[4], const uint8_t *const p[4], uint8_t *out) { blendRGB(w, p, 4, out); }

// Four sweeps store how far the nearest known pixel lies in each direction, then each hole pixel
// is blended from those found. The sources are known pixels, which are not written here, so the
// order of filling does not affect the result. An unsupported mode leaves the image as it is.
void PHRInterpolateHole(const PHRRepairPage &page, const PHRHoleWindow &window, const PHRDistancePlanes &planes) {
  Layout lay;
  if (!layoutOf(page.mode, &lay)) return;
  // Only the window's cells are read below, so only they are cleared.
  for (int32_t j = 0; j < window.rows; ++j) {
    // A sweep does not write cells that have no known pixel behind them, so they need this 0,
    // which later means "no neighbour that way".
    const int64_t o = int64_t(j) * window.stride;
    std::fill(planes.up + o, planes.up + o + window.cols, 0);
    std::fill(planes.down + o, planes.down + o + window.cols, 0);
    std::fill(planes.left + o, planes.left + o + window.cols, 0);
    std::fill(planes.right + o, planes.right + o + window.cols, 0);
  }
  for (int32_t j = 0; j < window.rows; ++j) {
    const int64_t o = int64_t(j) * window.stride;
    // run stays 0 until a known cell is met, then counts the steps from it. Mask row 0 1 0 0 1
    // gives left distances 0 0 1 2 0, and the sweep back gives right distances 1 0 2 1 0.
    int32_t run = 0;
    for (int32_t i = 0; i < window.cols; ++i) {
      if (window.mask[o + i]) run = 1;
      else if (run) planes.left[o + i] = run++;
    }
    run = 0;
    for (int32_t i = window.cols - 1; i >= 0; --i) {
      if (window.mask[o + i]) run = 1;
      else if (run) planes.right[o + i] = run++;
    }
  }
  for (int32_t i = 0; i < window.cols; ++i) {
    int32_t run = 0;
    for (int32_t j = 0; j < window.rows; ++j) {
      const int64_t o = int64_t(j) * window.stride + i;
      if (window.mask[o]) run = 1;
      else if (run) planes.up[o] = run++;
    }
    run = 0;
    for (int32_t j = window.rows - 1; j >= 0; --j) {
      const int64_t o = int64_t(j) * window.stride + i;
      if (window.mask[o]) run = 1;
      else if (run) planes.down[o] = run++;
    }
  }

  const uint64_t rowBytes = uint64_t(page.width) * uint64_t(lay.bpp);
  // Adding first makes the pointer start at the first colour byte, so copies of channels bytes
  // leave the fourth, non-colour byte of modes 8 and 16 alone.
  auto pixel = [&](int64_t x, int64_t y) { return page.image + uint64_t(y) * rowBytes + uint64_t(x) * lay.bpp + lay.first; };
  // Mean of the window's known pixels, for a hole pixel that sees none.
  bool haveMean = false, anyKnown = false;
  uint8_t mean[3] = {0, 0, 0};
  // Computed on first need, since it walks the whole window, and then kept. Known pixels do not
  // change during the fill, so it does not matter which hole pixel asks first.
  auto windowMean = [&]() {
    if (haveMean) return;
    haveMean = true;
    uint64_t sum[3] = {0, 0, 0}, n = 0;
    for (int32_t j = 0; j < window.rows; ++j)
      for (int32_t i = 0; i < window.cols; ++i)
        if (window.mask[int64_t(j) * window.stride + i]) {
          const uint8_t *p = pixel(window.left + i, window.top + j);
          for (int c = 0; c < lay.channels; ++c) sum[c] += p[c];
          ++n;
        }
    anyKnown = n != 0;
    for (int c = 0; c < lay.channels && n; ++c) mean[c] = uint8_t(sum[c] / n);
  };

  for (int32_t j = 0; j < window.rows; ++j) {
    for (int32_t i = 0; i < window.cols; ++i) {
      const int64_t o = int64_t(j) * window.stride + i;
      if (window.mask[o]) continue;
      const int64_t x = window.left + i, y = window.top + j;
      // Directions in the order up, down, left, right.
      const uint32_t dist[4] = {uint32_t(planes.up[o]), uint32_t(planes.down[o]), uint32_t(planes.left[o]), uint32_t(planes.right[o])};
      const uint8_t *nb[4] = {
          dist[0] ? pixel(x, y - dist[0]) : nullptr, dist[1] ? pixel(x, y + dist[1]) : nullptr,
          dist[2] ? pixel(x - dist[2], y) : nullptr, dist[3] ? pixel(x + dist[3], y) : nullptr};
      uint8_t *out = pixel(x, y);
      int present = 0, only = -1;
      for (int k = 0; k < 4; ++k)
        if (nb[k]) ++present, only = k;
      if (present <= 1) {
        // A single neighbour is copied as it is. With no known pixel in the whole window, the old
        // value stays.
        if (present == 1) {
          std::memcpy(out, nb[only], size_t(lay.channels));
        } else {
          windowMean();
          if (anyKnown) std::memcpy(out, mean, size_t(lay.channels));
        }
        continue;
      }
      // Keeps the neighbours that agree with at least one other, which drops an outlier: with up
      // 200, down 205, left 198 and right 90, right is left out. Those kept need not all agree:
      // 100, 115 and 130 stay because 115 links them.
      unsigned used = 0;
      for (int a = 0; a < 4; ++a)
        for (int b = a + 1; b < 4; ++b) {
          if (!nb[a] || !nb[b]) continue;
          bool agree = true;
          for (int c = 0; c < lay.channels; ++c)
            if (std::abs(int(nb[a][c]) - int(nb[b][c])) > kAgree) agree = false;
          if (agree) used |= (1u << a) | (1u << b);
        }
      // When no pair agrees, all neighbours present are used. Either way at least two are chosen,
      // so n is 2, 3 or 4 below.
      if (!used)
        for (int k = 0; k < 4; ++k)
          if (nb[k]) used |= 1u << k;
      int dirs[4], n = 0;
      for (int k = 0; k < 4; ++k)
        if (used & (1u << k)) dirs[n++] = k;
      // Weight of a direction: the product of the other directions' distances.
      uint32_t w[4];
      // The products are proportional to the inverse distances without using fractions: distances
      // 2, 3 and 6 give weights 18, 12 and 6, which is 3 : 2 : 1.
      for (int a = 0; a < n; ++a) {
        uint64_t prod = 1;
        for (int b = 0; b < n; ++b)
          if (b != a) prod *= dist[dirs[b]];
        w[a] = uint32_t(std::min<uint64_t>(prod, UINT32_MAX));
      }
      // The test on n also keeps unset entries of w from being read. All four are halved together
      // to hold their ratio: distances of 100 give 1000000 each, which becomes 62500 after four
      // rounds. Rounding up keeps a weight of 1 from dropping to 0.
      if (n == 4)
        while (w[0] > 65535 || w[1] > 65535 || w[2] > 65535 || w[3] > 65535)
          for (uint32_t &v : w) v = (v + 1) >> 1;
      if (lay.channels == 1) {
        uint8_t p[4];
        for (int a = 0; a < n; ++a) p[a] = nb[dirs[a]][0];
        if (n == 2) PHRBlend2(w, p, out);
        else if (n == 3) PHRBlend3(w, p, out);
        else PHRBlend4(w, p, out);
      } else {
        const uint8_t *p[4];
        for (int a = 0; a < n; ++a) p[a] = nb[dirs[a]];
        if (n == 2) PHRBlend2RGB(w, p, out);
        else if (n == 3) PHRBlend3RGB(w, p, out);
        else PHRBlend4RGB(w, p, out);
      }
    }
  }
}

// The buffers are allocated first, so ERR_LOWMEMORY means the image is unchanged. A box that
// clampWindow rejects is skipped and does not fail the call.
int32_t PHRRepairHoles(const PHRRepairPage &page, uint8_t bgGray, const PHRHoleSet &holes) {
  (void)bgGray;
  RepairBuffers rb;
  if (!rb.Allocate(page.resolution)) {
    PMLOG(PHR_LOG, "Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  Layout lay;
  if (!layoutOf(page.mode, &lay)) return PHR_OK;
  int64_t win[4];
  for (int32_t i = 0; i < holes.circleCount; ++i) {
    const HoleRecord &h = holes.circle[i];
    // The two extra pixels on each side put known pixels around the shape. The sums are 64-bit, so
    // coordinates near the int32_t limits do not wrap.
    if (!clampWindow(int64_t(h.left) - 2, int64_t(h.top) - 2, int64_t(h.right) + 2, int64_t(h.bottom) + 2, page.width,
                     page.height, rb.side, win))
      continue;
    const int64_t d = int64_t(h.right) - h.left + 1;
    repairOne(page.image, page.width, page.height, page.mode, rb, win,
              [&](int64_t x, int64_t y) { return inDisc(x, y, h.left, h.top, h.right, h.bottom, d); });
  }
  for (int32_t i = 0; i < holes.squareCount; ++i) {
    const HoleRecord &h = holes.square[i];
    if (!clampWindow(int64_t(h.left) - 2, int64_t(h.top) - 2, int64_t(h.right) + 2, int64_t(h.bottom) + 2, page.width,
                     page.height, rb.side, win))
      continue;
    repairOne(page.image, page.width, page.height, page.mode, rb, win,
              [&](int64_t x, int64_t y) { return x >= h.left && x <= h.right && y >= h.top && y <= h.bottom; });
  }
  for (int32_t i = 0; i < holes.doubleCount; ++i) {
    const DoublePunchRecord &h = holes.doublePunch[i];
    // One window spans both punches: columns 10 to 29 and 40 to 59 give 10 to 59. This relies on
    // the punch that starts later also ending later.
    const int64_t l = h.left1 < h.left2 ? int64_t(h.left1) : int64_t(h.left2);
    const int64_t r = h.left1 < h.left2 ? int64_t(h.right2) : int64_t(h.right1);
    const int64_t t = h.top1 < h.top2 ? int64_t(h.top1) : int64_t(h.top2);
    const int64_t b = h.top1 < h.top2 ? int64_t(h.bottom2) : int64_t(h.bottom1);
    if (!clampWindow(l - 2, t - 2, r + 2, b + 2, page.width, page.height, rb.side, win)) continue;
    // Both discs take the first punch's width as diameter, each around its own centre. They share
    // one mask so that neither hole's pixels serve as known pixels for the other.
    const int64_t d = int64_t(h.right1) - h.left1 + 1;
    repairOne(page.image, page.width, page.height, page.mode, rb, win, [&](int64_t x, int64_t y) {
      return inDisc(x, y, h.left1, h.top1, h.right1, h.bottom1, d) ||
             inDisc(x, y, h.left2, h.top2, h.right2, h.bottom2, d);
    });
  }
  for (int32_t i = 0; i < holes.ellipseCount; ++i) {
    const HoleRecord &h = holes.ellipse[i];
    if (!clampWindow(int64_t(h.left) - 2, int64_t(h.top) - 2, int64_t(h.right) + 2, int64_t(h.bottom) + 2, page.width,
                     page.height, rb.side, win))
      continue;
    repairOne(page.image, page.width, page.height, page.mode, rb, win,
              [&](int64_t x, int64_t y) { return inObround(x, y, h.left, h.top, h.right, h.bottom); });
  }
  return PHR_OK;
}

// Repairs holes given by label instead of by shape. No margin is added to the box, so it should
// already include known pixels around the region.
int32_t PHRRepairLabelledHoles(uint8_t *image, const int32_t *labels, const int32_t *dilated, uint32_t width,
                               uint32_t height, uint16_t resolution, uint8_t mode, const LabelledHole *holes,
                               int32_t count) {
  RepairBuffers rb;
  if (!rb.Allocate(resolution)) {
    PMLOG(PHR_LOG, "Error! Allocate memory fail.\n");
    return ERR_LOWMEMORY;
  }
  int64_t win[4];
  for (int32_t i = 0; i < count; ++i) {
    const LabelledHole &h = holes[i];
    if (!clampWindow(h.left, h.top, h.right, h.bottom, width, height, rb.side, win)) continue;
    repairOne(image, width, height, mode, rb, win, [&](int64_t x, int64_t y) {
      // Both planes are read with width entries a row and no padding. A dilated value of 255
      // counts as hole whatever the label, so such pixels are not used as sources.
      const uint64_t o = uint64_t(y) * width + uint64_t(x);
      return labels[o] == h.label || dilated[o] == 255;
    });
  }
  return PHR_OK;
}
