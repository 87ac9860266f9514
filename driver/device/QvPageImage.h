// What the engine records about a page's image.
#pragma once
#include "base/QvTypes.h"

struct QvPageImage {
  DWORD dwWidth;         // px
  DWORD dwHeight;        // rows
  DWORD dwImageSize;     // bytes of the image
  DWORD dwBytesPerLine;  // bytes of one row
  DWORD dwScanModeBit;   // the device's scan-mode bit, one bit per mode
  WORD wJPEGDRI;         // JPEG restart interval, MCUs; 0: none
};
