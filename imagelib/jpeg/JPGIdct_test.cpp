// The SSE2 IDCT against the scalar one on random and extreme blocks: every
// output byte equal, and nothing written outside the 8x8 samples.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "jpeg/JPGCodec.h"

namespace idct_test {

struct Lcg {
  uint64_t s;
  uint32_t next() {
    s = s * 6364136223846793005ull + 1442695040888963407ull;
    return (uint32_t)(s >> 33);
  }
  // Uniform in [-m, m].
  int32_t within(int32_t m) { return (int32_t)(next() % (uint32_t)(2 * m + 1)) - m; }
};

constexpr int kStride = 13;  // not 8: rows land apart, with guard bytes between

void expectSame(const int32_t *coef, const char *what, int index) {
  std::vector<uint8_t> a(8 * kStride + 8, 0xA5), b(8 * kStride + 8, 0xA5);
  jpgIdct(coef, a.data() + 4, kStride);
  jpgIdctScalar(coef, b.data() + 4, kStride);
  ASSERT_EQ(a, b) << what << " block " << index;
  for (int r = 0; r < 8; ++r)
    for (int x = 8; x < kStride && r < 7; ++x) ASSERT_EQ(b[4 + r * kStride + x], 0xA5) << "row " << r;
}

TEST(Idct, SimdMatchesScalarOnRandomBlocks) {
  if (!jpgIdctIsSimd()) GTEST_SKIP() << "no SIMD form on this target";
  // Magnitudes from a real stream's (about 2^13) up to the dequantiser's clamp,
  // dense and sparse blocks.
  const int32_t bounds[] = {64, 1024, 8192, 40000, 65535};
  Lcg g{12345};
  int32_t coef[64];
  int index = 0;
  for (int32_t m : bounds) {
    for (int n = 0; n < 3000; ++n, ++index) {
      const uint32_t density = g.next() % 4;  // 0: all, 1: half, 2: an eighth, 3: DC and one more
      for (int k = 0; k < 64; ++k) {
        bool set = density == 0 || (density == 1 && g.next() % 2) || (density == 2 && g.next() % 8 == 0);
        coef[k] = set ? g.within(m) : 0;
      }
      if (density == 3) coef[0] = g.within(m), coef[g.next() % 64] = g.within(m);
      expectSame(coef, "random", index);
    }
  }
}

TEST(Idct, SimdMatchesScalarOnExtremeBlocks) {
  if (!jpgIdctIsSimd()) GTEST_SKIP() << "no SIMD form on this target";
  // Every coefficient at +-65535: each column takes one sign pattern or its
  // opposite, which drives both passes to their largest sums and products,
  // and random patterns besides.
  int32_t coef[64];
  int index = 0;
  for (int pattern = 0; pattern < 256; ++pattern) {
    for (int flips : {0x00, 0xFF, 0x0F, 0x33, 0x55, 0x5A, 0x69, 0x96, 0xA5, 0xC3}) {
      for (int k = 0; k < 64; ++k) {
        const int row = k / 8, col = k % 8;
        const bool plus = ((pattern >> row) & 1) != ((flips >> col) & 1);
        coef[k] = plus ? 65535 : -65535;
      }
      expectSame(coef, "pattern", index++);
    }
  }
  Lcg g{99};
  for (int n = 0; n < 2000; ++n) {
    for (int k = 0; k < 64; ++k) coef[k] = (g.next() & 1) ? 65535 : -65535;
    expectSame(coef, "extreme", n);
  }
  for (int k = 0; k < 64; ++k) {
    for (int32_t v : {65535, -65535, 1, -1, 255, -256}) {
      std::memset(coef, 0, sizeof coef);
      coef[k] = v;
      expectSame(coef, "single", k);
    }
  }
  std::memset(coef, 0, sizeof coef);
  expectSame(coef, "zero", 0);
}

}  // namespace idct_test
