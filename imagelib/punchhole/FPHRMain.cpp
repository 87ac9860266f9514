// Quick removal of dark punch holes: dark blobs in the margins of a 100-dpi
// map are tested against disc templates and filled with the dominant colour
// of the ring around them plus a little noise.
#include <algorithm>
#include <cstring>
#include <ctime>
#include <memory>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "punchhole/PHRModule.h"
#include "toolkit/IMGAlloc.h"

namespace {

// Copies the page, samples it into a 100-dpi dark map and offers the dark margin pixels of that
// map, one after another, to FPHRCheckHoleAt as possible hole centres. Accepted blobs go into
// three lists, for general boxes, small discs and large discs, and their boxes are marked covered
// so that later pixels of the same hole are skipped. When the scan is done, FPHRHoleRepair paints
// each blob on the full-size copy, with map coordinates scaled up by the fixed-point factors kx
// and ky. One-bit pages are just copied. This limit applies to each blob list and also to the
// colour clusters of one repair.
constexpr int32_t kMaxBlobs = 100;
constexpr uint32_t kLog = 0x80000003u;

// For a general blob the box edges are the first light pixels met from the centre, so the dark
// interior is two pixels narrower and lower than the box. For a disc the box is the template's
// square, whatever the hole's true edge.
struct Blob {
  int32_t left, top, right, bottom;  // box on the map, pixels, inclusive
  int32_t width, height;             // box size, pixels
  double fill;                       // dark share of the interior (or of the disc), 0..1
  double ring;                       // dark share of the border ring (or of the square around the disc)
};
struct BlobList {
  Blob items[kMaxBlobs];  // blobs found, first count in use
  int32_t count = 0;      // entries in use
  // Beyond the limit a blob is dropped without notice. The count then stays the same, so FPHRMain
  // neither covers nor repairs it.
  void Add(const Blob &b) {
    if (count < kMaxBlobs) items[count++] = b;
  }
};

// Disc template: offsets inside radius r first, then the rest of the square.
struct Disc {
  int32_t radius, inside = 0, outside = 0;  // pixels; offsets inside and outside the disc, a count each
  // The room for 25 * 25 offsets is exactly the square of radius 12, so a larger radius would
  // write past the arrays.
  int32_t dx[25 * 25], dy[25 * 25];         // offsets from the centre, pixels
  explicit Disc(int32_t r) : radius(r) {
    int32_t n = 0;
    // Pass 0 stores the offsets inside the circle and pass 1 the others, so one index comparison
    // separates them later. Radius 8 gives 197 inside and 92 outside, radius 12 gives 441 and 184.
    for (int pass = 0; pass < 2; ++pass)
      for (int32_t y = -r; y <= r; ++y)
        for (int32_t x = -r; x <= r; ++x)
          if ((x * x + y * y <= r * r) == (pass == 0)) dx[n] = x, dy[n] = y, ++n;
    for (int32_t y = -r; y <= r; ++y)
      for (int32_t x = -r; x <= r; ++x) (x * x + y * y <= r * r ? inside : outside)++;
  }
};

struct DarkMap {
  const uint8_t *p;  // one byte a pixel, nonzero dark
  int32_t w, h;      // pixels
  // Anything outside the map counts as light, so callers may probe past the edges without checks
  // of their own.
  bool dark(int32_t x, int32_t y) const { return x >= 0 && y >= 0 && x < w && y < h && p[int64_t(y) * w + x]; }
};

// Private generator, so the host's rand() sequence is never disturbed.
struct Noise {
  uint64_t s;  // generator state
  explicit Noise(uint64_t seed) : s(seed * 6364136223846793005ull + 1442695040888963407ull) {}
  uint32_t Next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    // The state wraps modulo 2^64. The low bits of such a generator repeat after short periods, so
    // the upper 31 are returned.
    return uint32_t(s >> 33);
  }
};

void countDisc(const DarkMap &m, const Disc &d, int32_t x, int32_t y, int32_t *in, int32_t *out) {
  *in = *out = 0;
  // This relies on the order built by Disc: indexes below d.inside are in the circle, the rest in
  // the corners of the square.
  for (int32_t i = 0; i < d.inside + d.outside; ++i)
    if (m.dark(x + d.dx[i], y + d.dy[i])) ++(i < d.inside ? *in : *out);
}

// The square of disc d centred on (x, y), with in and out dark pixels inside and outside the disc.
Blob discBlob(const Disc &d, int32_t x, int32_t y, int32_t in, int32_t out) {
  const int32_t side = 2 * d.radius + 1;
  return Blob{.left = x - d.radius,
              .top = y - d.radius,
              .right = x + d.radius,
              .bottom = y + d.radius,
              .width = side,
              .height = side,
              .fill = double(in) / d.inside,
              .ring = double(out) / d.outside};
}

}  // namespace

// Tests one pixel as the centre of a hole. The box test and the two disc tests are independent, so
// one pixel can add to several lists, but each early return rules out all three.
static void FPHRCheckHoleAt(int32_t x, int32_t y, const DarkMap &m, const Disc &large, const Disc &small, BlobList *general,
                     BlobList *smallList, BlobList *largeList) {
  // A centre needs five dark pixels in each of the four directions; this cheap test comes before
  // the larger windows.
  for (int32_t k = 1; k <= 5; ++k)
    if (!m.dark(x, y - k) || !m.dark(x, y + k) || !m.dark(x - k, y) || !m.dark(x + k, y)) return;
  int32_t lightCols = 0;
  for (int32_t i = -5; i <= 5; ++i) {
    bool light = false;
    for (int32_t j = -5; j <= 5 && !light; ++j) light = !m.dark(x + i, y + j);
    lightCols += light;
  }
  // At most 3 of the 11 columns around the centre may contain a light pixel, which lets a few
  // specks or a thin vertical scratch through.
  if (lightCols > 3) return;
  // Gives the distance to the first light pixel, from 6 because 1 to 5 are known to be dark. Zero
  // means that no edge was found within 40 pixels or before the map ended.
  auto extent = [&](int32_t sx, int32_t sy) {
    for (int32_t k = 6; k <= 40; ++k) {
      const int32_t px = x + sx * k, py = y + sy * k;
      if (px < 0 || py < 0 || px >= m.w || py >= m.h) return 0;
      if (!m.dark(px, py)) return k;
    }
    return 0;
  };
  const int32_t u = extent(0, -1), d = extent(0, 1), l = extent(-1, 0), r = extent(1, 0);
  // FPHRMain clears the outermost map pixels, so a dark shape running off the page gets its edge
  // exactly there. Such shapes are refused for all lists.
  if (x == l || y == u || x + r == m.w - 1 || y + d == m.h - 1) return;
  if (u && d && l && r) {
    const int32_t W = l + r + 1, H = u + d + 1;
    if (W <= 60 && H <= 60) {
      const int32_t L = x - l, T = y - u, R = x + r, B = y + d;
      // The ring is two pixels thick, the edge and the pixel beyond it, and the loops make 4 * (W
      // + H) probes with corners counted twice. The limit is a tenth of that: a 17 x 17 box makes
      // 136 probes and may have 13 dark ones.
      int32_t ring = 0;
      for (int32_t i = L; i <= R; ++i)
        ring += m.dark(i, T) + m.dark(i, T - 1) + m.dark(i, B) + m.dark(i, B + 1);
      for (int32_t j = T; j <= B; ++j)
        ring += m.dark(L, j) + m.dark(L - 1, j) + m.dark(R, j) + m.dark(R + 1, j);
      if (ring < 0.4 * (W + H)) {
        int32_t interior = 0;
        for (int32_t j = T + 1; j < B; ++j)
          for (int32_t i = L + 1; i < R; ++i) interior += m.dark(i, j);
        const double area = double(W - 2) * (H - 2);
        auto within = [](int32_t v, int32_t a, int32_t b) { return v >= a && v <= b; };
        // The accepted shapes are two sizes of near-square box and an oblong one in either
        // direction; they are allowed a lower fill below.
        const bool shaped = (std::abs(W - H) <= 2 && ((within(W, 14, 19) && within(H, 14, 19)) ||
                                                      (within(W, 22, 27) && within(H, 22, 27)))) ||
                            (within(W, 22, 27) && within(H, 31, 36)) || (within(W, 31, 36) && within(H, 22, 27));
        // A 17 x 17 box has 15 * 15 = 225 interior pixels. In general it needs 203 dark ones, but
        // this size counts as shaped and passes with 181.
        if (area > 0 && (interior > 0.9 * area || (interior > 0.8 * area && shaped)))
          general->Add({.left = L,
                        .top = T,
                        .right = R,
                        .bottom = B,
                        .width = W,
                        .height = H,
                        .fill = interior / area,
                        .ring = ring / (4.0 * (W + H))});
      }
    }
  }
  auto all = [&](int32_t a, int32_t b) { return u >= a && u <= b && d >= a && d <= b && l >= a && l <= b && r >= a && r <= b; };
  int32_t in = 0, out = 0;
  if (all(7, 9) && x > 7 && y > 7 && x <= m.w - 9 && y <= m.h - 9) {
    countDisc(m, small, x, y, &in, &out);
    // With 197 offsets inside and 92 outside, this means at least 158 dark pixels in the disc and
    // at most 18 in the corners.
    if (out < 0.2 * small.outside && in > 0.8 * small.inside)
      smallList->Add(discBlob(small, x, y, in, out));
  }
  auto near = [](int32_t v) { return v >= 11 && v <= 13; };
  // The condition amounts to any two of the four distances being 11 to 13, so a hole with two
  // ragged sides still reaches the template. The template then asks for more than the small one
  // does: at least 397 of 441 inside.
  if ((near(u) || near(d) || (near(l) && near(r))) && ((near(u) && near(d)) || near(l) || near(r)) && x > 11 &&
      y > 11 && x <= m.w - 13 && y <= m.h - 13) {
    countDisc(m, large, x, y, &in, &out);
    if (out < 0.3 * large.outside && in > 0.9 * large.inside)
      largeList->Add(discBlob(large, x, y, in, out));
  }
}

// Paints the inclusive box, in image pixels, with the mean of the commonest colour in the
// five-pixel frame around it. It returns -1, with the image untouched, for other depths or when
// the frame lies wholly outside the image.
int32_t FPHRHoleRepair(int32_t left, int32_t top, int32_t right, int32_t bottom, uint8_t *image, int32_t width,
                       int32_t height, int32_t bits) {
  Noise noise(uint64_t(std::time(nullptr)));  // same second, same noise
  if (bits != 8 && bits != 24) return -1;
  const int32_t ch = bits / 8;
  // Rows are taken as packed without padding, which agrees with rowBytes in FPHRMain for 8 and 24
  // bits.
  const int64_t row = int64_t(width) * ch;
  struct Cluster {
    uint8_t ref[3];         // first colour seen, levels 0-255 (gray: ref[0])
    int64_t count, sum[3];  // pixels within 9 levels of ref, and their sums per channel
  };
  Cluster clusters[kMaxBlobs];
  int32_t used = 0;
  auto visit = [&](int64_t x0, int64_t x1, int64_t y0, int64_t y1) {
    for (int64_t y = y0; y <= y1; ++y)
      for (int64_t x = x0; x <= x1; ++x) {
        if (x < 0 || y < 0 || x >= width || y >= height) continue;
        const uint8_t *p = image + y * row + x * ch;
        int32_t k = 0;
        // A pixel joins the first cluster whose reference is within 9 levels in each channel. The
        // reference never moves, so clusters cannot drift: after 200, a gray 209 joins it and 210
        // starts a new one.
        for (; k < used; ++k) {
          bool match = true;
          for (int32_t c = 0; c < ch; ++c) match &= std::abs(int(p[c]) - int(clusters[k].ref[c])) <= 9;
          if (match) break;
        }
        if (k == used) {
          // With all clusters taken, a colour that matches none is left out of the vote.
          if (used == kMaxBlobs) continue;
          clusters[used] = {{p[0], ch > 1 ? p[1] : uint8_t(0), ch > 2 ? p[2] : uint8_t(0)}, 0, {0, 0, 0}};
          ++used;
        }
        ++clusters[k].count;
        for (int32_t c = 0; c < ch; ++c) clusters[k].sum[c] += p[c];
      }
  };
  const int64_t l = left, t = top, r = right, b = bottom;
  // The strips above and below include the corners and the side strips do not, so no frame pixel
  // is counted twice.
  visit(l - 5, r + 5, t - 5, t - 1);
  visit(l - 5, r + 5, b + 1, b + 5);
  visit(l - 5, l - 1, t, b);
  visit(r + 1, r + 5, t, b);
  int32_t best = -1;
  // On equal counts the cluster seen first stays, so the order of the strips above can decide the
  // colour.
  for (int32_t k = 0; k < used; ++k)
    if (best < 0 || clusters[k].count > clusters[best].count) best = k;
  // This happens when the box reaches past the image on all sides, and it also protects the
  // division by the count below.
  if (best < 0) {
    MDBG(PHR_LOG, "", "", "[%s:%d] %s Divide 0.\n", "FPHRMain", __LINE__, "FPHRHoleRepair");
    return -1;
  }
  if (b < t) return 0;
  int32_t mean[3];
  for (int32_t c = 0; c < ch; ++c) mean[c] = int32_t(clusters[best].sum[c] / clusters[best].count);
  for (int64_t y = std::max<int64_t>(t, 0); y <= std::min<int64_t>(b, height - 1); ++y)
    for (int64_t x = std::max<int64_t>(l, 0); x <= std::min<int64_t>(r, width - 1); ++x) {
      // One offset from -5 to 5 is shared by all channels of a pixel, so the noise changes
      // brightness and hardly the hue. Near the ends it is cut off: 253 + 5 becomes 255.
      const int32_t n = int32_t(noise.Next() % 11) - 5;
      uint8_t *p = image + y * row + x * ch;
      for (int32_t c = 0; c < ch; ++c) p[c] = uint8_t(std::clamp(mean[c] + n, 0, 255));
    }
  return 0;
}

// If *pDes is null the result buffer is allocated here and handed to the caller; otherwise it must
// already hold height * rowBytes bytes. On failure the result is -1 and *pDes keeps its value.
int32_t FPHRMain(const uint8_t *src, int32_t width, int32_t height, int32_t xRes, int32_t yRes, int32_t scanMode,
                 int32_t bgColor, uint8_t **pDes) {
  MDBG(kLog, "", "", "[%s:%d] %s FPHR Start.\n", "FPHRMain", __LINE__, "FPHRMain");
  MDBG(kLog, "", "", "[%s:%d] %s ImageWidth=%d\n", "FPHRMain", __LINE__, "FPHRMain", width);
  MDBG(kLog, "", "", "[%s:%d] %s ImageHeight=%d\n", "FPHRMain", __LINE__, "FPHRMain", height);
  MDBG(kLog, "", "", "[%s:%d] %s XRes=%d, YRes=%d\n", "FPHRMain", __LINE__, "FPHRMain", xRes, yRes);
  MDBG(kLog, "", "", "[%s:%d] %s ScanMode=%d\n", "FPHRMain", __LINE__, "FPHRMain", scanMode);
  MDBG(kLog, "", "", "[%s:%d] %s BGColor=%d\n", "FPHRMain", __LINE__, "FPHRMain", bgColor);
  if (xRes < 1 || yRes < 1 || width < 1 || height < 1 || !src || !pDes) return -1;
  const int32_t bits = scanMode == 1 ? 1 : scanMode == 2 ? 8 : 24;
  // Rounds up to whole bytes: 10 one-bit pixels take 2 bytes. Source and result share this row
  // length.
  const int64_t rowBytes = (int64_t(width) * bits + 7) / 8;
  MDBG_IMG(1, src, width, height, int(rowBytes), scanMode == 1 ? 1 : scanMode == 2 ? 2 : 4, xRes, yRes,
           "FPHRInputImg.tif");
  const int64_t w100 = int64_t(width) * 100 / xRes, h100 = int64_t(height) * 100 / yRes;
  const uint64_t mapSize = uint64_t(std::max<int64_t>(w100, 0)) * uint64_t(std::max<int64_t>(h100, 0));
  // A page smaller than one map pixel gives size 0; asking for at least one byte means that a null
  // result stands for failure alone.
  toolkit::OwnedArray<uint8_t> dark(toolkit::allocArray<uint8_t>(mapSize ? mapSize : 1, PM_ALLOC_ZERO));
  toolkit::OwnedArray<uint8_t> covered(toolkit::allocArray<uint8_t>(mapSize ? mapSize : 1, PM_ALLOC_ZERO));
  const uint64_t bytes = uint64_t(height) * uint64_t(rowBytes);
  uint8_t *des = *pDes ? *pDes : static_cast<uint8_t *>(toolkit::allocBytes(bytes, PM_ALLOC_ZERO));
  const Disc small(8), large(12);
  BlobList lists[3];
  if (!dark || !covered || !des) {
    // Just a buffer allocated here is released; one supplied by the caller stays theirs.
    if (des && !*pDes) toolkit::freeBytes(des);
    MDBG(PHR_LOG, "", "", "[%s:%d] %s Memory allocate failed.\n", "FPHRMain", __LINE__, "FPHRMain");
    return -1;
  }
  *pDes = des;
  // The full copy comes first, so areas without holes, and pages that are not scanned at all, are
  // already complete.
  std::memcpy(des, src, size_t(bytes));
  // These are image pixels per map pixel with 10 fraction bits. At 300 dpi the factor is 3072, so
  // map column 50 reads image column (50 * 3072) >> 10 = 150.
  const int64_t kx = int64_t(xRes) * 1024 / 100, ky = int64_t(yRes) * 1024 / 100;
  const int32_t w = int32_t(w100), h = int32_t(h100);
  if (bits != 1 && w > 2 && h > 2) {
    for (int32_t y = 0; y < h; ++y) {
      const uint8_t *row = src + std::min<int64_t>((y * ky) >> 10, height - 1) * rowBytes;
      for (int32_t x = 0; x < w; ++x) {
        const int64_t sx = std::min<int64_t>((x * kx) >> 10, width - 1);
        const uint8_t *p = row + sx * (bits / 8);
        // The weights 10, 19 and 3 add up to 32, so the shift by 5 gives a level from 0 to 255.
        // Level 129 still counts as dark, 130 does not.
        const int32_t g = bits == 8 ? p[0] : (10 * p[0] + 19 * p[1] + 3 * p[2]) >> 5;
        dark.get()[int64_t(y) * w + x] = g <= 129 ? 255 : 0;
      }
    }
    // The cleared frame gives each dark shape an edge inside the map, and the border test in
    // FPHRCheckHoleAt depends on it.
    for (int32_t x = 0; x < w; ++x) dark.get()[x] = dark.get()[int64_t(h - 1) * w + x] = 0;
    for (int32_t y = 0; y < h; ++y) dark.get()[int64_t(y) * w] = dark.get()[int64_t(y) * w + w - 1] = 0;
    const DarkMap m{dark.get(), w, h};
    // Starting 6 pixels in keeps the five-pixel arms of the centre test clear of that frame.
    for (int32_t y = 6; y <= h - 7; ++y)
      for (int32_t x = 6; x <= w - 7; ++x) {
        // Just the margins are searched: columns and rows 0 to 70 and the last 70 of each.
        if (!(x < 71 || x >= w - 70 || y < 71 || y >= h - 70)) continue;
        if (!m.dark(x, y) || covered.get()[int64_t(y) * w + x]) continue;
        // The counts before the call let the loop below pick out the blobs that this pixel added.
        int32_t before[3] = {lists[0].count, lists[1].count, lists[2].count};
        FPHRCheckHoleAt(x, y, m, large, small, &lists[0], &lists[1], &lists[2]);
        for (int k = 0; k < 3; ++k)
          for (int32_t i = before[k]; i < lists[k].count; ++i) {
            const Blob &b = lists[k].items[i];
            if (k < 2 && b.height <= 0) continue;
            // Without this marking, neighbouring pixels of the same hole would pass the tests too
            // and fill the lists with near copies.
            for (int32_t yy = std::max(b.top, 0); yy < std::min(b.top + b.height, h); ++yy)
              for (int32_t xx = std::max(b.left, 0); xx < std::min(b.left + b.width, w); ++xx)
                covered.get()[int64_t(yy) * w + xx] = 255;
          }
      }
    for (int k = 0; k < 3; ++k)
      for (int32_t i = 0; i < lists[k].count; ++i) {
        const Blob &b = lists[k].items[i];
        // The box grows by one map pixel on each side before scaling, so the frame sampled for
        // colour starts clear of the hole's edge. At 300 dpi a left edge of 20 becomes 19 * 3 =
        // 57.
        FPHRHoleRepair(int32_t((kx * (b.left - 1)) >> 10), int32_t((ky * (b.top - 1)) >> 10),
                       int32_t((kx * (b.right + 1)) >> 10), int32_t((ky * (b.bottom + 1)) >> 10), des, width, height,
                       bits);
      }
  }
  MDBG_IMG(1, des, width, height, int(rowBytes), scanMode == 1 ? 1 : scanMode == 2 ? 2 : 4, xRes, yRes,
           "FPHROutputImg.tif");
  MDBG(kLog, "", "", "[%s:%d] %s FPHR End.\n", "FPHRMain", __LINE__, "FPHRMain");
  return 0;
}
