/*
 * Tests the scaler against a second, slower implementation of the same rules and against small
 * results worked out by hand. A random case is turned into per-axis index and weight tables, the
 * reference computes its image one pixel at a time, and the scaler must match it byte for byte,
 * row padding included, in a caller's buffer and in one it allocates. Further tests cover thread
 * counts, format conversion, refused arguments and failed allocations. Tests that change the
 * OpenMP thread count set it to the processor count when they finish.
 */
#include <gtest/gtest.h>
#include <omp.h>


#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

#include "support/FailingHeap.h"
#include "core/PMMemory.h"
#include "core/Pixmend.h"
#include "toolkit/PMScaling.h"

namespace {

// A plain second reading of the scaler's rules: per-axis walks with remainder
// accumulators, then one pixel at a time.
struct AxisRef {
  std::vector<int> a, b;  // sample indices (b used only where pair is true)
  std::vector<int> w;     // weight of b in 1/2048
  std::vector<bool> pair;
};

// Keeps whole * D + rem == k * S with additions alone, so it yields k * S / D and its remainder
// without the scaler's division. Both r and S % D are below D, so one subtraction is enough. For 5
// -> 3 the pairs are (0,0), (1,2), (3,1).
void Walk(int S, int D, std::vector<int> &whole, std::vector<int> &rem) {
  whole.assign(D, 0);
  rem.assign(D, 0);
  int i = 0, r = 0;
  for (int k = 0; k < D; ++k) {
    whole[k] = i;
    rem[k] = r;
    i += S / D;
    r += S % D;
    if (r >= D) {
      r -= D;
      ++i;
    }
  }
}

// Nearest-neighbour map of one axis; rowsWithWidthChanged selects the row limit of
// method 2 when enlarging.
std::vector<int> NearestMap(int method, int S, int D, bool rowsWithWidthChanged) {
  std::vector<int> map(D);
  if (S == D) {
    for (int k = 0; k < D; ++k) map[k] = k;
    return map;
  }
  std::vector<int> i, r;
  Walk(S, D, i, r);
  if (method == 1) {
    if (D > S) return i;
    // Picks the first source index s with s * D >= k * S, which is k * S / D rounded up. For 5 ->
    // 3, rem reaches 6 at s = 2 and 7 at s = 4, giving 0, 2, 4.
    map[0] = 0;
    int out = 1, rem = 0;
    for (int s = 1; s < S; ++s) {
      rem += D;
      if (rem >= S) {
        map[out++] = s;
        rem -= S;
      }
    }
    // When reducing, the walk must fill the map exactly; a lower count would leave zeros at its
    // end.
    EXPECT_EQ(out, D);
    return map;
  }
  // Half of D is rounded up, so for D = 3 a remainder of 2 moves to the next sample and 1 does
  // not.
  for (int k = 0; k < D; ++k) map[k] = r[k] >= (D + 1) / 2 ? i[k] + 1 : i[k];
  if (D > S) {
    // The tail takes the last sample because rounding could leave the axis. For 3 -> 7, k = 6
    // gives 18 / 7 = 2 remainder 4, which would round to sample 3, while the last one is 2.
    int n = (S - 1) * D / S;
    for (int k = 0; k < D; ++k) {
      bool rule = rowsWithWidthChanged ? k < n : k <= n;
      if (!rule) map[k] = S - 1;
    }
  }
  return map;
}

AxisRef BilinearAxis(int S, int D) {
  AxisRef ax;
  ax.a.assign(D, 0);
  ax.b.assign(D, 0);
  ax.w.assign(D, 0);
  ax.pair.assign(D, false);
  if (S == D) {
    for (int k = 0; k < D; ++k) ax.a[k] = k;
    return ax;
  }
  std::vector<int> i, r;
  Walk(S, D, i, r);
  // An enlargement blends only below n. There i is at most S - 2, so the partner i + 1 is still on
  // the axis; a reduction keeps to that bound at its last index too.
  int n = D > S ? (S - 1) * D / S : D;
  for (int k = 0; k < D; ++k) {
    // Index 0 is kept out of the tail even when n is 0, as with S = 1; it reads sample 0 with
    // weight 0.
    if (D > S && k >= std::max(n, 1)) {
      ax.a[k] = S - 1;
      continue;
    }
    ax.a[k] = i[k];
    ax.w[k] = r[k] * 2048 / D;
    // With S = 1, b[0] would be 1, past the axis, so pair must stay false for it to go unread.
    ax.pair[k] = k != 0;  // index 0 has weight 0: one sample
    ax.b[k] = i[k] + 1;
  }
  return ax;
}

// One scaling call: bits per pixel, colour modes, then width, height and stride in bytes for
// source and output, then the method.
struct Case {
  int bpp, srcMode, dstMode;
  int sw, sh, ss, dw, dh, ds, method;
};

// A plane as the cases list it: width and height in pixels, stride in bytes, NI_MODE_* mode.
PMScalePlane Plane(int32_t width, int32_t height, int32_t stride, int32_t mode) {
  PMScalePlane p{};
  p.width = width;
  p.height = height;
  p.stride = stride;
  p.mode = mode;
  return p;
}

// PMScaling with its planes by value, so a case reads on one line.
int32_t Scale(const uint8_t *src, const PMScalePlane &from, uint8_t **dst, const PMScalePlane &to, int32_t bpp,
              int32_t method) {
  return PMScaling(src, &from, dst, &to, bpp, method);
}

// Mirrors the scaler's format choice: 32-bit RGBA or ARGB going to RGB drops alpha and leaves 3
// bytes; other accepted pairs keep their pixel size.
int OutBytes(const Case &c) {
  if (c.bpp == 32 && c.dstMode == 4 && (c.srcMode == 8 || c.srcMode == 16)) return 3;
  return c.bpp / 8;
}
int FirstByte(const Case &c) { return c.bpp == 32 && c.dstMode == 4 && c.srcMode == 16 ? 1 : 0; }

// dst arrives by value holding the buffer's initial bytes. Bytes that no pixel covers keep them,
// so the result also states what the padding must be.
std::vector<uint8_t> Reference(const Case &c, const std::vector<uint8_t> &src, std::vector<uint8_t> dst) {
  const int in = c.bpp / 8, out = OutBytes(c), first = FirstByte(c);
  auto P = [&](int row, int col, int ch) { return static_cast<int>(src[row * c.ss + col * in + first + ch]); };
  if (c.sw == c.dw && c.sh == c.dh) {
    if (c.ss == c.ds && in == out) return src;  // one block, row padding included
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x)
        for (int ch = 0; ch < out; ++ch) dst[y * c.ds + x * out + ch] = P(y, x, ch);
    return dst;
  }
  if (c.method == 1 || c.method == 2) {
    auto cols = NearestMap(c.method, c.sw, c.dw, false);
    // The row limit depends on whether the width changes, so the two axes cannot share one call
    // even for equal lengths.
    auto rows = NearestMap(c.method, c.sh, c.dh, c.sw != c.dw);
    for (int y = 0; y < c.dh; ++y)
      for (int x = 0; x < c.dw; ++x)
        for (int ch = 0; ch < out; ++ch) dst[y * c.ds + x * out + ch] = P(rows[y], cols[x], ch);
    return dst;
  }
  if (c.method != 3) return dst;
  AxisRef X = BilinearAxis(c.sw, c.dw), Y = BilinearAxis(c.sh, c.dh);
  for (int y = 0; y < c.dh; ++y)
    for (int x = 0; x < c.dw; ++x)
      for (int ch = 0; ch < out; ++ch) {
        int v;
        int wx = X.w[x], wy = Y.w[y];
        // The scaler blends four samples each time and shifts by 22. Where a weight is 0, a factor
        // of 2048 divides out exactly, so the shorter forms with a shift of 11, or none, must give
        // the same byte. The largest sum, 255 * 2^22, fits an int.
        if (X.pair[x] && Y.pair[y]) {
          v = ((P(Y.a[y], X.a[x], ch) * (2048 - wy) + P(Y.b[y], X.a[x], ch) * wy) * (2048 - wx) +
               (P(Y.a[y], X.b[x], ch) * (2048 - wy) + P(Y.b[y], X.b[x], ch) * wy) * wx) >>
              22;
        } else if (X.pair[x]) {
          v = (P(Y.a[y], X.a[x], ch) * (2048 - wx) + P(Y.a[y], X.b[x], ch) * wx) >> 11;
        } else if (Y.pair[y]) {
          v = (P(Y.a[y], X.a[x], ch) * (2048 - wy) + P(Y.b[y], X.a[x], ch) * wy) >> 11;
        } else {
          v = P(Y.a[y], X.a[x], ch);
        }
        dst[y * c.ds + x * out + ch] = static_cast<uint8_t>(v);
      }
  return dst;
}

std::vector<uint8_t> RandomBytes(std::mt19937 &rng, size_t n) {
  std::vector<uint8_t> v(n);
  for (auto &b : v) b = static_cast<uint8_t>(rng());
  return v;
}

// Runs PMScaling into a caller buffer pre-filled with 0xA5 (so untouched padding
// shows) and into a buffer it allocates itself.
void CheckCase(const Case &c, std::mt19937 &rng) {
  SCOPED_TRACE(testing::Message() << "bpp " << c.bpp << " modes " << c.srcMode << "->" << c.dstMode << " "
                                  << c.sw << "x" << c.sh << "/" << c.ss << " -> " << c.dw << "x" << c.dh << "/"
                                  << c.ds << " method " << c.method);
  auto src = RandomBytes(rng, static_cast<size_t>(c.ss) * c.sh);
  std::vector<uint8_t> pre(static_cast<size_t>(c.ds) * c.dh, 0xA5);
  auto want = Reference(c, src, pre);

  std::vector<uint8_t> got = pre;
  uint8_t *p = got.data();
  ASSERT_EQ(
      Scale(src.data(), Plane(c.sw, c.sh, c.ss, c.srcMode), &p, Plane(c.dw, c.dh, c.ds, c.dstMode), c.bpp, c.method),
      0);
  // A buffer supplied by the caller must be used in place, not replaced.
  EXPECT_EQ(p, got.data());
  EXPECT_EQ(got, want);

  uint8_t *own = nullptr;
  ASSERT_EQ(
      Scale(src.data(), Plane(c.sw, c.sh, c.ss, c.srcMode), &own, Plane(c.dw, c.dh, c.ds, c.dstMode), c.bpp, c.method),
      0);
  ASSERT_NE(own, nullptr);
  // An output allocated by the scaler is zero-filled, so its padding is expected to be 0 instead
  // of 0xA5.
  auto zero = Reference(c, src, std::vector<uint8_t>(pre.size(), 0));
  EXPECT_EQ(0, std::memcmp(own, zero.data(), zero.size()));
  FreeMemory(own);
}

// Bits, source mode, output mode. The last entry is 32-bit data going to RGB from a mode that is
// neither RGBA nor ARGB, which stays at 4 bytes a pixel.
const int kFormats[][3] = {{8, 2, 2}, {24, 4, 4}, {32, 8, 4}, {32, 16, 4}, {32, 8, 8}, {32, 16, 16}, {32, 2, 4}};

Case RandomCase(std::mt19937 &rng, int maxSize) {
  auto pick = [&](int lo, int hi) { return std::uniform_int_distribution<int>(lo, hi)(rng); };
  const auto &f = kFormats[pick(0, 6)];
  // Braced initialisers are evaluated left to right, so the draws have a fixed order. The strides
  // stay 0 until the widths are final.
  Case c{f[0], f[1], f[2], pick(1, maxSize), pick(1, maxSize), 0, pick(1, maxSize), pick(1, maxSize), 0, pick(1, 3)};
  if (pick(0, 5) == 0) c.dw = c.sw;  // kept axes are paths of their own
  if (pick(0, 5) == 0) c.dh = c.sh;
  // Bilinear enlargement of the width reads a neighbour column.
  if (c.method == 3 && c.dw > c.sw && c.sw < 2) c.sw = 2;
  // The strides must follow the width changes above, or they could fall below a row and the call
  // would be refused.
  const int in = c.bpp / 8;
  const int out = OutBytes(c);
  c.ss = c.sw * in + pick(0, 3) * pick(0, 1);
  c.ds = c.dw * out + pick(0, 5) * pick(0, 1);
  return c;
}

TEST(PMScaling, MatchesPlainReferenceOverRandomCases) {
  std::mt19937 rng(20261213);
  for (int threads : {1, 4}) {
    omp_set_num_threads(threads);
    // Images up to 23x23 have at most 2116 output bytes, below both parallel thresholds, and run
    // on one thread. The cases up to 400 can pass the thresholds.
    for (int i = 0; i < 600; ++i) CheckCase(RandomCase(rng, 23), rng);
    for (int i = 0; i < 12; ++i) CheckCase(RandomCase(rng, 400), rng);
  }
  omp_set_num_threads(omp_get_num_procs());
}

TEST(PMScaling, SameResultWhateverTheThreadCount) {
  std::mt19937 rng(7);
  for (int method = 1; method <= 3; ++method) {
    // The output has 203 * 125 * 3 = 76125 bytes, above the thresholds of 32768 and 65536, so the
    // three methods all take the parallel path.
    Case c{24, 4, 4, 611, 377, 611 * 3 + 1, 203, 125, 203 * 3, method};
    auto src = RandomBytes(rng, static_cast<size_t>(c.ss) * c.sh);
    std::vector<uint8_t> results[2];
    int threads[2] = {1, 5};
    for (int t = 0; t < 2; ++t) {
      omp_set_num_threads(threads[t]);
      uint8_t *p = nullptr;
      ASSERT_EQ(Scale(src.data(), Plane(c.sw, c.sh, c.ss, 4), &p, Plane(c.dw, c.dh, c.ds, 4), 24, method), 0);
      results[t].assign(p, p + static_cast<size_t>(c.ds) * c.dh);
      FreeMemory(p);
    }
    EXPECT_EQ(results[0], results[1]) << "method " << method;
  }
  omp_set_num_threads(omp_get_num_procs());
}

// One gray column of S samples scaled to D rows: the source rows picked.
std::vector<int> PickedRows(int method, int S, int D, int dstWidth = 1) {
  // Both bytes of source row i hold i * 10, so dividing an output byte by 10 gives its row
  // whatever column was read. S must stay at 26 or less for the values to fit a byte.
  std::vector<uint8_t> src(S * 2);
  for (int i = 0; i < S; ++i) src[2 * i] = src[2 * i + 1] = static_cast<uint8_t>(i * 10);
  std::vector<uint8_t> dst(D * dstWidth);
  uint8_t *p = dst.data();
  EXPECT_EQ(Scale(src.data(), Plane(dstWidth == 2 ? 2 : 1, S, 2, 2), &p, Plane(dstWidth, D, dstWidth, 2), 8, method),
            0);
  std::vector<int> rows;
  for (int i = 0; i < D; ++i) rows.push_back(dst[i * dstWidth] / 10);
  return rows;
}

TEST(PMScaling, NearestRowChoices) {
  EXPECT_EQ(PickedRows(1, 5, 3), (std::vector<int>{0, 2, 4}));
  EXPECT_EQ(PickedRows(1, 3, 5), (std::vector<int>{0, 0, 1, 1, 2}));
  EXPECT_EQ(PickedRows(2, 5, 3), (std::vector<int>{0, 2, 3}));
  // Width 2 to 2 is kept, so the rounding rule covers rows up to and including n = 2 * 7 / 3 = 4.
  // Rows 5 and 6 take the last source row.
  EXPECT_EQ(PickedRows(2, 3, 7, 2), (std::vector<int>{0, 0, 1, 1, 2, 2, 2}));
}

TEST(PMScaling, BilinearWorkedExamples) {
  const uint8_t up[] = {10, 30};
  uint8_t out4[4] = {};
  uint8_t *p = out4;
  ASSERT_EQ(Scale(up, Plane(2, 1, 2, 2), &p, Plane(4, 1, 4, 2), 8, 3), 0);
  // Index 1 lies at 2 / 4, weight 1024, giving 20. The tail starts at n = 1 * 4 / 2 = 2, so the
  // last two bytes are 30.
  EXPECT_EQ(std::vector<int>(out4, out4 + 4), (std::vector<int>{10, 20, 30, 30}));

  const uint8_t down[] = {0, 100, 200, 255};
  uint8_t out3[3] = {};
  p = out3;
  ASSERT_EQ(Scale(down, Plane(4, 1, 4, 2), &p, Plane(3, 1, 3, 2), 8, 3), 0);
  // Index 1 blends 100 and 200 with weight 682 for 133.3; index 2 blends 200 and 255 with weight
  // 1365 for 236.7. Both are cut, not rounded.
  EXPECT_EQ(std::vector<int>(out3, out3 + 3), (std::vector<int>{0, 133, 236}));
}

TEST(PMScaling, ArgbToRgbOnEveryPath) {
  // 2x2 ARGB pixels A,R,G,B = 9, 10+i, 20+i, 30+i.
  uint8_t src[16];
  for (int i = 0; i < 4; ++i) {
    src[4 * i] = 9;
    src[4 * i + 1] = 10 + i;
    src[4 * i + 2] = 20 + i;
    src[4 * i + 3] = 30 + i;
  }
  // 2x2 takes the row copy and the others the resampling paths. Output pixel 0 comes from source
  // pixel 0 in each, so a 9 in it would mean alpha was not skipped.
  const int sizes[][2] = {{2, 2}, {2, 3}, {3, 2}, {1, 1}};
  for (auto &s : sizes) {
    for (int method = 1; method <= 3; ++method) {
      uint8_t *p = nullptr;
      ASSERT_EQ(Scale(src, Plane(2, 2, 8, NI_MODE_ARGB), &p, Plane(s[0], s[1], s[0] * 3, NI_MODE_RGB), 32, method), 0);
      EXPECT_EQ(p[0], 10);
      EXPECT_EQ(p[1], 20);
      EXPECT_EQ(p[2], 30);
      FreeMemory(p);
    }
  }
}

TEST(PMScaling, EqualSizesCopyForAnyMethod) {
  std::vector<uint8_t> src(6 * 4);
  for (size_t i = 0; i < src.size(); ++i) src[i] = static_cast<uint8_t>(i);
  // Methods 0 and 99 pass because the method is checked only when the size changes.
  for (int method : {0, 1, 3, 99}) {
    uint8_t *p = nullptr;
    ASSERT_EQ(Scale(src.data(), Plane(5, 4, 6, 2), &p, Plane(5, 4, 6, 2), 8, method), 0);
    EXPECT_EQ(0, std::memcmp(p, src.data(), src.size())) << "block copy includes the stride";
    FreeMemory(p);
    // With strides 6 and 7 the rows are copied one by one, 5 bytes each, and the output's two
    // padding bytes must survive.
    std::vector<uint8_t> dst(7 * 4, 0xEE);
    p = dst.data();
    ASSERT_EQ(Scale(src.data(), Plane(5, 4, 6, 2), &p, Plane(5, 4, 7, 2), 8, method), 0);
    for (int y = 0; y < 4; ++y) {
      EXPECT_EQ(0, std::memcmp(&dst[y * 7], &src[y * 6], 5));
      EXPECT_EQ(dst[y * 7 + 5], 0xEE);
      EXPECT_EQ(dst[y * 7 + 6], 0xEE);
    }
  }
}

TEST(PMScaling, Refusals) {
  uint8_t src[64] = {};
  struct {
    int bpp, srcMode, dstMode, sw, dw, method, want;
  } cases[] = {
      {16, 2, 2, 4, 2, 3, SS_BADMODE},      {32, 8, 2, 4, 2, 3, SS_ILLEGALDATA}, {32, 8, 16, 4, 2, 3, SS_ILLEGALDATA},
      {8, 2, 2, 4, 2, 0, ERR_BADVALUE},     {8, 2, 2, 4, 2, 4, ERR_BADVALUE},    {8, 2, 2, 0, 2, 3, ERR_BADVALUE},
      {8, 2, 2, 4, 0, 3, ERR_BADVALUE},     {24, 4, 4, 4, 2, -1, ERR_BADVALUE},
  };
  for (auto &c : cases) {
    uint8_t *p = nullptr;
    EXPECT_EQ(Scale(src, Plane(c.sw, 2, 16, c.srcMode), &p, Plane(c.dw, 2, 16, c.dstMode), c.bpp, c.method), c.want)
        << c.bpp << " " << c.method;
    // The arguments are checked before the output is allocated, so a refusal leaves the null
    // pointer alone.
    EXPECT_EQ(p, nullptr) << "nothing allocated";
  }
  uint8_t *p = nullptr;
  EXPECT_EQ(Scale(src, Plane(4, 2, 3, 2), &p, Plane(2, 2, 2, 2), 8, 3), ERR_BADVALUE) << "source stride below the row";
  EXPECT_EQ(Scale(src, Plane(4, 2, 12, 4), &p, Plane(2, 2, 5, 4), 24, 3), ERR_BADVALUE)
      << "output stride below the row";
  EXPECT_EQ(Scale(nullptr, Plane(4, 2, 4, 2), &p, Plane(2, 2, 2, 2), 8, 3), ERR_BADVALUE);
  const PMScalePlane plane = Plane(4, 2, 4, 2);
  EXPECT_EQ(PMScaling(src, nullptr, &p, &plane, 8, 3), ERR_BADVALUE) << "no source plane";
  EXPECT_EQ(PMScaling(src, &plane, &p, nullptr, 8, 3), ERR_BADVALUE) << "no output plane";
  EXPECT_EQ(p, nullptr);
}

TEST(PMScaling, SinglePixelSources) {
  const uint8_t one[4] = {77, 88, 99, 111};
  for (int method = 1; method <= 3; ++method) {
    for (int bpp : {8, 24, 32}) {
      uint8_t *p = nullptr;
      // With one source sample, each output index must map to 0. Plain rounding would send column
      // 3 of 5 to sample 1, so this also exercises the tail rule.
      ASSERT_EQ(Scale(one, Plane(1, 1, 4, 8), &p, Plane(5, 3, 5 * 4, 8), bpp, method), 0);
      for (int i = 0; i < 15; ++i)
        for (int c = 0; c < bpp / 8; ++c) EXPECT_EQ(p[(i / 5) * 20 + (i % 5) * (bpp / 8) + c], one[c]);
      FreeMemory(p);
    }
  }
}

TEST(PMScaling, AllocationFailures) {
  uint8_t src[16] = {};
  struct {
    int allocationsBeforeFailure;
    // In turn: the output allocation fails; the output succeeds but the index tables fail; the
    // tables fail with a caller's buffer, which must keep its pointer.
    bool callerBuffer;
  } cases[] = {{0, false}, {1, false}, {0, true}};
  for (auto &c : cases) {
    uint8_t mine[64];
    uint8_t *p = c.callerBuffer ? mine : nullptr;
    qvtest::FailingHeap heap(c.allocationsBeforeFailure);
    ASSERT_TRUE(heap.installed());
    EXPECT_EQ(Scale(src, Plane(4, 4, 4, 2), &p, Plane(2, 2, 2, 2), 8, 3), SS_LOWMEMORY);
    EXPECT_EQ(p, c.callerBuffer ? mine : nullptr) << "an output allocated here is released";
    EXPECT_EQ(heap.live(), 0);
  }
}

}  // namespace
