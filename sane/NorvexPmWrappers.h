// One wrapper per image-library operation the backend uses: the option values become the
// library's request in NIDATA.OutImage here and nowhere else. InImage has been filled by
// InitialNiData. Every wrapper returns the export's result, or PM_MISSING_EXPORT when the
// loaded library lacks the export (no call is made).
#pragma once

#include "NorvexRecords.h"
#include "core/Pixmend.h"

// Callers cannot tell this from the library's own ERR_NOTAVAILABLE. PM_BackgroundProcess also
// returns it for type 0, where the export may well be present.
constexpr long PM_MISSING_EXPORT = ERR_NOTAVAILABLE;

// The description of a JPEG page handed to PM_JpegDecoder.
struct JpegInfo {
  // As input, 1 is accepted too and decoded as 8-bit gray, so the depth in *pDecoded can differ
  // from the one given.
  int nBPP;                        // bits per pixel: 8 or 24
  unsigned int nWidth;             // px
  unsigned int nHeight;            // lines
  unsigned int nJPEGBytesPerLine;  // bytes of a decoded line
  // Only the low 16 bits reach the library, as both the horizontal and the vertical resolution.
  // The horizontal one is read back.
  int nDPI;                        // dpi
};

long PM_InitializeLibEx(unsigned int *pdwStatus);
long PM_InitializeLibEx2(unsigned int *pdwStatus, int nVID, int nPID);
long PM_TerminateLib();
long PM_FreeMemory(void *ptr);
// *pDecoded, when given, gets the geometry of the image the library decoded.
long PM_JpegDecoder(void *pJpegData, unsigned long *pJPEGSize, void **pRawBuffer, JpegInfo info, long *pStatus,
                   JpegInfo *pDecoded = nullptr);
// Adds to the OutImage it is given; clear that first if an earlier request must not take part.
long PM_lThreshold(void *pInData, void **pOutData, NIDATA *pNidata, int nSensitivity, long *pStatus);
long PM_GrayQuality(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bMode, unsigned char bThreshold,
                    long *pStatus);
// nBlankThreshold counts only in mode 0 and dwImageSize only in mode 1.
long PM_BlankPageDetection(void *pInData, NIDATA *pNidata, int nMode, unsigned char nBlankThreshold,
                           unsigned int dwImageSize, long *pStatus);
long PM_PunchHoleRemoval(void *pInData, void **pOutData, NIDATA *pNidata, long *pStatus);
long PM_AutoOrientation(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bAOMode, long *pStatus);
// bFlatbedMultiCrop has an effect only when InImage.ScanType is 0. bBgMode 0 fills with 255, 1
// with 0, and 2 with 255 plus a cleaned edge; other values keep InImage.BackgroundColor.
long PM_DeskewCrop(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bRotate, unsigned char bAOMode,
                   AdjCrop adjcrop, int bEnableBadPixelRemoval, int bFlatbedMultiCrop, int bBgMode, long *pStatus);
long PM_DoDespeckle(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char nRatio, unsigned char nDotsNumber,
                    long *pStatus);
// bTargetBPP must be 8 or 1 for a usable request. The three custom colour bytes are passed on only
// when mode is QV_DROPOUT_CUSTOM.
long PM_AdvColorDrop2(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bTargetBPP, int mode,
                      unsigned char bAdvDropMode, unsigned char bDropThreshold, unsigned char bCustomDropColorR,
                      unsigned char bCustomDropColorG, unsigned char bCustomDropColorB, long *pStatus);
// Zero OutImage once before the first strip and then keep the record. The call sets 0x80 in
// InImage.ScanMode, so a record used here no longer describes a raw page.
long PM_JpegCrop(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bOutJpegQuality,
                 unsigned long dwInputSize, unsigned long *pDestJpegSize, int bJpegOut, int bCrop,
                 unsigned char bRotate, unsigned char bAOMode, AdjCrop adjcrop, int bEnableBadPixelRemoval,
                 long *pDesStripHeight, long *pStatus);
// Expects a raw page: InImage.ScanMode must not have 0x80 set.
long PM_JpegEncoder(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bOutJpegQuality,
                    unsigned long *pDestJpegSize, long *pStatus);
// The fill colours count only for type 2 with fill mode 0. InImage.BackgroundColor is 255
// afterwards.
long PM_BackgroundProcess(void *pInData, void **pOutData, NIDATA *pNidata, int bBGProcessType,
                          unsigned char bSensitivity, int bBGMode, int bBGFillMode, unsigned char bFillColorGray,
                          unsigned char bFillColorR, unsigned char bFillColorG, unsigned char bFillColorB,
                          long *pStatus);
long PM_SwitchBackground(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bColor, long *pStatus);
// bwSensitivity outside 1..99 is moved to the nearer limit, not refused.
long PM_AutoColorDetection(void *pInData, void **pOutData, NIDATA *pNidata, int bwSensitivity, int bMode,
                           long *pStatus);
// wLength applies to all four sides alike, in the same fields that PM_DeskewCrop fills with
// pixels.
long PM_EdgeCleanup(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bFillColor_R,
                    unsigned char bFillColor_G, unsigned char bFillColor_B, unsigned short wLength, long *pStatus);
long PM_BookScanCorrection(void *pInData, void **pOutData, NIDATA *pNidata, long *pStatus);
long PM_FormLineRemoval(void *pInData, void **pOutData, NIDATA *pNidata, unsigned char bMode,
                        short sLineLengthIn300DPI, long *pStatus);
long PM_PatchCode(void *pInData, NIDATA *pNidata, long *pStatus);
// bMergeMode runs from 0 to 3. Multi-document cropping cannot be asked for here.
long PM_Merge2Side(void *pFrontData, void *pRearData, void **pOutData, NIDATA *pNidata, int bMergeMode,
                   unsigned char bRotate, unsigned char bAOMode, AdjCrop adjcrop, int bEnableBadPixelRemoval,
                   long *pStatus);
long PM_GetMultipleImage(void **pOutData, NIDATA *pNidata, long *pStatus);
