// Fixed kernels, centre convolution and the one-channel blur against a numpy
// rebuild of the kernels and of the convolution with replicated edges.
#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#if defined(_OPENMP)
#include <omp.h>
#endif

#include <cstdio>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "support/RunTool.h"
#include "toolkit/FFilter.h"

namespace {

const std::string kPy = "/usr/bin/python3";
const std::string kOracle = std::string(QV_SOURCE_DIR) + "/imagelib/toolkit/filter_oracle.py";

// A small team keeps the many small calls fast on a loaded machine; every
// sample is written by one thread, so the team does not change the result.
struct SmallTeam {
#if defined(_OPENMP)
  // Remembers the thread limit so that the destructor can restore it for the tests that follow.
  int before = omp_get_max_threads();
  SmallTeam() { omp_set_num_threads(2); }
  ~SmallTeam() { omp_set_num_threads(before); }
#endif
};

// The file check comes first, so no process is started where the interpreter is absent; the import
// then proves that numpy itself loads.
bool HaveNumpy() { return access(kPy.c_str(), X_OK) == 0 && qvtest::runTool({kPy, "-c", "import numpy"}).status == 0; }

// mkdtemp replaces the X characters in place, so path is first the template and then the result.
// rmdir removes only an empty directory, so a file under a new name has to be added to the
// destructor's list.
struct FilterTempDir {
  char path[64] = "/tmp/pm_filter_XXXXXX";
  FilterTempDir() { EXPECT_NE(mkdtemp(path), nullptr); }
  ~FilterTempDir() {
    for (const char *f : {"/in.txt", "/out.txt"}) std::remove((std::string(path) + f).c_str());
    rmdir(path);
  }
  std::string File(const char *name) const { return std::string(path) + "/" + name; }
};

TEST(FixedFilter, KernelsMatchNumpyAndTheCheckSums) {
  if (!HaveNumpy()) GTEST_SKIP() << "python3-numpy is not installed";
  FilterTempDir dir;
  const std::string out = dir.File("out.txt");
  const qvtest::ToolResult t = qvtest::runTool({kPy, kOracle, "kernels", out});
  ASSERT_EQ(t.status, 0) << t.err;
  std::ifstream f(out);
  std::string line;
  // Each line holds type, radius and sum, followed by the kernel entries in the order of k.
  while (std::getline(f, line)) {
    std::istringstream ls(line);
    int type = 0, radius = 0;
    long sum = 0;
    ls >> type >> radius >> sum;
    // 225 entries hold the largest kernel, 15 x 15 at radius 7.
    int32_t k[225];
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(fGetFixedFilter(k, &w, &h, &n, type, radius, 12), 1);
    ASSERT_EQ(w, 2 * radius + 1);
    ASSERT_EQ(n, w * h);
    long mine = 0;
    for (int i = 0; i < n; ++i) {
      long want = 0;
      ls >> want;
      EXPECT_EQ(k[i], want) << "type " << type << " radius " << radius << " entry " << i;
      mine += k[i];
    }
    EXPECT_EQ(mine, sum);
  }
  // The published check sums of the Gaussian-like kernels and the box weights.
  const long sums[7] = {4096, 4091, 4068, 4060, 4035, 4025, 3992};
  // A box weight is 4096 divided by the number of entries, rounded down: 4096 / 9 gives 455 at
  // radius 1 and 4096 / 225 gives 18 at radius 7.
  const int32_t box[7] = {455, 163, 83, 50, 33, 24, 18};
  for (int radius = 1; radius <= 7; ++radius) {
    int32_t k[225];
    int w = 0, h = 0, n = 0;
    ASSERT_EQ(fGetFixedFilter(k, &w, &h, &n, 1, radius, 12), 1);
    EXPECT_EQ(k[0], box[radius - 1]);
    ASSERT_EQ(fGetFixedFilter(k, &w, &h, &n, 2, radius, 12), 1);
    long s = 0;
    for (int i = 0; i < n; ++i) s += k[i];
    EXPECT_EQ(s, sums[radius - 1]) << radius;
  }
}

TEST(FixedFilter, RefusesWrongArguments) {
  int32_t k[225];
  // Starting from 9 shows that a refused call really writes the zeros.
  int w = 9, h = 9, n = 9;
  EXPECT_EQ(fGetFixedFilter(k, &w, &h, &n, 2, 8, 12), -2);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(fGetFixedFilter(k, &w, &h, &n, 2, 3, 13), -2);
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  EXPECT_EQ(fGetFixedFilter(nullptr, &w, &h, &n, 2, 3, 12), -10);
  EXPECT_EQ(fGetFixedFilter(k, &w, &h, &n, 3, 3, 12), -2);
  EXPECT_EQ(w, 7);  // an unknown type still reports the size
  EXPECT_EQ(n, 49);
  uint8_t px[4] = {};
  EXPECT_EQ(fConvolveAtCenter_8u(px, px, {k, 3, 3, 9, 12}, 16, 1, 2, 2, 2, 2), -2);
  EXPECT_EQ(fConvolveAtCenter_8u(px, px, {k, 3, 3, 9, 12}, 8, 1, 3, 1, 2, 3), -2);  // stride below the width
  EXPECT_EQ(fConvolveAtCenter_8u(px, nullptr, {k, 3, 3, 9, 12}, 8, 1, 2, 2, 2, 2), -10);
  // A width of 0 counts as success here, whereas PMFBlur_8u_C1 answers it with -2.
  EXPECT_EQ(fConvolveAtCenter_8u(px, px, {k, 3, 3, 9, 12}, 8, 1, 0, 2, 2, 2), 1);  // nothing to do
}

// Byte for byte against numpy on random planes: both kinds, every radius,
// amounts 0, 37, 80 and 100, a stride wider than the row.
TEST(Blur, MatchesNumpyOnRandomPlanes) {
  if (!HaveNumpy()) GTEST_SKIP() << "python3-numpy is not installed";
  SmallTeam team;
  FilterTempDir dir;
  const std::string in = dir.File("in.txt"), out = dir.File("out.txt");
  struct Case {
    int type, radius, amount, w, h;
    std::vector<uint8_t> plane, got;
  };
  std::vector<Case> cases;
  // The xorshift state must not be zero, or it would stay zero. The fixed start makes a failing
  // case repeatable.
  uint64_t state = 0x9E3779B97F4A7C15ull;
  auto next = [&] {
    state ^= state << 13, state ^= state >> 7, state ^= state << 17;
    return state;
  };
  for (int type = 1; type <= 2; ++type)
    for (int radius = 1; radius <= 7; ++radius)
      for (int amount : {0, 37, 80, 100}) {
        // Planes grow with the radius, from 20 x 13 to 26 x 25, so even the 15 x 15 kernel fits
        // inside while many samples still reach over an edge.
        Case c{type, radius, amount, 19 + radius, 11 + 2 * radius, {}, {}};
        const int stride = c.w + 5;
        // The 0xAA fill makes a write into the row padding visible.
        std::vector<uint8_t> src(size_t(stride) * c.h), dst(size_t(stride) * c.h, 0xAA);
        for (uint8_t &v : src) v = uint8_t(next() >> 24);
        // Blocks of flat values so that the edges and smooth areas are tested too.
        for (int y = 0; y < c.h / 2; ++y)
          for (int x = 0; x < c.w / 3; ++x) src[size_t(y) * stride + x] = 250;
        ASSERT_EQ(PMFBlur_8u_C1(src.data(), dst.data(), 0, 8, 1, c.w, c.h, stride, stride, type, radius, amount), 1);
        // Only the visible pixels are kept, so the script gets packed planes and needs no stride.
        for (int y = 0; y < c.h; ++y) {
          c.plane.insert(c.plane.end(), src.begin() + y * stride, src.begin() + y * stride + c.w);
          c.got.insert(c.got.end(), dst.begin() + y * stride, dst.begin() + y * stride + c.w);
          for (int x = c.w; x < stride; ++x) ASSERT_EQ(dst[size_t(y) * stride + x], 0xAA) << "padding written";
        }
        // All 56 cases are collected and sent in one go, which saves starting Python for each.
        cases.push_back(std::move(c));
      }
  {
    std::ofstream f(in);
    for (const Case &c : cases) {
      f << c.type << ' ' << c.radius << ' ' << c.amount << ' ' << c.w << ' ' << c.h << '\n';
      for (uint8_t v : c.plane) f << int(v) << ' ';
      f << '\n';
    }
  }
  const qvtest::ToolResult t = qvtest::runTool({kPy, kOracle, "blur", in, out});
  ASSERT_EQ(t.status, 0) << t.err;
  std::ifstream f(out);
  std::string line;
  // Results are matched by position: line n of the output belongs to case n.
  for (const Case &c : cases) {
    ASSERT_TRUE(std::getline(f, line));
    std::istringstream ls(line);
    for (size_t i = 0; i < c.got.size(); ++i) {
      // If a line ends early, want keeps -1, which no sample can equal.
      int want = -1;
      ls >> want;
      ASSERT_EQ(int(c.got[i]), want) << "type " << c.type << " radius " << c.radius << " amount " << c.amount
                                     << " sample " << i;
    }
  }
}

TEST(Blur, FlatAreasInPlaceAndChecks) {
  // Amount 0 in place touches nothing, the padding included.
  std::vector<uint8_t> p(8 * 6);
  // The factor 37 is odd, so the 48 bytes all differ modulo 256 and a misplaced byte shows up.
  for (size_t i = 0; i < p.size(); ++i) p[i] = uint8_t(i * 37);
  const std::vector<uint8_t> before = p;
  EXPECT_EQ(PMFBlur_8u_C1(p.data(), p.data(), 0, 8, 1, 6, 6, 8, 8, 2, 3, 0), 1);
  EXPECT_EQ(p, before);
  // Amount 0 into another buffer copies the pixels but not the padding.
  std::vector<uint8_t> d(8 * 6, 7);
  EXPECT_EQ(PMFBlur_8u_C1(p.data(), d.data(), 0, 8, 1, 6, 6, 8, 8, 2, 3, 0), 1);
  // With 6 pixels in a stride of 8, index 6 is the first padding byte of row 0.
  EXPECT_EQ(d[6], 7);
  EXPECT_EQ(d[8 + 2], p[8 + 2]);

  struct Flat {
    uint8_t value;
    int radius, amount;
    uint8_t want;
  };
  // The Gaussian-like weights sum to less than 4096, so flat areas darken slightly: at radius 3
  // the sum is 4068, and 255 * 4068 / 4096 = 253.3 gives 253; at radius 7, 255 * 3992 / 4096 =
  // 248.5 rounds to 249.
  const Flat flats[] = {{255, 3, 100, 253}, {255, 7, 100, 249}, {128, 3, 100, 127}, {255, 1, 100, 255}};
  for (const Flat &c : flats) {
    std::vector<uint8_t> f(20 * 20, c.value);
    EXPECT_EQ(PMFBlur_8u_C1(f.data(), f.data(), 0, 8, 1, 20, 20, 20, 20, 2, c.radius, c.amount), 1);
    // Sample 210 is pixel (10, 10), far enough from the edges that a radius of 7 stays inside the
    // plane.
    EXPECT_EQ(f[210], c.want) << int(c.value) << " radius " << c.radius;
  }

  uint8_t q[16] = {};
  struct Bad {
    const uint8_t *src;
    uint8_t *dst;
    int bits, bpp, w, h, srcStride, dstStride, type, radius, amount, want;
  };
  // Each row changes one argument of an accepted call. Values out of range give -2 and null
  // pointers give -10.
  const Bad bad[] = {
      {q, q, 8, 1, 4, 4, 4, 4, 2, 8, 50, -2},   {q, q, 8, 1, 4, 4, 4, 4, 2, 3, 101, -2},
      {q, q, 8, 1, 4, 4, 4, 4, 2, 0, 50, -2},   {q, q, 8, 1, 4, 4, 4, 4, 3, 3, 50, -2},
      {q, q, 8, 1, 4, 4, 4, 4, 2, 3, -1, -2},   {q, q, 16, 1, 4, 4, 4, 4, 2, 3, 50, -2},
      {q, q, 8, 3, 4, 4, 4, 4, 2, 3, 50, -2},   {q, q, 8, 1, 4, 4, 3, 4, 2, 3, 50, -2},
      {q, q, 8, 1, 0, 4, 4, 4, 2, 3, 50, -2},   {nullptr, q, 8, 1, 4, 4, 4, 4, 2, 3, 50, -10},
      {q, nullptr, 8, 1, 4, 4, 4, 4, 2, 3, 50, -10},
  };
  for (const Bad &b : bad)
    EXPECT_EQ(PMFBlur_8u_C1(b.src, b.dst, 0, b.bits, b.bpp, b.w, b.h, b.srcStride, b.dstStride, b.type, b.radius,
                            b.amount),
              b.want)
        << b.radius << ' ' << b.amount;
}

}  // namespace
