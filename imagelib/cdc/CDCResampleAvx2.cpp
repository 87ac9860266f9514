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

void cdcResampleAvx2(const CDCResampleRun &run, uint8_t *out) {
  switch (run.channels) {
    case 1: SimdRun<Lanes16, 1, 16>(run, out); break;
    case 3: SimdRun<Lanes16, 3, 16>(run, out); break;
    default: SimdRun<Lanes16, 4, 16>(run, out); break;
  }
}
#endif
