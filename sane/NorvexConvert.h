// The delivered form of a processed page: colour, gray or black and white, with the
// drop-out, gray quality, binarization, clean-up steps and polarity of each.
#pragma once

#include <sane/sane.h>

#include "NorvexRecords.h"

// Output kinds of bDestMode; with several set, colour goes first, then gray, then BW.
enum : unsigned char { OUTPUT_BW = 0x01, OUTPUT_GRAY = 0x02, OUTPUT_COLOR = 0x04 };

// Converts the page at s->ip_buffer.pBuffer, described by *pImageInfo, in place. The
// buffer grows when edge extension needs more room. On return the description has the
// requested depth (unless a library step stopped the conversion) and ip_buffer.dwDataSize
// = Height x BytesPerLine.
SANE_Status ConvertImageFormat(Norvex_Scanner *s, Image_Info *pImageInfo, unsigned char bDestMode);
