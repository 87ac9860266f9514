// Bilinear resampling of one run of turned output pixels, the crop's inner
// loop for the common case: no background test, no infrared plane, no mask,
// no calibration-line correction. Every path computes the same integers as
// the per-pixel loop of cdcMakeOutputImage, so the bytes never depend on the
// processor.
#pragma once
#include <cstdint>

// Source position of pixel t of the run: (xf + t * Kc, yf + t * Ks) with 11
// fraction bits; every position lies inside the scanned lines.
struct CDCResampleRun {
  const uint8_t *const *lines;  // by source line, lines[y + 1] readable too
  const uint16_t *pos;          // column table, pos[x + 1] readable too
  int W;                        // source pixels a line
  int channels;                 // 1, 3 or 4 bytes a source pixel
  int64_t xf, yf;               // source position of pixel 0, 11 fraction bits
  int64_t Kc, Ks;               // step a pixel across and down, 11 fraction bits
  int count;                    // pixels in the run
  int lastLine;       // lines[lastLine] is the table's last entry
  bool plainColumns;  // pos[c] == c for every column c of [0, W): no bad-pixel map
};

// The crop hands the kernel runs of at most this many pixels (one buffer).
constexpr int kCdcResampleMaxRun = 256;

// Writes count pixels to out, laid out as the source's (byte k of a pixel is
// the interpolated byte k of the source pixels).
void cdcResample(const CDCResampleRun &run, uint8_t *out);

enum class CDCResamplePath { kAuto, kScalar, kSse2, kAvx2 };

// The vector path the crop's kernels take: cdcResample's, and also the
// colour reduction to the working planes (eight columns a step only on kAvx2)
// and the packed background mask of the output (eight lanes only on kAvx2).
// kScalar sends the crop back to its per-pixel loop. Tests force each path in
// turn; kAuto picks the fastest the processor has.
void cdcResampleForcePath(CDCResamplePath path);
CDCResamplePath cdcResamplePath();
// False when the processor cannot run the path.
bool cdcResamplePathAvailable(CDCResamplePath path);
