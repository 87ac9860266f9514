/*
 * Checks the histogram side of background processing: the fixed-point blur, the masked
 * one-dimensional counts and the two-dimensional tables of channel pairs. Histograms live in a
 * Slot, whose 256 bins sit between guard cells that the blur can use as its margin. Blur results
 * are compared with weights written out by hand, with a formula and with a numpy script run as a
 * separate process. The counting tests use small planes with known values, and strides wider than
 * the image where slack matters. Refused arguments and independence from the thread count are
 * covered as well.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "bgp/BGPCommon.h"
#include "testing/BgpSupport.h"

namespace {

using bgptest::Slot;

// Weights are fixed-point numbers in which 16384 (2^14) stands for 1, and row entry j is the
// weight of a bin j places away. Sigma is half the level: level 1 has sigma 0.5, a centre of 16384
// * 0.79788 = 13073 after rounding, and 1769 for the next bin.
TEST(BgpBlur, KernelRowsAreSampledGaussiansExceptLevelTwo) {
  for (int level = 1; level <= 8; ++level) {
    int32_t length = 0;
    const int32_t *w = bgpBlurKernel(level, &length);
    ASSERT_NE(w, nullptr);
    if (level == 2) {
      // Used as listed: the colour thresholds were set with this row.
      EXPECT_EQ(std::vector<int32_t>(w, w + 4), (std::vector<int32_t>{6536, 3964, 73, 2}));
      EXPECT_EQ(length, 3);
      // The outer weights count twice, once for each side: 6536 + 2 * (3964 + 73) = 14610. That is
      // below 16384, so a blur at level 2 lowers the counts overall.
      EXPECT_EQ(w[0] + 2 * (w[1] + w[2]), 14610);
      continue;
    }
    const double sigma = level / 2.0;
    // All nine entries are read whatever length says, so each row must hold weights up to distance
    // 8.
    for (int j = 0; j < 9; ++j) {
      const double phi = std::exp(-j * j / (2 * sigma * sigma)) / (sigma * std::sqrt(2 * M_PI));
      EXPECT_EQ(w[j], std::lround(16384 * phi)) << "level " << level << " weight " << j;
    }
  }
  int32_t length = 0;
  const int32_t *w1 = bgpBlurKernel(1, &length);
  // 13073 + 2 * 1769 = 16611 is already above 16384: the rows are not scaled to a sum of one, and
  // level 1 raises a flat stretch slightly.
  EXPECT_EQ(w1[0] + 2 * w1[1], 16611);
  // Levels outside 1 to 8 have no row, and a null length pointer is accepted when asking for them.
  EXPECT_EQ(bgpBlurKernel(0, nullptr), nullptr);
  EXPECT_EQ(bgpBlurKernel(9, nullptr), nullptr);
}

// The arguments after the two histograms are bin count, margin, level, blur-all flag and
// threshold. Refusals come back as BGP_BADPARAM.
TEST(BgpBlur, ArgumentsAndCopies) {
  Slot a, b;
  // Each bin gets its own value, so a copy that is shifted or cut short shows up in the
  // comparison.
  for (int i = 0; i < 256; ++i) a.h()[i] = i * 3;
  // Level 0 or below copies, even with a margin too short for any kernel.
  EXPECT_EQ(bgpGaussianBlur(a.h(), b.h(), 256, 0, 0, 1, 0), BGP_OK);
  EXPECT_EQ(b.bins, a.bins);
  EXPECT_EQ(bgpGaussianBlur(a.h(), b.h(), 256, 0, -3, 1, 0), BGP_OK);
  // The margin of 8 is wide enough for each row in the table, so it is level 9 itself that is
  // refused.
  EXPECT_EQ(bgpGaussianBlur(a.h(), b.h(), 256, 8, 9, 1, 0), BGP_BADPARAM);
  EXPECT_EQ(bgpGaussianBlur(a.h(), b.h(), 256, 5, 4, 1, 0), BGP_BADPARAM);  // needs 6
  EXPECT_EQ(bgpGaussianBlur(a.h(), b.h(), 256, 6, 4, 1, 0), BGP_OK);
  EXPECT_EQ(bgpGaussianBlur(nullptr, b.h(), 256, 8, 1, 1, 0), BGP_BADPARAM);
  EXPECT_EQ(bgpGaussianBlur(a.h(), nullptr, 256, 8, 1, 1, 0), BGP_BADPARAM);
  EXPECT_EQ(bgpGaussianBlur(a.h(), b.h(), 0, 8, 1, 1, 0), BGP_BADPARAM);
}

TEST(BgpBlur, SpikeAtLevelTwoAndGuardsCleared) {
  Slot s;
  s.bins.front() = 999;  // guards are cleared, not read as counts
  s.bins.back() = 999;
  // A count of 16384 is 1 in the weights' scale, so each neighbouring bin ends up holding its own
  // weight: (16384 * 3964 + 8192) >> 14 = 3964.
  s.h()[100] = 16384;
  // Source and destination are the same here, so the blur must not read back bins it has already
  // replaced.
  ASSERT_EQ(bgpGaussianBlur(s.h(), s.h(), 256, 8, 2, 1, 0), BGP_OK);
  EXPECT_EQ(s.h()[100], 6536);
  EXPECT_EQ(s.h()[99], 3964);
  EXPECT_EQ(s.h()[101], 3964);
  EXPECT_EQ(s.h()[98], 73);
  EXPECT_EQ(s.h()[102], 73);
  EXPECT_EQ(s.h()[97], 0);  // the row's fourth weight is not used
  EXPECT_EQ(s.h()[103], 0);
  EXPECT_EQ(s.h()[0], 0);
  EXPECT_EQ(s.h()[255], 0);
}

// With the blur-all flag at 0, a bin is smoothed only when its count is above the threshold; 100
// itself would be kept. Low bins still contribute to their neighbours' sums.
TEST(BgpBlur, BlurAllOffKeepsLowBinsAndSmoothsOthersFromUnsmoothedNeighbours) {
  Slot s, want;
  const int32_t h[8] = {10, 500, 20, 800, 30, 5, 900, 40};
  for (int i = 0; i < 8; ++i) s.h()[120 + i] = h[i];
  // The blur overwrites s, so the expected values have to come from this copy. Bin i sits at index
  // i + 8 in it, behind the front guards.
  const std::vector<int32_t> before = s.bins;
  ASSERT_EQ(bgpGaussianBlur(s.h(), s.h(), 256, 8, 1, 0, 100), BGP_OK);
  for (int i = 0; i < 256; ++i) {
    const int64_t v = before[size_t(i) + 8];
    if (v <= 100) {
      EXPECT_EQ(s.h()[i], v) << i;
    } else {
      // For the 500 in bin 121 the sum is 500 * 13073 + (20 + 10) * 1769 + (800 + 0) * 4 =
      // 6592770. Adding 8192 rounds to nearest, and the shift by 14 gives 402.
      const int64_t sum = v * 13073 + (int64_t(before[size_t(i) + 9]) + before[size_t(i) + 7]) * 1769 +
                          (int64_t(before[size_t(i) + 10]) + before[size_t(i) + 6]) * 4;
      EXPECT_EQ(s.h()[i], (sum + 8192) >> 14) << i;
    }
  }
}

// numpy's convolution of random histograms with the listed rows, bin for bin.
TEST(BgpBlur, MatchesNumpyConvolution) {
  const std::string py = "/usr/bin/python3";
  // The interpreter is looked for first and then asked to import numpy; a machine lacking either
  // skips the test instead of failing it.
  if (access(py.c_str(), X_OK) != 0 || qvtest::runTool({py, "-c", "import numpy"}).status != 0)
    GTEST_SKIP() << "python3-numpy is not installed";
  // The name must be a writable array ending in six X characters, because mkdtemp replaces them in
  // place.
  char dir[] = "/tmp/bgp-blur-XXXXXX";
  ASSERT_NE(mkdtemp(dir), nullptr);
  const std::string in = std::string(dir) + "/in.txt", out = std::string(dir) + "/out.txt";
  bgptest::Slot rngSlot;
  uint64_t state = 12345;
  // A xorshift generator with a fixed start value, so each run of the test compares the same
  // histograms.
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  struct Run {
    int level, blurAll, threshold;
    std::vector<int32_t> h, got;
  };
  std::vector<Run> runs;
  for (int level = 1; level <= 8; ++level)
    for (int variant = 0; variant < 3; ++variant) {
      // Variant 0 smooths all bins of small counts, variant 1 all bins of large counts, and
      // variant 2 only bins above 5000 with large counts. Eight levels make 24 runs.
      Run r{level, variant != 2, variant == 2 ? 5000 : 0, std::vector<int32_t>(256), {}};
      // For example, 199999 * 13073 is about 2.6 billion, beyond the int32 limit of 2147483647, so
      // the blur has to sum in 64 bits.
      const int32_t scale = variant == 0 ? 1000 : 200000;  // large counts exceed 32-bit products
      for (int32_t &v : r.h) v = int32_t(next() % uint64_t(scale));
      Slot s;
      std::copy(r.h.begin(), r.h.end(), s.h());
      Slot d;
      EXPECT_EQ(bgpGaussianBlur(s.h(), d.h(), 256, 8, level, r.blurAll, r.threshold), BGP_OK);
      r.got.assign(d.h(), d.h() + 256);
      runs.push_back(r);
    }
  {
    // The inner scope closes the stream, which flushes the file before the script reads it. Each
    // line holds level, blur-all flag, threshold and then the 256 counts.
    std::ofstream f(in);
    for (const Run &r : runs) {
      f << r.level << ' ' << r.blurAll << ' ' << r.threshold;
      for (int32_t v : r.h) f << ' ' << v;
      f << '\n';
    }
  }
  const qvtest::ToolResult t =
      qvtest::runTool({py, std::string(QV_SOURCE_DIR) + "/imagelib/bgp/tools/blur_oracle.py", in, out});
  ASSERT_EQ(t.status, 0) << t.err;
  std::ifstream f(out);
  std::string line;
  // The script's output is matched by position: line n belongs to run n, with one number for each
  // bin.
  for (const Run &r : runs) {
    ASSERT_TRUE(std::getline(f, line));
    std::istringstream ls(line);
    for (int i = 0; i < 256; ++i) {
      long v = 0;
      ls >> v;
      ASSERT_EQ(r.got[size_t(i)], v) << "level " << r.level << " bin " << i;
    }
  }
  // The files go first because rmdir removes only an empty directory.
  std::remove(in.c_str());
  std::remove(out.c_str());
  rmdir(dir);
}

TEST(BgpHistogram, CountsMaskedPixelsWithoutClearing) {
  // Three pixels of each four-byte row belong to the image, and the mask has its own stride of 5.
  // In row 1 the mask holds a 1 over the 99 in the fourth column, so a walk past the width would
  // count it.
  const uint8_t plane[2 * 4] = {10, 20, 30, 99, 10, 10, 40, 99};
  const uint8_t mask[2 * 5] = {1, 0, 1, 0, 7, 1, 1, 0, 1, 7};
  Slot s;
  s.h()[10] = 5;
  ASSERT_EQ(bgpGetHistogram(plane, mask, s.h(), 1, 3, 2, 4, 5), BGP_OK);
  // The 5 already there stays, and three pixels of value 10 lie under a mask value of 1: one in
  // row 0 and two in row 1.
  EXPECT_EQ(s.h()[10], 5 + 3);
  EXPECT_EQ(s.h()[30], 1);
  EXPECT_EQ(s.h()[20], 0);
  EXPECT_EQ(s.h()[40], 0);
  EXPECT_EQ(s.h()[99], 0);  // beyond the width
  EXPECT_EQ(bgpGetHistogram(nullptr, mask, s.h(), 1, 3, 2, 4, 5), BGP_BADPARAM);
  // A plane stride of 0 cannot hold a width of 3.
  EXPECT_EQ(bgpGetHistogram(plane, mask, s.h(), 1, 3, 2, 0, 5), BGP_BADPARAM);
}

TEST(BgpHistogram, ImageHistogramsSkipAKindWithoutSets) {
  const int w = 16, h = 4;
  std::vector<uint8_t> planes[3], mask(size_t(w * h), 255);
  // Each plane has one constant value (50, 100 or 150), so before any blur a whole channel falls
  // into one bin of 64.
  for (int c = 0; c < 3; ++c) planes[c].assign(size_t(w * h), uint8_t(50 * (c + 1)));
  const uint8_t *p[3] = {planes[0].data(), planes[1].data(), planes[2].data()};
  Slot lcc[3], rgb[3];
  int32_t *lh[3] = {lcc[0].h(), lcc[1].h(), lcc[2].h()};
  int32_t *rh[3] = {rgb[0].h(), rgb[1].h(), rgb[2].h()};
  const int32_t levels[3] = {0, 0, 12};  // 12 is taken as 8
  // A marker that shows whether the RGB histograms were touched: the clear flag is set, yet
  // without RGB planes they must keep their contents.
  rgb[0].h()[7] = 3;
  ASSERT_EQ(bgpGetImageHistogram(BGPHistogramSource{.rgbPlanes = nullptr,
                                                    .lccPlanes = p,
                                                    .mask = mask.data(),
                                                    .maskValue = 255,
                                                    .channels = 3,
                                                    .width = w,
                                                    .height = h,
                                                    .planeBpl = w,
                                                    .maskBpl = w},
                                 BGPHistogramTargets{.clear = 1,
                                                     .rgbHists = rh,
                                                     .lccHists = lh,
                                                     .rgbLevels = levels,
                                                     .lccLevels = levels,
                                                     .blurAll = 1,
                                                     .blurThreshold = 0}),
            BGP_OK);
  EXPECT_EQ(rgb[0].h()[7], 3);  // untouched
  EXPECT_EQ(lcc[0].h()[50], w * h);
  EXPECT_EQ(lcc[1].h()[100], w * h);
  // 1634 is the centre weight at level 8, so 64 pixels leave (64 * 1634 + 8192) >> 14 = 6 in the
  // middle bin.
  EXPECT_EQ(lcc[2].h()[150], (w * h * 1634 + 8192) >> 14);  // blurred at level 8
  ASSERT_EQ(bgpGetImageHistogram(BGPHistogramSource{.rgbPlanes = p,
                                                    .lccPlanes = nullptr,
                                                    .mask = mask.data(),
                                                    .maskValue = 255,
                                                    .channels = 1,
                                                    .width = w,
                                                    .height = h,
                                                    .planeBpl = w,
                                                    .maskBpl = w},
                                 BGPHistogramTargets{.clear = 1,
                                                     .rgbHists = rh,
                                                     .lccHists = lh,
                                                     .rgbLevels = levels,
                                                     .lccLevels = levels,
                                                     .blurAll = 1,
                                                     .blurThreshold = 0}),
            BGP_OK);
  EXPECT_EQ(rgb[0].h()[7], 0);  // cleared
  EXPECT_EQ(rgb[0].h()[50], w * h);
  EXPECT_EQ(rgb[1].h()[100], 0);  // one channel only
  // One and three channels are accepted in the calls above; two are refused even though both sets
  // of planes are present.
  EXPECT_EQ(bgpGetImageHistogram(BGPHistogramSource{.rgbPlanes = p,
                                                    .lccPlanes = p,
                                                    .mask = mask.data(),
                                                    .maskValue = 255,
                                                    .channels = 2,
                                                    .width = w,
                                                    .height = h,
                                                    .planeBpl = w,
                                                    .maskBpl = w},
                                 BGPHistogramTargets{.clear = 1,
                                                     .rgbHists = rh,
                                                     .lccHists = lh,
                                                     .rgbLevels = levels,
                                                     .lccLevels = levels,
                                                     .blurAll = 1,
                                                     .blurThreshold = 0}),
            BGP_BADPARAM);
}

TEST(BgpHistogram, TwoDimensionalCountsPairsUnderMask255) {
  // Pixel 3 has mask 0 and the last three have mask 1, so four pixels count: (10, 1, 5) three
  // times and (20, 2, 6) once.
  const int w = 4, h = 2;
  const uint8_t L[8] = {10, 10, 20, 30, 10, 0, 0, 0}, C1[8] = {1, 1, 2, 3, 1, 0, 0, 0},
                C2[8] = {5, 5, 6, 7, 5, 0, 0, 0};
  const uint8_t mask[8] = {255, 255, 255, 0, 255, 1, 1, 1};
  const uint8_t *planes[3] = {L, C1, C2};
  // The 77s prove that the function clears the table itself, unlike bgpGetHistogram, which adds to
  // what is there.
  std::vector<int32_t> h2(size_t(kBgpHistSlot) * kBgpHistSlot, 77);
  ASSERT_EQ(bgpGetHistogram_2D(planes, mask, w, w, w, h, 0, 1, h2.data()), BGP_OK);
  EXPECT_EQ(BgpCell2D(h2.data(), 1, 10), 3);  // row C1 = 1, column L = 10
  EXPECT_EQ(BgpCell2D(h2.data(), 2, 20), 1);
  EXPECT_EQ(BgpCell2D(h2.data(), 3, 30), 0);
  EXPECT_EQ(h2.front(), 0);  // guards cleared too
  // A plane paired with itself is refused, and so is plane index 3 in the next call, as the planes
  // are numbered 0 to 2.
  EXPECT_EQ(bgpGetHistogram_2D(planes, mask, w, w, w, h, 1, 1, h2.data()), BGP_BADPARAM);
  EXPECT_EQ(bgpGetHistogram_2D(planes, mask, w, w, w, h, 3, 1, h2.data()), BGP_BADPARAM);
  const uint8_t *missing[3] = {L, nullptr, C2};
  EXPECT_EQ(bgpGetHistogram_2D(missing, mask, w, w, w, h, 0, 1, h2.data()), BGP_BADPARAM);
}

// The three pairs' tables in one walk are the three single tables: a mask of
// mixed values on rows with slack behind them (planes and mask apart).
TEST(BgpHistogram, PairsInOneWalkMatchEachPair) {
  // Plane rows have 4 slack bytes and mask rows 3, so using one stride for both would pair pixels
  // with the wrong mask bytes.
  const int w = 37, h = 23, planeBpl = 41, maskBpl = 40;
  std::vector<uint8_t> bytes[3], mask(size_t(maskBpl) * h);
  const uint8_t *planes[3];
  for (int c = 0; c < 3; ++c) {
    bytes[c].resize(size_t(planeBpl) * h);
    for (size_t i = 0; i < bytes[c].size(); ++i) bytes[c][i] = uint8_t((i * (31 + 8 * c) + 17 * c) % 256);
    planes[c] = bytes[c].data();
  }
  // The exceptions get 0, 1 or 2, so a test for nonzero instead of 255 would count too many
  // pixels.
  for (size_t i = 0; i < mask.size(); ++i) mask[i] = (i % 5 == 0 || i % 7 == 3) ? uint8_t(i % 3) : 255;
  constexpr size_t kCells = size_t(kBgpHistSlot) * kBgpHistSlot;
  std::vector<int32_t> joined(3 * kCells, 77), single(kCells);
  ASSERT_EQ(bgpGetHistograms2DOfPairs(planes, mask.data(), planeBpl, maskBpl, w, h, joined.data()), BGP_OK);
  // The joined tables follow each other in the order (0, 1), (1, 2), (2, 0), given as column plane
  // and row plane; table k starts at cell k * kCells. Guards are part of the comparison.
  const int32_t col[3] = {0, 1, 2}, row[3] = {1, 2, 0};
  for (int k = 0; k < 3; ++k) {
    SCOPED_TRACE(k);
    ASSERT_EQ(bgpGetHistogram_2D(planes, mask.data(), planeBpl, maskBpl, w, h, col[k], row[k], single.data()), BGP_OK);
    EXPECT_TRUE(std::equal(single.begin(), single.end(), joined.begin() + std::ptrdiff_t(k * kCells)));
  }
  const uint8_t *missing[3] = {planes[0], nullptr, planes[2]};
  EXPECT_EQ(bgpGetHistograms2DOfPairs(missing, mask.data(), planeBpl, maskBpl, w, h, joined.data()), BGP_BADPARAM);
}

TEST(BgpHistogram, SameResultOnOneAndFourThreads) {
  Slot src;
  // Counts fall on both sides of the threshold of 200, for instance 0 in bin 0 and 2919 in bin 1.
  for (int i = 0; i < 256; ++i) src.h()[i] = (i * 7919) % 5000;
  std::vector<int32_t> got[2];
  int k = 0;
  for (int threads : {1, 4})
    bgptest::WithThreads(threads, [&] {
      Slot s = src;
      // Each level blurs the result of the one before, so a difference at one level is carried
      // into the later ones. Each thread count starts from its own copy of src.
      for (int level = 1; level <= 8; ++level) ASSERT_EQ(bgpGaussianBlur(s.h(), s.h(), 256, 8, level, 0, 200), BGP_OK);
      got[k++] = s.bins;
    });
  EXPECT_EQ(got[0], got[1]);
}

}  // namespace
