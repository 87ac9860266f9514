// Entries of the binarization module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"
#include "core/Pixmend.h"

extern "C" {

// Binarization: dynamic threshold of pSrc into pDes.
long DoVistrel(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long lines, long *pStatus, long reserved);
}

// The binarization of a whole page into the caller's buffer *pDes (which it
// needs): the record and page checked first (message code returned, status
// through pStatus), no coding of the result.
long DTThresholdPage(void *pSrc, void **pDes, NIDATA *pNi, long *pStatus);
// Working memory of DTThresholdPage in bytes, at the least: the dynamic
// threshold's gray work plane and result plane of a byte a pixel and its two
// reduced planes; the second mode (BW.Mode 10) at least 3 bytes a pixel (the
// page with its margins, a gray copy and the result). 0 for a record the
// binarization refuses unread.
uint64_t DTThresholdPageWorkBytes(const NIDATA &ni);

// Tests of the modules that binarize through DoVistrel put a double here.
using DTVistrelFunc = decltype(&DoVistrel);
PMDouble<DTVistrelFunc> &DTVistrelDouble();
