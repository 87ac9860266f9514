// Entries of the background-processing module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"

struct BGPColorRecord;

extern "C" {

void bgpSetRunning(void);

void bgpClearRunning(void);

long bgpBackgroundProcess(const uint8_t *pSrc, uint8_t **pDst, long lBitsPerPixel, long lChannelSeq, long lWidth,
                          long lHeight, long lBytesPerLine, long lXResolution, long lYResolution,
                          long lHasColorCorrection, long lMode, long lDoRemoveAll, long lPadWithBG,
                          long lDisableHatchRemoval, long lPerformanceMode, uint8_t byThreshold, long lRegionSize100In2,
                          uint8_t byForegroundSensitivity, uint8_t byBackgroundSensitivity, uint8_t byFillR,
                          uint8_t byFillG, uint8_t byFillB, long *pStatus);

// Colours of a page as public records; the message code is returned and the
// status written through pStatus.
long bgpColorDetection(long *plColorCount, long MaxColorCount, BGPColorRecord *pColor, const uint8_t *pSrc,
                       long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight, long lBytesPerLine,
                       long lXResolution, long lYResolution, long lHasColorCorrection, int DetectResolution, long lMode,
                       long lDetectForegroundOnly, long lPerformanceMode, uint8_t byThreshold,
                       uint8_t byForegroundSensitivity, long lColorDetectRange, long lErosionIterations,
                       uint8_t *pMaskROI, long lROIBytesPerLine, long *pStatus);
}

// Tests of the modules that ask for the colours of a page put a double here.
using BGPColorDetectionFunc = decltype(&bgpColorDetection);
PMDouble<BGPColorDetectionFunc> &BGPColorDetectionDouble();

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&bgpSetRunning)> &bgpSetRunningDouble();
PMDouble<decltype(&bgpClearRunning)> &bgpClearRunningDouble();
PMDouble<decltype(&bgpBackgroundProcess)> &bgpBackgroundProcessDouble();
