// The multi-crop deskew run's request: one record in place of its long
// argument list. The result pointers are all required; the mirror pointers
// receive the same arrays as the main ones.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

struct MultiCropDeskewArgs {
  // The page: one buffer, or BandNum bands of pBand (then pInImage may be NULL for option 20).
  uint64_t xsize = 0, ysize = 0;  // page size, pixels
  uint8_t *pInImage = nullptr;    // the page in one buffer, or NULL
  int mode = 0;  // image mode of the page: 2 gray, 4 colour, 8 or 16 four bytes a pixel
  uint16_t resolution_X = 0, resolution_Y = 0;  // dpi
  const MULTIBANDIMAGE *pBand = nullptr;        // the page's bands, or NULL
  int64_t BandNum = 0;                          // bands in pBand, a count (at most 30)
  NIDATA *pNi = nullptr;                        // the run's record: scan and output modes, resolutions, options
  // Margins left out of the search and the least gap between two documents, in mm.
  double up_reduce_mm = 2.0, down_reduce_mm = 2.0, left_reduce_mm = 2.0, right_reduce_mm = 2.0;
  double between_two_doc_dist_mm = 12.7;  // least gap between two documents, mm
  int option = 0;  // 0 deskewed cut-outs, 2 bounding boxes, 20 sizes, corners and angles only
  uint8_t back_R = 0, back_G = 0, back_B = 0, back_gray_out = 0;  // fill of the cut-outs
  uint32_t IsAutoCrop = 0;                                        // OutImage.AutoCrop flags (0x80 ID card)
  uint8_t background_in = 0;                                      // InImage.BackgroundColor
  int64_t nDebugWord = 0;                                         // debug log level
  // Crop adjustments added at each side, page pixels.
  int AdjCrop_Top = 0, AdjCrop_Bottom = 0, AdjCrop_Left = 0, AdjCrop_Right = 0;
  int IsIDCard = 0;  // 1 for an ID card
  // Results: arrays of DocOutNumber documents, allocated by the run.
  uint8_t ***pOutImage = nullptr;                          // the cut-out images
  uint64_t **pOutWidth = nullptr, **pOutHeight = nullptr;  // cut-out sizes, pixels
  int *DocOutNumber = nullptr;                             // documents handed out, a count
  float **pAngle = nullptr;                                // per-document skew angle, degrees
  int64_t **pInXpoint = nullptr, **pInYpoint = nullptr;    // per-document first corner in the page, pixels
  uint8_t ***pOutImageMirror = nullptr;                    // second slot receiving the same array as pOutImage
  uint64_t **pOutWidthMirror = nullptr, **pOutHeightMirror = nullptr;  // second slots of pOutWidth and pOutHeight
};
