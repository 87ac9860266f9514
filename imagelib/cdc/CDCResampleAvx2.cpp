// The resampling kernel built for AVX2: sixteen 16-bit lanes a vector, so a
// group of sixteen pixels takes one vector a byte of the pixel. Called only
// on a processor with AVX2 (cdcResamplePath).
#include <cstdint>
#include <cstring>

#include "cdc/CDCResample.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
// The intrinsics come in first: they keep their own targets. clang has no
// target pragma, only an attribute pushed onto the functions that follow.
#include <immintrin.h>
#if defined(__clang__)
#pragma clang attribute push(__attribute__((target("avx2"))), apply_to = function)
#else
#pragma GCC target("avx2")
#endif
#define CDC_RESAMPLE_AVX2 1  // the kernel's sixteen-lane vectors
#endif

#include "cdc/CDCResampleKernel.h"

#ifdef CDC_RESAMPLE_AVX2

// Sixteen pixels a group at every pixel size; eight where a line step breaks them.
void cdcResampleAvx2(const CDCResampleRun &run, uint8_t *out) { RunByChannels<Lanes16, 16, 16>(run, out); }

#if defined(__clang__)
#pragma clang attribute pop
#endif
#endif
