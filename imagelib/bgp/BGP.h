// Entries of the background-processing module.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"

struct BGPColorRecord;

extern "C" {

void bgpSetRunning(void);

void bgpClearRunning(void);

// The page both entries read. A null record is refused as a null page.
struct BGPEntryPage {
  const uint8_t *src = nullptr;  // pixels, bytesPerLine apart
  long bitsPerPixel = 0;         // 8, 24 or 32
  long channelSeq = 0;           // channel order code, 0..5
  long width = 0;                // pixels
  long height = 0;               // rows
  long bytesPerLine = 0;         // bytes from one row to the next
  long xResolution = 0;          // dpi; 0 or less counts as 200
  long yResolution = 0;          // dpi; 0 or less counts as 200
  long hasColorCorrection = 0;   // non-zero: the scanner corrected the colours
};

// Settings of bgpBackgroundProcess. A null record is refused as a null page.
struct BGPRemovalSettings {
  long mode = 0;                      // 0 smooth the background, 1 remove it
  long doRemoveAll = 0;               // removal: 0..2, how much of the background goes
  long padWithBG = 0;                 // removal with doRemoveAll: non-zero pads with the background colour
  long disableHatchRemoval = 0;       // non-zero keeps hatched areas
  long performanceMode = 0;           // 0, 1 or 2
  uint8_t threshold = 0;              // background level threshold, 0..255
  long regionSize100In2 = 0;          // smallest region removed, hundredths of a square inch (at least 50 with mode)
  uint8_t foregroundSensitivity = 0;  // 0..20
  uint8_t backgroundSensitivity = 0;  // 0..20
  uint8_t fillR = 0;                  // fill colour, red level
  uint8_t fillG = 0;                  // fill colour, green level
  uint8_t fillB = 0;                  // fill colour, blue level
};

long bgpBackgroundProcess(const BGPEntryPage *page, uint8_t **pDst, const BGPRemovalSettings *settings, long *pStatus);
// Working memory of bgpBackgroundProcess in bytes, at the least: the
// foreground mask of a byte a pixel, the work image of 1 (gray) or 3 bytes a
// pixel at 150 dpi (at the page's resolution for a whole removal), and a copy
// of the page's rows when the result overwrites the page (inPlace). 0 for a
// page whose sides the steps do not take (answered unread).
uint64_t bgpBackgroundWorkBytes(const BGPEntryPage &page, const BGPRemovalSettings &settings, bool inPlace);

// Settings of bgpColorDetection. A null record is refused as a null page.
struct BGPDetectSettings {
  int detectResolution = 0;           // resolution the colours are measured at, dpi
  long mode = 0;                      // detection mode, 0..5
  long detectForegroundOnly = 0;      // non-zero: only the foreground (inside maskROI when given)
  long performanceMode = 0;           // 0, 1 or 2
  uint8_t threshold = 0;              // background level threshold, 0..255
  uint8_t foregroundSensitivity = 0;  // 0..20
  long colorDetectRange = 0;          // colour range code of the detection
  long erosionIterations = 0;         // erosions of the mask, at least 0
  uint8_t *maskROI = nullptr;         // region mask, one byte a pixel (null: the whole page)
  long roiBytesPerLine = 0;           // bytes from one mask row to the next (at least width when maskROI is set)
};

// Colours of a page as public records; the message code is returned and the
// status written through pStatus.
long bgpColorDetection(long *plColorCount, long MaxColorCount, BGPColorRecord *pColor, const BGPEntryPage *page,
                       const BGPDetectSettings *settings, long *pStatus);
}

// Tests of the modules that ask for the colours of a page put a double here.
using BGPColorDetectionFunc = decltype(&bgpColorDetection);
PMDouble<BGPColorDetectionFunc> &BGPColorDetectionDouble();

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&bgpSetRunning)> &bgpSetRunningDouble();
PMDouble<decltype(&bgpClearRunning)> &bgpClearRunningDouble();
PMDouble<decltype(&bgpBackgroundProcess)> &bgpBackgroundProcessDouble();
