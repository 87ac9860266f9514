// Line-wise pixel routines shared by several exports and modules: colour and
// gray to bilevel, colour to gray, the tone table and quarter-turn rotation.
// Colour pixels are 3 bytes R, G, B; bilevel rows pack 8 pixels a byte, first
// pixel in the top bit, 1 = white (the value reached the threshold).
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

// Channel sequence of an image mode: 4 -> 1, 8 -> 2, 16 -> 5, others 0.
long PMChannelSeqOfMode(int mode);

// Rows of inBytes (3 per pixel) into rows of outBytes. filter 2 reads green,
// 3 blue, anything else red. Bits after a row's last pixel take the background's
// bit, bytes after that the background value itself. Returns 0.
long Color2BW(uint8_t *dst, const uint8_t *src, uint32_t lines, uint32_t inBytes, uint32_t outBytes,
              uint8_t threshold, uint8_t background, uint8_t filter);
// The same for 8-bit gray rows; dumps the result as "dropbw_out.tif". Returns 0.
long Gray2BW(uint8_t *dst, const uint8_t *src, uint32_t lines, uint32_t inBytes, uint32_t outBytes,
             uint8_t threshold, uint8_t background);
// Pixel x Line image of ni->InImage into 8-bit gray with OutImage.Gray.ColorFilter
// (0 (3R + 6G + B) / 10, 2 green, 3 blue, else red); 8-bit input is copied.
// Writes OutImage.ImageWidth/ImageHeight. 0; ERR_BADVALUE / ERR_NOTSUPPORT
// (nothing written) for missing arguments or depths other than 8 and 24.
long Color2Gray(uint8_t *dst, const uint8_t *src, NIDATA *ni);
// 256-entry tone table: brightness and contrast 0..200 (100 neutral), highlight
// and shadow input levels, gamma x 100 (100 neutral), invert mirrors the result.
void BuildToneTable(uint8_t table[256], int brightness, int contrast, uint8_t highlight, uint8_t shadow,
                    uint16_t gamma, int invert);

#define PM_ANGLE_90 11520
#define PM_ANGLE_180 23040
#define PM_ANGLE_270 34560
// Rotates a 1-, 8- or 24-bit image by 0, 90 (counter-clockwise), 180 or 270
// degrees (angle in 1/128 degree). *pDst == src works in place; otherwise *pDst
// (NULL or a library block) is resized to the result. 0; SS_LOWMEMORY without
// memory; ERR_BADVALUE for missing pointers or a stride shorter than a row.
long RotateImageByAngle(const uint8_t *src, uint8_t **pDst, int bitsPerPixel, long width, long height,
                        long bytesPerLine, long *outBytesPerLine, long *outWidth, long *outHeight, int angle);

// Reverses the first length bytes of text.
void ReverseString(char *text, uint16_t length);
// Copies the platform notice (48 bytes with its terminator) into text; status -1014.
long ReportNotSupported(char *text, void *reserved, long *status);
