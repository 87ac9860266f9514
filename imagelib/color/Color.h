// Entries of the colour module: filters, clean-up, colour decision,
// multi-stream, dropout and tone corrections.
#pragma once
#include <cstdint>

#include "core/PMDouble.h"
#include "core/Pixmend.h"

// Deleter of the module's blocks from the library allocator.
struct ColorFreeBlock {
  void operator()(void *p) const { FreeMemory(p); }
};

// The page of a filter entry, as the caller described it.
struct FilterPage {
  const uint8_t *pSrc;                  // first line of the page
  long bpp;            // bits per pixel: 8, 24 or 32
  long seq;            // channel sequence 0..5
  long width, height;  // pixels, lines
  long bpl;            // bytes per line
  long xRes, yRes;     // dots per inch; they choose the kernel radius
};

extern "C" {

// Filter entries behind DoFilter: validate the page, provide the output
// (*pDst NULL: a new AllocateMemory block; *pDst == pSrc: in place; another
// buffer: written, it must hold lHeight * lBytesPerLine bytes), take the
// radius from the resolution and the weights from the strength 0..15, and map
// the kernel's result. Return a message code; *pStatus gets the status.
long fBlur(const FilterPage *pPage, uint8_t **pDst, uint8_t byFilter, long *pStatus);

long fSharpen(const FilterPage *pPage, uint8_t **pDst, uint8_t byFilter, long *pStatus);

long fUnsharpMask(const FilterPage *pPage, uint8_t **pDst, uint8_t bySensitivity, long *pStatus);
// Working memory of a filter entry in bytes: a blurred copy of the page and,
// for a colour page, its luminance copy, each of lHeight x lBytesPerLine
// bytes: once or twice the page.
uint64_t FilterWorkBytes(const FilterPage &page);

// Whitens black pixels whose (2 r + 1)^2 window, clipped to the page, holds at
// most dotLimit black pixels (r = low 8 bits of window). Rows of
// ceil(width / 8) bytes, clear bit black in the output. With zeroBlack 0 the
// source is read with a set bit black (it is not changed). *pOut equal to src:
// in place; else (re)allocated with AllocateMemory, zero filled. 0 done,
// -2 no memory, -4 mode not 'b'.
int DoDespeckleBW(uint8_t *src, uint8_t **pOut, uint32_t width, uint32_t height, uint32_t window, uint8_t dotLimit,
                  char mode, int zeroBlack);
// Working memory of DoDespeckleBW in bytes: two maps of a byte a pixel, a
// column count a pixel of a row, and the packed output. At most 17 times the
// packed page plus 4 bytes a column; -2 past kPMWorkMaxBytes, allocating nothing.
uint64_t DespeckleWorkBytes(uint32_t width, uint32_t height);

// Grays the colour fringes of misregistered channels on a 24-bit page (also
// 32-bit: ScanMode 8 RGBA, 16 ARGB; the fourth byte is copied). *pDes NULL
// gets a new AllocateMemory block; otherwise the result is copied into it
// (BytesPerLine * Line bytes; it may be the source). 0, or ERR_LOWMEMORY with status
// -1012 when the work buffer cannot be allocated.
long DoColorRegistration(const uint8_t *pSrc, uint8_t **pDes, NIDATA *pNi, long reserved, long *pStatus);

// Colour decision of a 24- or 32-bit page (status -1002 colour, -1001 not);
// a page without colour is converted into pDst when it is given.
long AutoColor(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long colorThreshold, long *pStatus);
// Working memory of AutoColor in bytes: hue, saturation and value of 2 bytes
// each (6 bytes a pixel) and a counter of 2 bytes a column.
uint64_t AutoColorWorkBytes(uint32_t width, uint32_t lines);

// Builds the multi-stream chain from one page; the status counts the streams.
long DoMultiStream(const uint8_t *pSrc, void *unused, NIDATA *pNi, long *pStatus);

// Hands out the next multi-stream image into *pDes (a library block is reused)
// as GetMultipleImage does; *pServed 0 when the chain is empty (nothing done).
long MultiStreamFetch(void **pDes, NIDATA *pNi, long *pStatus, int *pServed);

// Releases images never fetched (library stop).
void MultiStreamReset(void);

// Colour dropout and keep workers (colour module).
long DoAdvColorKeep(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long *pStatus);

long DoAdvColorDrop(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long *pStatus);

long DoAdvColorDrop_CustomMode(const uint8_t *pSrc, uint8_t **pDes, CustomColorStructure *pCustom, NIDATA *pNi,
                               long *pStatus);

// Working bytes a pixel of the page the dropout workers hold at once besides
// the page and the result, at the most of their output kinds.
// DoAdvColorDrop, DoAdvColorKeep: a gray work page and the dynamic threshold's
// two planes of it.
constexpr uint64_t kAdvColorDropBytesPerPixel = 3;
// DoAdvColorDrop_CustomMode: a page for each of three colours and the gray
// work page they merge into.
constexpr uint64_t kCustomDropBytesPerPixel = 4;
// AutoColorDropout: a region map, two drop pages, and the drop engine's
// distances of 4 bytes a pixel with its gray page.
constexpr uint64_t kAutoColorDropoutBytesPerPixel = 8;

// The page of one AutoColorDropout call and the colours to drop.
struct AutoColorDropoutPage {
  const uint8_t *src = nullptr;         // page pixels in InImage.ScanMode
  long width = 0;                       // page width, pixels
  long height = 0;                      // page height, rows
  const uint8_t *ir = nullptr;          // infrared page, one byte a pixel (null: none)
  long bytesPerLine = 0;                // bytes from one page row to the next
  long irWidth = 0;                     // infrared width, pixels
  long irHeight = 0;                    // infrared height, rows
  long xRes = 0;                        // resolution, dpi
  long channel = 0;                     // 1..3 one colour, 4 the colour list, 5 automatic
  long speed = 0;                       // 2 fast, 0 quality
  const uint8_t *colourList = nullptr;  // R, G, B triples ended by (255, 255, 255)
};

long AutoColorDropout(const AutoColorDropoutPage *page, uint8_t **pDes, uint32_t *pOutWidth, uint32_t *pOutHeight,
                      NIDATA *pNi, long *pStatus);

long GrayDocument(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi, long percent, long brightness, long contrast,
                  long gamma, long autoContrast);

// Corrects the 8-bit page src (width x height, rows packed) into dst; src is
// never written (dst may be src). 0 done (also for an empty page, which is not
// touched); 1 out of memory, dst then holds an unchanged copy.
long PhotoGray(uint8_t *pDst, const uint8_t *pSrc, long width, long height);
}

// The document tone of a dropout or stream's gray result: nothing clipped,
// brightness, contrast and gamma left as they are.
constexpr long kGrayDocNoClipPercent = 0;       // histogram percent clipped at each end
constexpr long kGrayDocUnchangedPercent = 100;  // brightness, contrast, gamma: percent of the page's own
constexpr long kGrayDocDocumentVariant = 0;     // autocontrast off: percentiles and the S-curve
inline long GrayDocumentPlain(const uint8_t *pSrc, uint8_t *pDst, NIDATA *pNi) {
  return GrayDocument(pSrc, pDst, pNi, kGrayDocNoClipPercent, kGrayDocUnchangedPercent, kGrayDocUnchangedPercent,
                      kGrayDocUnchangedPercent, kGrayDocDocumentVariant);
}

// The grey conversion of a whole page into the caller's buffer *pDes by
// OutImage.Gray.Mode (0 document, 1 photograph, else plain): the record and
// page checked first (message code returned, status through pStatus).
// pAutoContrast may be NULL; PM_AUTOCONTRAST_ON there adds the document mode's
// automatic contrast.
#define PM_AUTOCONTRAST_ON 51
long GDGrayQuality(void *pSrc, void **pDes, NIDATA *pNi, long *pAutoContrast, long *pStatus);

// Tests of the dropout and multi-stream flows put doubles of the tone
// corrections here.
using GDGrayDocumentFunc = decltype(&GrayDocument);
PMDouble<GDGrayDocumentFunc> &GDGrayDocumentDouble();
using PGPhotoGrayFunc = decltype(&PhotoGray);
PMDouble<PGPhotoGrayFunc> &PGPhotoGrayDouble();

// Tests of the callers of these entries put doubles here (the entry hands its
// call over while one is set).
PMDouble<decltype(&fBlur)> &fBlurDouble();
PMDouble<decltype(&fSharpen)> &fSharpenDouble();
PMDouble<decltype(&fUnsharpMask)> &fUnsharpMaskDouble();
PMDouble<decltype(&DoDespeckleBW)> &DoDespeckleBWDouble();
PMDouble<decltype(&DoAdvColorKeep)> &DoAdvColorKeepDouble();
PMDouble<decltype(&DoAdvColorDrop)> &DoAdvColorDropDouble();
PMDouble<decltype(&DoAdvColorDrop_CustomMode)> &DoAdvColorDrop_CustomModeDouble();
PMDouble<decltype(&AutoColorDropout)> &AutoColorDropoutDouble();
PMDouble<decltype(&AutoColor)> &AutoColorDouble();
PMDouble<decltype(&DoMultiStream)> &DoMultiStreamDouble();
PMDouble<decltype(&DoColorRegistration)> &DoColorRegistrationDouble();
PMDouble<decltype(&MultiStreamFetch)> &MultiStreamFetchDouble();
