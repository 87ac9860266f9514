/*
 * Checks the numeric helpers against hand-worked values and against a separate long double
 * computation. The comparators are tried on single pairs and then inside std::sort and qsort. Line
 * fits go through RunFit, which turns a point vector into a linked list and collects the outputs.
 * The random cases use fixed seeds, so a failure can be repeated.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <limits>
#include <random>
#include <vector>

#include "core/Pixmend.h"
#include "toolkit/COMNumeric.h"

namespace {

TEST(Comparators, StrictWeakOrderings) {
  const uint8_t b1 = 3, b2 = 200;
  EXPECT_LT(CompareByteAsc(&b1, &b2), 0);
  EXPECT_GT(CompareByteAsc(&b2, &b1), 0);
  EXPECT_EQ(CompareByteAsc(&b1, &b1), 0);
  EXPECT_GT(CompareByteDesc(&b1, &b2), 0);
  const int32_t i1 = -5, i2 = 7;
  EXPECT_LT(CompareInt32Asc(&i1, &i2), 0);
  EXPECT_EQ(CompareInt32Asc(&i2, &i2), 0);
  EXPECT_LT(CompareInt32Desc(&i2, &i1), 0);
  EXPECT_EQ(CompareInt32Desc(&i1, &i1), 0);
  const double nan = std::numeric_limits<double>::quiet_NaN(), one = 1.0;
  EXPECT_EQ(CompareDoubleAsc(&nan, &nan), 0);
  EXPECT_GT(CompareDoubleAsc(&nan, &one), 0) << "NaN sorts last";
  EXPECT_LT(CompareDoubleAsc(&one, &nan), 0);
  EXPECT_GT(CompareDoubleDesc(&nan, &one), 0) << "NaN sorts last";

  std::mt19937 rng(3);
  std::vector<int32_t> ints(500);
  // 500 draws from 40 possible values guarantee duplicates, which exercise the result 0.
  for (auto &v : ints) v = static_cast<int32_t>(rng() % 40) - 20;  // many equal values
  auto sorted = ints;
  std::sort(sorted.begin(), sorted.end(), [](int32_t a, int32_t b) { return CompareInt32Asc(&a, &b) < 0; });
  EXPECT_TRUE(std::is_sorted(sorted.begin(), sorted.end()));
  auto q = ints;
  std::qsort(q.data(), q.size(), sizeof(int32_t), CompareInt32Desc);
  // Reading the descending result backwards must give an ascending sequence.
  EXPECT_TRUE(std::is_sorted(q.rbegin(), q.rend()));

  std::vector<double> d(300);
  // Indices 0, 17, ... 289 become NaN, 18 of the 300 entries.
  for (size_t i = 0; i < d.size(); ++i) d[i] = (i % 17 == 0) ? nan : static_cast<double>(rng() % 50);
  std::sort(d.begin(), d.end(), [](double a, double b) { return CompareDoubleDesc(&a, &b) < 0; });
  auto firstNan = std::find_if(d.begin(), d.end(), [](double v) { return std::isnan(v); });
  // No number may follow the first NaN. The order check then covers the numbers alone, because
  // comparisons with NaN are false and would prove nothing.
  EXPECT_TRUE(std::all_of(firstNan, d.end(), [](double v) { return std::isnan(v); }));
  EXPECT_TRUE(std::is_sorted(d.begin(), firstNan, std::greater<double>()));
}

struct Fit {
  int rc;
  int32_t a, b, k;
  int64_t quality;
};

Fit RunFit(const std::vector<PMPoint> &pts, int type) {
  std::vector<PMPointNode> nodes(pts.size());
  // The nodes point into the vector, which keeps its size from here on, so the links stay valid
  // during the fit.
  for (size_t i = 0; i < pts.size(); ++i) nodes[i] = {pts[i].x, pts[i].y, i + 1 < pts.size() ? &nodes[i + 1] : nullptr};
  // The outputs start at -1 so that the refusal cases can tell whether anything was written.
  Fit f{0, -1, -1, -1, -1};
  f.rc = FitLineToPointList(nodes.empty() ? nullptr : nodes.data(), &f.a, &f.b, &f.k, type, &f.quality);
  return f;
}

TEST(FitLine, WorkedCases) {
  // Slope 2 gives (-2, 1, 0); the largest magnitude 2 is scaled by 32768 up to the limit 65536.
  Fit f = RunFit({{0, 0}, {1, 2}, {2, 4}}, FIT_LINE_Y);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.a, -65536);
  EXPECT_EQ(f.b, 32768);
  EXPECT_EQ(f.k, 0);
  EXPECT_EQ(f.quality, 100);

  // x - 5 = 0 is scaled by 8192, because 16384 would lift 5 to 81920, above the limit.
  f = RunFit({{5, 1}, {5, 2}, {5, 4}}, FIT_LINE_BEST);
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.a, 8192);
  EXPECT_EQ(f.b, 0);
  EXPECT_EQ(f.k, -40960);
  EXPECT_EQ(f.quality, 100);

  // x cannot be regressed on a constant y, so the preset line comes back, with 7 * 8192 = 57344.
  f = RunFit({{3, 7}, {9, 7}}, FIT_LINE_X);  // horizontal: (0, 1, -7)
  EXPECT_EQ(f.rc, 0);
  EXPECT_EQ(f.a, 0);
  EXPECT_EQ(f.b, 8192);
  EXPECT_EQ(f.k, -57344);

  // Four refusals: identical points, a single point, an empty list and an unknown type.
  for (auto bad : {RunFit({{4, 4}, {4, 4}, {4, 4}}, FIT_LINE_BEST), RunFit({{1, 2}}, FIT_LINE_Y),
                   RunFit({}, FIT_LINE_Y), RunFit({{1, 2}, {3, 4}}, 4)}) {
    EXPECT_EQ(bad.rc, -1);
    EXPECT_EQ(bad.a, -1) << "nothing written";
    EXPECT_EQ(bad.quality, -1);
  }
}

TEST(FitLine, MatchesClosedFormLeastSquares) {
  std::mt19937 rng(17);
  for (int n = 0; n < 200; ++n) {
    const int count = 2 + rng() % 60;
    // Slopes run from -4 to 4 in steps of 1/250.
    const long double slope = (static_cast<int>(rng() % 2001) - 1000) / 250.0L;
    const long double icpt = static_cast<int>(rng() % 4001) - 2000;
    const int spread = 1 + rng() % 5000;  // page coordinates: products beyond 32 bits
    const int type = n % 2 ? FIT_LINE_Y : FIT_LINE_X;
    std::vector<PMPoint> pts;
    for (int i = 0; i < count; ++i) {
      int t = static_cast<int>(rng() % (2 * spread + 1)) - spread;
      // Noise of at most 3 plus rounding of at most 0.5 keeps the mean squared error within 12.25,
      // so the expected quality stays clear of the cut-off at 20.
      int noise = static_cast<int>(rng() % 7) - 3;
      if (type == FIT_LINE_Y)
        pts.push_back({t, static_cast<int32_t>(std::lround(static_cast<double>(slope * t + icpt))) + noise});
      else
        pts.push_back({static_cast<int32_t>(std::lround(static_cast<double>(slope * t + icpt))) + noise, t});
    }
    // Regress v on u in long double.
    long double su = 0, sv = 0, suv = 0, suu = 0;
    for (auto &p : pts) {
      // u is the independent coordinate and v the regressed one, so one set of formulas serves
      // both fit types.
      long double u = type == FIT_LINE_Y ? p.x : p.y, v = type == FIT_LINE_Y ? p.y : p.x;
      su += u;
      sv += v;
      suv += u * v;
      suu += u * u;
    }
    const long double d = count * suu - su * su;
    // With all u equal there is no slope to compare.
    if (d == 0) continue;
    const long double m = (count * suv - su * sv) / d, c = (sv - m * su) / count;
    Fit f = RunFit(pts, type);
    ASSERT_EQ(f.rc, 0);
    // Line Y is (-m, 1, -c) and line X (1, -m, -c), scaled by a power of two s.
    const long double s = type == FIT_LINE_Y ? f.b : f.a;
    const int32_t slopeCoef = type == FIT_LINE_Y ? f.a : f.b;
    // The coefficient that is 1 before scaling carries s itself. A power of two shares no bit with
    // the number one below it.
    EXPECT_TRUE(s > 0 && (static_cast<int64_t>(s) & (static_cast<int64_t>(s) - 1)) == 0) << s;
    // Truncation to an integer loses less than 1, hence this tolerance.
    EXPECT_NEAR(slopeCoef, static_cast<double>(-m * s), 1.0) << "case " << n;
    EXPECT_NEAR(f.k, static_cast<double>(-c * s), 1.0) << "case " << n;
    const int32_t biggest = std::max({std::abs(f.a), std::abs(f.b), std::abs(f.k)});
    // A scaled value just above 32768 truncates to 32768, so the lower bound is tested against
    // 32767.
    EXPECT_GT(biggest, 32767);
    EXPECT_LE(biggest, 65536);
    // Mean squared residual of the fitted line.
    long double e = 0;
    for (auto &p : pts) {
      long double u = type == FIT_LINE_Y ? p.x : p.y, v = type == FIT_LINE_Y ? p.y : p.x;
      e += (v - m * u - c) * (v - m * u - c);
    }
    e /= count;
    const long double q = e >= 20 ? 0 : 100 - 5 * e;
    EXPECT_NEAR(static_cast<double>(f.quality), static_cast<double>(q), 1.0);
  }
}

TEST(Centroids, MeansAndRefusals) {
  // Declared from the tail so that each node can take the address of the next. The sums are x = 2
  // + 3 - 4 = 1 and y = 0 + 2 + 9 = 11.
  PMPointNode c{-4, 9, nullptr}, b{3, 2, &c}, a{2, 0, &b};
  int32_t ix = 0, iy = 0;
  EXPECT_EQ(GetPointListCentroidInt(&a, &ix, &iy), 3);
  EXPECT_EQ(ix, 0);  // 1 / 3 truncated
  EXPECT_EQ(iy, 3);
  double x = 0, y = 0;
  EXPECT_EQ(GetPointListCentroid(&a, &x, &y), 3);
  EXPECT_DOUBLE_EQ(x, 1.0 / 3);
  EXPECT_DOUBLE_EQ(y, 11.0 / 3);
  const PMPoint arr[2] = {{2000000000, 1}, {2000000000, 2}};  // sums beyond 32 bits
  EXPECT_EQ(GetPointArrayCentroid(arr, 2, &x, &y), 2);
  EXPECT_DOUBLE_EQ(x, 2e9);
  EXPECT_DOUBLE_EQ(y, 1.5);
  EXPECT_EQ(GetPointListCentroid(nullptr, &x, &y), SS_BADVALUE);
  EXPECT_EQ(GetPointListCentroidInt(&a, nullptr, &iy), SS_BADVALUE);
  EXPECT_EQ(GetPointArrayCentroid(nullptr, 2, &x, &y), SS_BADVALUE);
  // The array is valid here, so the empty count alone decides the code.
  EXPECT_EQ(GetPointArrayCentroid(arr, 0, &x, &y), SS_ILLEGALDATA);
}

TEST(Degrees, TrigAndExtremes) {
  // The tolerance is needed because pi is not exact in double.
  EXPECT_NEAR(CosDegree(60), 0.5, 1e-15);
  EXPECT_NEAR(SinDegree(30), 0.5, 1e-15);
  EXPECT_NEAR(TanDegree(45), 1.0, 1e-15);
  EXPECT_EQ(MaxOf3(-1, 7, 3), 7);
  EXPECT_EQ(MinOf3(-1, 7, -3), -3);
}

}  // namespace
