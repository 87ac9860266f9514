// Records and result codes of the structure toolkit (prefix QL). Form lines
// removal, auto orientation and the page geometry operations pass images,
// growable arrays and lists between toolkit operations in these records.
#pragma once
#include <cstdint>

#include "toolkit/SCContourPoint.h"

// Result codes: 0 and small negative values only.
enum QLResult : int32_t {
  QL_SUCCESS = 0,
  QL_FITREFUSED = -1,     // line fit: bad type, fewer than two points, coincident points
  QL_LOWMEMORY = -2,      // an allocation failed
  QL_NOTREADY = -3,       // record not initialised, or an image depth not handled
  QL_PARAERROR = -4,      // NULL pointer or an argument out of range
  QL_NOTHING = -5,        // empty input, nothing found, dump not enabled
  QL_ZEROREFERENCE = -6,  // the reference magnitude of a normalisation is 0
  QL_NODATA = -11,        // no usable data, parallel lines, wrong record mode or flags
  QL_CONSTANT = -12,      // min-max normalisation of a constant vector
  QL_TOOSMALL = -13,      // a caller's buffer is too small
  QL_LOGOPEN = -15,       // a log file cannot be opened
  QL_ICONVOPEN = -17,     // the character-set converter cannot be opened
  QL_ICONVFAIL = -18,     // the character-set conversion failed
  QL_NOCHART = -20,       // chart drawing not enabled
  QL_SEEDREFUSED = -24,   // a flood fill refuses its seed
};

// Pools: one per user of the toolkit.
enum { QL_POOL_ORIENTATION = 0, QL_POOL_FORMLINES = 1, QL_POOL_GEOMETRY = 2, QL_POOL_COUNT = 3 };

// Owner key: an opaque pointer-sized value. Three values are reserved; every
// other key is the address of a distinct static object (QL_OWNER_KEY below).
typedef const void *QLOwnerKey;
#define QL_KEY_POOL ((QLOwnerKey)0)       // QLFreeOwner: every block of the pool
#define QL_KEY_THREAD ((QLOwnerKey)1)     // QLFreeOwner: every block of the calling thread
#define QL_KEY_UNTRACKED ((QLOwnerKey)2)  // QLAllocate: a plain AllocateMemory block

// A function's key: the address of a static object of its own (not the
// function's address, which identical-code folding may share with another).
struct QLOwnerTag {
  char unused;                          // never read: only its address is used
};
#define QL_OWNER_KEY(name)       \
  static QLOwnerTag name##_tag_; \
  static const QLOwnerKey name = &name##_tag_

// Allocation modes of records that own a buffer.
enum { QL_MODE_TRACKED = 1, QL_MODE_HEAP = 2 };

struct QLImage {
  uint8_t *data;                        // first line's first byte
  int32_t width;                        // px
  int32_t height;                       // lines
  int16_t xResolution;                  // dots per inch
  int16_t yResolution;                  // dots per inch
  uint8_t bitsPerPixel;                 // 1, 8 or 24
  int32_t bytesPerLine;                 // bytes from one line to the next
  QLOwnerKey owner;                     // owner of data's block
  int32_t mode;                         // QL_MODE_TRACKED or QL_MODE_HEAP
};

// Growable array; capacity in bytes.
struct QLBuffer {
  void *data;                           // the elements
  int32_t capacity;                     // bytes
  int32_t count;                        // elements in use
  QLOwnerKey owner;                     // owner of data's block
  int32_t mode;                         // QL_MODE_TRACKED or QL_MODE_HEAP
};

struct QLImageBuffer {
  QLImage image;                        // the image; its data lies in buffer
  QLBuffer buffer;                      // holds the image's bytes
};

// Normalisation flags of vectors: bit 0 scale, bit 1 min-max, bit 2 by the maximum.
struct QLDoubleVector {
  QLBuffer buffer;                      // the values, doubles
  double scale;                         // factor applied to the values
  double low;                           // lowest value of a min-max normalisation
  double high;                          // highest value of a min-max or maximum normalisation
  int32_t flags;                        // normalisation bits, as above
};

struct QLIntVector {
  QLBuffer buffer;                      // the values, int32
  int32_t scale;                        // factor applied to the values
  int32_t low;                          // lowest value of a min-max normalisation
  int32_t high;                         // highest value of a min-max or maximum normalisation
  int32_t flags;                        // normalisation bits, as above
};

// Names the orientation module uses for the same records.
typedef QLBuffer QLVector;
typedef QLDoubleVector QLScaledVector;

struct QLRect {  // inclusive
  int32_t left, right, top, bottom;     // px, inclusive
};

struct QLCentroid {
  int32_t valid;                        // flag: x and y hold the centroid
  int32_t scale;                        // factor of scaledX and scaledY
  double x, y;                          // px
  int32_t scaledX, scaledY;  // x, y times the scale, truncated
};

struct QLListNode {
  union {
    int32_t value[2];
    void *pointer;
  } payload;
  QLListNode *next;                     // next node of the list; null at the end
};

struct QLListChunk {
  QLListNode *nodes;                    // the chunk's nodes
  int32_t capacity;                     // nodes in the chunk
  int32_t used;                         // nodes handed out
  QLListChunk *next;                    // next chunk; null at the end
};

constexpr int QL_LIST_INLINE = 10;

struct QLList {
  QLListNode inlineNodes[QL_LIST_INLINE];  // the first chunk's nodes
  QLListNode *head;                     // first node in list order
  QLListNode *tail;                     // last node in list order
  QLListChunk first;                    // the chunk of inlineNodes
  QLListChunk *current;                 // chunk the next node is taken from
  int32_t count;                        // nodes in the list
  int32_t state;  // 1 when initialised
  QLOwnerKey owner;                     // owner of the chunks' blocks
  int32_t mode;                         // QL_MODE_TRACKED or QL_MODE_HEAP
};

#define QL_SIZE(name, s64, s32) static_assert(sizeof(name) == (sizeof(void *) == 8 ? (s64) : (s32)), #name)
QL_SIZE(QLImage, 48, 32);
QL_SIZE(QLBuffer, 32, 20);
QL_SIZE(QLImageBuffer, 80, 52);
QL_SIZE(QLDoubleVector, 64, 48);
QL_SIZE(QLIntVector, 48, 36);
QL_SIZE(QLRect, 16, 16);
QL_SIZE(QLCentroid, 32, 32);
QL_SIZE(QLListNode, 16, 12);
QL_SIZE(QLListChunk, 24, 16);
QL_SIZE(QLList, 232, 164);
static_assert(sizeof(ContourPoint) == 8, "two 32-bit values");
