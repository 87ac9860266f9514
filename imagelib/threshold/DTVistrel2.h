// Second dynamic-threshold mode (OutImage.BW.Mode 10).
#pragma once
#include <cstdint>

#include "frame/Pixmend.h"

namespace dt {
long DoVistrel2(uint8_t *pDes, const uint8_t *pSrc, NIDATA *pNi, long lines, long *pStatus, long mode);
}
