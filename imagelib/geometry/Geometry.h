// Entries of the page-geometry module: document type, resolution,
// magnification, continuous form, book scan and mark sheet.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"
#include "core/Pixmend.h"

extern "C" {

// Forgets the strips of a side (0 front, 1 rear); ERR_BADVALUE for another side.
long cfpReset(long lSide, long *pStatus);

// Document type of a region: 0 undecided, 1 text, 2 photo, 3 mixed, 4 card.
long dtDTDocumentType(const uint8_t *pSrc, long lBitsPerPixel, long lChannelSeq, long lWidth, long lHeight,
                      long lBytesPerLine, long lXResolution, long lYResolution, long *plDocType, long *plStatus);

// The region the firm's classifier measures.
struct DocTypePage {
  const uint8_t *pixels;  // the region's first pixel
  long bitsPerPixel;  // 8, 24 or 32
  long channelSeq;    // channel order code of the scan mode (0..5)
  long width;         // pixels
  long height;        // rows
  long bytesPerLine;  // row stride, bytes
  long xResolution;   // dpi; below 1 means 200
  long yResolution;   // dpi; below 1 means 200
};

// Photo (type 2) when the border's gray levels near white stay under
// photoThreshold percent, else 0.
long dtDTDocumentType_Halvern(const DocTypePage *page, long photoThreshold, long *plDocType, long *plStatus);

// *pOut is allocated when NULL (release with FreeMemory). *pChosen receives
// 200 or 300. 0; ERR_NOTSUPPORT for an output mode other than 1, 2, 4 or a
// source of other than 8 or 24 bits (no image; for a gray page asked for
// colour an unchanged copy); ERR_LOWMEMORY; or the scaler's code.
struct ARRequest {
  const uint8_t *pixels;  // rows packed, width x bytes per pixel
  long width;             // pixels
  long height;            // rows
  uint16_t resolution;    // dpi of the scan
  long bitsPerPixel;      // 8 or 24
  long pageNumber;        // page of the job, from 1
  uint16_t outMode;       // 1 bilevel, 2 gray, 4 colour
};
long ARAutoResolution(const ARRequest *req, uint8_t **pOut, uint32_t *pOutWidth, uint32_t *pOutHeight, NIDATA *pNi,
                      int64_t *pChosen);
// Working memory of ARAutoResolution in bytes: a gray plane of a byte a pixel
// (a bilevel result, or a gray one of a colour page) and, for a bilevel
// result, that plane scaled to the chosen resolution. 0 for a request it
// refuses unread.
uint64_t ARWorkBytes(const ARRequest &req);

// Magnification: chart proof-reading (a 24-bit chart is measured on its middle
// byte), and the correction into pDes, a page of the input's size
// (width x height x channels bytes).
long Proofread_Main(const uint8_t *pSrc, long width, long height, long value, long resolution, long chartType,
                    long bitsPerPixel);

struct IMRequest {
  const uint8_t *pixels;      // width x height x channels bytes, rows packed
  long width;                 // pixels
  long height;                // rows
  long mode;                  // scan mode: 2 gray, 4 colour
  long resolution;            // dpi
  long algorithmId;           // 1 sheet feeder, 2 flatbed; another passes the page through
  long calculationLimitMode;  // 1: the feeder measures two bands only
  long imgSide;               // 0 front, 1 rear
};
long IM_ImageMagnification(const IMRequest *req, uint8_t *pDes, uint32_t *pWidth, uint32_t *pHeight);

// One strip of continuous-form paper and the paper's layout.
struct CFPStripRequest {
  long side = 0;                 // 0 front, 1 rear
  long doFinished = 0;           // non-zero: the last strip of the paper
  long doCrop = 0;               // non-zero: each page cropped
  long disableCutting = 0;       // non-zero: the paper is not cut into pages
  const uint8_t *src = nullptr;  // strip pixels, bytesPerLine apart
  long bitsPerPixel = 0;         // 8, 24 or 32
  long channelSeq = 0;           // channel order code of the strip, 0..5
  long dstChannelSeq = 0;        // channel order code of the pages, 0..5
  long width = 0;                // strip width, pixels
  long height = 0;               // strip height, rows
  long bytesPerLine = 0;         // bytes from one strip row to the next
  long xResolution = 0;          // dpi
  long yResolution = 0;          // dpi, 1..32000
  float paperLength = 0;         // page length, inches
  long holesNum = 0;             // tractor holes along one page, 5..49
  float overlappedT = 0;         // overlap above a page, inches (taken as 0..1)
  float overlappedB = 0;         // overlap below a page, inches (taken as 0..1)
};

// Continuous-form paper of one side, strip by strip; a complete page is handed
// out in *pDst with its size. A null request is refused as bad parameters.
long cfpContFormPaper(const CFPStripRequest *req, uint8_t **pDst, long *plDoGetDstImage, long *plDstWidth,
                      long *plDstHeight, long *plDstBytesPerLine, long *pStatus);

long BSCBookScanCorrection(const uint8_t *pSrc, long width, long height, long srcColorMode, long desColorMode,
                           long resolution, long mode, uint8_t **pDes, uint32_t *pWidth, uint32_t *pHeight);
// The correction's working memory in bytes, at the least: 7 bytes a pixel of
// the page reduced to 100 dpi (kept at its own resolution below that): the
// gray work image, its edge map and mask, and gains of 4 bytes a pixel.
uint64_t BSCWorkBytes(uint32_t width, uint32_t height, uint16_t resolution);

// A scanned mark sheet and the template it is drawn back into.
struct OmrScan {
  const uint8_t *pixels;     // gray or RGB rows
  long resolution;           // dpi; above 200 the marks are found at half size
  long direction;            // feed direction code
  long width;                // pixels
  long height;               // rows
  long bytesPerLine;         // row stride, bytes: width or three times it
  const char *templatePath;  // absolute path of the template file
};
long OMRCorrect(const OmrScan *scan, uint8_t **pDes, uint32_t *pWidth, uint32_t *pHeight, long *pStatus);
}

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&Proofread_Main)> &Proofread_MainDouble();
PMDouble<decltype(&IM_ImageMagnification)> &IM_ImageMagnificationDouble();
PMDouble<decltype(&OMRCorrect)> &OMRCorrectDouble();
PMDouble<decltype(&BSCBookScanCorrection)> &BSCBookScanCorrectionDouble();
PMDouble<decltype(&cfpReset)> &cfpResetDouble();
PMDouble<decltype(&cfpContFormPaper)> &cfpContFormPaperDouble();
PMDouble<decltype(&dtDTDocumentType)> &dtDTDocumentTypeDouble();
PMDouble<decltype(&dtDTDocumentType_Halvern)> &dtDTDocumentType_HalvernDouble();
PMDouble<decltype(&ARAutoResolution)> &ARAutoResolutionDouble();
