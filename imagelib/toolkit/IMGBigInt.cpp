// Sign-and-magnitude arithmetic on 225-bit integers. Results are formed in a
// temporary so that the output may alias an operand; a zero result always
// carries sign 0, so comparisons and text never see a negative zero.
#include "toolkit/IMGBigInt.h"

#include <cstring>

namespace {

// Limb indices run against significance: carries and borrows walk from kLast down to kFirst, while
// comparison and division by ten walk from kFirst up.
constexpr int kFirst = 1;   // most significant limb
constexpr int kLast = 15;   // least significant limb
constexpr uint32_t kLimbMask = 0x7FFF;
constexpr int kLimbBits = 15;
constexpr int kMaxBits = 225;

// Folds any nonzero sign word to IMG_BIG_NEGATIVE, so that two signs can be compared with ==.
uint32_t signOf(const imgBigInt *x) { return x->w[0] ? IMG_BIG_NEGATIVE : 0; }

bool magIsZero(const imgBigInt &x) {
  for (int i = kFirst; i <= kLast; ++i)
    if (x.w[i]) return false;
  return true;
}

void clear(imgBigInt &x) { std::memset(&x, 0, sizeof x); }

// The first differing limb from the top decides. Limbs are compared unmasked, so each must already
// be below 0x8000.
int magCompare(const imgBigInt &a, const imgBigInt &b) {
  for (int i = kFirst; i <= kLast; ++i) {
    if (a.w[i] != b.w[i]) return a.w[i] < b.w[i] ? -1 : 1;
  }
  return 0;
}

// r = |a| + |b|, the carry out of the top limb dropped.
void magAdd(const imgBigInt &a, const imgBigInt &b, imgBigInt &r) {
  uint32_t carry = 0;
  for (int i = kLast; i >= kFirst; --i) {
    // The largest sum is 0x7FFF + 0x7FFF + 1 = 0xFFFF, so the carry is 0 or 1.
    uint32_t s = (a.w[i] & kLimbMask) + (b.w[i] & kLimbMask) + carry;
    r.w[i] = s & kLimbMask;
    carry = s >> kLimbBits;
  }
}

// r = |a| - |b| for |a| >= |b|.
void magSub(const imgBigInt &a, const imgBigInt &b, imgBigInt &r) {
  uint32_t borrow = 0;
  for (int i = kLast; i >= kFirst; --i) {
    // The added 0x8000 keeps the word from going below zero, and bit 15 survives exactly when no
    // borrow is needed. For 3 - 5 the word is 0x7FFE: the limb becomes 0x7FFE and the next limb
    // pays a borrow of 1.
    uint32_t word = (a.w[i] & kLimbMask) - (b.w[i] & kLimbMask) - borrow + 0x8000;
    r.w[i] = word & kLimbMask;
    borrow = 1 - (word >> kLimbBits);
  }
}

// Shifts in place, first by whole limbs and then by the remaining bits; 20 bits are one limb and 5
// bits. Bits pushed past the top limb are lost.
void magShiftLeft(imgBigInt &x, int bits) {
  if (bits <= 0) return;
  if (bits >= kMaxBits) {
    for (int i = kFirst; i <= kLast; ++i) x.w[i] = 0;
    return;
  }
  int words = bits / kLimbBits, rest = bits % kLimbBits;
  // Ascending order matters: each limb is read from a higher index before that index is
  // overwritten.
  for (int i = kFirst; i <= kLast; ++i) x.w[i] = (i + words <= kLast) ? x.w[i + words] : 0;
  if (rest) {
    for (int i = kFirst; i <= kLast; ++i) {
      uint32_t lower = (i < kLast) ? x.w[i + 1] : 0;
      x.w[i] = ((x.w[i] << rest) | (lower >> (kLimbBits - rest))) & kLimbMask;
    }
  }
}

void magShiftRight(imgBigInt &x, int bits) {
  if (bits <= 0) return;
  if (bits >= kMaxBits) {
    for (int i = kFirst; i <= kLast; ++i) x.w[i] = 0;
    return;
  }
  int words = bits / kLimbBits, rest = bits % kLimbBits;
  // The mirror of the left shift, so it runs downward to read lower indices before they change.
  for (int i = kLast; i >= kFirst; --i) x.w[i] = (i - words >= kFirst) ? x.w[i - words] : 0;
  if (rest) {
    for (int i = kLast; i >= kFirst; --i) {
      uint32_t upper = (i > kFirst) ? x.w[i - 1] : 0;
      x.w[i] = ((x.w[i] >> rest) | (upper << (kLimbBits - rest))) & kLimbMask;
    }
  }
}

// Bit 0 is the lowest bit of w[15]; bit 17 is bit 2 of w[14].
void setBit(imgBigInt &x, int bit) {
  x.w[kLast - bit / kLimbBits] |= 1u << (bit % kLimbBits);
}

// Store r (made canonical: zero has sign 0) into out, or into a when out is NULL.
void store(imgBigInt r, imgBigInt *a, imgBigInt *out) {
  // Products, quotients and right shifts get their sign apart from their magnitude, so a zero can
  // arrive here marked negative.
  if (magIsZero(r)) r.w[0] = 0;
  imgBigInt *dst = out ? out : a;
  if (dst) *dst = r;
}

// Signed sum a + (bNegated ? -b : b).
imgBigInt addSigned(const imgBigInt &a, const imgBigInt &b, bool negateB) {
  uint32_t sa = signOf(&a);
  uint32_t sb = signOf(&b);
  if (negateB) sb = sb ? 0 : IMG_BIG_NEGATIVE;
  imgBigInt r;
  clear(r);
  if (sa == sb) {
    magAdd(a, b, r);
    r.w[0] = sa;
    return r;
  }
  // With unlike signs the smaller magnitude is taken from the larger, as magSub requires, and the
  // larger operand gives the sign: 3 + (-8) becomes -(8 - 3). Equal magnitudes leave the cleared
  // r, a zero with sign 0.
  int c = magCompare(a, b);
  if (c == 0) return r;
  if (c > 0) {
    magSub(a, b, r);
    r.w[0] = sa;
  } else {
    magSub(b, a, r);
    r.w[0] = sb;
  }
  return r;
}

imgBigInt fromInt(int32_t n) {
  imgBigInt r;
  imgBigFromInt(n, &r);
  return r;
}

// |a| divided by |b|: quotient and remainder magnitudes. A zero divisor gives
// quotient 0 and remainder |a| rather than looping.
void magDivide(const imgBigInt &a, const imgBigInt &b, imgBigInt &q, imgBigInt &rem) {
  // q and rem are written while a and b are still needed, so they must be separate objects;
  // imgBigDivMod passes locals.
  clear(q);
  rem = a;
  rem.w[0] = 0;
  imgBigInt d = b;
  d.w[0] = 0;
  if (magIsZero(d)) return;
  // Binary long division: d is b doubled k times. For 13 / 3, d grows 3, 6, 12, 24 with k = 3;
  // halving back, 12 fits and sets bit 2 with remainder 1, then 6 and 3 do not fit, giving
  // quotient 4.
  int k = 0;
  // Stop doubling once the top bit is reached so that the divisor cannot wrap.
  while (magCompare(d, rem) <= 0 && !(d.w[kFirst] & 0x4000)) {
    magShiftLeft(d, 1);
    ++k;
  }
  // True only when doubling stopped at the top bit with d still not above rem. That multiple has
  // to be taken before the first halving.
  if (magCompare(d, rem) <= 0) {
    magSub(rem, d, rem);
    setBit(q, k);
  }
  while (k > 0) {
    // Each halving undoes a doubling that lost no bit, so d is exact. As rem is below twice the
    // new d, one subtraction per step is enough.
    magShiftRight(d, 1);
    --k;
    if (magCompare(d, rem) <= 0) {
      magSub(rem, d, rem);
      setBit(q, k);
    }
  }
}

// Serves quotients as well as products. It looks at signs alone, so a zero result may be given a
// negative sign until store clears it.
uint32_t productSign(const imgBigInt &a, const imgBigInt &b) {
  return signOf(&a) == signOf(&b) ? 0 : IMG_BIG_NEGATIVE;
}

}  // namespace

void imgBigFromInt(int32_t n, imgBigInt *out) {
  if (!out) return;
  clear(*out);
  uint32_t m = static_cast<uint32_t>(n);
  if (n < 0) {
    out->w[0] = IMG_BIG_NEGATIVE;
    // Negating in unsigned arithmetic also covers INT32_MIN, whose magnitude 2^31 has no int32_t
    // form.
    m = 0u - m;
  }
  // 100000 is 3 * 32768 + 1696, so w[14] becomes 3 and w[15] 1696. The remaining limbs keep the
  // zero from clear.
  for (int i = kLast; i >= kFirst && m; --i) {
    out->w[i] = m & kLimbMask;
    m >>= kLimbBits;
  }
}

// Keeps the value modulo 2^32: higher bits are shifted out of v, and a value outside the int32_t
// range is not reported.
int32_t imgBigToInt(const imgBigInt *x) {
  uint32_t v = 0;
  for (int i = kFirst; i <= kLast; ++i) v = (v << kLimbBits) + x->w[i];
  if (x->w[0]) v = 0u - v;
  return static_cast<int32_t>(v);
}

void imgBigCopy(const imgBigInt *src, imgBigInt *dst) {
  if (src && dst) *dst = *src;
}

int imgBigCompareMagnitude(const imgBigInt *a, const imgBigInt *b) { return magCompare(*a, *b); }

int imgBigCompare(const imgBigInt *a, const imgBigInt *b) {
  // A zero magnitude is zero whatever its sign word says.
  bool na = signOf(a) && !magIsZero(*a);
  bool nb = signOf(b) && !magIsZero(*b);
  // Unlike signs settle the order. For two negatives the magnitude order is reversed: -7 against
  // -2 compares as 1 and returns -1.
  if (na != nb) return na ? -1 : 1;
  int c = magCompare(*a, *b);
  return na ? -c : c;
}

int imgBigCompareInt(const imgBigInt *a, int32_t n) {
  imgBigInt b = fromInt(n);
  return imgBigCompare(a, &b);
}

// The sign of n is ignored along with that of a, so 5 and -5 give the same answer.
int imgBigCompareMagnitudeInt(const imgBigInt *a, int32_t n) {
  imgBigInt b = fromInt(n);
  return magCompare(*a, b);
}

void imgBigAdd(imgBigInt *a, const imgBigInt *b, imgBigInt *out) { store(addSigned(*a, *b, false), a, out); }

void imgBigSub(imgBigInt *a, const imgBigInt *b, imgBigInt *out) { store(addSigned(*a, *b, true), a, out); }

void imgBigMul(imgBigInt *a, const imgBigInt *b, imgBigInt *out) {
  // Weight i is limb 15 - i; only weights 0..14 are kept.
  uint64_t acc[kLast] = {};
  // Schoolbook multiplication by columns. A product is below 2^30 and a column collects at most 15
  // of them, so the sums stay below 2^34 and carries can wait until the end. Columns from weight
  // 15 up are skipped, which leaves the magnitude modulo 2^225.
  for (int i = 0; i < kLast; ++i) {
    uint64_t ai = a->w[kLast - i] & kLimbMask;
    if (!ai) continue;
    for (int j = 0; i + j < kLast; ++j) acc[i + j] += ai * (b->w[kLast - j] & kLimbMask);
  }
  imgBigInt r;
  clear(r);
  uint64_t carry = 0;
  for (int k = 0; k < kLast; ++k) {
    uint64_t s = acc[k] + carry;
    r.w[kLast - k] = static_cast<uint32_t>(s & kLimbMask);
    carry = s >> kLimbBits;
  }
  r.w[0] = productSign(*a, *b);
  store(r, a, out);
}

void imgBigAddInt(imgBigInt *a, int32_t n, imgBigInt *out) {
  imgBigInt b = fromInt(n);
  imgBigAdd(a, &b, out);
}

void imgBigSubInt(imgBigInt *a, int32_t n, imgBigInt *out) {
  imgBigInt b = fromInt(n);
  imgBigSub(a, &b, out);
}

void imgBigMulInt(imgBigInt *a, int32_t n, imgBigInt *out) {
  imgBigInt b = fromInt(n);
  imgBigMul(a, &b, out);
}

// The first operand is a plain integer that cannot take the result, so a NULL out makes the call
// do nothing.
void imgBigIntSub(int32_t n, const imgBigInt *a, imgBigInt *out) {
  if (!out) return;
  imgBigInt x = fromInt(n);
  store(addSigned(x, *a, true), nullptr, out);
}

void imgBigShiftLeft(imgBigInt *x, int bits, imgBigInt *out) {
  imgBigInt r = *x;
  magShiftLeft(r, bits);
  store(r, x, out);
}

// The magnitude is shifted and the sign kept, which rounds toward zero: -5 shifted by 1 gives -2,
// where an arithmetic shift would give -3.
void imgBigShiftRight(imgBigInt *x, int bits, imgBigInt *out) {
  imgBigInt r = *x;
  magShiftRight(r, bits);
  store(r, x, out);
}

// Truncating division with a = q * b + r: -7 by 2 gives -3 and -1. Both results are finished in
// locals before either is stored, so the outputs may alias a or b. A zero divisor gives quotient 0
// and remainder a.
void imgBigDivMod(const imgBigInt *a, const imgBigInt *b, imgBigInt *quotient, imgBigInt *remainder) {
  imgBigInt q, r;
  magDivide(*a, *b, q, r);
  q.w[0] = productSign(*a, *b);
  r.w[0] = signOf(a);
  if (quotient) store(q, nullptr, quotient);
  if (remainder) store(r, nullptr, remainder);
}

void imgBigDiv(imgBigInt *a, const imgBigInt *b, imgBigInt *out) {
  imgBigDivMod(a, b, out ? out : a, nullptr);
}

void imgBigMod(imgBigInt *a, const imgBigInt *b, imgBigInt *out) {
  imgBigDivMod(a, b, nullptr, out ? out : a);
}

void imgBigDivInt(imgBigInt *a, int32_t n, imgBigInt *out) {
  imgBigInt b = fromInt(n);
  imgBigDiv(a, &b, out);
}

void imgBigIntDiv(int32_t n, const imgBigInt *b, imgBigInt *out) {
  if (!out) return;
  imgBigInt a = fromInt(n);
  imgBigDivMod(&a, b, out, nullptr);
}

// The remainder's magnitude is below that of n, at most 2^31 - 1, so it fits the return type. For
// n = 0 the remainder is a itself, cut to its low 32 bits.
int32_t imgBigModInt(const imgBigInt *a, int32_t n) {
  imgBigInt b = fromInt(n), r;
  imgBigDivMod(a, &b, nullptr, &r);
  return imgBigToInt(&r);
}

// text needs room for IMG_BIG_TEXT_SIZE characters: a 225-bit magnitude has up to 68 digits, plus
// sign and terminator.
void imgBigToString(const imgBigInt *x, char *text) {
  if (!text) return;
  imgBigInt m = *x;
  m.w[0] = 0;
  char digits[IMG_BIG_TEXT_SIZE];
  int n = 0;
  while (!magIsZero(m)) {
    // Divide by ten limb by limb; a 15-bit limb plus a remainder below ten fits easily.
    uint32_t rem = 0;
    for (int i = kFirst; i <= kLast; ++i) {
      uint32_t cur = (rem << kLimbBits) | m.w[i];
      m.w[i] = cur / 10;
      rem = cur % 10;
    }
    // Digits appear least significant first and are therefore copied out in reverse below.
    digits[n++] = static_cast<char>('0' + rem);
  }
  int pos = 0;
  if (n == 0) {
    text[pos++] = '0';
  } else {
    // The sign is written only beside digits, so a zero with a set sign word still prints as 0.
    if (x->w[0]) text[pos++] = '-';
    while (n > 0) text[pos++] = digits[--n];
  }
  text[pos] = '\0';
}

namespace {

// Works on a copy of the first factor, so the matrix entries stay unchanged.
imgBigInt product3(const imgBigInt *a, const imgBigInt *b, const imgBigInt *c) {
  imgBigInt r = *a;
  imgBigMul(&r, b, nullptr);
  imgBigMul(&r, c, nullptr);
  return r;
}

}  // namespace

// Adds the three falling diagonals and subtracts the three rising ones. The sum is built in acc,
// so out may be an entry of m.
void imgBigDet3(const imgBigInt *m, imgBigInt *out) {
  if (!out) return;
  imgBigInt acc;
  imgBigFromInt(0, &acc);
  imgBigInt t = product3(&m[0], &m[4], &m[8]);
  imgBigAdd(&acc, &t, nullptr);
  t = product3(&m[2], &m[3], &m[7]);
  imgBigAdd(&acc, &t, nullptr);
  t = product3(&m[1], &m[5], &m[6]);
  imgBigAdd(&acc, &t, nullptr);
  t = product3(&m[2], &m[4], &m[6]);
  imgBigSub(&acc, &t, nullptr);
  t = product3(&m[0], &m[5], &m[7]);
  imgBigSub(&acc, &t, nullptr);
  t = product3(&m[1], &m[3], &m[8]);
  imgBigSub(&acc, &t, nullptr);
  *out = acc;
}

void imgBigDet4(const imgBigInt *m, imgBigInt *out) {
  if (!out) return;
  imgBigInt minor[9], det, term, acc;
  imgBigFromInt(0, &acc);
  // Expansion along the first column with alternating signs; each minor keeps
  // columns 2 to 4 of the three other rows.
  for (int row = 0; row < 4; ++row) {
    int k = 0;
    for (int r = 0; r < 4; ++r) {
      if (r == row) continue;
      for (int c = 1; c < 4; ++c) minor[k++] = m[r * 4 + c];
    }
    imgBigDet3(minor, &det);
    // The product goes to term because a NULL out would overwrite det. Rows 0 and 2 are added,
    // rows 1 and 3 subtracted.
    imgBigMul(&det, &m[row * 4], &term);
    if (row % 2 == 0) {
      imgBigAdd(&acc, &term, nullptr);
    } else {
      imgBigSub(&acc, &term, nullptr);
    }
  }
  *out = acc;
}
