// The page operations that run once per scanned page before its frames are made, and the
// colour test of automatic colour detection.
#pragma once

#include <sane/sane.h>

#include "NorvexRecords.h"

// Background switch, patch code, blur, crop and deskew, rotation, punch holes, background
// processing and book-scan correction on the page in the IP buffer, in that order. A
// library step that fails or is missing leaves the page as it was.
SANE_Status DoImageProcess(Norvex_Scanner *s, Image_Info *pImageInfo);

// Whether the page in the IP buffer has colour. UNSUPPORTED when the image library has
// no colour test.
SANE_Status DoAutoColorDetection(Norvex_Scanner *s, const Image_Info &info, bool front, bool *pbResultIsColor);

// The crop steps' shared arguments.
struct CropArgs {
  unsigned char bRotate, bAOMode;
  AdjCrop adjcrop;
  int bEnableBadPixelRemoval, bBgMode;
};
CropArgs GetCropArgs(Norvex_Scanner *s, const Image_Info &info);
