// Merge module: the two-side merge of a duplex sheet, the carrier-sheet feed
// and read-out of the continuous crop, and the output placement they share.
#pragma once
#include <cstdint>

#include "carriersheet/CarrierSheet.h"
#include "cdc/CDCCarrierSheet.h"

extern "C" {
// The merge on row tables; args->pSrcA and args->pSrcB are not read.
long m2sMergeTwoSides_2D(uint8_t *const *pSrcA, uint8_t *const *pSrcB, const M2SMergeTwoSidesArgs *args);

// The feed on a row table; args->pSrc is not read.
long m2sCarrierSheet_2D(uint8_t *const *pSrc, const M2SCarrierSheetArgs *args);
long m2sCSReadImage_2D(const M2SReadImageArgs *args);
}

namespace m2s {

// Module state: the type mask handed to the carrier-sheet layer, the size of
// the image the last carrier-sheet feed left, and the padding noise.
struct State {
  unsigned nCarrierSheetType = 0;  // sleeve types, one bit each
  long lCSWidth = 0;               // pixels of the last feed's image
  long lCSHeight = 0;              // its lines
  uint32_t noise = 1;  // private generator: the host's rand is never touched
};
State &state();
// Next value of the private generator, 0 .. 2^31 - 1.
int NoiseNext();
void NoiseSeed(uint32_t seed);

// Leaves the engine-wide modes at 0 on every way out.
struct ModesOff {
  ~ModesOff() {
    cdcSetSwitchBgMode(0);
    cdcSetPageMode(0);
  }
};

// Carrier-sheet result (<= 0) as message and status.
void MapResult(int r, long *message, long *status);

// Edge fill after the extra crop that widens the same edge (units of lUnit).
long AdjustEdgeFill(long fill, long extra, long unit, double f);

// Output bits for a destination order (0 for an order out of range).
int DstBits(long lDstChannelSeq);

// Where the engine writes and what the call owns. A live block of the
// library's allocator large enough is written in place, a smaller one is
// replaced by a larger block (released after the call, as the side read may
// lie in it); any other caller buffer is left alone and a new block handed
// back in its place.
struct Target {
  uint8_t *engine = nullptr;  // the engine's buffer
  int64_t stride = 0;         // its bytes per line
  bool allocated = false;     // *pDst is a block this call made
  bool temporary = false;     // engine is a working block of this call
  uint8_t *callerOld = nullptr;  // the caller's *pDst on entry, put back if the call fails
  bool releaseOld = false;  // callerOld is a library block replaced by engine
};
// 0, or ERR_LOWMEMORY when an allocation failed (size logged).
int PrepareTarget(uint8_t **pDst, int64_t W, int64_t H, int64_t W0, int64_t H0, int bytesPerPixel, Target *t);
void ReleaseTarget(uint8_t **pDst, Target *t, bool failed, const char *name);

// What Place copies where: the destination, the merged image as read out,
// the pixel layout both share, the padding and the optional infrared planes.
struct Placement {
  struct Output {
    uint8_t *pixels;  // the destination
    int64_t width;    // pixels
    int64_t height;   // lines
    int64_t stride;   // bytes per line
  };
  struct ReadOut {
    const uint8_t *pixels;  // the merged image as the engine read it out
    int64_t width;          // pixels
    int64_t height;         // lines
    int64_t stride;         // bytes per line
  };
  struct Layout {
    int bytesPerPixel;    // of the output and the read-out alike
    long lDstChannelSeq;  // output channel order, as for cdcGetRGBChannelSequence
  };
  struct Padding {
    const long *fill;  // red, green, blue of the padding, levels 0-255 (gray: fill[0])
    bool noise;        // flag: the padding gets the backing's noise
    uint8_t irLevel;   // infrared level of the padding, 0-255
  };
  // Infrared planes, one byte per pixel and as wide and high as their colour image.
  struct Infrared {
    uint8_t *dst;            // the infrared output, or null: no infrared
    int64_t dstStride;       // its bytes per line
    const uint8_t *readOut;  // the infrared read-out
    int64_t readOutStride;   // its bytes per line
  };
  Output out;      // where the image goes
  ReadOut engine;  // what is copied there
  Layout layout;   // pixel layout of both
  Padding pad;     // what fills the rest
  Infrared ir;     // infrared planes placed alike
};
// 0, ERR_LOWMEMORY (no working memory) or ERR_NOTAVAILABLE (no channel offsets).
int Place(const Placement &p);

}  // namespace m2s
