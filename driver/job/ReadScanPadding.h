// What fills a delivery block after a page has ended: the values taken from
// the background plate (or from the gamma tables when there is no plate), and
// the routine that lays them out in the page's pixel format.
#pragma once
#include <cstddef>

#include "base/QvTypes.h"

class CScannerManagerScannerItem;

// Fills length bytes with the values in the layout of scan mode and depth:
// 8-bit gray, every byte values[0]; 16-bit gray, every host-order sample
// values[0]; 24-bit colour, pixels of values[0..2]; 48-bit colour, host-order
// samples taking values[0..2] in turn; anything else, every byte values[0].
// A trailing part of a pixel or sample takes the pattern's leading bytes.
void QvFillPadding(DWORD scanMode, DWORD bitsPerPixel, BYTE *buffer, size_t length, const BYTE *values);

// The same in the application's mode and depth of the item's job.
void EOPPadding(CScannerManagerScannerItem *item, unsigned char *buffer, unsigned long length,
                unsigned char *values);

// Mean of the middle half (pixels W/4 up to W - W/4) of each channel's run of
// width samples; channel c starts at plate[c * width]. False, out untouched,
// when the plate is too small for the runs or the middle half is empty.
bool QvPaddingFromPlate(const BYTE *plate, size_t plateBytes, DWORD width, DWORD channels, BYTE *out);

// Values from the gamma store (eight tables of tableSize one-byte entries:
// 0 gray, 1-3 red, green, blue) at input 220 of 256 (440 of 512).
void QvPaddingFromGamma(const BYTE *gamma, DWORD tableSize, DWORD scanMode, DWORD colorFilter,
                        bool invertBilevel, BYTE *out);

// Sets the item's bPaddingValue for the job's scan parameters; true.
bool CountingPaddingValues(CScannerManagerScannerItem *item);
