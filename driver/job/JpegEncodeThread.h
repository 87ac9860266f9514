// The JPEG encode thread: turns the raw lines of each page into one JPEG.
#pragma once
#include "base/QvTypes.h"

// Quality byte of the encoder for an application scan mode: the sampling the
// mode names in bits 4-5 (3 4:2:0, 0 4:2:2, 1 4:4:4 and gray), step 10.
BYTE JpegEncodeQuality(DWORD apScanMode);

// Thread body; the argument is the item. Reads the decoder's output when the
// job re-encodes the device's JPEG unchanged, else the image-processing output.
void *JpegEncodeThread(void *item);
