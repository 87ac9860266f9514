// The JPEG decode thread: turns each page of device JPEG into raw image lines.
#pragma once
#include <cstddef>

#include "base/QvTypes.h"

// Fills bytes of buffer with the device's background colour for the padding
// type (0 feeder front, 1 feeder rear, 2 flatbed: inquiry bytes 103-105,
// 106-108, 109-111 as red, green, blue) in the image kind of scan mode
// (2 gray, 4 colour; other kinds leave the buffer alone).
void PaddingLines(BYTE *buffer, size_t bytes, int paddingType, const BYTE *inquiry, DWORD scanMode);

// Thread body; the argument is the item. Reads the front IO pipe (and the rear
// one in duplex modes 6 and 7) and writes pJpegDecodeOutFront / Rear.
void *JpegDecodeThread(void *item);
