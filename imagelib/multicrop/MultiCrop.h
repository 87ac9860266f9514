// Entry of the multi-crop module.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

// The multi-crop deskew entry: finds the documents on a flatbed page (one
// buffer, or BandNum bands of pBand) and hands each out by option (0 deskewed
// cut-outs, 2 bounding-box cut-outs, 20 sizes, corners and angles only).
// Returns 0, 2 (memory), 3 (input refused) or a scaler's status.
int MultiCropDeskew(uint64_t xsize, uint64_t ysize, uint8_t *pInImage, int mode, uint16_t resolution_X,
                    uint16_t resolution_Y, double up_reduce_mm, double down_reduce_mm, double left_reduce_mm,
                    double right_reduce_mm, double between_two_doc_dist_mm, int option, uint8_t back_R, uint8_t back_G,
                    uint8_t back_B, uint8_t back_gray_out, uint8_t ***pOutImageMirror, uint64_t **pOutWidthMirror,
                    uint64_t **pOutHeightMirror, uint32_t IsAutoCrop, uint8_t background_in, int64_t nDebugWord,
                    uint8_t ***pOutImage, uint64_t **pOutWidth, uint64_t **pOutHeight, int *DocOutNumber, void *unused,
                    float **pAngle, int AdjCrop_Top, int AdjCrop_Bottom, int AdjCrop_Left, int AdjCrop_Right,
                    NIDATA *pNi, int64_t **pInXpoint, int64_t **pInYpoint, int IsIDCard, const MULTIBANDIMAGE *pBand,
                    int64_t BandNum);
