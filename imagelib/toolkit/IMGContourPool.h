// Contour extraction from binary masks into linked lists whose nodes come
// from a block memory pool, and the pool itself (a bump allocator over large
// blocks with a count of live allocations per block).
#pragma once
#include <cstdint>

#include "toolkit/SCContourPoint.h"

struct imgPoolBlock {
  uint8_t *data;     // the block's bytes
  int32_t used;      // bytes handed out
  int32_t capacity;  // bytes
  int32_t live;      // allocations not yet released
  imgPoolBlock *next;  // next block, or NULL
};

struct imgMemoryPool {
  imgPoolBlock *firstBlock, *lastBlock;  // the block list
  int32_t blockSize;  // default size of a new block
};

constexpr int32_t IMG_POOL_DEFAULT_BLOCK = 0x1900000;
constexpr int32_t IMG_CONTOUR_POOL_BLOCK = 0x20000;
constexpr int32_t IMG_CONTOUR_OUTER = 1;
constexpr int32_t IMG_CONTOUR_HOLE = 5;

void imgPoolInit(imgMemoryPool *pool, int32_t blockSize);
long imgPoolAddBlock(imgMemoryPool *pool, int32_t size);
void *imgPoolAlloc(imgMemoryPool *pool, int32_t size);
void imgPoolRelease(imgMemoryPool *pool, void *p);
void imgPoolReset(imgMemoryPool *pool);
void imgPoolFree(imgMemoryPool *pool);

struct imgContour {
  ContourPoint *points;  // inside the set's point array
  int32_t pointCount;    // points, a count
  int32_t kind;  // IMG_CONTOUR_OUTER or IMG_CONTOUR_HOLE
  int32_t left, top, right, bottom, centerX, centerY, width, height;  // filled by imgContourBoxes
  imgContour *prev, *next;                                            // neighbours in the set's list
};

struct imgContourSet {
  ContourPoint *points;                // every contour's points, one array
  int32_t pointCount, pointCapacity;   // points used and room, counts
  imgContour *outerFirst, *outerLast;  // outer contours, a list
  int32_t outerCount;                  // outer contours, a count
  imgContour *innerFirst, *innerLast;  // hole contours, a list
  int32_t innerCount;                  // hole contours, a count
  uint8_t *marks;  // bordered work copy, (width + 2) x (height + 2)
  int32_t marksWidth, marksHeight;  // size of marks, pixels
  imgMemoryPool pool;               // the contour records' pool
};

// Mark bytes: bit 0 the pixel belongs to the mask, bit 1 a trace examined it.
constexpr uint8_t IMG_MARK_MASK = 1;
constexpr uint8_t IMG_MARK_SEEN = 2;

void imgNeighbourOffsets(int32_t stride, int32_t offsets[8]);
// Direction code of a move (each of dx, dy in -1..1); 8 for no move.
int imgDirectionCode(int dx, int dy);
// Follows one boundary on the mark bytes from (x, y); writes at most capacity
// points (the last one a repeat of the start, not counted). Returns the
// number of points, or -1 when capacity is too small.
int32_t imgTraceContour(int32_t x, int32_t y, int startDirection, uint8_t *marks, int32_t stride,
                        const int32_t offsets[8], ContourPoint *out, int64_t capacity);

long imgInitContourSet(imgContourSet *set, int32_t pointCapacity, int32_t width, int32_t height);
long imgFreeContourSet(imgContourSet *set);
// Pixels with (pixel & selector) != 0 form the mask; selector 0 selects the pixels equal to 0.
long imgExtractContours(const uint8_t *pixels, int32_t width, int32_t height, uint8_t selector, imgContourSet *set);
long imgAddContour(ContourPoint *points, int32_t count, int32_t kind, imgContourSet *set);
void imgRemoveContour(imgContour *contour, imgContourSet *set);
void imgContourBoxes(imgContourSet *set);
void imgPaintContours(uint8_t *rgb, int32_t width, int32_t height, uint8_t outerR, uint8_t outerG, uint8_t outerB,
                      uint8_t holeR, uint8_t holeG, uint8_t holeB, imgContourSet *set);
