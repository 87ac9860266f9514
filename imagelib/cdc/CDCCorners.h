// Corners of a cropped document on the dark scanner background: border test,
// corner profile, round and straight-cut templates, shape check and fill, and
// the out-of-document test on the read phase's mask. A corner is addressed by
// its corner pixel and an x and y step pointing into the image. Profiles and
// templates are int arrays used from m entries in: valid from -m to r + m - 1.
#pragma once
#include <cstdint>

extern "C" {

// A band along one image border: nDepth lines of nLength pixels.
struct CdcBorderBand {
  const uint8_t *pFirst;  // first pixel of the outermost line
  int nSamples;           // 1, 3 or 4
  const int *pnOffsets;   // red, green, blue places in a pixel (colour only)
  int nDepth;             // lines inward
  int nLength;            // pixels along the border
  long lStepIn;           // bytes from a line to the next one inward
  long lStepAlong;        // bytes from a pixel to the next along the border
};

// A band whose lines are dark (nLineThreshold lines with nPixelThreshold dark
// pixels, half-dark ones weighing dWeight) turns off its two corners' detection.
int cdcCheckBorderColor(int *pnDoDetect1, int *pnDoDetect2, const CdcBorderBand *pBand, double dWeight,
                        int nLineThreshold, int nPixelThreshold);

// An image corner as the corner tests read it: its pixel and the steps
// pointing into the image.
struct CdcCornerImage {
  const uint8_t *pCorner;  // the corner pixel
  int nSamples;            // 1, 3 or 4
  const int *pnOffsets;    // red, green, blue places in a pixel (colour only)
  int nWidth, nHeight;     // pixels of the image
  long lStepX, lStepY;     // bytes to the next pixel inward across and down (signed)
  int nResolutionX;        // dots an inch across
  int nResolutionY;        // dots an inch down
};

// The corner's profile (depth of the backing per column over nRadius columns,
// nMargin beside) and whether it looks like a cut corner at all.
int cdcDetectCornerOfImage(int *pnHasDetected, int nType, int *pnProfile, const CdcCornerImage *pImage, int nRadius,
                           int nMargin, int nDepthPart, int nDepthMargin);

int cdcCreateCornerFilter(int nType, int *pnTemplate, const int *pnProfile, int nLength, int nMargin, int nHeight,
                          int nMinSizeA, int nMinSizeB);

// How a corner profile is matched against its template.
struct CdcCornerMatch {
  double dWeight;        // weight of the profile's excess over the template
  int nWindow;           // profile entries averaged at head, middle and tail for the rise test
  int nRise;             // levels a later window may rise over an earlier one before it is no corner
  int nIndexShift;       // template shifts tried along the profile, each way
  int nValueShift;       // template shifts tried in value, each way
  int nHeadLength;       // head entries where a full-depth template value still counts excess
  int nLowestValue;      // template values below this count no excess
  int nFilterScoreThr;   // percent of the template's area the match must cover
  int nProfileScoreThr;  // percent of the profile's area the match must cover
};

int cdcCheckCorner(int *pnHasChecked, int nType, const int *pnProfile, int nLength, int nMaxValue,
                   const int *pnTemplate, const CdcCornerMatch *pMatch);

int cdcFillCornerOfImage(const int *pnProfile, uint8_t *pCorner, int nSamples, int nWidth, int nHeight, long lStepX,
                         long lStepY, int nLength, const uint8_t *pbyFill, int nHalfWindow);

int cdcFillFixedCornerOfImage(const int *pnProfile, uint8_t *pCorner, int nSamples, int nWidth, int nHeight,
                              long lStepX, long lStepY, int nLength, const uint8_t *pbyFill, int nHalfWindow);

int cdcDetectOutOfDocumentCorners(int *pnDoCutCorner, const uint8_t *pMask, int nWidth, int nHeight,
                                  int nBytesPerLine, int nSizeA, double dWeight, int nSizeB);
}
