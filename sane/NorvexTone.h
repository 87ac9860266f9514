// Tone work on 8-bit values: colour matching of colour pages and 256-entry tone tables.
#pragma once

#include <sane/sane.h>
#include "NorvexRecords.h"

// The colour-matching library's interface as the backend calls it.
enum { ICC_INTENT_PERCEPTUAL = 0, ICC_INTENT_RELATIVE = 1, ICC_INTENT_SATURATION = 2, ICC_INTENT_ABSOLUTE = 3 };
enum { ICC_SPACE_RGB = 0, ICC_SPACE_PHOTO = 34, ICC_SPACE_MIX = 36, ICC_SPACE_TEXT = 38, ICC_SPACE_UNKNOWN = 65535 };
using QvIccSetProfileFn = int (*)(const char *profile, const char *second, int intent, int inSpace, int outSpace);
using QvIccSetIntentFn = int (*)(int intent, int inSpace, int outSpace);
using QvIccAdjustFn = int (*)(double a, double b, double c, unsigned char *tableR, unsigned char *tableG,
                              unsigned char *tableB, int count);
using QvIccConvert2Fn = int (*)(unsigned char *src, unsigned char *dst, int pixels);

// The built-in tone curves of colour matching 1 (document), 2 (photo) and 3 (mix).
extern const unsigned char g_DocumentCurve[256], g_PhotoCurve[256], g_MixCurve[256];

// 0 done, -1 when the profile cannot be used (page unchanged). The tables are not used.
long DoColorMatch(const char *iccFilePath, int colorMatchMode, unsigned char *pData, const Image_Info *pInfo,
                  unsigned char *pRGammaTable, unsigned char *pGGammaTable, unsigned char *pBGammaTable);
// Brightness and contrast on a +-127 scale, gamma x 100 (100 linear).
void BuildGammaTable(unsigned char *GammaTable, int Brightness, int Contrast, int Gamma);
// Levels up to `knee` kept, `white` and above 255, the band between stretched onto
// knee..255 (rounded), so no level jumps. `knee` < `white` <= 255.
void BuildHighlightTable(unsigned char *table, int knee, int white);
// Every byte of `data` through `table`.
void MapBytes(unsigned char *data, uint64_t bytes, const unsigned char *table);
// The bytes in triples from the start, the first of each through tables[0], the second
// through tables[1], the third through tables[2]; the bytes after the last whole triple
// are left alone.
void MapTriples(unsigned char *data, uint64_t bytes, const unsigned char *const tables[3]);
// MapTriples' two ways: byte by byte, and whole groups of three 64-byte vectors
// (AVX-512 VBMI; only where HasVbmiLookup) returning the bytes done, a multiple of three.
void MapTriplesScalar(unsigned char *data, uint64_t bytes, const unsigned char *const tables[3]);
uint64_t MapTriplesVbmi(unsigned char *data, uint64_t bytes, const unsigned char *const tables[3]);
bool HasVbmiLookup();
// One channel: the front-end's curve after the default gamma after brightness and contrast.
void BuildAPIGammaTable(unsigned char *pbyOutGammaTable, int bUseDefaultGamma, const SANE_Word *Sane_GammaTable,
                        const SANE_Word *Sane_GammaTableChannel, int Sane_Brightness, int Sane_Contrast);
