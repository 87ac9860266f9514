// What the engine records about a page's image.
#pragma once
#include "base/QvTypes.h"

struct QvPageImage {
  DWORD dwWidth;
  DWORD dwHeight;
  DWORD dwImageSize;
  DWORD dwBytesPerLine;
  DWORD dwScanModeBit;  // the device's mode bit
  WORD wJPEGDRI;
};
