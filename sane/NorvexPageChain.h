// The page operations that run once per scanned page before its frames are made, and the
// colour test of automatic colour detection.
#pragma once

#include <sane/sane.h>

#include "NorvexRecords.h"
#include "core/Pixmend.h"

// Background switch, patch code, blur, crop and deskew, rotation, punch holes, background
// processing and book-scan correction on the page in the IP buffer, in that order. A
// library step that fails or is missing leaves the page as it was.
SANE_Status DoImageProcess(Norvex_Scanner *s, Image_Info *pImageInfo);

// Whether the page in the IP buffer has colour. UNSUPPORTED when the image library has
// no colour test.
SANE_Status DoAutoColorDetection(Norvex_Scanner *s, const Image_Info &info, bool front, bool *pbResultIsColor);

// The crop steps' shared arguments.
struct CropArgs {
  // Rotation: 2 with auto-orientation, else 1; its mode: 1 "Full text", 6 "Complexity", else 0.
  unsigned char bRotate, bAOMode;
  AdjCrop adjcrop;                      // each crop edge's adjustment
  int bEnableBadPixelRemoval, bBgMode;  // flag: bad pixels are removed; QV_BG_SETTING_MODE_*
  uint8_t bLidLevel;  // the flatbed lid's level (FlatbedLidLevel)
  int nReportedLid;   // the lid level the scanner reports (its flatbed background)
};
CropArgs GetCropArgs(Norvex_Scanner *s, const Image_Info &info);

// PM_DeskewCrop with the crop arguments; a flatbed page gets the lid's level as its
// background ("Automatic": the lid its glass shows where that is not the reported one),
// and a crop that finds no document on the glass is logged.
long DeskewCropPage(const CropArgs &c, void *pInData, void **pOutData, NIDATA *ni, int bFlatbedMultiCrop,
                    long *pStatus);
