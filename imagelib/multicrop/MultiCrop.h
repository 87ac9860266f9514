// Entry of the multi-crop module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"
#include "core/Pixmend.h"
#include "multicrop/MultiCropDeskewArgs.h"

// The multi-crop deskew entry: finds the documents on a flatbed page (one
// buffer, or BandNum bands of pBand) and hands each out by option (0 deskewed
// cut-outs, 2 bounding-box cut-outs, 20 sizes, corners and angles only).
// Returns 0, 2 (memory), 3 (input refused) or a scaler's status.
int MultiCropDeskew(const MultiCropDeskewArgs *args);

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&MultiCropDeskew)> &MultiCropDeskewDouble();
