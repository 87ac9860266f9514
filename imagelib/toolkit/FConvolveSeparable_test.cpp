// The split kernels' passes (plain and SSE2) against the general loop over
// every tap: same bytes at the edges, in the vector tails and between the
// pixels of a stepped channel.
#include <gtest/gtest.h>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include <cstdint>
#include <numeric>
#include <random>
#include <string>
#include <vector>

#include "toolkit/FConvolveSeparable.h"
#include "toolkit/FFilter.h"

namespace {

struct KernelCase {
  std::string name;
  std::vector<int32_t> weights;
  int width, height, fracBits;
};

KernelCase Fixed(int type, int radius) {
  KernelCase k{"fixed type " + std::to_string(type) + " radius " + std::to_string(radius), std::vector<int32_t>(225), 0,
               0, 12};
  int count = 0;
  EXPECT_EQ(fGetFixedFilter(k.weights.data(), &k.width, &k.height, &count, type, radius, 12), 1);
  k.weights.resize(size_t(count));
  return k;
}

// column x row, each weight times scale (a power of two at 9 or more
// fraction bits keeps every tap a multiple of 4).
KernelCase Outer(const std::string &name, const std::vector<int32_t> &column, const std::vector<int32_t> &row,
                 int32_t scale, int fracBits) {
  KernelCase k{name, {}, int(row.size()), int(column.size()), fracBits};
  for (int32_t c : column)
    for (int32_t r : row) k.weights.push_back(c * r * scale);
  return k;
}

KernelCase RandomOuter(std::mt19937 &rng, int index) {
  std::uniform_int_distribution<int> side(1, kSeparableMaxSide), weight(0, 2), bits(0, 12);
  std::vector<int32_t> column, row;
  // Drawn again until 255 times the weights' sum fits the 16-bit lanes.
  auto total = [](const std::vector<int32_t> &v) { return std::accumulate(v.begin(), v.end(), 0); };
  while (column.empty() || total(column) * total(row) > 128) {
    column.assign(size_t(side(rng)), 0);
    row.assign(size_t(side(rng)), 0);
    for (auto &w : column) w = weight(rng);
    for (auto &w : row) w = weight(rng);
    column[column.size() / 2] = row[row.size() / 2] = 1;  // never all zero
  }
  const int fracBits = bits(rng);
  return Outer("random split " + std::to_string(index), column, row, fracBits >= 9 ? 4 << (index % 3) : 1, fracBits);
}

struct Geometry {
  int width, height, step;
  int strideSlack;  // bytes past step * width in a row
};

struct Planes {
  std::vector<uint8_t> src, general, plain, fastest;
};

// The three paths on one random plane; the destinations start with one
// pattern, so a byte written outside the channel shows.
Planes Convolve(const KernelCase &k, const Geometry &g, std::mt19937 &rng) {
  const int stride = g.step * g.width + g.strideSlack;
  Planes p;
  p.src.resize(size_t(stride) * size_t(g.height));
  std::uniform_int_distribution<int> byte(0, 255);
  for (auto &b : p.src) b = uint8_t(byte(rng));
  p.general.assign(p.src.size(), 0x5A);
  p.plain = p.fastest = p.general;
  const fKernel kernel{.weights = k.weights.data(),
                       .width = k.width,
                       .height = k.height,
                       .count = int(k.weights.size()),
                       .fracBits = k.fracBits};
  const std::pair<std::vector<uint8_t> *, fConvolvePath> runs[] = {{&p.general, fConvolvePath::General},
                                                                   {&p.plain, fConvolvePath::SeparablePlain},
                                                                   {&p.fastest, fConvolvePath::Fastest}};
  for (const auto &[out, path] : runs)
    EXPECT_EQ(
        fConvolveAtCenterBy_8u(p.src.data(), out->data(), kernel, 8, g.step, g.width, g.height, stride, stride, path),
        1);
  return p;
}

TEST(SeparableConvolution, SplitsTheBlurOfColourDetectionAndRefusesWhatWouldNotMatch) {
  fSeparableKernel split{};
  ASSERT_TRUE(fSplitKernel({Fixed(2, 1).weights.data(), 3, 3, 9, 12}, &split));
  EXPECT_EQ(std::vector<int>(split.row, split.row + 3), (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(std::vector<int>(split.column, split.column + 3), (std::vector<int>{1, 2, 1}));
  EXPECT_EQ(split.shift, 4);
  EXPECT_EQ(split.round, 8);

  const struct {
    KernelCase kernel;
    bool splits;
  } cases[] = {
      {Fixed(1, 1), false},  // 455 a tap: (c * 455 + 2) >> 2 is not linear in c
      {Fixed(2, 2), false},  // not the product of a column and a row
      {Fixed(2, 3), false},
      {Outer("box of ones, no fraction", {1, 1, 1}, {1, 1, 1}, 1, 0), true},
      {Outer("6 fraction bits", {1, 3, 1}, {2, 1}, 1, 6), true},
      {Outer("weights of 2 at 12 bits", {1, 2, 1}, {1, 2, 1}, 2, 12), false},
      {Outer("negative tap", {1, -1, 1}, {1, 2, 1}, 4, 12), false},
      {Outer("all zero", {0, 0}, {0, 0, 0}, 4, 12), false},
      {Outer("sum past 16 bits", {8, 8, 8}, {8, 8}, 1, 0), false},
      {Outer("16 x 1, wider than a fixed kernel", {1}, std::vector<int32_t>(16, 1), 1, 0), false},
      {KernelCase{"rank two", {1, 2, 1, 2, 1, 2, 1, 2, 1}, 3, 3, 4}, false},
  };
  for (const auto &c : cases) {
    const fKernel k{.weights = c.kernel.weights.data(),
                    .width = c.kernel.width,
                    .height = c.kernel.height,
                    .count = int(c.kernel.weights.size()),
                    .fracBits = c.kernel.fracBits};
    EXPECT_EQ(fSplitKernel(k, &split), c.splits) << c.kernel.name;
  }
}

TEST(SeparableConvolution, PathsGiveTheGeneralLoopsBytes) {
  std::mt19937 rng(91);
  std::vector<KernelCase> kernels = {
      Fixed(2, 1),
      Fixed(1, 1),
      Fixed(2, 2),
      Outer("even sides", {1, 3}, {2, 1, 1, 2}, 4, 12),
      Outer("1 x 1", {1}, {1}, 4096, 12),
      Outer("15 x 15 of ones, past 16 bits", std::vector<int32_t>(15, 1), std::vector<int32_t>(15, 1), 4, 10),
      Outer("15 x 7", std::vector<int32_t>(15, 1), {1, 0, 1, 1, 0, 2, 1}, 8, 12)};
  for (int i = 0; i < 24; ++i) kernels.push_back(RandomOuter(rng, i));
  // Widths around the 8 and 16 pixel steps, single rows and columns, a
  // stepped channel with slack at the row ends, a wide plane.
  const Geometry geometries[] = {{1, 1, 1, 0},  {2, 3, 1, 0},  {7, 2, 1, 5},  {8, 5, 1, 0},    {15, 4, 1, 1},
                                 {16, 1, 1, 0}, {17, 6, 1, 3}, {31, 3, 1, 0}, {33, 9, 1, 0},   {1, 17, 1, 0},
                                 {9, 4, 3, 2},  {17, 5, 4, 0}, {24, 3, 2, 1}, {640, 200, 1, 7}};
  for (const auto &k : kernels) {
    fSeparableKernel split{};
    const bool splits = fSplitKernel({k.weights.data(), k.width, k.height, int(k.weights.size()), k.fracBits}, &split);
    if (k.name.rfind("random", 0) == 0 || k.name == "even sides" || k.name == "15 x 7" ||
        k.name == "fixed type 2 radius 1") {
      EXPECT_TRUE(splits) << k.name;  // the table must reach the split passes
    }
    for (const auto &g : geometries) {
      if (g.width * g.height > 20000 && k.width * k.height > 9) continue;  // the big plane with the small kernels only
      const Planes p = Convolve(k, g, rng);
      const std::string at = k.name + ", " + std::to_string(g.width) + " x " + std::to_string(g.height) + " step " +
                             std::to_string(g.step);
      EXPECT_EQ(p.plain, p.general) << "plain split passes, " << at;
      EXPECT_EQ(p.fastest, p.general) << "vector split passes, " << at;
    }
  }
}

// A plane large enough for several members: each takes its own scratch rows,
// so the team's size changes no byte.
TEST(SeparableConvolution, TeamSizeChangesNoByte) {
  const KernelCase k = Fixed(2, 1);
  const fKernel kernel{.weights = k.weights.data(),
                       .width = k.width,
                       .height = k.height,
                       .count = int(k.weights.size()),
                       .fracBits = k.fracBits};
  const int width = 1024, height = 720;
  std::mt19937 rng(5);
  std::uniform_int_distribution<int> byte(0, 255);
  std::vector<uint8_t> src(size_t(width) * height);
  for (auto &b : src) b = uint8_t(byte(rng));
  std::vector<std::vector<uint8_t>> results;
#if defined(_OPENMP)
  const int before = omp_get_max_threads();
#endif
  for (int threads : {1, 4}) {
#if defined(_OPENMP)
    omp_set_num_threads(threads);
#endif
    for (fConvolvePath path : {fConvolvePath::General, fConvolvePath::Fastest}) {
      results.emplace_back(src.size(), 0);
      ASSERT_EQ(
          fConvolveAtCenterBy_8u(src.data(), results.back().data(), kernel, 8, 1, width, height, width, width, path),
          1);
    }
  }
#if defined(_OPENMP)
  omp_set_num_threads(before);
#endif
  for (size_t i = 1; i < results.size(); ++i) EXPECT_EQ(results[i], results[0]) << "run " << i;
}

}  // namespace
