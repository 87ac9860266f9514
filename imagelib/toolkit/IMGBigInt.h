// Fixed-size signed integers for exact geometry: sign word plus 225 magnitude
// bits in fifteen 15-bit limbs, most significant limb first.
#pragma once
#include <cstdint>

struct imgBigInt {
  uint32_t w[16];  // w[0] sign (0 or IMG_BIG_NEGATIVE), w[1..15] limbs, w[15] least significant
};

constexpr uint32_t IMG_BIG_NEGATIVE = 0x7FFF;
constexpr int IMG_BIG_TEXT_SIZE = 70;  // digits, sign and terminator of the widest value

// Every op(a, b, out) writes out, or a when out is NULL; out may alias an argument.
void imgBigFromInt(int32_t n, imgBigInt *out);
int32_t imgBigToInt(const imgBigInt *x);
void imgBigCopy(const imgBigInt *src, imgBigInt *dst);
int imgBigCompareMagnitude(const imgBigInt *a, const imgBigInt *b);
int imgBigCompare(const imgBigInt *a, const imgBigInt *b);
int imgBigCompareInt(const imgBigInt *a, int32_t n);
int imgBigCompareMagnitudeInt(const imgBigInt *a, int32_t n);
void imgBigAdd(imgBigInt *a, const imgBigInt *b, imgBigInt *out);
void imgBigSub(imgBigInt *a, const imgBigInt *b, imgBigInt *out);
void imgBigMul(imgBigInt *a, const imgBigInt *b, imgBigInt *out);
void imgBigAddInt(imgBigInt *a, int32_t n, imgBigInt *out);
void imgBigSubInt(imgBigInt *a, int32_t n, imgBigInt *out);
void imgBigMulInt(imgBigInt *a, int32_t n, imgBigInt *out);
void imgBigIntSub(int32_t n, const imgBigInt *a, imgBigInt *out);
void imgBigShiftLeft(imgBigInt *x, int bits, imgBigInt *out);
void imgBigShiftRight(imgBigInt *x, int bits, imgBigInt *out);
void imgBigDivMod(const imgBigInt *a, const imgBigInt *b, imgBigInt *quotient, imgBigInt *remainder);
void imgBigDiv(imgBigInt *a, const imgBigInt *b, imgBigInt *out);
void imgBigMod(imgBigInt *a, const imgBigInt *b, imgBigInt *out);
void imgBigDivInt(imgBigInt *a, int32_t n, imgBigInt *out);
void imgBigIntDiv(int32_t n, const imgBigInt *b, imgBigInt *out);
int32_t imgBigModInt(const imgBigInt *a, int32_t n);
void imgBigToString(const imgBigInt *x, char *text);
// Determinants of a row-major matrix: m holds 9 (3 x 3) or 16 (4 x 4) entries.
void imgBigDet3(const imgBigInt *m, imgBigInt *out);
void imgBigDet4(const imgBigInt *m, imgBigInt *out);
