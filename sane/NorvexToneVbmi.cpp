// The three-table byte lookup built for AVX-512 VBMI: a 256-entry table is four
// 64-byte registers, and two two-register byte permutes plus a blend on the
// index's top bit look up 64 bytes at once. Called only on a processor with
// VBMI and BW (MapTriples checks).
#include <cstdint>

#include "NorvexTone.h"

#if defined(__x86_64__)
// The intrinsics come in first: they keep their own targets. clang has no
// target pragma, only an attribute pushed onto the functions that follow.
#include <immintrin.h>
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx512f,avx512bw,avx512vbmi"))), apply_to = function)
#else
#pragma GCC target("avx512f,avx512bw,avx512vbmi")
#endif

namespace {

constexpr uint64_t kVectorBytes = 64;
constexpr uint64_t kGroupBytes = 3 * kVectorBytes;  // three vectors: the channels' order starts over

struct Table {
  __m512i quarter[4];  // entries 0..63, 64..127, 128..191, 192..255
};

__m512i Look(const Table &t, __m512i x, __mmask64 high) {
  const __m512i lo = _mm512_permutex2var_epi8(t.quarter[0], x, t.quarter[1]);
  const __m512i hi = _mm512_permutex2var_epi8(t.quarter[2], x, t.quarter[3]);
  return _mm512_mask_blend_epi8(high, lo, hi);
}

}  // namespace

uint64_t MapTriplesVbmi(unsigned char *data, uint64_t bytes, const unsigned char *const tables[3]) {
  Table t[3];
  for (int c = 0; c < 3; ++c)
    for (int q = 0; q < 4; ++q) t[c].quarter[q] = _mm512_loadu_si512(tables[c] + q * kVectorBytes);
  // channel[v][c]: the bytes of the group's vector v that belong to channel c.
  __mmask64 channel[3][3] = {};
  for (uint64_t v = 0; v < 3; ++v)
    for (uint64_t k = 0; k < kVectorBytes; ++k) channel[v][(v * kVectorBytes + k) % 3] |= __mmask64(1) << k;
  uint64_t i = 0;
  for (; i + kGroupBytes <= bytes; i += kGroupBytes)
    for (uint64_t v = 0; v < 3; ++v) {
      unsigned char *p = data + i + v * kVectorBytes;
      const __m512i x = _mm512_loadu_si512(p);
      const __mmask64 high = _mm512_movepi8_mask(x);
      __m512i out = Look(t[0], x, high);
      out = _mm512_mask_blend_epi8(channel[v][1], out, Look(t[1], x, high));
      out = _mm512_mask_blend_epi8(channel[v][2], out, Look(t[2], x, high));
      _mm512_storeu_si512(p, out);
    }
  return i;
}

#if defined(__clang__)
#pragma clang attribute pop
#endif
#else
uint64_t MapTriplesVbmi(unsigned char *, uint64_t, const unsigned char *const[3]) { return 0; }
#endif
