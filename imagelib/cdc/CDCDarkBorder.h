// Dark borders left along the edges of an output image: the dark-colour test
// of a margin strip, the out-of-image depth of a mask or infrared plane, and
// the erosion that paints the bands with the document's own colour.
#pragma once
#include <cstdint>

extern "C" {

// Whether a strip holds dark colours of its own (then no pixel scan there).
int cdcDetectDarkBorder(int *pnIsDarkBorder, const uint8_t *pImage, int nBitsPerPixel, int nSamples, int nChannelSeq,
                        int nWidth, int nHeight, int nBytesPerLine, int nResolutionX, int nResolutionY);

// Per line, the run of qualifying bytes from its start (entries only grow).
int cdcDetectOutOfImage(int *pnDepth, const uint8_t *pData, int nCount, int nMaxRun, long lLineStep, long lRunStep,
                        uint8_t byValue);
int cdcDetectOutOfIRImage(int *pnDepth, const uint8_t *pData, int nCount, int nMaxRun, long lLineStep,
                          long lRunStep);
}

// The page an erosion paints, in place.
struct CdcErodePage {
  uint8_t *pImage;    // nHeight rows of nBytesPerLine bytes
  int nBitsPerPixel;  // bits a sample: 8 (1 is left alone)
  int nSamples;       // 1, 3 or 4
  int nChannelSeq;    // order of the colour samples (0..5)
  int nWidth;         // pixels
  int nHeight;        // lines
  int nBytesPerLine;  // bytes a row
  int nResolutionX;   // dots an inch across (below 50: taken as 200)
  int nResolutionY;   // dots an inch down
};

// Which sides are eroded and how.
struct CdcErodeRequest {
  int nAdaptiveMode;         // 1: the threshold follows the page's colours
  int lDoStrongDetect;       // 1: the stronger dark-border test
  const int *pnDoErodeSide;  // four flags: top, left, right, bottom
  int nUseFillColor;         // 1: paint with pnFillColor, not the document's colour
  const int *pnFillColor;    // three levels, with nUseFillColor
  double dEdgeFill_Top;      // inches of band eroded at each side: top
  double dEdgeFill_Left;     // left
  double dEdgeFill_Right;    // right
  double dEdgeFill_Bottom;   // bottom
  int nHasBGThreshold;    // 1: byBGThreshold is the background threshold
  uint8_t byBGThreshold;  // luminance level
};

// What tells the outside of the source image, if anything.
struct CdcErodeMask {
  int nUseOutMask;              // 1: pMask is the output mask (0 outside, odd background-like, 255 document)
  int nHasIRImage;              // 1: pMask is the infrared plane instead
  const uint8_t *pMask;         // NULL: no mask
  int nMaskBytesPerLine;        // bytes a mask row
  int nMaskPacked;              // 1: the output mask two bits a pixel (cdcPackedMaskAt), without nHasIRImage
  void (*pfnMaskRead)(void *);  // called once pMask was read for the last time (not on an early return), or NULL
  void *pMaskReadArg;           // its argument
};

extern "C" {
// Dark borders along the page's edges painted over: 1 done, 2 too small or
// card-sized. The mask callback lets the caller free the mask before the
// threshold's page-sized planes come.
int cdcErodeDarkBorder(const CdcErodeRequest *pRequest, const CdcErodePage *pPage, const CdcErodeMask *pMask);
}

// Luminance and chrominance of the erosion (11 fraction bits).
struct CDCErodeTables {
  int yR[256], yG[256], yB[256];  // luminance weight times each level, R, G, B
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
  int strong, useFill;           // flags: the stronger test; paint with fill
  const int *fill;               // the fill colour, three levels 0-255
  int irMask, mixed;             // flags: the mask is the infrared plane; a mixed document
  int samples;                   // samples a pixel
  int off[4];                    // offsets of R, G, B (and the fourth) in a pixel
  const CDCErodeTables *tables;  // colour tables, null for gray
  int T;                         // background threshold, luminance level
};

// Background threshold T of the erosion and the mixed-document flag (step 4:
// the given threshold, the largest colour's, the automatic one, else 104).
int cdcErodeBackgroundThreshold(const CdcErodeRequest &request, const CdcErodePage &page, int *pnIsMixedDoc);

int cdcErodeDarkBorderIndep(const CDCErodeSide &s, const CDCErodeCommon &c);
