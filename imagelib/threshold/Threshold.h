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

// Tests of the modules that binarize through DoVistrel put a double here.
using DTVistrelFunc = decltype(&DoVistrel);
PMDouble<DTVistrelFunc> &DTVistrelDouble();
