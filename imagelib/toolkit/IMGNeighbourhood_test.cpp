/*
 * Compares the neighbourhood operations with slow, plainly written models: referenceBlur for
 * smoothing, a search in four directions for filling, and referenceMorph for erosion and dilation.
 * Random planes run through both sides and must agree, exactly for integers and within a tolerance
 * for floating point. Small hand-worked cases then pin down rounding, clipping and refused
 * arguments. The blur and mask tests also go through the ways of passing the output, and planes
 * allocated by the library are released here with FreeMemory.
 */
#include <gtest/gtest.h>

#include <climits>
#include <cmath>
#include <cstring>
#include <random>
#include <type_traits>
#include <vector>

#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/IMGNeighbourhood.h"

namespace {

#if defined(__SIZEOF_INT128__)
using WideSum = __int128;
#else
using WideSum = int64_t;  // i386: no integer element is wider than 32 bits
#endif

// The smoothing rule written plainly: weights over the neighbours that exist,
// floor division by 16 inside, truncating division by the weight sum at edges.
template <class T>
std::vector<T> referenceBlur(std::vector<T> s, int w, int h, int passes) {
  // Each pass reads only s and writes only d, so no pixel sees a neighbour already smoothed in the
  // same pass. Zero passes return the input.
  for (int p = 0; p < passes; ++p) {
    std::vector<T> d(s.size());
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        long double fsum = 0;
        // Weights adding up to 16 need four bits more than the element, so 64-bit elements need
        // 68.
        WideSum isum = 0;
        int wsum = 0;
        for (int dy = -1; dy <= 1; ++dy)
          for (int dx = -1; dx <= 1; ++dx) {
            int xx = x + dx, yy = y + dy;
            // Missing neighbours are left out of the weight sum too: in a plane of at least 3 x 3
            // it is 16 inside, 12 on an edge and 9 in a corner.
            if (xx < 0 || yy < 0 || xx >= w || yy >= h) continue;
            // Gives 4 for the centre, 2 for the four direct neighbours and 1 for the diagonals.
            int wt = (dx == 0 ? 2 : 1) * (dy == 0 ? 2 : 1);
            fsum += (long double)s[yy * w + xx] * wt;
            isum += (WideSum)s[yy * w + xx] * wt;
            wsum += wt;
          }
        if constexpr (std::is_floating_point_v<T>) {
          d[y * w + x] = T(double(fsum) / wsum);
        } else if (wsum == 16) {
          WideSum q = isum / 16;
          // C++ division truncates towards zero, so a negative sum with a remainder goes one
          // lower: -17 / 16 gives -1, corrected to -2.
          if (isum % 16 != 0 && isum < 0) --q;
          d[y * w + x] = T(q);
        } else {
          d[y * w + x] = T(isum / wsum);
        }
      }
    s = d;
  }
  return s;
}

// Floating-point sums may differ in their last bits with the order of addition.
template <class T>
void expectPlane(const std::vector<T> &got, const std::vector<T> &want) {
  ASSERT_EQ(got.size(), want.size());
  if constexpr (std::is_floating_point_v<T>) {
    for (size_t i = 0; i < got.size(); ++i)
      ASSERT_NEAR(double(got[i]), double(want[i]), 1e-5 * (1.0 + std::abs(double(want[i])))) << i;
  } else {
    EXPECT_EQ(got, want);
  }
}

template <class T>
void checkType(int32_t code, uint32_t seed) {
  // T must be the element type that code stands for, since the planes are handed over as untyped
  // memory.
  std::mt19937_64 rng(seed);
  // 1 x 4, 2 x 2 and 3 x 1 have no pixel with all nine neighbours, so they exercise only the edge
  // rule.
  for (auto [w, h] : {std::pair{7, 5}, std::pair{1, 4}, std::pair{2, 2}, std::pair{16, 3}, std::pair{3, 1}}) {
    std::vector<T> src(size_t(w) * h);
    for (auto &v : src) {
      if constexpr (std::is_floating_point_v<T>) {
        v = T(double(int64_t(rng() % 2000001) - 1000000) / 7.0);
      } else {
        // The cast keeps the low bits of the random number, so the type's whole range turns up,
        // negative values included.
        v = T(rng());
      }
    }
    for (int passes = 0; passes <= 3; ++passes) {
      const std::vector<T> want = referenceBlur(src, w, h, passes);
      SCOPED_TRACE(testing::Message() << "type " << code << " size " << w << "x" << h << " passes " << passes);
      // A new output leaves the source as it was.
      std::vector<T> a = src;
      // A null target makes the call allocate the plane, which must be freed here.
      void *o = nullptr;
      ASSERT_EQ(imgBlur3x3Typed(a.data(), w, h, passes, code, &o), ERR_SUCCESS);
      expectPlane(std::vector<T>(static_cast<T *>(o), static_cast<T *>(o) + a.size()), want);
      EXPECT_EQ(a, src);
      FreeMemory(o);
      // A caller's target.
      std::vector<T> t(a.size());
      void *tp = t.data();
      ASSERT_EQ(imgBlur3x3Typed(a.data(), w, h, passes, code, &tp), ERR_SUCCESS);
      expectPlane(t, want);
      // In place, both ways of asking for it.
      ASSERT_EQ(imgBlur3x3Typed(a.data(), w, h, passes, code, nullptr), ERR_SUCCESS);
      expectPlane(a, want);
      std::vector<T> b = src;
      void *self = b.data();
      ASSERT_EQ(imgBlur3x3Typed(b.data(), w, h, passes, code, &self), ERR_SUCCESS);
      expectPlane(b, want);
    }
  }
}

}  // namespace

TEST(Blur, EveryTypeMatchesTheRule) {
  // Unsigned codes are the signed ones plus 0x10000000. The two long cases follow the width of
  // long in the build.
  checkType<int8_t>(1, 1);
  checkType<uint8_t>(0x10000001, 2);
  checkType<int16_t>(2, 3);
  checkType<uint16_t>(0x10000002, 4);
  checkType<int32_t>(3, 5);
  checkType<uint32_t>(0x10000003, 6);
  checkType<long>(4, 7);
  checkType<unsigned long>(0x10000004, 8);
  checkType<float>(5, 9);
  checkType<double>(6, 10);
}

TEST(Blur, ConstantsAndRounding) {
  // Constant planes stay constant, also where 32-bit sums would overflow or truncate.
  std::vector<uint32_t> big(6 * 5, 0xFFFFFFF0u);
  ASSERT_EQ(imgBlur3x3Typed(big.data(), 6, 5, 2, 0x10000003, nullptr), ERR_SUCCESS);
  for (uint32_t v : big) ASSERT_EQ(v, 0xFFFFFFF0u);
  // Near 2^40 where long has 64 bits; no shift past the width of an i386 long.
  std::vector<long> wide(6 * 5, sizeof(long) == 8 ? (LONG_MAX >> 23) : 100000L);
  const long wv = wide[0];
  ASSERT_EQ(imgBlur3x3Typed(wide.data(), 6, 5, 1, 4, nullptr), ERR_SUCCESS);
  for (long v : wide) ASSERT_EQ(v, wv);
  // Any detour through integers would turn 0.5 into 0.
  std::vector<double> half(6 * 5, 0.5);
  ASSERT_EQ(imgBlur3x3Typed(half.data(), 6, 5, 1, 6, nullptr), ERR_SUCCESS);
  for (double v : half) ASSERT_EQ(v, 0.5);
  std::vector<int16_t> hundred(5 * 4, 100), minus(5 * 4, -1);
  ASSERT_EQ(imgBlur3x3Typed(hundred.data(), 5, 4, 3, 2, nullptr), ERR_SUCCESS);
  ASSERT_EQ(imgBlur3x3Typed(minus.data(), 5, 4, 3, 2, nullptr), ERR_SUCCESS);
  for (int i = 0; i < 20; ++i) {
    EXPECT_EQ(hundred[i], 100);
    EXPECT_EQ(minus[i], -1);
  }
  // Interior sum -17 floors to -2; an edge sum of -13 truncates to -1.
  int32_t p[9] = {-1, 0, 0, 0, -4, 0, 0, 0, 0};
  ASSERT_EQ(imgBlur3x3Typed(p, 3, 3, 1, 3, nullptr), ERR_SUCCESS);
  EXPECT_EQ(p[4], -2);
  // For the top middle pixel, -3 counts four times and the diagonal -1 once: -13 over a weight sum
  // of 12. Flooring would give -2.
  int32_t e[9] = {0, -3, 0, -1, 0, 0, 0, 0, 0};
  ASSERT_EQ(imgBlur3x3Typed(e, 3, 3, 1, 3, nullptr), ERR_SUCCESS);
  EXPECT_EQ(e[1], -1);
  // 7 is not an element type code.
  EXPECT_EQ(imgBlur3x3Typed(p, 3, 3, 1, 7, nullptr), ERR_BADVALUE);
}

namespace {

// Nearest unmasked pixel in one direction, or -1.
int nearest(const std::vector<uint8_t> &mask, int w, int h, int x, int y, int dx, int dy, int &dist) {
  // Ends only at an unmasked pixel or the border, so dx and dy must not both be 0. On -1, dist
  // holds the first step outside, not a usable distance.
  for (dist = 1;; ++dist) {
    int xx = x + dx * dist, yy = y + dy * dist;
    if (xx < 0 || yy < 0 || xx >= w || yy >= h) return -1;
    if (!mask[yy * w + xx]) return yy * w + xx;
  }
}

}  // namespace

TEST(Fill, WeightsByDistance) {
  // Mode 8: unmasked at distance 1 left (10) and 2 right (40), nothing in the column.
  const int w = 4, h = 1;
  // A neighbour's weight is the sum of the distances less its own. Pixel 1 gets (2 * 10 + 1 * 40)
  // / 3 = 20, and pixel 2 gets (1 * 10 + 2 * 40) / 3 = 30.
  std::vector<uint8_t> img = {10, 10, 10, 7, 0, 0, 0, 7, 0, 0, 0, 7, 40, 40, 40, 7};
  std::vector<uint8_t> mask = {0, 1, 1, 0};
  ASSERT_EQ(imgFillMaskedPixels(img.data(), mask.data(), w, h, NI_MODE_RGBA), ERR_SUCCESS);
  EXPECT_EQ(img[4], 20);
  EXPECT_EQ(img[7], 7);  // the fourth byte is left alone
  EXPECT_EQ(img[8], 30);

  // Random masks in every layout against a plain search.
  std::mt19937 rng(3);
  for (int mode : {NI_MODE_GRAY, NI_MODE_RGB, NI_MODE_RGBA, NI_MODE_ARGB}) {
    const int bpp = mode == NI_MODE_GRAY ? 1 : mode == NI_MODE_RGB ? 3 : 4;
    // In the x,R,G,B layout the colours start at byte 1, and byte 0 must stay as it is.
    const int first = mode == NI_MODE_ARGB ? 1 : 0, ch = mode == NI_MODE_GRAY ? 1 : 3;
    const int W = 23, H = 17;
    std::vector<uint8_t> im(W * H * bpp), m(W * H);
    for (auto &b : im) b = uint8_t(rng());
    for (auto &b : m) b = (rng() % 3) == 0;
    // Values are read from im and written to want. Sources are always unmasked and so never
    // filled, which makes the order of the pixels irrelevant.
    std::vector<uint8_t> want = im;
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        if (!m[y * W + x]) continue;
        int d[4], src[4];
        const int dirs[4][2] = {{0, -1}, {0, 1}, {-1, 0}, {1, 0}};
        int total = 0, present = 0;
        for (int k = 0; k < 4; ++k) {
          src[k] = nearest(m, W, H, x, y, dirs[k][0], dirs[k][1], d[k]);
          // Distance 0 marks a direction without a source, as real distances start at 1.
          if (src[k] < 0) d[k] = 0;
          if (d[k]) total += d[k], ++present;
        }
        for (int c = 0; c < ch; ++c) {
          long sum = 0, ws = 0;
          for (int k = 0; k < 4; ++k)
            if (d[k]) sum += long(total - d[k]) * im[src[k] * bpp + first + c], ws += total - d[k];
          // With two or more sources the weights add up to (present - 1) * total, which is above
          // 0. A single source would get weight total - d = 0, so its value is copied instead.
          if (present >= 2) want[(y * W + x) * bpp + first + c] = uint8_t(sum / ws);
          if (present == 1)
            for (int k = 0; k < 4; ++k)
              if (d[k]) want[(y * W + x) * bpp + first + c] = im[src[k] * bpp + first + c];
        }
      }
    ASSERT_EQ(imgFillMaskedPixels(im.data(), m.data(), W, H, mode), ERR_SUCCESS);
    EXPECT_EQ(im, want) << "mode " << mode;
  }
  // All masked: nothing to fill from, nothing changes; an unknown mode is refused.
  std::vector<uint8_t> g(9, 5), all(9, 1);
  ASSERT_EQ(imgFillMaskedPixels(g.data(), all.data(), 3, 3, NI_MODE_GRAY), ERR_SUCCESS);
  EXPECT_EQ(g, std::vector<uint8_t>(9, 5));
  EXPECT_EQ(imgFillMaskedPixels(g.data(), all.data(), 3, 3, NI_MODE_BW), ERR_BADVALUE);
}

namespace {

// The window loops exactly as described: every acting source pixel writes its clipped window.
std::vector<uint8_t> referenceMorph(const std::vector<uint8_t> &src, int w, int h, int rx, int ry, uint8_t bits,
                                    bool erode, bool bands, int top, int bottom, int left, int right) {
  // Decisions are read from src and only t is written, so a changed pixel never acts in its turn.
  std::vector<uint8_t> t = src;
  auto apply = [&](int x, int y) {
    bool has = src[y * w + x] & bits;
    // Erosion acts on pixels lacking all of the bits, dilation on pixels having at least one.
    if (erode == has) return;
    for (int yy = std::max(0, y - ry); yy <= std::min(h - 1, y + ry); ++yy)
      for (int xx = std::max(0, x - rx); xx <= std::min(w - 1, x + rx); ++xx)
        t[yy * w + xx] = erode ? uint8_t(t[yy * w + xx] & ~bits) : uint8_t(t[yy * w + xx] | bits);
  };
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      if (!bands || y < top || y > bottom || x < left || x > right) apply(x, y);
  return t;
}

}  // namespace

TEST(MaskMorph, MatchesWindowLoops) {
  std::mt19937 rng(11);
  for (int round = 0; round < 200; ++round) {
    const int w = 1 + int(rng() % 30), h = 1 + int(rng() % 30);
    // Radii of 0 to 3 on sides from 1 to 30 include windows of a single pixel and windows larger
    // than the image.
    const int rx = int(rng() % 4), ry = int(rng() % 4);
    // One round in four also sets 0x80, which usually makes a two-bit mask such as 0x84.
    const uint8_t bits = uint8_t(1u << (rng() % 8)) | uint8_t((rng() % 4 == 0) ? 0x80 : 0);
    std::vector<uint8_t> src(w * h);
    for (auto &b : src) b = uint8_t(rng() % 5 == 0 ? 0 : rng());
    // bottom can be -1 or lie above top, leaving an empty inner box so that every pixel acts. A
    // box covering the whole image leaves none acting.
    const int top = int(rng() % (h + 1)), bottom = int(rng() % (h + 1)) - 1;
    const int left = int(rng() % (w + 1)), right = int(rng() % (w + 1)) - 1;
    for (int erode = 0; erode <= 1; ++erode)
      for (int bands = 0; bands <= 1; ++bands) {
        std::vector<uint8_t> want = referenceMorph(src, w, h, rx, ry, bits, erode, bands, top, bottom, left, right);
        // The in-place call works on a copy, as src is still needed for the second call and later
        // variants.
        std::vector<uint8_t> inPlace = src;
        uint8_t *o = nullptr;
        long r1, r2;
        if (bands) {
          auto fn = erode ? imgErodeMargins : imgDilateMargins;
          r1 = fn(inPlace.data(), w, h, rx, ry, bits, nullptr, {top, bottom, left, right});
          r2 = fn(src.data(), w, h, rx, ry, bits, &o, {top, bottom, left, right});
        } else {
          auto fn = erode ? imgErodeMask : imgDilateMask;
          r1 = fn(inPlace.data(), w, h, rx, ry, bits, nullptr);
          r2 = fn(src.data(), w, h, rx, ry, bits, &o);
        }
        ASSERT_EQ(r1, ERR_SUCCESS);
        ASSERT_EQ(r2, ERR_SUCCESS);
        ASSERT_EQ(inPlace, want) << "round " << round << " erode " << erode << " bands " << bands;
        ASSERT_EQ(std::vector<uint8_t>(o, o + w * h), want);
        FreeMemory(o);
      }
  }
}

TEST(MaskMorph, PartCases) {
  // One hole pixel clears its 3 x 3 block, clipped at the border.
  std::vector<uint8_t> m(5 * 4, 0xFF);
  // The hole at column 4, row 0 reaches columns 3 and 4 of rows 0 and 1. They lose only bit 0x80,
  // so 0xFF becomes 0x7F, and the hole stays 0.
  m[0 * 5 + 4] = 0;
  ASSERT_EQ(imgErodeMask(m.data(), 5, 4, 1, 1, 0x80, nullptr), ERR_SUCCESS);
  for (int y = 0; y < 4; ++y)
    for (int x = 0; x < 5; ++x) EXPECT_EQ(m[y * 5 + x], (y <= 1 && x >= 3) ? (x == 4 && y == 0 ? 0 : 0x7F) : 0xFF);
  // A set pixel in the last column of the right band sets the last column in its window rows.
  std::vector<uint8_t> d(6 * 6, 0);
  d[3 * 6 + 5] = 1;
  // The inner box covers columns 0 to 4, so only column 5 acts. Column 4 is still written: the box
  // limits which pixels act, not which ones change.
  ASSERT_EQ(imgDilateMargins(d.data(), 6, 6, 1, 1, 1, nullptr, {0, 5, 0, 4}), ERR_SUCCESS);
  for (int y = 0; y < 6; ++y)
    for (int x = 0; x < 6; ++x) EXPECT_EQ(d[y * 6 + x], (y >= 2 && y <= 4 && x >= 4) ? 1 : 0) << x << "," << y;
}
