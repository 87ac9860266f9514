// The two-side merge's request with the defaults of the two-side export and
// the sides' row tables, for tests and tools.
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
  int nDoSetPaddedColor = 0, nDoFillBadPixels = 0, nDoErodeDarkBorder = 0, nDetectDocType = 0, nIsPageMode = 1;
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
    const M2SMergeTwoSidesArgs a{
        .wVID = wVID,
        .wPID = wPID,
        .pSrcA = contA,
        .pSrcB = contB,
        .pDst = nullDst ? nullptr : &dst,
        .nAdaptiveMode = nAdaptiveMode,
        .nIsFirstScan = nIsFirstScan,
        .nDoCrop = nDoCrop,
        .nDoCropReferFront = nDoCropReferFront,
        .nDoCropWithinImage = nDoCropWithinImage,
        .nDisableCropWithCornersT_F = cornersTF,
        .nDisableCropWithCornersB_F = cornersBF,
        .nDisableCropWithCornersT_R = cornersTR,
        .nDisableCropWithCornersB_R = cornersBR,
        .nDoDeskew = nDoDeskew,
        .nDoDeskewReferFront = nDoDeskewReferFront,
        .nCheckCarrierSheet = nCheckCarrierSheet,
        .nIsA5Sheet = nIsA5Sheet,
        .nDoVerticalMerge = nDoVerticalMerge,
        .nDisableSideRecognize = nDisableSideRecognize,
        .nDoSideInvert = nDoSideInvert,
        .nIsNotTopAlignedDoc = nIsNotTopAlignedDoc,
        .nDoSwitchBackground = nDoSwitchBackground,
        .nDoSetPaddedColor = nDoSetPaddedColor,
        .nDoFillBadPixels = nDoFillBadPixels,
        .nDoErodeDarkBorder = nDoErodeDarkBorder,
        .nDetectDocType = nDetectDocType,
        .nIsPageMode = nIsPageMode,
        .nDoUseIREdgeOnly = nDoUseIREdgeOnly,
        .nIsDummyImage = nIsDummyImage,
        .nEnableBGColor = nEnableBGColor,
        .nBGColorA = nBGColorA,
        .nBGColorB = nBGColorB,
        .nUserDefinedBGColor = nUserDefinedBGColor,
        .nNonuniformBlackBG = nNonuniformBlackBG,
        .nDoUseBgLum = nDoUseBgLum,
        .nDoDetectBGOnBottomOnly = nDoDetectBGOnBottomOnly,
        .nKeepShadow = nKeepShadow,
        .nFrontRotateAngle = nFrontRotateAngle,
        .nRearRotateAngle = nRearRotateAngle,
        .nFrontVerticalNoFlip = nFrontVerticalNoFlip,
        .nGetRotateAngle = nGetRotateAngle,
        .nRotateAngle = nRotateAngle,
        .lShadow_F_Top = shadow[0],
        .lShadow_F_Bottom = shadow[1],
        .lShadow_F_Left = shadow[2],
        .lShadow_F_Right = shadow[3],
        .lShadow_R_Top = shadow[4],
        .lShadow_R_Bottom = shadow[5],
        .lShadow_R_Left = shadow[6],
        .lShadow_R_Right = shadow[7],
        .lDetectSideRange_F = rangeF,
        .lDetectSideRange_R = rangeR,
        .lBitsPerPixel = lBitsPerPixel,
        .lSrcChannelSeq = lSrcChannelSeq,
        .lDstChannelSeq = lDstChannelSeq,
        .lWidth = lWidth,
        .lHeight = lHeight,
        .lBytesPerLine = lBytesPerLine,
        .lXResolution = lXResolution,
        .lYResolution = lYResolution,
        .pIRSrcA = irA,
        .pIRSrcB = irB,
        .pIRDst = pIRDst,
        .lIRSrcBytesPerLine = lIRSrcBytesPerLine,
        .plIRDstBytesPerLine = &irDstBpl,
        .lResolutionUnit = lResolutionUnit,
        .lExtraCrop_Top = extraT,
        .lExtraCrop_Bottom = extraB,
        .lExtraCrop_Left = extraL,
        .lExtraCrop_Right = extraR,
        .lExtraCropCompensationDocMax = compMax,
        .lExtraCropCompensation = comp,
        .lEdgeFill_Top = fillT,
        .lEdgeFill_Bottom = fillB,
        .lEdgeFill_Left = fillL,
        .lEdgeFill_Right = fillR,
        .byFillR = byFillR,
        .byFillG = byFillG,
        .byFillB = byFillB,
        .nDoFixedSizeCrop = nDoFixedSizeCrop,
        .plBadPixelsCountA = &badA,
        .plBadPixelsCountB = &badB,
        .plDstWidth = &w,
        .plDstHeight = &h,
        .plDstBytesPerLine = &bpl,
        .plStatus = nullStatus ? nullptr : &status,
    };
    if (contiguous) return m2sMergeTwoSides(&a);
    return m2sMergeTwoSides_2D(rowsA.empty() ? nullptr : rowsA.data(), rowsB.empty() ? nullptr : rowsB.data(), &a);
  }
};

}  // namespace m2sargs
