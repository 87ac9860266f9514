// Entries of the recognition module: zone reader, barcodes, patch codes and
// ID cards.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"
#include "core/Pixmend.h"

extern "C" {

// Zone reader: releases the classifier database (an export as well).
PM_EXPORT long MRTDReaderTerminal(void);

// Machine-readable zone into an opaque result record (first byte 1: a zone was read).
void MRDDataInitialize(void *result);

// Reads the zone of a page into result; MRDCheckResult tells whether one was
// read, MRDFreeMemory releases what the record holds.
long MRDMain(const uint8_t *pSrc, long width, long height, long resolution, long mode, void *result);
// The zone reader's working memory in bytes, at the least: the page scaled to
// 200 dpi (a byte a sample) and its sums of 4 bytes a pixel.
uint64_t MRDWorkBytes(uint32_t width, uint32_t height, uint16_t resolution, uint8_t mode);

long MRDCheckResult(void *result);
long MRDFreeMemory(void *result);

// Barcodes of a region; the result block allocated into *pDes.
long BarcodeDetectionMain(const uint8_t *pSrc, uint8_t **pDes, NIDATA *pNi, const BARCODEREGION *pRegion,
                          long *pStatus);

// Busy mark of the module (only written).
void pcrSetRunning(void);
void pcrClearRunning(void);

// Patch codes: drawing a type (-1034 to -1025) into *pDst, and reading one
// (the type found as the status).
long pcrPatchCodeCreator(long lType, uint8_t **pDst, long *plBytesPerLine, long lBitsPerPixel, long lChannelSeq,
                         long lWidth, long lHeight, long lXResolution, long lYResolution, long *pStatus);

long pcrPatchCodeReader(const uint8_t *pSrc, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
                        long lBytesPerLine, long lXResolution, long lYResolution, long *pStatus);

// 1 ID card, 0 none, negative message code; does not write *pStatus.
long DetectChinaIDCardMain(const uint8_t *pSrc, long lWidth, long lHeight, long lResolution, long *pStatus,
                           NIDATA *pNi);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&pcrClearRunning)> &pcrClearRunningDouble();
PMDouble<decltype(&pcrSetRunning)> &pcrSetRunningDouble();
PMDouble<decltype(&pcrPatchCodeCreator)> &pcrPatchCodeCreatorDouble();
PMDouble<decltype(&pcrPatchCodeReader)> &pcrPatchCodeReaderDouble();
PMDouble<void (*)(void *)> &MRDDataInitializeDouble();
PMDouble<decltype(&MRDMain)> &MRDMainDouble();
PMDouble<long (*)(void *)> &MRDCheckResultDouble();
PMDouble<long (*)(void *)> &MRDFreeMemoryDouble();
PMDouble<decltype(&BarcodeDetectionMain)> &BarcodeDetectionMainDouble();
PMDouble<decltype(&DetectChinaIDCardMain)> &DetectChinaIDCardMainDouble();
PMDouble<decltype(&MRTDReaderTerminal)> &MRTDReaderTerminalDouble();
