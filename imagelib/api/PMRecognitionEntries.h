// Entries of the recognition and page-geometry modules behind the frame's
// magnification, zone-reading, continuous-form, book-scan, barcode, patch-code,
// mark-sheet and ID-card exports.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

extern "C" {

// Magnification: chart proof-reading (a 24-bit chart is measured on its middle
// byte), and the correction into pDes, a page of the input's size
// (width x height x channels bytes).
long Proofread_Main(const uint8_t *pSrc, long width, long height, long value, long resolution, long chartType,
                    long bitsPerPixel);
long IM_ImageMagnification(const uint8_t *pSrc, long width, long height, long mode, long resolution,
                           long algorithmId, long calculationLimitMode, long imgSide, uint8_t *pDes,
                           uint32_t *pWidth, uint32_t *pHeight);

// Machine-readable zone into an opaque result record (first byte 1: a zone was read).
void MRDDataInitialize(void *result);
long MRDMain(const uint8_t *pSrc, long width, long height, long resolution, long mode, void *result);
long MRDCheckResult(void *result);
long MRDFreeMemory(void *result);

// Continuous-form paper of one side (0 front, 1 rear), strip by strip.
long cfpContFormPaper(long lSide, long lDoFinished, long lDoCrop, long lDisableCutting, const uint8_t *pSrc,
                      uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lDstChannelSeq, long lWidth,
                      long lHeight, long lBytesPerLine, long lXResolution, long lYResolution, long *plDoGetDstImage,
                      long *plDstWidth, long *plDstHeight, long *plDstBytesPerLine, float fPaperLength,
                      long lHolesNum, float fOverlappedT, float fOverlappedB, long *pStatus);

// Book scan: binding, shadow and curvature; the output allocated into *pDes.
long BSCBookScanCorrection(const uint8_t *pSrc, long width, long height, long srcColorMode, long desColorMode,
                           long resolution, long mode, uint8_t **pDes, uint32_t *pWidth, uint32_t *pHeight);

// Barcodes of a region; the result block allocated into *pDes.
long BarcodeDetectionMain(const uint8_t *pSrc, uint8_t **pDes, NIDATA *pNi, const BARCODEREGION *pRegion,
                          long *pStatus);

// Patch codes: drawing a type (-1034 to -1025) into *pDst, and reading one
// (the type found as the status). Running flag: pcrSetRunning here,
// pcrClearRunning with the frame's module table.
void pcrSetRunning(void);
long pcrPatchCodeCreator(long lType, uint8_t **pDst, long *plBytesPerLine, long lBitsPerPixel, long lChannelSeq,
                         long lWidth, long lHeight, long lXResolution, long lYResolution, long *pStatus);
long pcrPatchCodeReader(const uint8_t *pSrc, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
                        long lBytesPerLine, long lXResolution, long lYResolution, long *pStatus);

// Mark sheet straightened with the template at path; output into *pDes.
long OMRCorrect(const uint8_t *pSrc, long resolution, long direction, long pixel, long line, long bytesPerLine,
                uint8_t **pDes, uint32_t *pWidth, uint32_t *pHeight, const char *path, long *pStatus);

// 1 ID card, 0 none, negative message code; does not write *pStatus.
long DetectChinaIDCardMain(const uint8_t *pSrc, long width, long height, long resolution, long *pStatus,
                           NIDATA *pNi);
}

// The exports reach these modules through this table so that tests can put
// recording doubles in place.
struct PMRecognitionCalls {
  decltype(&::Proofread_Main) Proofread_Main;
  decltype(&::IM_ImageMagnification) IM_ImageMagnification;
  decltype(&::MRDDataInitialize) MRDDataInitialize;
  decltype(&::MRDMain) MRDMain;
  decltype(&::MRDCheckResult) MRDCheckResult;
  decltype(&::MRDFreeMemory) MRDFreeMemory;
  decltype(&::cfpContFormPaper) cfpContFormPaper;
  decltype(&::BSCBookScanCorrection) BSCBookScanCorrection;
  decltype(&::BarcodeDetectionMain) BarcodeDetectionMain;
  decltype(&::pcrSetRunning) pcrSetRunning;
  decltype(&::pcrPatchCodeCreator) pcrPatchCodeCreator;
  decltype(&::pcrPatchCodeReader) pcrPatchCodeReader;
  decltype(&::OMRCorrect) OMRCorrect;
  decltype(&::DetectChinaIDCardMain) DetectChinaIDCardMain;
};

PMRecognitionCalls &PMRecognitionModules();
// The table as the library fills it.
PMRecognitionCalls PMDefaultRecognitionModules();

// Held value of ContFormPaper: CFPDisableCutting, read once per process.
int PMContFormDisableCutting();
// Forgets the value and that the settings were read (tests).
void PMResetContFormSettings();
