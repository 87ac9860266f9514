// Scan-line flood fill of 8-connected regions with two seed lists that take turns.
#pragma once
#include <cstdint>

#include "structure/QLTypes.h"

struct QLRegionBox {
  int32_t left, right, top, bottom;  // inclusive
  int32_t pixelCount;                   // pixels filled
  int32_t width, height;                // of the box, px
};
static_assert(sizeof(QLRegionBox) == 28, "seven int32 fields");

// Seed lists: QLBuffer records of ContourPoint (count in points), modes 1 or 2.
// Fills the region of pixels whose AND with mask is not 0. 0; -4 for a seed
// outside the image; -11 when fill & mask is not 0 or a list's mode cannot
// grow; -24 when the seed does not match; -2.
int32_t QLFloodFillMasked(int32_t pool, QLImage *image, int32_t seedX, int32_t seedY, uint8_t mask, uint8_t fill,
                          QLRegionBox *region, QLBuffer *current, QLBuffer *next);
// Fills the region of pixels equal to the seed's value. 0; -4; -24 when fill
// equals the seed's value; -11; -2.
int32_t QLFloodFillEqual(int32_t pool, QLImage *image, int32_t seedX, int32_t seedY, uint8_t fill,
                         QLRegionBox *region, QLBuffer *current, QLBuffer *next);
// QLFloodFillEqual on a width x height buffer; lists as (block, size in bytes)
// with mode 1 (grown under key) or 8 (temporaries). 0; -5 when fill equals the
// seed's value; -4; -2.
// The two seed lists of a raw fill as (block, size in bytes), and their mode.
struct QLFillLists {
  void **currentBlock;                  // the current list's block
  int32_t *currentSize;                 // its size, bytes
  void **nextBlock;                     // the next list's block
  int32_t *nextSize;                    // its size, bytes
  int32_t mode;  // 1 grown under the key, 8 temporaries (the pointers may be NULL)
};
int32_t QLFloodFillEqualRaw(int32_t pool, uint8_t *pixels, int32_t width, int32_t height, int32_t seedX, int32_t seedY,
                            uint8_t fill, QLRegionBox *region, const QLFillLists &lists, QLOwnerKey key);
