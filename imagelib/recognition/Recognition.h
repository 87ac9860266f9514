// Entries of the recognition module: zone reader, barcodes, patch codes, ID cards.
#pragma once
#include <cstdint>

#include "core/Pixmend.h"

extern "C" {

PM_EXPORT long MRTDReaderTerminal(void);

// Machine-readable zone into an opaque result record (first byte 1: a zone was read).
void MRDDataInitialize(void *result);

long MRDMain(const uint8_t *pSrc, long width, long height, long resolution, long mode, void *result);

long MRDCheckResult(void *result);

long MRDFreeMemory(void *result);

// Barcodes of a region; the result block allocated into *pDes.
long BarcodeDetectionMain(const uint8_t *pSrc, uint8_t **pDes, NIDATA *pNi, const BARCODEREGION *pRegion,
                          long *pStatus);

void pcrClearRunning(void);

// Busy mark of the module (only written).
void pcrSetRunning(void);

long pcrPatchCodeCreator(long lType, uint8_t **pDst, long *plBytesPerLine, long lBitsPerPixel, long lChannelSeq,
                         long lWidth, long lHeight, long lXResolution, long lYResolution, long *pStatus);

long pcrPatchCodeReader(const uint8_t *pSrc, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
                        long lBytesPerLine, long lXResolution, long lYResolution, long *pStatus);

long DetectChinaIDCardMain(const uint8_t *pSrc, long lWidth, long lHeight, long lResolution, long *pStatus,
                                      NIDATA *pNi);
}
