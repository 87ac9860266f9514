// Tables for resampling by small rational ratios (1/6 .. 1/1).
#pragma once
#include <cstdint>

// Ratio r1 / r2 (both multiples of 100) as numerator / denominator, or 0 / 0 when it
// is none of 1/6, 1/5, 1/4, 1/3, 2/5, 1/2, 3/5, 2/3, 3/4, 4/5, 5/6, 1/1. Each null
// table pointer receives a zero-filled block of denominator^2 entries (release
// with FreeMemory); entry [i * denominator + j] holds, table by table: the
// fractional part of j * r1 / r2 in sixtieths, that of i * r1 / r2, and their
// whole parts. Returns 0, ERR_LOWMEMORY or ERR_NOTSUPPORT.
int32_t BuildRatioTables(int32_t r1, int32_t r2, int64_t **fracX, int64_t **fracY, int64_t **wholeX,
                         int64_t **wholeY, int32_t *numerator, int32_t *denominator);

// For l < period^2 and m < 256: first[l][m] = m * w1[l] * 60,
// second[l][m] = w2[l] * 60 * m, third[l][m] = w2[l] * w1[l] * m. Each of the three
// outputs is an array of period^2 tables of 256 values; release with
// FreeWeightProductTables. Returns 0 or ERR_LOWMEMORY (nothing left allocated).
int32_t BuildWeightProductTables(const int32_t *w1, const int32_t *w2, int32_t period, int32_t ***first,
                                 int32_t ***second, int32_t ***third);
void FreeWeightProductTables(int32_t **tables, int32_t period);
