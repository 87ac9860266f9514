// The page operations the backend does itself, on whole pages in memory described by an
// Image_Info. Bilevel rows are packed most significant bit first, a set bit is white; bits
// past a row's width are white.
#pragma once

#include <cstdint>

#include "HalftoneTables.h"
#include "NorvexRecords.h"
#include "core/Pixmend.h"

constexpr long IMAGEOP_NO_BUFFER = ERR_NOTAVAILABLE;

// Bytes of a row that hold `width` pixels of `bits` each, in 64 bits.
inline uint64_t PackedRowBytes(uint64_t width, unsigned bits) { return (width * bits + 7) / 8; }
// Pixel x of a packed bilevel row.
inline bool PackedBitAt(const unsigned char *row, uint64_t x) { return (row[x >> 3] >> (7 - (x & 7))) & 1; }

void InvertImage(unsigned char *pImage, uint64_t dwImageSize);
// Gray rows (read at BytesPerLine) to packed rows in place: set when pixel >= threshold.
long GrayToBW(unsigned char *pData, Image_Info *pInfo, int nThreshold);
// 24-bit to 8-bit in place: (3R + 6G + B) / 10.
long ColorToGray(unsigned char *pData, Image_Info *pInfo);
// Keeps one channel (mode 1 red, 2 green, 3 blue) of a 24-bit page; else nothing.
long DropColorToGray(unsigned char *pData, Image_Info *pInfo, int mode);
// Bilevel rows of (width + 7) / 8 bytes to gray rows of width bytes: set 255, clear 0.
long BWToGray(unsigned char *pDest, const unsigned char *pSrc, uint16_t width, uint16_t height);
long RotateCW90Image(unsigned char *pData, Image_Info *pInfo);
long RotateCCW90Image(unsigned char *pData, Image_Info *pInfo);
long Rotate180Image(unsigned char *pData, Image_Info *pInfo);
long MirrorImage(unsigned char *pData, Image_Info *pInfo);
// A page larger by a band of wAddPixel on each side (bilevel: rounded up to whole bytes),
// allocated with malloc into *pOutData; the source is not changed.
long EdgeExtend(const unsigned char *pInData, unsigned char **pOutData, Image_Info *pInfo, unsigned char bFillColor_R,
                unsigned char bFillColor_G, unsigned char bFillColor_B, uint16_t wAddPixel);

// 16 ordered-dither patterns: HTTABLE (HalftoneTables.h).
// 8-bit page to bilevel: pattern 0 to 15 (negative counts as 0) or error diffusion from 16.
long DoHalftone(unsigned char *pData, Image_Info *pInfo, int number);
// Blur of strength 1 to 7 (above 7 counts as 7) from pSrc into pDest of the same size;
// nothing for 0 or a bilevel page.
long DoBlur(unsigned char *pDest, const unsigned char *pSrc, unsigned char bIntensity, const Image_Info *pInfo);
// Sharpens in place; 1 when done, 0 when nothing was done.
int DoImageSharpen(unsigned char *pSrc, int power, const Image_Info *pInfo);
