// Page geometry: scaling to the print resolution, placement on the printable
// area, 180 and 90 degree rotation and mirror of 1-bit pages.
#pragma once

#include <cstdint>

#include "page_slot.h"
#include <cstddef>

#include "qvtypes.h"

// v rounded up to a multiple of 32.
constexpr uint64_t RoundUp32(uint64_t v) { return (v + 31) / 32 * 32; }

// Bytes a row of width pixels at bitcolor bits takes, rounded up to 4 bytes
// (0 for another depth); wider than 16 bits for pages over 21845 colour pixels.
size_t GetBMPBytesPerLine(int bitcolor, int width);

// Bilinear scaler. Ratios in thousandths. Writes at most trgRowsMax rows.
// Returns the number of target rows, 0 when src is null or memory ran out.
long ScaleImage(const BYTE* srclpbuf, DWORD srcWidth, DWORD srcHigh, DWORD lines, BYTE* trglpbuf,
                DWORD trgWidth, int Xratio, int Yratio, WORD colorbits,
                DWORD trgRowsMax = 0xFFFFFFFFu);

BOOL DoScaling(JobInfo* lpJob);
BOOL DoWholePage(JobInfo* lpJob);

void Transpose_1BPP180(BYTE* bufPtr, long widthBytes, long height);
void DoMirror(JobInfo* lpJob);
void MISC_1BPP90(const BYTE* src, BYTE* dst, long srcstep, long dststep, long srcW, long srcH);

// Printable area of a paper size (points) at res dpi, before alignment.
// Exposed for tests.
void PrintableArea(int pageW, int pageH, int res, float maxMediaWidth, float maxMediaHeight,
                   uint64_t* width, uint64_t* height);

// Bit order of a byte reversed (bit 7 becomes bit 0).
extern const BYTE kBitReverse[256];
