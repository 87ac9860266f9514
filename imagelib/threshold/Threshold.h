// Entries of the binarization module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"
#include "core/Pixmend.h"

extern "C" {

// Binarization: dynamic threshold of pSrc into pDes.
long DoVistrel(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long lines, long *pStatus, long reserved);
}

// Tests of the modules that binarize through DoVistrel put a double here.
using DTVistrelFunc = decltype(&DoVistrel);
PMDouble<DTVistrelFunc> &DTVistrelDouble();
