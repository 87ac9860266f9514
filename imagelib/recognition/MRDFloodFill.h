// 8-connected labelling of a bilevel page: the character-like objects of the
// zone with their boxes and pixel counts.
#pragma once
#include <cstdint>

struct MRDObject {
  int32_t label;  // smallest provisional label of the object, its value in the label map
  int32_t pixelCount;                // pixels, a count
  int32_t left, top, right, bottom;  // box, pixels inclusive
  int32_t width, height;             // box size, pixels
  MRDObject *prev;                   // object before in the list
  MRDObject *next;                   // object after in the list
};

// The caller owns the record; the module owns the buffers it points to.
struct MRDFloodFillContext {
  MRDObject *freeHead, *freeTail;  // records not in use
  MRDObject *objects;  // capacity records; objects are 1 .. objectCount
  int32_t capacity;    // height x ((width + 1) / 2) + 1: room for every horizontal run
  int32_t objectCount;             // objects found
  MRDObject *usedHead, *usedTail;  // objects in order
  int32_t *labelMap;               // width x height; 0 background
  int32_t width, height;  // pixels
  int32_t *parent;   // capacity entries: union-find links between provisional labels
  int32_t *objectOf;  // capacity entries: object number of a root label
};

// 0, or ERR_LOWMEMORY with nothing left allocated.
int MRDFloodFillCreate(MRDFloodFillContext *ctx, int32_t width, int32_t height);
void MRDFloodFillRelease(MRDFloodFillContext *ctx);
// Foreground is (pixel & mask) != 0; the image has the context's size, rows back to back.
void MRDFloodFillLabel(MRDFloodFillContext *ctx, const uint8_t *image, int32_t width, int32_t height, uint8_t mask);
void MRDFloodFillTakeObject(MRDObject *record, MRDFloodFillContext *ctx);
