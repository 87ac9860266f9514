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
int32_t blank_page_IR(const uint8_t *src, int32_t BytesPerLine, int32_t Pixel, int32_t Line, const uint8_t *ir,
                      int32_t irBytesPerLine, double threshold, double unused, int32_t irPixel, int32_t irLine,
                      int32_t XRes, long bits, NIDATA *pNi);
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
