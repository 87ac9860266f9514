// The resampling kernel built for AVX2: sixteen 16-bit lanes a vector, so a
// group of sixteen pixels takes one vector a byte of the pixel. Called only
// on a processor with AVX2 (cdcResamplePath).
#include <cstdint>
#include <cstring>

#include "cdc/CDCResample.h"

#if defined(__SSE2__) && (defined(__x86_64__) || defined(__i386__))
#pragma GCC target("avx2")
#define CDC_RESAMPLE_AVX2 1  // the kernel's sixteen-lane vectors
#endif

#include "cdc/CDCResampleKernel.h"

#ifdef CDC_RESAMPLE_AVX2

// Sixteen pixels a group at every pixel size; eight where a line step breaks them.
void cdcResampleAvx2(const CDCResampleRun &run, uint8_t *out) { RunByChannels<Lanes16, 16, 16>(run, out); }
#endif
