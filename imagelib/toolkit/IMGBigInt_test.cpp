/*
 * Checks the big-integer routines against fixed cases with known answers and against seeded random
 * values worked out in 128-bit compiler integers. fromI128 and toI128 carry values between the two
 * forms, while determinants are compared as decimal text. Where results outgrow 128 bits,
 * identities such as q * b + r == a replace the reference. Seeds are constant, so a failing round
 * can be repeated. The reference helpers and the tests that use them need __int128; without it,
 * one test reports itself as skipped.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>

#include "toolkit/IMGBigInt.h"

namespace {

#ifdef __SIZEOF_INT128__  // the reference values come from 128-bit integers (none on i386)
using i128 = __int128;
using u128 = unsigned __int128;

// Builds the limbs directly rather than through the library, so that a conversion error there
// cannot hide in the inputs.
imgBigInt fromI128(i128 v) {
  imgBigInt r;
  std::memset(&r, 0, sizeof r);
  // Unsigned negation avoids signed overflow for the most negative value.
  u128 m = v < 0 ? u128(0) - u128(v) : u128(v);
  if (v < 0) r.w[0] = IMG_BIG_NEGATIVE;
  for (int i = 15; i >= 1 && m; --i) {
    r.w[i] = uint32_t(m & 0x7FFF);
    m >>= 15;
  }
  return r;
}

// Only for magnitudes below 2^127.
i128 toI128(const imgBigInt &x) {
  u128 m = 0;
  // Limbs are joined without a mask, so a limb wider than 15 bits would spoil the value and show
  // up as a mismatch.
  for (int i = 1; i <= 15; ++i) m = (m << 15) | x.w[i];
  return x.w[0] ? -i128(m) : i128(m);
}

#endif

std::string text(const imgBigInt &x) {
  char buf[IMG_BIG_TEXT_SIZE];
  imgBigToString(&x, buf);
  return buf;
}

#ifdef __SIZEOF_INT128__
std::string i128Text(i128 v) {
  if (v == 0) return "0";
  bool neg = v < 0;
  u128 m = neg ? u128(0) - u128(v) : u128(v);
  std::string s;
  while (m) {
    s.insert(s.begin(), char('0' + int(m % 10)));
    m /= 10;
  }
  return neg ? "-" + s : s;
}

// Random value of up to `bits` magnitude bits, either sign.
i128 randomValue(std::mt19937_64 &rng, int bits) {
  // The bit length is drawn first, so short values, zero included, turn up as readily as long
  // ones.
  int b = int(rng() % (bits + 1));
  u128 m = (u128(rng()) << 64) | rng();
  // Lengths 0 and 128 are handled apart, since a shift by the full width of the type is undefined.
  m = b == 0 ? 0 : (b >= 128 ? m : m & ((u128(1) << b) - 1));
  if (b >= 127) m &= (u128(1) << 126) - 1;
  return (rng() & 1) ? -i128(m) : i128(m);
}

// The comparison functions return exactly -1, 0 or 1, which lets the tests use EXPECT_EQ with
// this.
int sign(i128 v) { return v < 0 ? -1 : (v > 0 ? 1 : 0); }
#endif

}  // namespace

TEST(BigInt, PartCases) {
  imgBigInt x;
  imgBigFromInt(-123456789, &x);
  EXPECT_EQ(imgBigToInt(&x), -123456789);
  imgBigFromInt(INT32_MIN, &x);
  EXPECT_EQ(imgBigToInt(&x), INT32_MIN);
  EXPECT_EQ(text(x), "-2147483648");

  imgBigInt a, b, p;
  // 2^30 squared is 2^60, beyond 32 bits, so the product must carry through several limbs.
  imgBigFromInt(1 << 30, &a);
  imgBigFromInt(1 << 30, &b);
  imgBigMul(&a, &b, &p);
  EXPECT_EQ(text(p), "1152921504606846976");
  imgBigFromInt(-(1 << 30), &a);
  imgBigMul(&a, &b, &p);
  EXPECT_EQ(text(p), "-1152921504606846976");

  // Covers the four sign pairs of 7 and 2, an exact division, and a dividend smaller than its
  // divisor. The remainder follows the dividend's sign.
  struct DivCase { int32_t a, b, q, r; };
  for (DivCase c : {DivCase{-7, 2, -3, -1}, DivCase{7, -2, -3, 1}, DivCase{-7, -2, 3, -1},
                    DivCase{7, 2, 3, 1}, DivCase{6, 3, 2, 0}, DivCase{1, 5, 0, 1}}) {
    imgBigInt na, nb, q, r;
    imgBigFromInt(c.a, &na);
    imgBigFromInt(c.b, &nb);
    imgBigDivMod(&na, &nb, &q, &r);
    EXPECT_EQ(imgBigToInt(&q), c.q) << c.a << "/" << c.b;
    EXPECT_EQ(imgBigToInt(&r), c.r) << c.a << "%" << c.b;
    EXPECT_EQ(imgBigModInt(&na, c.b), c.r);
  }

  imgBigInt z;
  imgBigFromInt(0, &z);
  EXPECT_EQ(text(z), "0");
  imgBigFromInt(-45, &z);
  EXPECT_EQ(text(z), "-45");
}

TEST(BigInt, ZeroResultsCarryNoSign) {
  imgBigInt zero, neg, r;
  imgBigFromInt(0, &zero);
  imgBigFromInt(-5, &neg);
  imgBigMul(&zero, &neg, &r);  // the sign is formed apart from the magnitude
  EXPECT_EQ(r.w[0], 0u);
  EXPECT_EQ(text(r), "0");
  EXPECT_EQ(imgBigCompareInt(&r, 0), 0);
  imgBigFromInt(-1, &r);
  // Shifting out the last bit leaves magnitude 0 with the sign of -1 still attached until it is
  // stored.
  imgBigShiftRight(&r, 1, nullptr);
  EXPECT_EQ(imgBigCompareInt(&r, 0), 0);
  imgBigFromInt(-3, &r);
  // -3 / 7 truncates to 0 although the operand signs differ, the other way to reach a negative
  // zero.
  imgBigDivInt(&r, 7, nullptr);
  EXPECT_EQ(text(r), "0");
}

TEST(BigInt, DivisionByZeroReturns) {
  imgBigInt a, zero, q, r;
  imgBigFromInt(-17, &a);
  imgBigFromInt(0, &zero);
  // The call must end and hand back the dividend, sign included, as remainder.
  imgBigDivMod(&a, &zero, &q, &r);
  EXPECT_EQ(imgBigToInt(&q), 0);
  EXPECT_EQ(imgBigToInt(&r), -17);
  EXPECT_EQ(imgBigModInt(&a, 0), -17);
}

#ifdef __SIZEOF_INT128__
TEST(BigInt, DeterminantsAgainstWideIntegers) {
  std::mt19937_64 rng(7);
  imgBigInt m[16], d;
  // Identity and two equal rows.
  int32_t id3[9] = {1, 0, 0, 0, 1, 0, 0, 0, 1};
  for (int i = 0; i < 9; ++i) imgBigFromInt(id3[i], &m[i]);
  imgBigDet3(m, &d);
  EXPECT_EQ(imgBigToInt(&d), 1);
  // The first and third rows are equal, so the six products have to cancel exactly.
  int32_t eq3[9] = {3, -4, 5, 7, 11, -13, 3, -4, 5};
  for (int i = 0; i < 9; ++i) imgBigFromInt(eq3[i], &m[i]);
  imgBigDet3(m, &d);
  EXPECT_EQ(text(d), "0");

  for (int round = 0; round < 200; ++round) {
    i128 v[16];
    for (int i = 0; i < 16; ++i) {
      // The arithmetic shift by 0 to 30 bits mixes large and small entries and keeps their signs.
      v[i] = i128(int32_t(rng()) >> (rng() % 31));
      imgBigFromInt(int32_t(v[i]), &m[i]);
    }
    // 3 x 3 products of three 32-bit values stay below 2^96.
    i128 d3 = v[0] * v[4] * v[8] + v[2] * v[3] * v[7] + v[1] * v[5] * v[6] - v[2] * v[4] * v[6] -
              v[0] * v[5] * v[7] - v[1] * v[3] * v[8];
    imgBigDet3(m, &d);
    EXPECT_EQ(text(d), i128Text(d3));
    // 4 x 4 with 16-bit entries stays within 128 bits.
    i128 s[16];
    for (int i = 0; i < 16; ++i) {
      // Each of the 24 products of four entries is at most 2^60 in magnitude, well inside the
      // reference type.
      s[i] = i128(int16_t(rng()));
      imgBigFromInt(int32_t(s[i]), &m[i]);
    }
    // Expands by cofactors along the first row, a different route from the diagonal sums in
    // imgBigDet3.
    auto det3 = [](i128 a, i128 b, i128 c, i128 e, i128 f, i128 g, i128 h, i128 i, i128 j) {
      return a * (f * j - g * i) - b * (e * j - g * h) + c * (e * i - f * h);
    };
    i128 d4 = s[0] * det3(s[5], s[6], s[7], s[9], s[10], s[11], s[13], s[14], s[15]) -
              s[4] * det3(s[1], s[2], s[3], s[9], s[10], s[11], s[13], s[14], s[15]) +
              s[8] * det3(s[1], s[2], s[3], s[5], s[6], s[7], s[13], s[14], s[15]) -
              s[12] * det3(s[1], s[2], s[3], s[5], s[6], s[7], s[9], s[10], s[11]);
    imgBigDet4(m, &d);
    EXPECT_EQ(text(d), i128Text(d4));
  }
}

TEST(BigInt, DifferentialAgainstInt128) {
  std::mt19937_64 rng(12345);
  for (int round = 0; round < 6000; ++round) {
    // 125-bit operands keep x + y and x - y below 2^126, so the reference cannot overflow.
    i128 x = randomValue(rng, 125), y = randomValue(rng, 125);
    imgBigInt a = fromI128(x), b = fromI128(y), r;
    SCOPED_TRACE(i128Text(x) + " , " + i128Text(y));

    // Fatal on failure, because the remaining checks of the round rely on this conversion.
    ASSERT_EQ(toI128(a), x);
    EXPECT_EQ(text(a), i128Text(x));
    EXPECT_EQ(imgBigCompare(&a, &b), sign(x - y));
    i128 ax = x < 0 ? -x : x, ay = y < 0 ? -y : y;
    EXPECT_EQ(imgBigCompareMagnitude(&a, &b), sign(ax - ay));

    imgBigAdd(&a, &b, &r);
    EXPECT_EQ(toI128(r), x + y);
    imgBigSub(&a, &b, &r);
    EXPECT_EQ(toI128(r), x - y);

    // Products within 126 bits.
    i128 xs = x >> 62, ys = y >> 62;
    // After the shift a magnitude is at most 2^63, so the product is at most 2^126.
    imgBigInt as = fromI128(xs), bs = fromI128(ys);
    imgBigMul(&as, &bs, &r);
    EXPECT_EQ(toI128(r), xs * ys);

    if (y != 0) {
      imgBigInt q, m;
      imgBigDivMod(&a, &b, &q, &m);
      EXPECT_EQ(toI128(q), x / y);  // C truncates toward zero, as the library does
      EXPECT_EQ(toI128(m), x % y);
    }

    int32_t n = int32_t(rng());
    imgBigAddInt(&a, n, &r);
    EXPECT_EQ(toI128(r), x + n);
    imgBigSubInt(&a, n, &r);
    EXPECT_EQ(toI128(r), x - n);
    imgBigIntSub(n, &a, &r);
    EXPECT_EQ(toI128(r), n - x);
    imgBigMulInt(&as, n, &r);
    EXPECT_EQ(toI128(r), xs * n);
    EXPECT_EQ(imgBigCompareInt(&a, n), sign(x - n));
    if (n != 0) {
      imgBigDivInt(&a, n, &r);
      EXPECT_EQ(toI128(r), x / n);
      // The remainder is smaller in magnitude than n, so the cast loses nothing.
      EXPECT_EQ(imgBigModInt(&a, n), int32_t(x % n));
      // x >> 94 lies within the 32-bit range, comparable to n, so quotients other than 0 occur. It
      // may be 0, which the library accepts; the reference division is skipped then.
      imgBigInt small = fromI128(x >> 94);
      imgBigIntDiv(n, &small, &r);
      if (x >> 94 != 0) {
        EXPECT_EQ(toI128(r), n / (x >> 94));
      }
    }

    int sh = int(rng() % 60);
    imgBigInt s = fromI128(x >> 62);
    imgBigShiftLeft(&s, sh, &r);
    // The reference shifts the magnitude and puts the sign back. Here that avoids shifting a
    // negative value left; in the right shift below it gives truncation, where >> on a negative
    // would round down.
    EXPECT_EQ(toI128(r), (x >> 62 < 0 ? -1 : 1) * ((x >> 62 < 0 ? -(x >> 62) : (x >> 62)) << sh));
    imgBigShiftRight(&a, sh, &r);
    EXPECT_EQ(toI128(r), (x < 0 ? -1 : 1) * (ax >> sh));
  }
}

TEST(BigInt, WideValuesKeepIdentities) {
  // Beyond 128 bits: (a*b)/b == a, q*b + r == a, and text of 2^224.
  std::mt19937_64 rng(99);
  for (int round = 0; round < 500; ++round) {
    // Two 110-bit factors give at most 220 bits, so the product does not wrap at 225.
    imgBigInt a = fromI128(randomValue(rng, 110)), b = fromI128(randomValue(rng, 110));
    if (imgBigCompareInt(&b, 0) == 0) continue;
    imgBigInt p, q, r, back;
    imgBigMul(&a, &b, &p);
    imgBigDivMod(&p, &b, &q, &r);
    EXPECT_EQ(imgBigCompare(&q, &a), 0);
    EXPECT_EQ(imgBigCompareInt(&r, 0), 0);
    imgBigInt c = fromI128(randomValue(rng, 100));
    // Adding c in place makes p in general no longer a multiple of b, so the second division
    // exercises nonzero remainders.
    imgBigAdd(&p, &c, nullptr);
    imgBigDivMod(&p, &b, &q, &r);
    imgBigMul(&q, &b, &back);
    imgBigAdd(&back, &r, nullptr);
    EXPECT_EQ(imgBigCompare(&back, &p), 0);
    // The identity above would also hold for a quotient that is too small; this bound on the
    // remainder rules that out.
    EXPECT_LT(imgBigCompareMagnitude(&r, &b), 0);
  }
  imgBigInt big;
  imgBigFromInt(1, &big);
  imgBigShiftLeft(&big, 224, nullptr);
  EXPECT_EQ(text(big), "26959946667150639794667015087019630673637144422540572481103610249216");
  imgBigInt one;
  imgBigFromInt(1, &one);
  imgBigInt q, r;
  // The divisor 1 has to be doubled 224 times, up to the top bit, where magDivide stops doubling
  // and takes that multiple at once.
  imgBigDivMod(&big, &one, &q, &r);  // a dividend at the top bit still divides
  EXPECT_EQ(imgBigCompare(&q, &big), 0);
  imgBigShiftLeft(&big, 1, nullptr);  // overflow beyond 225 bits is dropped
  EXPECT_EQ(text(big), "0");
}
#else
// Makes the absent comparison visible in the test results instead of letting it pass unnoticed.
TEST(BigInt, AgainstWideIntegers) {
  GTEST_SKIP() << "no 128-bit integer type on this target for the reference values";
}
#endif
