// The 87 arguments of the two-side merge as one record with the defaults of
// the two-side export, for tests and tools.
#pragma once
#include <cstdint>
#include <vector>

#include "carriersheet/M2S.h"

namespace m2sargs {

struct MergeArgs {
  MergeArgs() = default;
  MergeArgs(const MergeArgs &) = delete;
  MergeArgs &operator=(const MergeArgs &) = delete;
  uint16_t wVID = 0, wPID = 0;                       // the scanner's USB vendor and product
  std::vector<uint8_t *> rowsA, rowsB;               // row tables of the front (A) and the rear (B)
  const uint8_t *contA = nullptr, *contB = nullptr;  // their first rows, for the contiguous call
  uint8_t *dst = nullptr;                            // *pDst: the output, or null for a new block
  bool nullDst = false, nullStatus = false;          // flags: pass null for pDst, for plStatus
  int nAdaptiveMode = 0, nIsFirstScan = 1, nDoCrop = 0, nDoCropReferFront = 0, nDoCropWithinImage = 0;  // switches, 0/1
  int cornersTF = 0, cornersBF = 0, cornersTR = 0, cornersBR = 0;  // nDisableCropWithCorners{T,B}_{F,R}, 0/1
  // Switches, 0/1.
  int nDoDeskew = 0, nDoDeskewReferFront = 0, nCheckCarrierSheet = 0, nIsA5Sheet = 0, nDoVerticalMerge = 0;
  int nDisableSideRecognize = 1, nDoSideInvert = 0, nIsNotTopAlignedDoc = 0, nDoSwitchBackground = 0;  // switches, 0/1
  // Modes and switches.
  int nDoSetPaddedColor = 0, nDoFillBadPixels = 0, nDoErodeDarkBorder = 0, nDoDetectDocType = 0, nIsPageMode = 1;
  // Switches; backing colours.
  int nDoUseIREdgeOnly = 1, nIsDummyImage = 0, nEnableBGColor = 0, nBGColorA = 0, nBGColorB = 0;
  // Backing switches, 0/1.
  int nUserDefinedBGColor = 0, nNonuniformBlackBG = 0, nDoUseBgLum = 0, nDoDetectBGOnBottomOnly = 0;
  // Shadow switch; turns, degrees.
  int nKeepShadow = 0, nFrontRotateAngle = 0, nRearRotateAngle = 0, nFrontVerticalNoFlip = 0;
  int nGetRotateAngle = 0, nRotateAngle = 0;  // flag as in CDCSSettings; output turn, degrees
  long shadow[8] = {0, 0, 0, 0, 0, 0, 0, 0};  // lShadow_F_{Top,Bottom,Left,Right}, then _R_, 1/lResolutionUnit inch
  long rangeF = 0, rangeR = 0;                // lDetectSideRange_F, _R, 1/lResolutionUnit inch
  // Source: bits a pixel, orders, pixels, lines, bytes a line.
  long lBitsPerPixel = 24, lSrcChannelSeq = 1, lDstChannelSeq = 1, lWidth = 0, lHeight = 0, lBytesPerLine = 0;
  long lXResolution = 200, lYResolution = 200;   // dpi
  const uint8_t *irA = nullptr, *irB = nullptr;  // pIRSrcA, pIRSrcB: infrared planes, or null
  uint8_t *irDst = nullptr;                      // the infrared output pIRDst may point to
  uint8_t **pIRDst = nullptr;                    // pIRDst as passed
  long lIRSrcBytesPerLine = 0, irDstBpl = -1;    // infrared bytes a line: source; output (*plIRDstBytesPerLine)
  long lResolutionUnit = 300;                    // dots an inch the margins count in
  // lExtraCrop_*, compensation max and amount, 1/lResolutionUnit inch.
  long extraT = 0, extraB = 0, extraL = 0, extraR = 0, compMax = 0, comp = 0;
  long fillT = 0, fillB = 0, fillL = 0, fillR = 0;  // lEdgeFill_*, 1/lResolutionUnit inch
  uint8_t byFillR = 0, byFillG = 0, byFillB = 0;    // padding colour, levels 0-255
  int nDoFixedSizeCrop = 0;                         // flag: the output keeps the given size
  // Results: bad-pixel counts, output pixels, lines, bytes a line, status.
  long badA = -1, badB = -1, w = 0, h = 0, bpl = -1, status = 12345;

  // Front and rear of the same geometry: any record with width, height,
  // channels (bpp), stride and row pointers.
  template <class S>
  void Sides(S &a, S &b) {
    rowsA.clear(), rowsB.clear();
    for (int y = 0; y < a.height; y++) rowsA.push_back(RowOf(a, y)), rowsB.push_back(RowOf(b, y));
    contA = rowsA.empty() ? nullptr : rowsA[0], contB = rowsB.empty() ? nullptr : rowsB[0];
    lWidth = a.width, lHeight = a.height, lBytesPerLine = long(StrideOf(a)), lBitsPerPixel = BppOf(a) * 8;
    lSrcChannelSeq = BppOf(a) == 1 ? 0 : 1;
  }

  long Call(bool contiguous = false) {
#define M2S_TAIL                                                                                                     \
  nullDst ? nullptr : &dst, nAdaptiveMode, nIsFirstScan, nDoCrop, nDoCropReferFront, nDoCropWithinImage, cornersTF, cornersBF,          \
      cornersTR, cornersBR, nDoDeskew, nDoDeskewReferFront, nCheckCarrierSheet, nIsA5Sheet, nDoVerticalMerge,        \
      nDisableSideRecognize, nDoSideInvert, nIsNotTopAlignedDoc, nDoSwitchBackground, nDoSetPaddedColor,            \
      nDoFillBadPixels, nDoErodeDarkBorder, nDoDetectDocType, nIsPageMode, nDoUseIREdgeOnly, nIsDummyImage,         \
      nEnableBGColor, nBGColorA, nBGColorB, nUserDefinedBGColor, nNonuniformBlackBG, nDoUseBgLum,                   \
      nDoDetectBGOnBottomOnly, nKeepShadow, nFrontRotateAngle, nRearRotateAngle, nFrontVerticalNoFlip,              \
      nGetRotateAngle, nRotateAngle, shadow[0], shadow[1], shadow[2], shadow[3], shadow[4], shadow[5], shadow[6],   \
      shadow[7], rangeF, rangeR, lBitsPerPixel, lSrcChannelSeq, lDstChannelSeq, lWidth, lHeight, lBytesPerLine,     \
      lXResolution, lYResolution, irA, irB, pIRDst, lIRSrcBytesPerLine, &irDstBpl, lResolutionUnit, extraT, extraB, \
      extraL, extraR, compMax, comp, fillT, fillB, fillL, fillR, byFillR, byFillG, byFillB, nDoFixedSizeCrop, &badA, \
      &badB, &w, &h, &bpl, nullStatus ? nullptr : &status
    if (contiguous) return m2sMergeTwoSides(wVID, wPID, contA, contB, M2S_TAIL);
    return m2sMergeTwoSides_2D(wVID, wPID, rowsA.empty() ? nullptr : rowsA.data(),
                               rowsB.empty() ? nullptr : rowsB.data(), M2S_TAIL);
#undef M2S_TAIL
  }
};

}  // namespace m2sargs
