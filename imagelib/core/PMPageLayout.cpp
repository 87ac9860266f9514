/*
 * Works out from a page record how many bytes its pixels span and where they begin, and names and
 * writes debug dumps. PMProbeBytes runs the shared record check before it uses any size; the other
 * geometry functions compute on the record as given.
 */
#include "core/PMPageLayout.h"

#include <climits>
#include <cstdio>

#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMPageCheck.h"

// Rows before the last count in full, the last only to its final pixel: 10 gray pixels on 3 rows
// of 12 bytes give 10 + 2 x 12 = 34.
uint64_t PMRegionByteCount(const NIINIMAGE &in) {
  const int64_t row = ((static_cast<int64_t>(in.x) + in.Pixel) * in.BitsPerPixel + 7) / 8;
  return static_cast<uint64_t>(row + (static_cast<int64_t>(in.y) + in.Line - 1) * in.BytesPerLine);
}

uint64_t PMStride(const NIINIMAGE &in) {
  const uint64_t packed = (static_cast<uint64_t>(in.BitsPerPixel) * in.Pixel + 7) / 8;
  return packed > in.BytesPerLine ? packed : in.BytesPerLine;
}

uint64_t PMRegionOffset(const NIINIMAGE &in) {
  return in.y * PMStride(in) + (static_cast<uint64_t>(in.BitsPerPixel) * in.x + 7) / 8;
}

// snprintf returns the length it needed, so n >= size means the name was cut. Page 12345 is
// written as 2345.
bool PMDumpName(char *out, size_t size, const char *tag, uint16_t page, const char *suffix) {
  const int n = snprintf(out, size, "PM%s_%04u%s", tag, static_cast<unsigned>(page % 10000), suffix);
  return n > 0 && static_cast<size_t>(n) < size;
}

void PMDumpImage(const void *data, uint64_t width, uint64_t lines, uint64_t bytesPerLine, int mode,
                 const NIDATA *ni, const char *name) {
  if (!(nDebugLevel & PM_DBG_IMAGES) || !data || !ni) return;
  // MDBG_IMG takes int sizes, so a larger image is skipped rather than passed on with wrapped
  // numbers.
  if (width > INT_MAX || lines > INT_MAX || bytesPerLine > INT_MAX) return;
  MDBG_IMG(0, data, static_cast<int>(width), static_cast<int>(lines), static_cast<int>(bytesPerLine), mode,
           ni->InImage.XRes, ni->InImage.YRes, name);
}

int PMProbeBytes(const NIINIMAGE &in, bool window) {
  if (PMCheckStridedPage(in, PMPageRule{PM_PAGE_ANY_COLOUR | NI_MODE_BW, 0, 0}, window) != PMPageFault::None) return 0;
  const uint64_t bytes = window ? PMRegionByteCount(in) : PMPageExtent(in, false);
  return bytes <= INT_MAX ? static_cast<int>(bytes) : 0;
}
