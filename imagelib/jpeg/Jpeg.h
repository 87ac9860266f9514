// Entries of the JPEG module that the library start and stop call: the run-time
// JPEG library binding and the resets of the JPEG slots.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"

extern "C" {

// Use of the run-time JPEG library for data the own codec cannot take: flag 0
// returns the switch (1 at load); flag 1 (libjpeg failed) clears it for good
// and returns 0.
int jpgDoRunLibJPEG(int flag);
// 1 while a run-time JPEG library is loaded.
int jpgPMIsLibJPEGLoaded(void);
// Opens path and binds the library's entry points when none is loaded yet.
// Always 0 with status 0; jpgPMIsLibJPEGLoaded tells the outcome.
long jpgLibJPEGLoadLibrary(const char *path, long *pStatus);
// Default file name of the run-time library into buf; 1, or 0 when it does not fit.
int jpgLibJPEGGetLibraryFileName(char *buf, int len);
// Closes the loaded library, if any.
void jpgLibJPEGFreeLibrary(void);

void jpgEncoderStop(void);
void jpgDecoderStop(void);
// all 1: every crop-pipeline slot; all 0: the slot *id names.
long jpgPMReset(uint8_t *id, int all);
// all 1: every JPEG slot; all 0: the slot *id names, and *id becomes 0.
long jpgReset(uint8_t *id, int all);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&jpgDoRunLibJPEG)> &jpgDoRunLibJPEGDouble();
PMDouble<decltype(&jpgPMIsLibJPEGLoaded)> &jpgPMIsLibJPEGLoadedDouble();
PMDouble<decltype(&jpgLibJPEGLoadLibrary)> &jpgLibJPEGLoadLibraryDouble();
PMDouble<decltype(&jpgLibJPEGGetLibraryFileName)> &jpgLibJPEGGetLibraryFileNameDouble();
PMDouble<decltype(&jpgLibJPEGFreeLibrary)> &jpgLibJPEGFreeLibraryDouble();
PMDouble<decltype(&jpgEncoderStop)> &jpgEncoderStopDouble();
PMDouble<decltype(&jpgDecoderStop)> &jpgDecoderStopDouble();
PMDouble<decltype(&jpgPMReset)> &jpgPMResetDouble();
PMDouble<decltype(&jpgReset)> &jpgResetDouble();
