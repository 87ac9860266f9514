// The resampling kernel built for AVX2: sixteen 16-bit lanes a vector, so a
// group of sixteen pixels takes one vector a byte of the pixel. Called only
// on a processor with AVX2 (cdcResamplePath).
#include <cstdint>
#include <cstring>

#include "cdc/CDCResample.h"

#include "cdc/CDCAvx2Begin.h"

#include "cdc/CDCResampleKernel.h"

#ifdef CDC_AVX2_TARGET

// Sixteen pixels a group at every pixel size; eight where a line step breaks them.
void cdcResampleAvx2(const CDCResampleRun &run, uint8_t *out) { RunByChannels<Lanes16, 16, 16>(run, out); }

#endif
#include "cdc/CDCAvx2End.h"
