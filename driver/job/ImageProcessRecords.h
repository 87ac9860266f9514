// The line stages' vocabulary: stage types, codes, parameter records and the
// record each stage works on, with the sizing of a stage's output. The chain
// (CImageProcess.h) and the stages (ImageProcessStages.h) both build on it.
#pragma once
#include <cstdint>

#include "base/QvTypes.h"

enum ImageProcessStageType : DWORD {
  IP_C24ToC48 = 4,
  IP_C24ToG16 = 5,
  IP_C24ToG8 = 6,
  IP_G8ToG16 = 12,
  IP_G8ToLineart = 13,
  IP_G8ToHalftone = 14,
  IP_G8ToErrorDiffusion = 15,
  IP_R2YCCToC24 = 16,
  IP_C24ToR2YCC = 17,
  IP_TyneColorPack = 18,
  IP_BiLinearScale = 19,
  IP_NearestScale = 20,
  IP_HighQualityScaleUp = 21,
  IP_CutImage = 22,
  IP_LineDifference = 23,
  IP_BackgroundColorUnpack = 26,
  IP_SWGamma = 28,
  IP_QuernYCC422ToC24 = 29,
  IP_QuernYCC422ToTrueGray = 30,
  IP_QuernCisPack = 31,
  IP_MoselRgbCisPack = 32,
  IP_HorizontalMirror = 33,
  IP_LeftRightPadding = 34,
  IP_ModifyWidth = 35,
  IP_NoProcessing = 0xFFFE,
  IP_EndOfTable = 0xFFFF,
};

// Stage codes beyond the driver's status codes.
constexpr int32_t IP_ERR_PARAMETER = -2005;
constexpr int32_t IP_ERR_MEMORY = -2006;
constexpr int32_t IP_ERR_WORKAREA = 123;  // work area of a sensor or YCC stage

// ---- parameter records (Pixel: line width in pixels)
struct CImageProcess_PixelParameter {  // C24ToC48, G8ToG16, G8ToErrorDiffusion, TyneColorPack,
  DWORD Pixel;                         // BackgroundColorUnpack, NoProcessing
};
struct CImageProcess_ColorToGrayParameter {  // C24ToG16, C24ToG8
  DWORD Pixel;  // px
  double CofficientR, CofficientG, CofficientB;  // weights of red, green, blue in the sum
  BYTE ColorFilter;  // 0 weighted sum, 1 red, 2 green, 3 blue; above 3 as 0
};
struct CImageProcess_LineartParameter {
  DWORD Pixel;  // px
  BYTE bThreshold;  // a gray level at or below it sets the pixel's bit
};
struct CImageProcess_HalftoneParameter {
  DWORD Pixel;  // px
  BYTE blCustomHalftoneTable;  // flag: use abyCustomTable, else the built-in table bTableIndex
  BYTE bTableIndex;            // built-in table 0..15; above as 0
  BYTE abyCustomTable[64];  // 8 rows of 8 thresholds
};
struct CImageProcess_YCCToColorParameter {  // R2YCCToC24, QuernYCC422ToC24
  DWORD Pixel;  // px
  double fYCCRPart, fYCCGPart, fYCCBPart;  // luma weights of red, green, blue
  BYTE blApplyGamma;                       // flag: map each channel through abyGamma
  BYTE abyGamma[4][256];  // [0] unused; red, green, blue
};
struct CImageProcess_ColorToYCCParameter {  // C24ToR2YCC
  DWORD Pixel;  // px
  double fYCCRPart, fYCCGPart, fYCCBPart;  // luma weights of red, green, blue
};
struct CImageProcess_YCCToGrayParameter {  // QuernYCC422ToTrueGray
  DWORD Pixel;  // px
  BYTE blApplyGamma;   // flag: map the gray through abyGamma
  BYTE abyGamma[256];  // output level per input level
};
struct CImageProcess_ScaleParameter {  // BiLinearScale, NearestScale, HighQualityScaleUp
  DWORD dwSrcWidth, dwSrcLength, dwDestWidth, dwDestLength;  // px and rows, in and out
  DWORD dwYRateFraction[2];  // numerator, denominator
  DWORD dwBitsPerPixel;      // 1, 8 or 24
  BYTE blUseYRateFraction;   // flag: rows scale by dwYRateFraction, not by the lengths
};
struct CImageProcess_CutImageParameter {
  BYTE blColor;        // flag: 3 bytes a pixel, else 1
  BYTE blDelayCutTop;  // flag: output runs dwCutTop rows behind the input (a ring), not the first rows dropped
  DWORD Pixel, dwCutLeft, dwCutRight, dwCutTop;  // px of the input line, px cut left and right, rows cut at the top
};
struct CImageProcess_LineDifferenceParameter {
  DWORD Pixel;           // px
  DWORD dwSkipLines[3];  // red, green, blue
};
struct CImageProcess_SWGammaParameter {
  DWORD dwBytePerPixel;  // 1 or 3
  DWORD dwPixelPerLine;   // px
  BYTE abyGamma[3][256];  // output level per input level, per channel
};
struct CImageProcess_QuernCisPackParameter {
  // Sensor dpi (600: 5160 px a line, else 2580), bytes a pixel, first px kept, px kept.
  DWORD dwResolution, dwPixelSize, dwLeft, dwPixels;
  BYTE blReverse;  // flag: the line runs right to left
};
struct CImageProcess_MoselRgbCisPackParameter {
  // px of each of the 4 sensor sections, bytes a pixel, first px kept, px kept.
  DWORD dwPixelsPerSection, dwBytesPerPixel, dwLeft, dwPixels;
  // Flags: the line runs right to left; sections kept in sensor order; no px cut at the sections' ends.
  BYTE blReverse, blNotReorderSection, blNotCutUnUsedPixels;
  // px cut at the left and right end of each section.
  BYTE bCutSection0Left, bCutSection0Right, bCutSection1Left, bCutSection1Right;
  BYTE bCutSection2Left, bCutSection2Right, bCutSection3Left, bCutSection3Right;  // (the same)
  BYTE bSectionOrder[4];  // the sensor section at each place of the line, 0..3
};
struct CImageProcess_HorizontalMirrorParameter {
  DWORD dwPixelPerLine, dwBytePerPixel;  // px a line, bytes a pixel
};
struct CImageProcess_LeftRightPaddingParameter {
  DWORD dwSourceBytesPerLine, dwLeftPaddingBytes, dwRightPaddingBytes;  // bytes of the input line and of each pad
  BYTE bPaddingValue;  // the pad's byte value
};
struct CImageProcess_ModifyWidthParameter {
  DWORD dwSrcBytesPerLine, dwDstBytesPerLine;  // bytes of a line in and out
  BYTE bPaddingValue;  // byte value of the added bytes
};

struct CImageProcess_InitializeParameter {
  DWORD dwType;      // ImageProcessStageType
  void *pParameter;  // copied at Initialize
};

struct CImageProcess_StageInformation {
  void *pParameter;  // the stage's copy inside the chain's parameter area
  void *pWork;       // owned by the stage, freed by the chain after Terminate
  uint64_t qwInLength;     // bytes at pIn
  const BYTE *pIn;         // this call's input (whole lines)
  uint64_t qwOutCapacity;  // bytes pOut can hold
  uint64_t qwOutLength;    // bytes the stage put at pOut
  BYTE *pOut;              // pOutAlloc moved up to a 16-byte boundary
  BYTE *pOutAlloc;         // the output buffer as allocated (malloc'd)
  int32_t lStatus;         // 0, or an IP_ERR_* / driver status code
};

// Sizes a stage's output for needed bytes (plus 32 of slack); -2006 in the
// stage's status when it cannot, or when the block would pass 4 GiB.
bool StageResizeBuffer(CImageProcess_StageInformation *stage, uint64_t needed);

