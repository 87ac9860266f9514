// Translation functions: unpack NIDATA into a module's own arguments. Other
// modules call them directly; each checks its arguments again.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

long INT_lThreshold(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus);
long INT_BackgroundProcess(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus);

// Background processing arguments from OutImage.BackgroundSmooth and OutImage.Mask.
struct PMBackgroundArgs {
  long hasColorCorrection;              // flag: smooth bit 0x04
  long mode;                            // removal mode for the engine: 0 or 1
  long doRemoveAll;                     // 0 or 1 by the mask; 2 for removal at mask 4
  long padWithBG;                       // flag: pad with the background colour
  long disableHatchRemoval;             // flag: hatch patterns are kept
  long performanceMode;                 // 0, or 2 for automatic document type
  uint8_t threshold;                    // removal threshold: 80, or 92 with colour correction
  uint8_t foreground;                   // foreground sensitivity, 8-20
  uint8_t background;                   // background sensitivity, 0-20
};
PMBackgroundArgs PMBackgroundArguments(uint8_t smooth, uint8_t mask);
