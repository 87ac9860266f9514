// Automatic resolution: pages of at least 157 mm scanned at 300 dpi become
// 200 dpi, in the output mode asked for (1 bilevel, 2 gray, 4 colour).
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

// *pOut is allocated when NULL (release with FreeMemory). *pChosen receives
// 200 or 300. 0; ERR_NOTSUPPORT for an output mode other than 1, 2, 4 or a
// source of other than 8 or 24 bits (no image; for a gray page asked for
// colour an unchanged copy); ERR_LOWMEMORY; or the scaler's code.
extern "C" long ARAutoResolution(const uint8_t *pSrc, long lWidth, long lHeight, uint16_t wResolution,
                                 long lBitsPerPixel, long lPage, uint8_t **pOut, uint32_t *pOutWidth,
                                 uint32_t *pOutHeight, uint16_t wOutMode, NIDATA *pNi, int64_t *pChosen);
