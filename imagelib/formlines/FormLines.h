// Entries of the form-lines module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"

// byLineType 1 horizontal, 2 vertical, 3 both; sLinePixelLengthIn300Dpi -1
// selects 8 mm. *ppDes NULL: allocated with AllocateMemory (the caller frees
// it with FreeMemory). 0, -2, -4, or the failing step's code.
int FLRmain(const uint8_t *pSrc, int32_t iWidth, int32_t iHeight, int32_t iBytesPerLine, uint16_t usResolution,
            uint8_t **ppDes, uint16_t *psOutBytesPerLine, uint8_t byLineType, int16_t sLinePixelLengthIn300Dpi);

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&FLRmain)> &FLRmainDouble();
