// The printed pages of a QVGDI stream as bitmaps, and PBM files of them.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "qvgdi_stream.h"

// One page as the printer prints it: 1 bit a dot, a set bit black, rows of
// whole bytes, top row first (the layout of a PBM raster).
struct PageBitmap {
  uint32_t width = 0;   // dots a row: the page width times its bits a dot
  uint32_t height = 0;  // rows of every colour plane
  std::vector<uint8_t> rows;
};

// Decodes a page of the stream (raw or JBIG); false with the reason for
// cipher text, a size out of range, or data that does not decode. A page larger
// than the printers print is refused before anything is allocated for it.
bool DecodeQvgdiPage(const QvgdiPage& page, bool encrypted, PageBitmap* out, std::string* error);

// Writes a binary PBM (P4); false with the reason when it cannot.
bool WritePbm(const std::string& path, const PageBitmap& bitmap, std::string* error);
