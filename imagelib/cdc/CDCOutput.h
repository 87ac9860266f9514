// Output image of one strip of one side: deskew, crop, turn and pad.
#pragma once
#include <cstdint>

#include "cdc/CDCEngine.h"

extern "C" {

// Writes OutHeight lines of lDstBytesPerLine bytes into pDst (row padding
// bytes zeroed); pIRDst, when produced, OutHeight lines of lIRDstBytesPerLine.
// pDst may overlap the strip's rows: the image is then made aside first.
int cdcGetOutputImage(CDCBackgroundInfo *pBg, CDCInputInfo *pIn, CDCInfo *pInfo, CDCDocInfo *pDoc,
                      CDCOutputInfo *pOut, uint8_t *const *ppSrc, uint8_t *pDst, int lBits, int lSrcChannels,
                      int lSrcChannelSeq, int lDstChannels, int lDstChannelSeq, int lSrcWidth, int lSrcHeight,
                      int lSrcBytesPerLine, int lDstBytesPerLine, uint8_t *pbyDstImagePadVal,
                      int *pnDoPadDocBGColor, const uint8_t *pIRSrc, uint8_t *pIRDst, int lIRSrcBytesPerLine,
                      int lIRDstBytesPerLine, uint8_t *pbyIRDstImagePadVal);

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
  const uint8_t *const *lines;
  const uint16_t *pos;
  int posPad, W, E, HN, channels, off[3];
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
int cdcMakeOutputImage(const char *name, CDCOutputHook *hook, CDCBackgroundInfo *pBg, CDCInputInfo *pIn,
                       CDCInfo *pInfo, CDCDocInfo *pDoc, CDCOutputInfo *pOut, uint8_t *const *ppSrc, uint8_t *pDst,
                       int lBits, int lSrcChannels, int lSrcChannelSeq, int lDstChannels, int lDstChannelSeq,
                       int lSrcWidth, int lSrcHeight, int lSrcBytesPerLine, int lDstBytesPerLine,
                       uint8_t *pbyDstImagePadVal, int *pnDoPadDocBGColor, const uint8_t *pIRSrc, uint8_t *pIRDst,
                       int lIRSrcBytesPerLine, int lIRDstBytesPerLine, uint8_t *pbyIRDstImagePadVal);
