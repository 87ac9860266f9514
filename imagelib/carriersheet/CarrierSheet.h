// Entries of the carrier-sheet and two-side merge module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"

#include "carriersheet/M2SCarrierSheetArgs.h"
#include "carriersheet/M2SMergeTwoSidesArgs.h"

extern "C" {
// Forgets the module's pages (library start and stop, a failed crop).
void m2sResetM2S(void);
long m2sCarrierSheet(const M2SCarrierSheetArgs *args);
// Contiguous twin of the read: row i of pSrc and pSrcReq at i ×
// args->lSrcBytesPerLine; args->pSrc and args->pSrcReq are not read.
long m2sCSReadImage(const uint8_t *pSrc, const uint8_t *pSrcReq, const M2SReadImageArgs *args);
long m2sCSReadMergedImage(uint8_t **pDst, long lDstBitsPerPixel, long lDstChannelSeq, uint8_t **pIRDst,
                          int nDoFixedSizeCrop, long *plDstWidth, long *plDstHeight, long *plStatus);
int m2sIsCarrierSheet(void);
unsigned int m2sSetCarrierSheetType(int nSet, unsigned int nType);
// Front and rear of one sheet merged into one page.
long m2sMergeTwoSides(const M2SMergeTwoSidesArgs *args);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&m2sResetM2S)> &m2sResetM2SDouble();
PMDouble<decltype(&m2sMergeTwoSides)> &m2sMergeTwoSidesDouble();
PMDouble<decltype(&m2sSetCarrierSheetType)> &m2sSetCarrierSheetTypeDouble();
