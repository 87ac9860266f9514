// Entries of the blank-page module: the decisions and the G4 coding.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"
#include "core/Pixmend.h"

extern "C" {

void BackgroundColor(int value);

void DoG4Processing(uint64_t size);

// G4 coding of a bilevel image; replaces *pDes with the coded data.
long SaveBWToG4Tiff(const uint8_t *image, uint32_t *pWidth, uint32_t *pHeight, long bytesPerLine, long xRes, long yRes,
                    NIDATA *pNi, uint8_t **pDes);
}

// Blank-page decisions: 0 not blank, 1 blank, 2 out of memory, 3 bits
// refused, ERR_ILLEGALINPUTBUFFER for a bad size, stride or resolution,
// ERR_LOWMEMORY and ERR_UNKNOWN from the gray-level test. Rows are read
// BytesPerLine apart; infrared rows are packed at irPixel bytes.
int32_t blank_page2(const uint8_t *src, int32_t BytesPerLine, int32_t Pixel, int32_t Line, int32_t XRes, long bits,
                    double threshold, double unused, NIDATA *pNi);
// A page and its infrared image for blank_page_IR.
struct BPInfraredPage {
  const uint8_t *src = nullptr;  // page rows
  int32_t bytesPerLine = 0;      // bytes from one page row to the next
  int32_t pixel = 0;             // page width, pixels
  int32_t line = 0;              // page height, rows
  int32_t xRes = 0;              // page resolution, dpi
  long bits = 0;                 // bits a pixel: 1, 8, 24 or 32
  double threshold = 0;          // the sensitivity, percent 0-100 (BPThreshold.h)
  double unused = 0;             // not read
  const uint8_t *ir = nullptr;   // infrared rows, packed at irPixel bytes (null: none)
  int32_t irBytesPerLine = 0;    // bytes from one infrared row to the next (not read: rows are packed)
  int32_t irPixel = 0;           // infrared width, pixels
  int32_t irLine = 0;            // infrared height, rows
};
int32_t blank_page_IR(const BPInfraredPage &page, NIDATA *pNi);
// Halvern-side decision: 0 not blank, 1 blank, 2 out of memory, 3 mode
// refused; ERR_ILLEGALINPUTBUFFER for a null page or record or a bilevel
// stride shorter than a row.
int32_t blank_page(const uint8_t *vec, uint64_t bytes_per_line, uint64_t width, uint64_t high, uint16_t resolution,
                   uint8_t mode, double user, double gamma, NIDATA *pNi);

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&SaveBWToG4Tiff)> &SaveBWToG4TiffDouble();
PMDouble<decltype(&BackgroundColor)> &BackgroundColorDouble();
PMDouble<decltype(&DoG4Processing)> &DoG4ProcessingDouble();
PMDouble<decltype(&blank_page2)> &blank_page2Double();
PMDouble<decltype(&blank_page_IR)> &blank_page_IRDouble();
PMDouble<decltype(&blank_page)> &blank_pageDouble();
