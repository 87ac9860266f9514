/*
 * Checks the arithmetic of the networks and the cell classifier and samplers that feed them. The
 * network tests build tiny nets through the add functions, write weights straight into the layer
 * parameters and compare the outputs with sums worked out separately. The classifier tests use
 * networks whose weights stay zero, so a bias alone fixes the answer and the page content doesn't
 * matter. The holder structs free their networks at scope end, also when an ASSERT returns early.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "recognition/MRDClassify.h"
#include "recognition/MRDNetwork.h"

namespace {

struct Net {
  MRDNetwork n{};
  ~Net() { MRDFreeNetwork(&n); }
};

// The cast fits only a convolution layer and the kind isn't checked here; Full likewise needs a
// fully connected one.
MRDConvParams *Conv(MRDLayer *l) { return static_cast<MRDConvParams *>(l->params); }
MRDFullParams *Full(MRDLayer *l) { return static_cast<MRDFullParams *>(l->params); }

TEST(MRDNetwork, EvenKernelReachesBelowAndRight) {
  // 2 x 2 kernel: centre offset 0, the window covers (i..i+1, j..j+1).
  Net net;
  ASSERT_EQ(0, MRDAddConvLayer(&net.n, 3, 3, 1, 1, 2, 2, 0));
  double *w = Conv(net.n.first)->weights;
  w[0] = 1, w[1] = 2, w[2] = 3, w[3] = 4;
  Conv(net.n.first)->biases[0] = 0.5;
  const double in[9] = {1, 2, 3, 4, 5, 6, 7, 8, 9};
  MRDForward(&net.n, in);
  auto at = [&](int y, int x) { return (y < 3 && x < 3) ? in[y * 3 + x] : 0.0; };
  for (int i = 0; i < 3; ++i)
    for (int j = 0; j < 3; ++j) {
      // For cell 0,0 this is 0.5 + 1*1 + 2*2 + 4*3 + 5*4 = 37.5. In the bottom right corner only
      // the first weight meets a cell, which gives 0.5 + 9 = 9.5.
      const double want = 0.5 + at(i, j) * 1 + at(i, j + 1) * 2 + at(i + 1, j) * 3 + at(i + 1, j + 1) * 4;
      EXPECT_DOUBLE_EQ(want, net.n.last->output[i * 3 + j]) << i << "," << j;
    }
}

TEST(MRDNetwork, FourByFourKernelWindowAndChannels) {
  // Kernel 4: rows i-1 .. i+2; two input channels interleaved, two maps.
  Net net;
  ASSERT_EQ(0, MRDAddConvLayer(&net.n, 5, 4, 2, 2, 4, 4, 0));
  MRDConvParams *p = Conv(net.n.first);
  // The weights cycle through seven values from -0.02 to 0.04, so mixed-up rows, channels or maps
  // show in the sums.
  for (int k = 0; k < 2 * 4 * 4 * 2; ++k) p->weights[k] = 0.01 * (k % 7) - 0.02;
  p->biases[0] = 0.1, p->biases[1] = -0.3;
  std::vector<double> in(5 * 4 * 2);
  for (size_t k = 0; k < in.size(); ++k) in[k] = std::sin(0.3 * k);
  MRDForward(&net.n, in.data());
  for (int i = 0; i < 5; ++i)
    for (int j = 0; j < 4; ++j)
      for (int m = 0; m < 2; ++m) {
        double want = p->biases[m];
        for (int a = 0; a < 4; ++a)
          for (int b = 0; b < 4; ++b)
            for (int c = 0; c < 2; ++c) {
              // The window starts one cell before the centre, as (4 - 1) / 2 = 1.
              const int y = i - 1 + a, x = j - 1 + b;
              if (y < 0 || y >= 5 || x < 0 || x >= 4) continue;
              want += in[(y * 4 + x) * 2 + c] * p->weights[((m * 4 + a) * 4 + b) * 2 + c];
            }
        EXPECT_NEAR(want, net.n.last->output[(i * 4 + j) * 2 + m], 1e-15);
      }
}

TEST(MRDNetwork, PoolingIgnoresTrailingRowAndColumn) {
  for (int kind : {MRD_POOL_MAX, MRD_POOL_AVERAGE}) {
    Net net;
    ASSERT_EQ(0, MRDAddConvLayer(&net.n, 5, 5, 1, 1, 1, 1, 0));
    // With weight 1 and bias 0 the 1 x 1 kernel passes the input through; the layer is there
    // because a pool layer can't come first.
    Conv(net.n.first)->weights[0] = 1;
    ASSERT_EQ(0, MRDAddPoolLayer(&net.n, kind, 2, 2));
    ASSERT_EQ(2, net.n.last->outRows);
    ASSERT_EQ(2, net.n.last->outCols);
    double in[25];
    for (int k = 0; k < 25; ++k) in[k] = k;
    in[24] = 1000;  // last row and column must not count
    in[4] = 1000;
    in[20] = 1000;
    MRDForward(&net.n, in);
    const double *o = net.n.last->output;
    if (kind == MRD_POOL_MAX) {
      // The first window holds 0, 1, 5 and 6: maximum 6, average 12 / 4 = 3. The last holds 12,
      // 13, 17 and 18: maximum 18, average 60 / 4 = 15.
      EXPECT_EQ(6, o[0]);
      EXPECT_EQ(8, o[1]);
      EXPECT_EQ(16, o[2]);
      EXPECT_EQ(18, o[3]);
    } else {
      EXPECT_EQ(3, o[0]);
      EXPECT_EQ(5, o[1]);
      EXPECT_EQ(13, o[2]);
      EXPECT_EQ(15, o[3]);
    }
  }
}

TEST(MRDNetwork, Activations) {
  // The exponentials of these values underflow to 0, so the sum is 0 and the division must be
  // skipped.
  double v[3] = {-1000, -2000, -1e300};
  MRDActivate(v, 3, MRD_ACT_SOFTMAX);
  for (double x : v) EXPECT_EQ(0.0, x);
  double s[2] = {0, std::log(3.0)};
  MRDActivate(s, 2, MRD_ACT_SOFTMAX);
  // The exponentials are 1 and 3 with sum 4, hence 1 / 4 and 3 / 4.
  EXPECT_NEAR(0.25, s[0], 1e-15);
  EXPECT_NEAR(0.75, s[1], 1e-15);
  double r[2] = {-2, 3};
  MRDActivate(r, 2, MRD_ACT_RECTIFIER | MRD_ACT_SOFTMAX);  // first set bit decides
  EXPECT_EQ(0, r[0]);
  EXPECT_EQ(3, r[1]);
  double l[1] = {0};
  MRDActivate(l, 1, MRD_ACT_LOGISTIC | MRD_ACT_RECTIFIER);
  EXPECT_EQ(0.5, l[0]);
  double id[1] = {-7};
  // 8 is none of the three activation flags, so the value must pass through unchanged.
  MRDActivate(id, 1, 8);
  EXPECT_EQ(-7, id[0]);
}

TEST(MRDNetwork, ArgMaxTiesKeepFirst) {
  Net net;
  ASSERT_EQ(0, MRDAddFullLayer(&net.n, 1, 4, 0));
  double *b = Full(net.n.first)->biases;
  b[0] = 1, b[1] = 3, b[2] = 3, b[3] = 2;
  // The weights are still zero, so the outputs equal the biases whatever the input is.
  const double in[1] = {0};
  uint32_t c = 99;
  double s = 0;
  MRDRunNetwork(in, &net.n, &c, &s);
  EXPECT_EQ(1u, c);
  EXPECT_EQ(3, s);
  b[1] = b[2] = b[3] = 1;
  MRDForward(&net.n, in);
  EXPECT_EQ(0u, MRDArgMax(&net.n));
}

TEST(MRDNetwork, ShapesAndRefusals) {
  Net net;
  // The refused layer leaves the net empty, and the next add starts from that same net.
  EXPECT_EQ(MRD_ERR_PARAM, MRDAddPoolLayer(&net.n, 1, 2, 2));
  EXPECT_EQ(nullptr, net.n.first);
  ASSERT_EQ(0, MRDAddConvLayer(&net.n, 16, 16, 1, 6, 5, 40, MRD_ACT_RECTIFIER));
  EXPECT_EQ(16, Conv(net.n.first)->kernelCols);  // clamped to the input
  // The window height 0 is raised to 1, so 16 rows stay; the width 2 halves the 16 columns to 8.
  ASSERT_EQ(0, MRDAddPoolLayer(&net.n, 1, 0, 2));
  EXPECT_EQ(16, net.n.last->outRows);
  EXPECT_EQ(8, net.n.last->outCols);
  // The 7 is ignored, since the layer takes all 16 * 8 * 6 = 768 outputs before it.
  ASSERT_EQ(0, MRDAddFullLayer(&net.n, 7, 38, MRD_ACT_SOFTMAX));
  EXPECT_EQ(16 * 8 * 6, net.n.last->inSize);
  EXPECT_EQ(net.n.first->next->output, net.n.last->input);
  EXPECT_EQ(3, net.n.layerCount);
  MRDFreeLayers(&net.n);
  EXPECT_EQ(0, net.n.layerCount);
  EXPECT_EQ(nullptr, net.n.last);
}

// A network that answers the given class whatever the cell.
void FixedAnswer(MRDNetwork *n, uint32_t cls, double score) {
  // 256 inputs match a cell sampled to 16 x 16. With zero weights the outputs are the biases, so
  // cls must be below 8 and wins for a score above 0.
  ASSERT_EQ(0, MRDAddFullLayer(n, 256, 8, 0));
  Full(n->first)->biases[cls] = score;
}

struct Bank {
  MRDNetwork nets[MRD_BANK_SIZE]{};
  MRDNetwork *ptr[MRD_BANK_SIZE];
  Bank() {
    for (int i = 0; i < MRD_BANK_SIZE; ++i) ptr[i] = &nets[i];
  }
  ~Bank() {
    for (auto &n : nets) MRDFreeNetwork(&n);
  }
};

TEST(MRDClassify, VotingRows) {
  struct Row {
    uint32_t answers[5];
    uint32_t cls;
    double score;
    int count;
    std::vector<uint32_t> cands;
    std::vector<int> votes;
  };
  // Answers of 0 give no candidate. In the first row 5 and 7 have two votes each, the expected
  // class is 5, and the score 0.5 equals 2 votes of the 4 that aren't 0. With nothing but zeros
  // the count is still 1 while the candidate arrays stay untouched.
  const Row rows[] = {
      {{5, 0, 7, 5, 7}, 5, 0.5, 2, {5, 7}, {2, 2}},
      {{0, 0, 0, 0, 0}, 0, 0.0, 1, {}, {}},
      {{3, 3, 3, 3, 3}, 3, 1.0, 1, {3}, {5}},
      {{2, 4, 4, 6, 0}, 4, 0.5, 3, {2, 4, 6}, {1, 2, 1}},
  };
  std::vector<uint8_t> page(40 * 30, 200);
  for (const Row &row : rows) {
    for (int mode = 3; mode <= 5; ++mode) {
      Bank bank;
      const int g = mode - 3;
      // Mode 3 is set up with networks 0 to 4, mode 4 with 5 to 9 and mode 5 with 10 to 14; the
      // other networks of the bank stay empty, so a wrong group would change the votes.
      for (int i = 0; i < 5; ++i) FixedAnswer(&bank.nets[g * 5 + i], row.answers[i], 0.9);
      // The start values are ones no row expects, so a result that isn't written shows up.
      uint32_t cls = 77, cc[5] = {91, 91, 91, 91, 91};
      double score = 7, cs[5] = {};
      int32_t cv[5] = {}, count = -1;
      MRDClassifyCell(page.data(), 40, 30, 5, 5, 16, 24, &cls, &score, cc, cs, cv, &count, nullptr, bank.ptr,
                      static_cast<uint8_t>(mode));
      EXPECT_EQ(row.cls, cls);
      EXPECT_DOUBLE_EQ(row.score, score);
      EXPECT_EQ(row.count, count);
      for (size_t i = 0; i < row.cands.size(); ++i) {
        EXPECT_EQ(row.cands[i], cc[i]);
        EXPECT_EQ(row.votes[i], cv[i]);
      }
      if (row.cands.empty()) {
        EXPECT_EQ(91u, cc[0]);  // untouched
      }
    }
  }
}

TEST(MRDClassify, LeadNetworkAndUnknownModes) {
  Bank bank;
  std::vector<uint8_t> page(40 * 30, 0);
  uint32_t cls = 9;
  double score = 9;
  FixedAnswer(&bank.nets[3], 4, 0.8);
  MRDClassifyCell(page.data(), 40, 30, 2, 2, 12, 20, &cls, &score, nullptr, nullptr, nullptr, nullptr,
                  &bank.nets[3], bank.ptr, 1);
  EXPECT_EQ(4u, cls);
  EXPECT_DOUBLE_EQ(0.8, score);
  Net zero;  // every output equal: class 0, score 0
  ASSERT_EQ(0, MRDAddFullLayer(&zero.n, 256, 8, 0));
  // Outputs 0 and 1 tie at 0.3 above the rest, so class 0 wins, and its score is expected to be 0
  // and not 0.3.
  Full(zero.n.first)->biases[0] = 0.3;
  Full(zero.n.first)->biases[1] = 0.3;
  MRDClassifyCell(page.data(), 40, 30, 2, 2, 12, 20, &cls, &score, nullptr, nullptr, nullptr, nullptr, &zero.n,
                  bank.ptr, 1);
  EXPECT_EQ(0u, cls);
  EXPECT_EQ(0.0, score);
  // These modes must still overwrite both results with zeros, not leave the 9s.
  for (uint8_t mode : {0, 2, 6}) {
    cls = 9, score = 9;
    MRDClassifyCell(page.data(), 40, 30, 2, 2, 12, 20, &cls, &score, nullptr, nullptr, nullptr, nullptr,
                    &bank.nets[3], bank.ptr, mode);
    EXPECT_EQ(0u, cls);
    EXPECT_EQ(0.0, score);
  }
}

TEST(MRDSample, StretchedReproducesA16x16Cell) {
  std::vector<uint8_t> page(30 * 25);
  for (size_t k = 0; k < page.size(); ++k) page[k] = static_cast<uint8_t>(k * 7);
  uint8_t grid[256];
  // Box corners are inclusive: columns 3 to 18 and rows 4 to 19 are 16 each, so every grid cell
  // maps to one pixel.
  MRDSampleCell16(page.data(), 30, 25, 3, 4, 18, 19, grid);
  for (int j = 0; j < 16; ++j)
    for (int k = 0; k < 16; ++k) ASSERT_EQ(page[(4 + j) * 30 + 3 + k], grid[j * 16 + k]);
  // A box past the image reads only inside it.
  MRDSampleCell16(page.data(), 30, 25, 20, 15, 40, 35, grid);
}

TEST(MRDSample, AspectKeptWideCell) {
  // 32 wide, 8 high: columns spread over 16, rows over 4 steps in the middle.
  const int W = 60, H = 40;
  std::vector<uint8_t> page(W * H);
  for (int y = 0; y < H; ++y)
    for (int x = 0; x < W; ++x) page[y * W + x] = static_cast<uint8_t>(y);
  uint8_t grid[256];
  MRDSampleCellFit16(page.data(), W, H, 10, 16, 41, 23, grid);
  // Row j samples y = (((2j-15)*8)/4 + 40) >> 1.
  for (int j = 0; j < 16; ++j) {
    // For j = 0 this is (-30 + 40) >> 1 = 5 and for j = 15 it is (30 + 40) >> 1 = 35, so each
    // sampled row lies inside the 40-row page.
    const int y = (((2 * j - 15) * 8) / 4 + 16 + 23 + 1) >> 1;
    EXPECT_EQ(y, grid[j * 16 + 5]) << j;
  }
  // Near the top edge the rows above the image stay white.
  MRDSampleCellFit16(page.data(), W, H, 10, 0, 41, 7, grid);
  EXPECT_EQ(255, grid[0]);
  // Row 3 would sample (-18 + 8) >> 1 = -5, which is above the image.
  EXPECT_EQ(255, grid[16 * 3 + 2]);
  // A one-pixel-high box far wider than 32 has a short step count of at least 1.
  MRDSampleCellFit16(page.data(), W, H, 0, 20, 58, 20, grid);
  // Row 7 is next to the middle of the grid and so falls on the box's only line, row 20.
  EXPECT_EQ(20, grid[7 * 16 + 8]);
}

}  // namespace
