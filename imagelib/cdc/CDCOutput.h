// Output image of one strip of one side: deskew, crop, turn and pad.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"

// The strip's pixels in and the output image out. Widths in pixels, heights
// in lines, strides in bytes; channel orders as cdcGetRGBChannelSequence reads them.
struct CdcOutputPlanes {
  uint8_t *const *ppSrc;   // the strip's rows, lSrcHeight of them (NULL: none scanned)
  int lSrcWidth;           // pixels
  int lSrcHeight;          // lines
  int lSrcBytesPerLine;    // bytes a source row
  int lSrcChannels;        // 1, 3 or 4
  int lSrcChannelSeq;      // order of the source's colour samples
  uint8_t *pDst;           // OutHeight rows of lDstBytesPerLine bytes; may overlap the strip
  int lDstBytesPerLine;    // bytes an output row
  int lDstChannels;        // 1, 3 or 4 (1 only from 1)
  int lDstChannelSeq;      // order of the output's colour samples
  int lBits;               // bits a sample
  const uint8_t *pIRSrc;   // the strip's infrared rows, or NULL
  int lIRSrcBytesPerLine;  // bytes an infrared source row (0 without)
  uint8_t *pIRDst;         // infrared output, OutHeight rows, or NULL
  int lIRDstBytesPerLine;  // bytes an infrared output row (0 without)
};

// What the output step padded with, for the caller's later steps; each may be NULL.
struct CdcOutputFill {
  uint8_t *pbyDstImagePadVal;    // 3 bytes: the fill colour
  int *pnDoPadDocBGColor;        // 1: filled with the document's own colour
  uint8_t *pbyIRDstImagePadVal;  // the infrared fill (255)
};

extern "C" {

// Writes OutHeight lines of lDstBytesPerLine bytes into pDst (row padding
// bytes zeroed); pIRDst, when produced, OutHeight lines of lIRDstBytesPerLine.
// pDst may overlap the strip's rows: the image is then made aside first.
int cdcGetOutputImage(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc, CDCOutputInfo *pOut,
                      const CdcOutputPlanes *pPlanes, const CdcOutputFill *pFill);

// Padding noise in [-amp, amp], keyed by the pixel's position and sample so
// that outputs do not depend on the thread count or on earlier calls.
int cdcPadNoise(int line, int column, int sample, int amp);
}

// Sine and cosine of the deskew rotation (by -angle degrees) with 11 fraction
// bits, rounded: truncated they shrink every turned page by up to 1/2048.
void cdcRotationCoef(double angle, int *ks, int *kc);

// What a per-pixel background test may read of the strip: the line table
// runs from -E to HN (the last entry repeats line HN - 1), the column
// positions are padded by posPad entries on both sides.
struct CDCOutputSource {
  const uint8_t *const *lines;  // source line table from -E to HN
  const uint16_t *pos;          // source column of each column, padded
  int posPad, W, E, HN, channels,
      off[3];  // pos padding; source pixels, lines above, lines to HN; bytes a pixel; R G B offsets
};

// Background test of the background switch, asked inside the resampling.
class CDCOutputHook {
 public:
  virtual ~CDCOutputHook() = default;
  // Once before the resampling; a result below 1 ends the call with it.
  virtual int Prepare(const CDCOutputSource &src) = 0;
  // (x, y) lies inside the scanned lines; true when it shows the background.
  virtual bool IsBackground(int x, int y) const = 0;
};

// cdcGetOutputImage with an optional background test, logging as `name`.
int cdcMakeOutputImage(const char *name, CDCOutputHook *hook, CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo,
                       CDCDocInfo *pDoc, CDCOutputInfo *pOut, const CdcOutputPlanes *pPlanes,
                       const CdcOutputFill *pFill);
