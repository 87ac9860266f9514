// Translation functions: unpack NIDATA into a module's own arguments. Other
// modules call them directly; each checks its arguments again.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

long INT_lThreshold(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus);
long INT_BackgroundProcess(void *pSrc, void **pDes, NIDATA *pNi, void *pReserved, long *pStatus);

// Background processing arguments from OutImage.BackgroundSmooth and OutImage.Mask.
struct PMBackgroundArgs {
  long hasColorCorrection;
  long mode;
  long doRemoveAll;
  long padWithBG;
  long disableHatchRemoval;
  long performanceMode;
  uint8_t threshold;
  uint8_t foreground;
  uint8_t background;
};
PMBackgroundArgs PMBackgroundArguments(uint8_t smooth, uint8_t mask);
