// Debug image files: a minimal uncompressed TIFF (one strip, eleven fixed
// directory entries at fixed offsets, host byte order) and a reader for it.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

#define PM_TIFF_HEAD_SIZE 168  // header, directory, resolutions, bit depths

// 0, also when the file cannot be created (logged); ERR_BADVALUE for bad sizes;
// ERR_NOTSUPPORT for depths other than 1, 8, 24 bits or 1, 3 samples.
long SaveTiffFile(const void *data, int width, int lines, int bytesPerLine, int16_t bitsPerPixel,
                  int16_t samplesPerPixel, int xRes, int yRes, const char *path);
long SaveTiffFile2(const void *data, int width, int lines, int bytesPerLine, int16_t bitsPerPixel,
                   int16_t samplesPerPixel, int xRes, int yRes, const char *path);
// Colour mode 1, 2 or 4 (bilevel, gray, RGB); other modes ERR_BADVALUE.
long SaveTiffFileByColorMode(const void *data, int width, int lines, int bytesPerLine, int16_t colorMode,
                             int resolution, const char *path);
long SaveTiffFile2ByColorMode(const void *data, int width, int lines, int bytesPerLine, int16_t colorMode,
                              int resolution, const char *path);

// Reads a single-image uncompressed TIFF into a new buffer (release with FreeMemory)
// and fills the geometry fields of ni->InImage. 0, or -1 on any failure.
long ReadTiffFile(const char *path, NIDATA *ni, uint8_t **image);
long ReadTiffFile2(const char *path, NIDATA *ni, uint8_t **image);

int IsBigEndian();

// The 168-byte head of the library's one-strip files (header, eleven entries,
// resolutions over 1, three bit depths at 162 for RGB), in host byte order.
void PMTiffBuildHead(uint8_t *head, uint32_t width, uint32_t lines, int16_t bits, int16_t samples,
                     uint16_t compression, uint16_t photometric, uint32_t stripBytes, int xRes, int yRes);
// ImageWidth of such a file: width, or the pixels that bytesPerLine holds when the rows are shorter.
uint64_t PMTiffStoredWidth(int width, int bytesPerLine, int bits);
