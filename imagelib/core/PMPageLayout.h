// Where a page record's pixels lie, and the debug dumps of pages: shared by
// the exports' frame and the module entries that check a page themselves.
#pragma once
#include <cstddef>
#include <cstdint>

#include "core/Pixmend.h"

// A module that answers "not available" without a status of its own failed.
inline long PMNotAvailableStatus(long msg, long status) {
  return (msg == ERR_NOTAVAILABLE && status == 0) ? SS_FAIL : status;
}

// Input geometry, all from InImage.
uint64_t PMRegionByteCount(const NIINIMAGE &in);
// Bytes the memory self-test (high debug levels) may read from the source:
// the region from x and y (window) or the page, as the entries count them;
// 0, nothing read, for a record that misstates its page or passes INT_MAX.
int PMProbeBytes(const NIINIMAGE &in, bool window);
uint64_t PMStride(const NIINIMAGE &in);
uint64_t PMRegionOffset(const NIINIMAGE &in);
// "PM" + tag + "_" + page (4 digits) + suffix; false when it does not fit.
bool PMDumpName(char *out, size_t size, const char *tag, uint16_t page, const char *suffix);
// Dump of an image in the image mode of a record (1, 2 or 4; others are not dumped).
void PMDumpImage(const void *data, uint64_t width, uint64_t lines, uint64_t bytesPerLine, int mode,
                 const NIDATA *ni, const char *name);
