// Bridge to an outside barcode engine: the page goes to the engine as a
// bottom-up device-independent bitmap (BMP layout without the file header)
// and the engine's findings come back as an array of BarcodeResult records.
#pragma once
#include <cstdint>

#include "recognition/Recognition.h"
#include "core/Pixmend.h"

#pragma pack(push, 1)
// One decoded barcode; text is NUL-terminated, from AllocateMemory.
struct BarcodeResult {
  int32_t x, y, width, high;  // box: first outline point and its size, pixels
  uint32_t type;              // symbology code of the engine
  char *text;                 // the decoded text
};
// The array handed to the caller: a count, then count records.
struct BarcodeResults {
  int32_t count;              // records that follow
  BarcodeResult results[1];   // the first of count records
};
#pragma pack(pop)
static_assert(sizeof(BarcodeResult) == 20 + sizeof(char *), "BarcodeResult: 28 bytes (x86-64), 24 (i386)");

// Engine that decodes a bitmap (tried first). Arguments: the bitmap and its
// size, 0, the region's left, top, right and bottom edges, the region's type,
// a word holding the bitmap size, 240, two empty texts, 20. Returns a packed
// block from AllocateMemory (released by the library with FreeMemory): s32
// count, then per entry u32 type, s32 length, the text, s32 point count and
// the points as pairs of floats; NULL when nothing was decoded.
typedef void *(*BarcodeDecodeFn)(const uint8_t *dib, uint64_t size, int32_t zero, int32_t left, int32_t top,
                                 int32_t right, int32_t bottom, uint32_t type, uint64_t *pSize, int32_t v240,
                                 const char *text1, const char *text2, int32_t v20);
// Engine that fills the library's result array and status itself.
typedef long (*BarcodeDetectFn)(const uint8_t *dib, uint8_t **pResult, NIDATA *pNi, const BARCODEREGION *pRegion,
                                long *pStatus);

extern BarcodeDecodeFn g_pfnBarcodeDecode;
extern BarcodeDetectFn g_pfnBarcodeDetect;

// Installs the engine entries (NULL removes one). Not exported: nothing in
// the library installs an engine; tests and an engine loader do.
void BarcodeSetEngine(BarcodeDecodeFn decode, BarcodeDetectFn detect);

// Packs the page of ni into a bitmap: 1-, 8- and 24-bit pages as they are,
// 32-bit pages as 24-bit. NULL (with *pSize 0) when memory runs out or the
// image is not one of those depths.
uint8_t *BarcodeBuildBitmap(const uint8_t *pSrc, const NIDATA *pNi, uint64_t *pSize);

// BarcodeDetectionMain (recognition/Recognition.h): a region Pixel or Line
// of -1 reaches the page's edge.
