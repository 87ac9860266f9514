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
  DWORD Pixel;
  double CofficientR, CofficientG, CofficientB;
  BYTE ColorFilter;  // 0 weighted sum, 1 red, 2 green, 3 blue; above 3 as 0
};
struct CImageProcess_LineartParameter {
  DWORD Pixel;
  BYTE bThreshold;
};
struct CImageProcess_HalftoneParameter {
  DWORD Pixel;
  BYTE blCustomHalftoneTable;
  BYTE bTableIndex;
  BYTE abyCustomTable[64];  // 8 rows of 8 thresholds
};
struct CImageProcess_YCCToColorParameter {  // R2YCCToC24, QuernYCC422ToC24
  DWORD Pixel;
  double fYCCRPart, fYCCGPart, fYCCBPart;
  BYTE blApplyGamma;
  BYTE abyGamma[4][256];  // [0] unused; red, green, blue
};
struct CImageProcess_ColorToYCCParameter {  // C24ToR2YCC
  DWORD Pixel;
  double fYCCRPart, fYCCGPart, fYCCBPart;
};
struct CImageProcess_YCCToGrayParameter {  // QuernYCC422ToTrueGray
  DWORD Pixel;
  BYTE blApplyGamma;
  BYTE abyGamma[256];
};
struct CImageProcess_ScaleParameter {  // BiLinearScale, NearestScale, HighQualityScaleUp
  DWORD dwSrcWidth, dwSrcLength, dwDestWidth, dwDestLength;
  DWORD dwYRateFraction[2];  // numerator, denominator
  DWORD dwBitsPerPixel;      // 1, 8 or 24
  BYTE blUseYRateFraction;
};
struct CImageProcess_CutImageParameter {
  BYTE blColor;
  BYTE blDelayCutTop;
  DWORD Pixel, dwCutLeft, dwCutRight, dwCutTop;
};
struct CImageProcess_LineDifferenceParameter {
  DWORD Pixel;
  DWORD dwSkipLines[3];  // red, green, blue
};
struct CImageProcess_SWGammaParameter {
  DWORD dwBytePerPixel;  // 1 or 3
  DWORD dwPixelPerLine;
  BYTE abyGamma[3][256];
};
struct CImageProcess_QuernCisPackParameter {
  DWORD dwResolution, dwPixelSize, dwLeft, dwPixels;
  BYTE blReverse;
};
struct CImageProcess_MoselRgbCisPackParameter {
  DWORD dwPixelsPerSection, dwBytesPerPixel, dwLeft, dwPixels;
  BYTE blReverse, blNotReorderSection, blNotCutUnUsedPixels;
  BYTE bCutSection0Left, bCutSection0Right, bCutSection1Left, bCutSection1Right;
  BYTE bCutSection2Left, bCutSection2Right, bCutSection3Left, bCutSection3Right;
  BYTE bSectionOrder[4];
};
struct CImageProcess_HorizontalMirrorParameter {
  DWORD dwPixelPerLine, dwBytePerPixel;
};
struct CImageProcess_LeftRightPaddingParameter {
  DWORD dwSourceBytesPerLine, dwLeftPaddingBytes, dwRightPaddingBytes;
  BYTE bPaddingValue;
};
struct CImageProcess_ModifyWidthParameter {
  DWORD dwSrcBytesPerLine, dwDstBytesPerLine;
  BYTE bPaddingValue;
};

struct CImageProcess_InitializeParameter {
  DWORD dwType;
  void *pParameter;  // copied at Initialize
};

struct CImageProcess_StageInformation {
  void *pParameter;  // the stage's copy inside the chain's parameter area
  void *pWork;       // owned by the stage, freed by the chain after Terminate
  uint64_t qwInLength;
  const BYTE *pIn;
  uint64_t qwOutCapacity;
  uint64_t qwOutLength;
  BYTE *pOut;  // pOutAlloc moved up to a 16-byte boundary
  BYTE *pOutAlloc;
  int32_t lStatus;
};

// Sizes a stage's output for needed bytes (plus 32 of slack); -2006 in the
// stage's status when it cannot, or when the block would pass 4 GiB.
bool StageResizeBuffer(CImageProcess_StageInformation *stage, uint64_t needed);

