// The image-processing thread of a job whose device lines differ from the
// application's (plans with a front stage chain).
#pragma once
#include "io/QvTypes.h"

// The scan-mode code of the page information for an application scan mode
// and pixel depth (0: none).
DWORD ScanModeCode(DWORD scanMode, DWORD bitsPerPixel);
// Thread body; the argument is the item.
void *ImageProcesingThread(void *item);
