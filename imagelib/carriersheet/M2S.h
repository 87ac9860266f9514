// Merge module: the two-side merge of a duplex sheet, the carrier-sheet feed
// and read-out of the continuous crop, and the output placement they share.
#pragma once
#include <cstdint>

#include "carriersheet/CarrierSheet.h"
#include "cdc/CDCCarrierSheet.h"
#include "cdc/CDCEngine.h"

extern "C" {
long m2sMergeTwoSides_2D(M2S_MERGE_ARGS(uint8_t *const *));

// The feed on a row table; args->pSrc is not read.
long m2sCarrierSheet_2D(uint8_t *const *pSrc, const M2SCarrierSheetArgs *args);
long m2sCSReadImage_2D(const M2SReadImageArgs *args);
}

namespace m2s {

// Module state: the type mask handed to the carrier-sheet layer, the size of
// the image the last carrier-sheet feed left, and the padding noise.
struct State {
  unsigned nCarrierSheetType = 0;
  long lCSWidth = 0;
  long lCSHeight = 0;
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
  uint8_t *callerOld = nullptr;
  bool releaseOld = false;    // callerOld is a library block replaced by engine
};
// 0, or ERR_LOWMEMORY when an allocation failed (size logged).
int PrepareTarget(uint8_t **pDst, int64_t W, int64_t H, int64_t W0, int64_t H0, int bytesPerPixel, Target *t);
void ReleaseTarget(uint8_t **pDst, Target *t, bool failed, const char *name);

struct Placement {
  uint8_t *dst;             // the output
  int64_t W, H, D;          // its width (pixels), height (lines) and bytes per line
  const uint8_t *engine;    // the merged image as read out
  int64_t W0, H0, E;        // its width (pixels), height (lines) and bytes per line
  int bytesPerPixel;        // of both
  long lDstChannelSeq;      // output channel order
  const long *fill;         // red, green, blue of the padding
  bool noise;               // the padding gets the backing's noise
  uint8_t *irDst;           // the infrared output, or null
  int64_t irW;              // its bytes per line
  const uint8_t *irEngine;  // the infrared read-out
  int64_t irE;              // its bytes per line
  uint8_t irFill;           // infrared level of the padding
};
// 0, ERR_LOWMEMORY (no working memory) or ERR_NOTAVAILABLE (no channel offsets).
int Place(const Placement &p);

}  // namespace m2s
