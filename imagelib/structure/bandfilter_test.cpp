/*
 * Checks the in-place band filter for int32 profiles, its raw-block twin and the transform with
 * tables against a DFT computed directly from the definition. The fixture's helper wraps a copy of
 * the samples in a record, runs the filter on it and returns the changed copy. Tracked blocks are
 * taken in pool 1 under one key, so tests can count what a call leaves behind, and TearDown
 * releases them. The random inputs use fixed seeds, so a failure repeats.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <complex>
#include <random>
#include <vector>

#include "structure/QLMemory.h"
#include "structure/QLProjection.h"
#include "structure/QLRecords.h"

namespace {

QL_OWNER_KEY(kBandFilter);

// The filter written out directly: DFT of one block, bins outside the kept
// band cleared, inverse DFT, both scaled by 1 / sqrt(N).
std::vector<double> referenceBlock(const std::vector<int32_t> &x, int32_t N, int32_t keep) {
  std::vector<std::complex<double>> X(N);
  // The factor is applied in both directions and multiplies to 1 / N, so a block with every bin
  // kept comes back at its own size.
  const double s = 1 / std::sqrt(double(N));
  for (int32_t k = 0; k < N; ++k) {
    std::complex<double> acc = 0;
    // Samples past the end of x count as 0, which models the padding of a short profile.
    for (int32_t j = 0; j < N; ++j) acc += double(j < int32_t(x.size()) ? x[j] : 0) * std::polar(1.0, -2 * M_PI * j * k / N);
    X[k] = acc * s;
  }
  // With N 64 and keep 62, g is 1: bins 1 to 62 stay, and bins 0 and 63 are cleared.
  const int32_t g = (N - keep + 1) / 2;
  if (keep < N)
    for (int32_t k = 0; k < N; ++k)
      if (k < g || k >= keep + g) X[k] = 0;
  std::vector<double> y(N);
  for (int32_t j = 0; j < N; ++j) {
    std::complex<double> acc = 0;
    for (int32_t k = 0; k < N; ++k) acc += X[k] * std::polar(1.0, 2 * M_PI * j * k / N);
    // The kept band need not be symmetric (bin 1 stays while its mirror 63 goes), so the inverse
    // can have an imaginary part; only the real part is compared.
    y[j] = (acc * s).real();
  }
  return y;
}

class BandFilter : public ::testing::Test {
 protected:
  void TearDown() override { QLFreeOwner(1, kBandFilter); }
  QLBuffer record(int32_t mode = QL_MODE_TRACKED) {
    QLBuffer b{};
    QLBufferSetOwner(&b, kBandFilter, mode);
    return b;
  }
  // Filters a copy with the caller's work records (or none).
  std::vector<int32_t> filter(std::vector<int32_t> v, int32_t keep = 62, bool records = true) {
    // The record points at the vector's own memory, so the filter's in-place result is what v
    // returns. The 6 below is the power of two of the block length, 64 samples.
    QLBuffer p{v.data(), int32_t(v.size() * 4), int32_t(v.size()), kBandFilter, 0};
    QLBuffer w[5] = {record(), record(), record(), record(), record()};
    EXPECT_EQ(records ? QLFFTBandFilter(1, &p, 6, keep, &w[0], &w[1], &w[2], &w[3], &w[4])
                      : QLFFTBandFilter(1, &p, 6, keep, nullptr, nullptr, nullptr, nullptr, nullptr),
              QL_SUCCESS);
    return v;
  }
};

// A filtered value equals the reference truncated toward zero unless the
// reference lies within rounding of an integer.
void expectTruncated(const std::vector<int32_t> &got, const std::vector<double> &ref, size_t from, size_t to,
                     size_t refOffset) {
  for (size_t i = from; i < to; ++i) {
    // got is indexed over the whole profile but ref over one block; refOffset is the profile index
    // of the block's first sample.
    const double r = ref[i - refOffset];
    // Near an integer a tiny rounding difference decides the truncation: 6.9999999 gives 6 where
    // 7.0000001 gives 7, so a difference of 1 is allowed.
    if (std::fabs(r - std::round(r)) < 1e-6) {
      EXPECT_LE(std::abs(got[i] - int32_t(std::round(r))), 1) << i;
    } else {
      EXPECT_EQ(got[i], int32_t(r)) << i << " ref " << r;
    }
  }
}

TEST_F(BandFilter, ConstantBlockBecomesZero) {
  // A constant has energy in bin 0 alone, and keeping 62 bins clears that one.
  EXPECT_EQ(filter(std::vector<int32_t>(64, 37)), std::vector<int32_t>(64, 0));
  EXPECT_EQ(filter(std::vector<int32_t>(64, 37), 62, false), std::vector<int32_t>(64, 0));
  EXPECT_EQ(QLOwnerBlockCount(1, kBandFilter), 5);  // only the caller's records remain
}

TEST_F(BandFilter, TailBlockComesFromUnfilteredSamples) {
  std::mt19937 rng(1);
  std::vector<int32_t> v(100);
  for (auto &x : v) x = int32_t(rng() % 200) - 50;
  const std::vector<int32_t> got = filter(v);
  const std::vector<int32_t> head = filter(std::vector<int32_t>(v.begin(), v.begin() + 64));
  // 100 samples hold one full block and 36 left over. The last block is therefore samples 36 to
  // 99, taken before filtering, and only its values from index 28 (64 - 36) on are used.
  const std::vector<int32_t> tail = filter(std::vector<int32_t>(v.begin() + 36, v.end()));
  EXPECT_EQ(std::vector<int32_t>(got.begin(), got.begin() + 64), head);
  EXPECT_EQ(std::vector<int32_t>(got.begin() + 64, got.end()), std::vector<int32_t>(tail.begin() + 28, tail.end()));
  expectTruncated(got, referenceBlock(std::vector<int32_t>(v.begin() + 36, v.end()), 64, 62), 64, 100, 36);
}

TEST_F(BandFilter, ShortProfileIsPaddedWithZeros) {
  const std::vector<int32_t> v = {5, -3, 100, 7, 0, 0, 42, -9, 13, 1};
  const std::vector<int32_t> got = filter(v);
  ASSERT_EQ(got.size(), 10u);
  expectTruncated(got, referenceBlock(v, 64, 62), 0, 10, 0);
}

TEST_F(BandFilter, KeepingEveryBinGivesTheInputBackUpToTruncation) {
  std::mt19937 rng(2);
  std::vector<int32_t> v(128);
  for (auto &x : v) x = int32_t(rng() % 2001) - 1000;
  // Keeping 64 of 64 bins removes nothing, so only the truncation can change a value: 7 computed
  // as 6.9999999 becomes 6.
  const std::vector<int32_t> got = filter(v, 64);
  for (size_t i = 0; i < v.size(); ++i) {
    EXPECT_LE(std::abs(got[i]), std::abs(v[i])) << i;  // toward zero
    EXPECT_LE(std::abs(got[i] - v[i]), 1) << i;
  }
}

TEST_F(BandFilter, RandomProfilesMatchADirectTransform) {
  std::mt19937 rng(3);
  for (int round = 0; round < 20; ++round) {
    // Odd rounds use the usual 62 bins, even rounds a random count from 0 to 63.
    const int32_t keep = round % 2 ? 62 : int32_t(rng() % 64);
    // Lengths are whole multiples of 64, so no overlapping tail block arises and each block can be
    // compared alone.
    std::vector<int32_t> v(64 * (1 + rng() % 3));
    for (auto &x : v) x = int32_t(rng() % 500) - (round % 3 ? 0 : 250);
    const std::vector<int32_t> got = filter(v, keep);
    for (size_t b = 0; b < v.size(); b += 64)
      expectTruncated(got, referenceBlock(std::vector<int32_t>(v.begin() + b, v.begin() + b + 64), 64, keep), b,
                      b + 64, b);
  }
}

TEST_F(BandFilter, RefusalsLeaveTheProfile) {
  std::vector<int32_t> v(64, 9);
  QLBuffer p{v.data(), 256, 64, kBandFilter, 0};
  // Mode 0 is neither tracked nor heap, so this work record cannot be grown and the call is
  // refused.
  QLBuffer odd = record(0);
  EXPECT_EQ(QLFFTBandFilter(1, &p, -1, 62, nullptr, nullptr, nullptr, nullptr, nullptr), QL_PARAERROR);
  EXPECT_EQ(QLFFTBandFilter(1, &p, 6, -1, nullptr, nullptr, nullptr, nullptr, nullptr), QL_PARAERROR);
  EXPECT_EQ(QLFFTBandFilter(1, nullptr, 6, 62, nullptr, nullptr, nullptr, nullptr, nullptr), QL_PARAERROR);
  EXPECT_EQ(QLFFTBandFilter(1, &p, 6, 62, nullptr, nullptr, nullptr, nullptr, &odd), QL_NODATA);
  QLBuffer empty{v.data(), 256, 0, kBandFilter, 0};
  EXPECT_EQ(QLFFTBandFilter(1, &empty, 6, 62, nullptr, nullptr, nullptr, nullptr, nullptr), QL_NODATA);
  // A refused call must change no sample and, as the next check shows, leave no tracked block.
  EXPECT_EQ(v, std::vector<int32_t>(64, 9));
  EXPECT_EQ(QLOwnerBlockCount(1, kBandFilter), 0);
}

TEST_F(BandFilter, TransformRoundTripsAndRefuses) {
  std::vector<double> in(16), back;
  for (int i = 0; i < 16; ++i) in[i] = i * i - 7.5;
  double *spec = nullptr, *out = nullptr, *c = nullptr, *s = nullptr;
  ASSERT_EQ(QLFFTWithTables(1, in.data(), &spec, 4, 1, 1, &c, &s, nullptr, kBandFilter), QL_SUCCESS);
  double sum = 0;
  for (double v : in) sum += v;
  // Bin 0 is the sum times 1 / sqrt(16), hence the division by 4.
  EXPECT_NEAR(spec[0], sum / 4, 1e-9);
  // The second call gets the tables of the first; the count of four blocks below shows that no
  // second pair remains.
  ASSERT_EQ(QLFFTWithTables(1, spec, &out, 4, 2, 2, &c, &s, nullptr, kBandFilter), QL_SUCCESS);
  for (int i = 0; i < 16; ++i) {
    // The inverse yields interleaved pairs, real part first, so value i lies at 2 * i.
    EXPECT_NEAR(out[2 * i], in[i], 1e-9);
    EXPECT_NEAR(out[2 * i + 1], 0, 1e-9);
  }
  EXPECT_EQ(QLOwnerBlockCount(1, kBandFilter), 4);  // spec, out and the two tables
  // Power 0 means a single point, whose transform is the value itself.
  double one = 3.5, *single = nullptr;
  ASSERT_EQ(QLFFTWithTables(1, &one, &single, 0, 1, 1, nullptr, nullptr, nullptr, kBandFilter), QL_SUCCESS);
  EXPECT_EQ(single[0], 3.5);
  EXPECT_EQ(QLFFTWithTables(1, in.data(), &out, -1, 1, 1, nullptr, nullptr, nullptr, kBandFilter), QL_PARAERROR);
  EXPECT_EQ(QLFFTWithTables(1, in.data(), nullptr, 4, 1, 1, nullptr, nullptr, nullptr, kBandFilter), QL_PARAERROR);
  EXPECT_EQ(QLFFTWithTables(1, in.data(), &out, 4, 1, 3, nullptr, nullptr, nullptr, kBandFilter), QL_PARAERROR);
}

TEST_F(BandFilter, RawTwinMatches) {
  std::mt19937 rng(4);
  std::vector<int32_t> v(150);
  for (auto &x : v) x = int32_t(rng() % 300);
  std::vector<int32_t> raw = v;
  void *blocks[5] = {};
  int32_t sizes[5] = {};
  QLRawBlock b[5];
  // Four blocks grow under the key; the fifth is a temporary, so its pointer must be null after
  // the call.
  for (int i = 0; i < 5; ++i) b[i] = QLRawBlock{&blocks[i], &sizes[i], i == 4 ? 8 : 1};
  ASSERT_EQ(QLFFTBandFilterRaw(1, raw.data(), 150, 6, 62, {b[0], b[1], b[2], b[3], b[4]}, kBandFilter), QL_SUCCESS);
  EXPECT_EQ(raw, filter(v));
  EXPECT_EQ(blocks[4], nullptr);
  // Four doubles are too few for a work block, and mode 2 does not let the callee replace the
  // caller's memory.
  double small[4];
  void *sp = small;
  int32_t ss = sizeof small;
  EXPECT_EQ(
      QLFFTBandFilterRaw(1, raw.data(), 150, 6, 62, {QLRawBlock{&sp, &ss, 2}, b[1], b[2], b[3], b[4]}, kBandFilter),
      QL_TOOSMALL);
  EXPECT_EQ(QLFFTBandFilterRaw(1, raw.data(), 0, 6, 62, {b[0], b[1], b[2], b[3], b[4]}, kBandFilter), QL_PARAERROR);
}

}  // namespace
