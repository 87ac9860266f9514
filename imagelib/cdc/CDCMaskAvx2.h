// The packed output mask's background tests of colour pixels built for AVX2:
// eight pixels a vector, their bytes spread from two loads that read no byte
// past the pixels tested, with the SSE2 tests' integer arithmetic (the mask's
// bytes never depend on the processor). Called only where cdcResamplePath()
// is kAvx2.
#pragma once
#include <cstdint>

// One line's background test: a pixel is background-like when
// above < (its bytes times the weights, summed) >> levelShift < below.
struct CdcBackingLanes {
  int16_t weights[8];  // the luminance weights in two 4-byte pixels' byte order
  int32_t above, below;
  int levelShift;
  int ch;  // bytes a pixel: 3 or 4
};

// Mask bytes of a line from column c (a multiple of four) on, sixteen pixels
// a step while a whole step remains before end; returns the first column not done.
int64_t cdcPutBackingBytesAvx2(const CdcBackingLanes &test, const uint8_t *row, uint8_t *out, int64_t c, int64_t end);
