// Dark borders left along the edges of an output image: the dark-colour test
// of a margin strip, the out-of-image depth of a mask or infrared plane, and
// the erosion that paints the bands with the document's own colour.
#pragma once
#include <cstdint>

extern "C" {

// pnDoErodeSide: top, left, right, bottom. pMask: the output mask (0 outside
// the source image, odd values background-like, 255 document) or, with
// nHasIRImage, the infrared plane. 1 done, 2 too small or card-sized.
int cdcErodeDarkBorder(int nAdaptiveMode, int lDoStrongDetect, const int *pnDoErodeSide, int nUseOutMask,
                       int nUseFillColor, const int *pnFillColor, double dEdgeFill_Top, double dEdgeFill_Left,
                       double dEdgeFill_Right, double dEdgeFill_Bottom, uint8_t *pImage, int nBitsPerPixel,
                       int nSamples, int nChannelSeq, int nWidth, int nHeight, int nBytesPerLine, int nResolutionX,
                       int nResolutionY, int nHasIRImage, const uint8_t *pMask, int nMaskBytesPerLine, int nBgValid,
                       uint8_t byBgValue, int nHasBGThreshold, uint8_t byBGThreshold);

// Whether a strip holds dark colours of its own (then no pixel scan there).
int cdcDetectDarkBorder(int *pnIsDarkBorder, const uint8_t *pImage, int nBitsPerPixel, int nSamples, int nChannelSeq,
                        int nWidth, int nHeight, int nBytesPerLine, int nResolutionX, int nResolutionY);

// Per line, the run of qualifying bytes from its start (entries only grow).
int cdcDetectOutOfImage(int *pnDepth, const uint8_t *pData, int nCount, int nMaxRun, long lLineStep, long lRunStep,
                        uint8_t byValue);
int cdcDetectOutOfIRImage(int *pnDepth, const uint8_t *pData, int nCount, int nMaxRun, long lLineStep,
                          long lRunStep);
}

// cdcErodeDarkBorder that calls pfnMaskRead(pMaskReadArg) once pMask has been
// read for the last time, so that the caller can free it before the threshold's
// page-sized planes; not called on an early return. nMaskPacked: pMask is an
// output mask two bits a pixel (cdcPackedMaskAt), without nHasIRImage.
int cdcErodeDarkBorderThen(int nAdaptiveMode, int lDoStrongDetect, const int *pnDoErodeSide, int nUseOutMask,
                           int nUseFillColor, const int *pnFillColor, double dEdgeFill_Top, double dEdgeFill_Left,
                           double dEdgeFill_Right, double dEdgeFill_Bottom, uint8_t *pImage, int nBitsPerPixel,
                           int nSamples, int nChannelSeq, int nWidth, int nHeight, int nBytesPerLine,
                           int nResolutionX, int nResolutionY, int nHasIRImage, const uint8_t *pMask,
                           int nMaskBytesPerLine, int nHasBGThreshold, uint8_t byBGThreshold,
                           void (*pfnMaskRead)(void *), void *pMaskReadArg, int nMaskPacked = 0);

// Luminance and chrominance of the erosion (11 fraction bits).
struct CDCErodeTables {
  int yR[256], yG[256], yB[256];
  int cb[511 + 6], cr[511 + 6];  // index diff + 258 (three spares each end)
  void Build();
  int Y(int r, int g, int b) const { return (1024 + yR[r] + yG[g] + yB[b]) >> 11; }
  int Cb(int b, int y) const { return cb[b - y + 258]; }
  int Cr(int r, int y) const { return cr[r - y + 258]; }
};

// One side of the erosion; positions count from the image's top-left corner.
struct CDCErodeSide {
  uint8_t *first;   // pixel at position 0, depth 0
  int N;            // positions
  long along, in;   // byte steps to the next position and inward
  int G;            // depth extent
  int Rd, Ra;       // resolution across and along the side
  double margin;    // inches
  int horizontal;   // top or bottom
  const int *O;     // out-of-image depths (N entries, all 0 without a mask)
  int darkFlag;     // the margin strip holds dark colours
  int side;         // 0 top, 1 left, 2 right, 3 bottom (noise key)
};

struct CDCErodeCommon {
  int strong, useFill;
  const int *fill;
  int irMask, mixed;
  int samples;
  int off[4];
  const CDCErodeTables *tables;
  int T;
};

// Background threshold T of the erosion and the mixed-document flag (step 4:
// the given threshold, the largest colour's, the automatic one, else 104).
int cdcErodeBackgroundThreshold(int nAdaptiveMode, const uint8_t *pImage, int nSamples, int nChannelSeq, int nWidth,
                                int nHeight, int nBytesPerLine, int nResolutionX, int nResolutionY,
                                int nHasBGThreshold, uint8_t byBGThreshold, int *pnIsMixedDoc);

int cdcErodeDarkBorderIndep(const CDCErodeSide &s, const CDCErodeCommon &c);
