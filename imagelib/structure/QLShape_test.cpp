/*
 * Exercises the path from contour points to centroid distances, resampling, Fourier transform and
 * normalised magnitudes, plus the related helpers. Expected values are worked by hand, computed by
 * a slow long double transform, or taken from numpy when it can be run. Vec and Buf own heap-mode
 * buffers that the library may reallocate during a call, so results are read through their index
 * operator and not through a saved pointer. Calls that allocate under an owner key use pool 1 or
 * 0, and the transform test expects pool 1 to be empty, so blocks taken there must be released by
 * the test that made them.
 */
#include <gtest/gtest.h>

#include <unistd.h>

#include <cmath>
#include <random>
#include <sstream>
#include <vector>

#include "support/RunTool.h"
#include "structure/QLMemory.h"
#include "structure/QLShape.h"
#include "core/PMMemory.h"

namespace {

// A heap-mode vector of doubles, released at the end of the test.
struct Vec {
  QLDoubleVector v{};
  Vec() { v.buffer.mode = QL_MODE_HEAP; }
  // Delegating sets heap mode before the data is attached. The 8 spare bytes keep the request
  // above zero for an empty list.
  explicit Vec(const std::vector<double> &values) : Vec() {
    v.buffer.data = AllocateMemory(nullptr, uint32_t(values.size() * 8 + 8), 0);
    v.buffer.capacity = int32_t(values.size() * 8 + 8);
    v.buffer.count = int32_t(values.size());
    memcpy(v.buffer.data, values.data(), values.size() * 8);
  }
  // Pass these by reference: a copy would share the pointer and both destructors would free it.
  ~Vec() { FreeMemory(v.buffer.data); }
  double operator[](int i) const { return static_cast<double *>(v.buffer.data)[i]; }
};
// Starts without storage; indexing is valid only after a library call has sized the buffer.
struct Buf {
  QLBuffer b{};
  Buf() { b.mode = QL_MODE_HEAP; }
  ~Buf() { FreeMemory(b.data); }
  double operator[](int i) const { return static_cast<double *>(b.data)[i]; }
};

TEST(Shape, CentroidAndDistances) {
  // A 4 by 2 rectangle with centre (2, 1): each corner lies sqrt(2 * 2 + 1 * 1) = sqrt(5) away,
  // and at scale 128 the centre is stored as 256, 128.
  const ContourPoint pts[] = {{0, 0}, {4, 0}, {4, 2}, {0, 2}};
  QLCentroid c{};
  c.scale = 128;
  EXPECT_EQ(QLGetCentroid(nullptr, 4, &c), QL_PARAERROR);
  EXPECT_EQ(c.valid, 0);
  EXPECT_EQ(QLGetCentroid(pts, 0, &c), QL_PARAERROR);
  ASSERT_EQ(QLGetCentroid(pts, 4, &c), 0);
  EXPECT_EQ(c.valid, 1);
  EXPECT_EQ(c.scaledX, 256);
  EXPECT_EQ(c.scaledY, 128);

  Vec d;
  d.v.scale = 1;
  EXPECT_EQ(QLCentroidDistances(1, pts, 0, &c, &d.v), QL_NOTHING);
  EXPECT_EQ(d.v.buffer.data, nullptr);  // untouched
  EXPECT_EQ(QLCentroidDistances(1, pts, -1, &c, &d.v), QL_PARAERROR);
  EXPECT_EQ(QLCentroidDistances(1, pts, 4, &c, nullptr), QL_PARAERROR);
  // valid is 0 here, so the distance call has to compute the centre itself.
  QLCentroid fresh{};
  ASSERT_EQ(QLCentroidDistances(1, pts, 4, &fresh, &d.v), 0);
  EXPECT_EQ(fresh.valid, 1);
  EXPECT_EQ(d.v.buffer.count, 4);
  for (int i = 0; i < 4; ++i) EXPECT_DOUBLE_EQ(d[i], std::sqrt(5.0));
  d.v.scale = 2;
  // The same corners twice, so the centre kept in fresh still fits and scale 2 simply doubles the
  // distances.
  const ContourPoint more[] = {{0, 0}, {4, 0}, {4, 2}, {0, 2}, {0, 0}, {4, 0}, {4, 2}, {0, 2}};
  ASSERT_EQ(QLCentroidDistances(1, more, 8, &fresh, &d.v), 0);  // grown: the old heap buffer is reallocated
  EXPECT_DOUBLE_EQ(d[7], 2 * std::sqrt(5.0));
}

TEST(Shape, ResampleCases) {
  Vec src({1, 2, 3, 4});
  Vec dst;
  // The wanted length goes in through count; flags 5 sets bit 0 and bit 2, which a target needs to
  // be accepted.
  dst.v.buffer.count = 8;
  dst.v.high = 1;
  dst.v.flags = 5;
  ASSERT_EQ(QLResampleVector(1, &dst.v, &src.v, 4), 0);
  EXPECT_EQ(dst.v.flags, 4);
  // Half-way points; the last lies between p[3] = 4 and p[0] = 1.
  const double want[] = {1, 1.5, 2, 2.5, 3, 3.5, 4, 2.5};
  for (int i = 0; i < 8; ++i) EXPECT_DOUBLE_EQ(dst[i], want[i] / 4) << i;

  Vec flat({3, 3, 3});
  Vec two;
  two.v.buffer.count = 5;
  two.v.low = 7;
  two.v.high = 9;
  two.v.flags = 3;
  // The code is not QL_SUCCESS, yet the target has been filled with low.
  EXPECT_EQ(QLResampleVector(1, &two.v, &flat.v, 2), QL_CONSTANT);
  for (int i = 0; i < 5; ++i) EXPECT_EQ(two[i], 7);
  // The call before left flags at 2, which would be refused, so they are set again. Under kind 4 a
  // flat sequence is no special case: 15 * 9 / 15 = 9.
  two.v.flags = 5;
  ASSERT_EQ(QLResampleVector(1, &two.v, &flat.v, 4), 0);
  for (int i = 0; i < 5; ++i) EXPECT_DOUBLE_EQ(two[i], 9);

  struct Case {
    const char *name;
    int32_t flags, kind, dstCount, result;
  } cases[] = {
      {"flags 1 refuse", 1, 4, 4, QL_NODATA}, {"kind 3", 5, 3, 4, QL_PARAERROR}, {"kind 0", 5, 0, 4, QL_PARAERROR},
      {"no target", 5, 4, 0, QL_NODATA},      {"kind 6", 7, 6, 4, QL_PARAERROR},
  };
  // The kind is checked before count and flags. Kinds 3 and 6 set two of the low bits, and kind 0
  // sets none.
  for (const Case &c : cases) {
    Vec t;
    t.v.buffer.count = c.dstCount;
    t.v.flags = c.flags;
    EXPECT_EQ(QLResampleVector(1, &t.v, &src.v, c.kind), c.result) << c.name;
  }
  EXPECT_EQ(QLResampleVector(1, nullptr, &src.v, 4), QL_PARAERROR);

  // Bit 0 with m = n is a copy rescaled by the scales, not divided by n.
  Vec same;
  same.v.buffer.count = 4;
  same.v.flags = 3;
  same.v.scale = 10;
  src.v.scale = 2;
  // No interpolation takes place: the last item is 4 * 10 / 2 = 20.
  ASSERT_EQ(QLResampleVector(1, &same.v, &src.v, 1), 0);
  EXPECT_DOUBLE_EQ(same[3], 20);
}

// Direct transform in long double, divided by sqrt(n).
std::vector<long double> referenceDft(const std::vector<double> &x, int n, bool complexInput, int direction) {
  std::vector<long double> out(2 * size_t(n));
  const long double pi2 = 6.283185307179586476925286766559L;
  for (int k = 0; k < n; ++k) {
    long double re = 0, im = 0;
    for (int j = 0; j < n; ++j) {
      const long double xr = complexInput ? x[2 * j] : x[j], xi = complexInput ? x[2 * j + 1] : 0;
      // Reducing j * k modulo n first keeps the angle within one turn, where it loses less
      // precision. Direction 1 has the negative sign, as in QLFFT.
      const long double a = (direction == 1 ? -1 : 1) * pi2 * ((long long)j * k % n) / n;
      re += xr * cosl(a) - xi * sinl(a);
      im += xr * sinl(a) + xi * cosl(a);
    }
    out[2 * k] = re / sqrtl(n);
    out[2 * k + 1] = im / sqrtl(n);
  }
  return out;
}

TEST(Shape, FFTMatchesTheDirectTransform) {
  // The fixed seed repeats the same inputs on each run.
  std::mt19937 rng(17);
  std::uniform_real_distribution<double> u(-100, 100);
  // Lengths 1 to 512, including m = 0, which runs no stage at all.
  for (int m = 0; m <= 9; ++m) {
    const int n = 1 << m;
    for (int form = 1; form <= 2; ++form)
      for (int direction = 1; direction <= 2; ++direction) {
        std::vector<double> x(size_t(form == 1 ? n : 2 * n));
        for (auto &v : x) v = u(rng);
        Vec in(x);
        Buf out;
        ASSERT_EQ(QLFFT(1, &in.v, &out.b, m, direction, form, nullptr, nullptr, nullptr), 0);
        ASSERT_EQ(out.b.count, 2 * n);
        const auto want = referenceDft(x, n, form == 2, direction);
        double worst = 0;
        for (int i = 0; i < 2 * n; ++i) worst = std::max(worst, double(fabsl(out[i] - want[size_t(i)])));
        EXPECT_LT(worst, 1e-9) << "n=" << n << " form=" << form << " direction=" << direction;
        // The output is still alive here, but it is heap memory. A pool 1 block left over from
        // another test in the same process would fail this check too.
        EXPECT_EQ(QLPoolCount(1).blocks, 0);  // no table of its own key left behind
      }
  }
}

TEST(Shape, FFTCasesAndTables) {
  Vec ones({1, 1, 1, 1});
  Buf out;
  ASSERT_EQ(QLFFT(1, &ones.v, &out.b, 2, 1, 1, nullptr, nullptr, nullptr), 0);
  // The four ones add up to 4, and dividing by sqrt(4) gives 2; the other outputs cancel to zero.
  EXPECT_DOUBLE_EQ(out[0], 2);
  for (int i = 1; i < 8; ++i) EXPECT_NEAR(out[i], 0, 1e-15);

  Vec single({5.5});
  // One point with norm 1 comes back unchanged, so exact comparison is fine.
  ASSERT_EQ(QLFFT(1, &single.v, &out.b, 0, 1, 1, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(out[0], 5.5);
  EXPECT_EQ(out[1], 0);

  EXPECT_EQ(QLFFT(1, &ones.v, &out.b, -1, 1, 1, nullptr, nullptr, nullptr), QL_PARAERROR);
  EXPECT_EQ(QLFFT(1, &ones.v, &out.b, 2, 1, 3, nullptr, nullptr, nullptr), QL_PARAERROR);
  EXPECT_EQ(QLFFT(1, &ones.v, &out.b, 3, 1, 1, nullptr, nullptr, nullptr), QL_PARAERROR);  // input too short

  Buf cs, sn, work;
  // With all three tables supplied they stay with the caller and can be inspected: sn[1] is
  // -sin(90 degrees) = -1, and work holds 4 pairs.
  ASSERT_EQ(QLFFT(1, &ones.v, &out.b, 2, 1, 1, &cs.b, &sn.b, &work.b), 0);
  EXPECT_EQ(cs.b.count, 4);
  EXPECT_EQ(work.b.count, 8);
  EXPECT_DOUBLE_EQ(sn[1], -1);
}

TEST(Shape, FFTMatchesNumpy) {
  if (access("/usr/bin/python3", X_OK) != 0) GTEST_SKIP() << "python3 missing";
  std::vector<double> x(128);
  std::ostringstream list;
  // 17 significant digits let a double survive the trip through text unchanged.
  list.precision(17);
  for (int i = 0; i < 128; ++i) {
    x[size_t(i)] = std::sin(i * 0.3) * 40 + (i % 7);
    list << (i ? "," : "") << x[size_t(i)];
  }
  const std::string script = "import numpy as np\nx=np.array([" + list.str() +
                             "])\nf=np.fft.fft(x)/np.sqrt(len(x))\nprint(' '.join('%.17g %.17g'%(c.real,c.imag) for c in f))";
  qvtest::ToolResult r = qvtest::runTool({"/usr/bin/python3", "-c", script});
  // Any failing exit of the script counts as numpy missing and skips the test.
  if (r.status != 0) GTEST_SKIP() << "numpy missing: " << r.err;
  Vec in(x);
  Buf out;
  ASSERT_EQ(QLFFT(0, &in.v, &out.b, 7, 1, 1, nullptr, nullptr, nullptr), 0);
  std::istringstream got(r.out);
  // The script prints real and imaginary parts in turn, the same layout as out, so 128 values give
  // 256 numbers.
  for (int i = 0; i < 256; ++i) {
    double v;
    ASSERT_TRUE(got >> v);
    EXPECT_NEAR(out[i], v, 1e-9) << i;
  }
}

TEST(Shape, NormalizedMagnitudes) {
  // The pairs (2, 0), (3, 4), (0, 1) have magnitudes 2, 5, 1; the factor 10000 / 2 makes them
  // 10000, 25000, 5000.
  Vec spectrum({2, 0, 3, 4, 0, 1});
  Buf mags;
  ASSERT_EQ(QLNormalizeMagnitudes(1, &spectrum.v.buffer, &mags.b, 10000), 0);
  EXPECT_EQ(mags.b.count, 3);
  EXPECT_DOUBLE_EQ(mags[0], 10000);
  EXPECT_DOUBLE_EQ(mags[1], 25000);
  EXPECT_DOUBLE_EQ(mags[2], 5000);
  Vec zero({0, 0, 3, 4});
  EXPECT_EQ(QLNormalizeMagnitudes(1, &zero.v.buffer, &mags.b, 10000), QL_ZEROREFERENCE);
  EXPECT_DOUBLE_EQ(mags[1], 5);  // magnitudes already written
  EXPECT_EQ(QLNormalizeMagnitudes(1, &zero.v.buffer, nullptr, 1), QL_PARAERROR);
}

TEST(Shape, RelatedRoutines) {
  QL_OWNER_KEY(kOut);
  const double x[] = {1, 2, 0, -1};
  double *dft = nullptr;
  ASSERT_EQ(QLDFT(1, x, 4, 1, 2, &dft, kOut), 0);
  EXPECT_DOUBLE_EQ(dft[0], 2);  // direction 2: plain sum
  // The result is the one block under the caller's key.
  EXPECT_EQ(QLOwnerBlockCount(1, kOut), 1);
  // dft dangles from here on. Releasing it also leaves pool 1 as the transform test expects it.
  QLFreeOwner(1, kOut);
  double h, s, i;
  QLRGBToHSI(255, 0, 0, &h, &s, &i);
  EXPECT_NEAR(h, 0, 1e-9);
  EXPECT_DOUBLE_EQ(s, 1);
  // Intensity is the mean of the channels, 255 / 3 = 85.
  EXPECT_DOUBLE_EQ(i, 85);
  QLRGBToHSI(0, 0, 255, &h, &s, &i);
  EXPECT_NEAR(h, 240, 1e-9);
  const ContourPoint pts[] = {{-1, 0}, {1, 0}};
  QLMatrix2x2 m;
  ASSERT_EQ(QLSecondMoments(pts, 2, nullptr, &m), 0);
  // About the centre (0, 0) the x sum is 1 + 1 = 2, not averaged over the points.
  EXPECT_EQ(m.a, 2);
  EXPECT_EQ(m.d, 0);
  double arr[3] = {};
  const double src[] = {1, 3};
  // The three-fold values are 3, 7, 7, the last one wrapping from 3 back to 1; scaling then lifts
  // the largest to 6.
  ASSERT_EQ(QLResampleArray(src, 2, arr, 3, 6), 0);
  EXPECT_DOUBLE_EQ(std::max({arr[0], arr[1], arr[2]}), 6);
}

}  // namespace
