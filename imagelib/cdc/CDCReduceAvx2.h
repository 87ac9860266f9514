// The colour reduction of the working images built for AVX2: eight output
// columns a step with the same integer arithmetic as the four-column SSE2 rows
// (CDCResizeImage.cpp), so the bytes never depend on the processor. Called only
// where cdcResamplePath() is kAvx2.
#pragma once
#include <cstdint>

// What every row of one reduction shares.
struct CdcReduceLanes {
  const int32_t *offset0, *offset1;  // per output column: byte offsets of its two sampled pixels in a row
  const uint8_t *wholeWords;         // per four output columns: 1 when each pixel's 4-byte read stays in its row
  const int32_t *compPair;           // per output column: its compensation, twice both columns', bounded
  int16_t weightsY[8], weightsCb[8], weightsCr[8];  // a component's weights in two pixels' byte order
  // Twice the white-balance offsets (twice may not fit 16 bits): what fits a
  // 16-bit lane is (2 offset + Cb) >> 1, for |offset| <= kCdcLaneOffsetMax
  // (cdc/CDCReduceShared.h).
  int32_t twiceCbOffset, twiceCrOffset;
  bool comp, chr;                                   // planes written besides the luminance
};

// One row's source rows and the planes' rows it writes (comp and chr null when not written).
struct CdcReduceRow {
  const uint8_t *a, *b;
  uint8_t *lum, *comp, *chr;
};

// Columns from x (a multiple of eight) on, eight at a time, while a group's
// reads stay in their rows and a whole group remains before end; returns the
// first column not done.
int cdcReduceColourAvx2(const CdcReduceLanes &lanes, const CdcReduceRow &row, int x, int end);
