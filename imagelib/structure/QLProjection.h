// Projections and shears along an angle, and the band filter of projection
// profiles. Angles are in thousandths of a degree; shifts come from a
// fixed-point stepper of unit 100000.
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"

// Pixel counts of rect along angle: flags bit 0 along the near-vertical
// direction (columnCounts, rowShifts with H entries), bit 1 along the
// near-horizontal one (rowCounts, columnShifts with W entries). type 1 counts
// (pixel & mask) != 0, type 2 (pixel & mask) == 0. 0, -2, -11 for a record
// whose mode cannot grow.
struct QLProjectionBuffers {
  QLBuffer *columnCounts, *rowShifts;  // flags bit 0
  QLBuffer *rowCounts, *columnShifts;  // flags bit 1
};
int32_t QLAngleProjection(int32_t pool, const QLImage *image, const QLRect *rect, int32_t angle, int32_t mask,
                          int32_t type, const QLProjectionBuffers &out, int32_t flags);

// Copies rect into dst with every column (near-horizontal angle) or every row
// (near-vertical) shifted so that lines of that angle become axis-parallel.
// 0, -2, -3 for a source that is not 8 bits per pixel, -4.
int32_t QLShearImage(int32_t pool, const QLImage *src, const QLRect *rect, int32_t angle, QLImageBuffer *dst,
                     QLBuffer *shiftTable, uint8_t fill);

// Raw outputs: (block, size in bytes, mode); mode 1 grown under key, 2 and 4
// the caller's block (large enough), 8 a temporary released on return.
struct QLRawBlock {
  void **block;                         // the profile's block
  int32_t *size;                        // its size, bytes
  int32_t mode;                         // 1, 2, 4 or 8 as above
};

// QLAngleProjection on a plain buffer, with type 1 counting pixels equal to
// value and type 2 the others. Profile lengths through columnLength and
// rowLength. 0, -2, -4 unknown mode, -13 a caller's block too small.
struct QLRawProjection {
  QLRawBlock columnCounts, rowShifts;  // flags bit 0
  QLRawBlock rowCounts, columnShifts;  // flags bit 1
  int32_t *columnLength, *rowLength;   // entries of the two count profiles; may be NULL
};
int32_t QLAngleProjectionRaw(int32_t pool, const uint8_t *pixels, int32_t bytesPerLine, const QLRect *rect,
                             int32_t angle, int32_t value, int32_t type, const QLRawProjection &out, int32_t flags,
                             QLOwnerKey key);

// QLShearImage of a whole width x height 8-bit buffer. 0, -2 (also a caller's
// block too small), -4.
struct QLRawShear {
  QLRawBlock output;              // outWidth x outHeight bytes
  QLRawBlock shiftTable;          // block may be NULL
  int32_t *outWidth, *outHeight;  // may be NULL
};
int32_t QLShearImageRaw(int32_t pool, const uint8_t *pixels, int32_t width, int32_t height, int32_t angle,
                        const QLRawShear &sheared, uint8_t fill, QLOwnerKey key);

// Radix-2 transform of N = 2^n points (inputKind 1 real, 2 complex pairs) into
// *output (N pairs; allocated under ownerKey when NULL), scaled by 1 / sqrt(N).
// direction 1 forward, 2 inverse, other: the tables as they are. Table and
// work pointers holding NULL get a block under ownerKey; NULL arguments mean
// temporaries. 0, -2, -4.
int32_t QLFFTWithTables(int32_t pool, const double *input, double **output, int32_t n, int32_t direction,
                        int32_t inputKind, double **cosTable, double **sinTable, double **work, QLOwnerKey ownerKey);

// Filters profile (int32) in place in blocks of 2^n, the tail block first,
// keeping keep bins around the middle of each spectrum. Work records may be
// NULL. 0, -2, -4, -11.
int32_t QLFFTBandFilter(int32_t pool, QLBuffer *profile, int32_t n, int32_t keep, QLBuffer *signal,
                        QLBuffer *spectrum, QLBuffer *cosTable, QLBuffer *sinTable, QLBuffer *work);

// QLFFTBandFilter on count samples; work buffers as raw blocks (mode 1 grown
// with AllocateMemory when key is 2, else tracked under key). 0, -2, -4, -13.
struct QLRawBandWork {
  QLRawBlock signal, spectrum;    // N pairs each
  QLRawBlock cosTable, sinTable;  // N values each
  QLRawBlock work;                // N pairs
};
int32_t QLFFTBandFilterRaw(int32_t pool, int32_t *samples, int32_t count, int32_t n, int32_t keep,
                           const QLRawBandWork &work, QLOwnerKey key);
