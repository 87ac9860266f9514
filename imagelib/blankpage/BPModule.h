// Blank-page module: module values, the entry steps the decisions share, the
// content area, the G4 size test and the G4 encoder with its TIFF container.
#pragma once
#include <atomic>
#include <cstdint>

#include "core/Pixmend.h"
#include "blankpage/BlankPage.h"

// Module values; process-wide, atomic so that calls from several threads are sound.
extern std::atomic<int32_t> BackgroundValue;  // 255 until BackgroundColor sets it
extern std::atomic<uint64_t> RefG4Size;       // kept; nothing reads it
extern std::atomic<double> DefThreshold;      // 0.01 until ChangeThreshold
extern std::atomic<int32_t> PageCount2;       // blank_page2
extern std::atomic<int32_t> PageCountIR;      // blank_page_IR
extern std::atomic<int32_t> PageCount;        // blank_page

extern "C" {
void ChangeThreshold(double value);
}

// Indents of the module's log lines: an entry, its steps, their details.
constexpr const char *kBPLogIndentEntry = "   ";
constexpr const char *kBPLogIndentStep = "      ";
constexpr const char *kBPLogIndentDetail = "        ";

// A row or column total strictly above this holds content.
constexpr int64_t kBPContentLevel = 36;

// First and last k (times step) whose value holds content; a search that finds
// nothing writes nothing.
template <class T>
void bpContentBounds(const T *values, int32_t n, uint64_t step, long *first, long *last) {
  for (int32_t k = 0; k < n; ++k)
    if (values[k] > static_cast<T>(kBPContentLevel)) {
      *first = static_cast<long>(step * k);
      break;
    }
  for (int32_t k = n - 1; k >= 0; --k)
    if (values[k] > static_cast<T>(kBPContentLevel)) {
      *last = static_cast<long>(step * k);
      break;
    }
}

// Results of the decisions.
#define BP_NOT_BLANK 0
#define BP_BLANK 1
#define BP_LOWMEMORY 2
#define BP_MODE_ERR 3

// Content area of one decision (first and last content row and column).
struct BPContentArea {
  long istr = 0, iend = 0, jstr = 0, jend = 0;  // first and last row, first and last column, pixels
};

// The page a decision's entry checks and dumps.
struct BPEntryPage {
  const uint8_t *src;  // packed rows to dump (null: the dump is left to the caller)
  uint32_t pixel;      // width, pixels
  uint32_t line;       // height, rows
  uint16_t xRes;       // resolution, dpi
  long bits;           // bits a pixel, 8 or 24
};
// Entry steps 1 to 6 of blank_page2 and blank_page_IR: normalises
// InImage.BackgroundColor, advances counter and dumps the input. 0 to go on,
// ERR_ILLEGALINPUTBUFFER for an empty page or a resolution below 50. *pageNo
// receives the call's number.
long bpDecisionEntry(std::atomic<int32_t> &counter, const BPEntryPage &page, NIDATA *pNi, int32_t *pageNo);
// The entry's input dump, for a caller that packs the page after the entry.
void bpDecisionEntryDump(const uint8_t *src, uint32_t pixel, uint32_t line, uint16_t xRes, long bits,
                         int32_t pageNo);
// Dump of a page judged blank, written whenever the debug word is not 0.
void bpBlankResultDump(const uint8_t *src, uint32_t pixel, uint32_t line, uint16_t xRes, long bits, int32_t pageNo);
// Exit lines of the decisions.
enum class BPExit { Blank, NotBlank, Plain, OutOfMemory, ModeErr };
void bpDecisionExit(const char *function, BPExit how);

// Equal-bounds rule: equal row bounds take the whole height, else equal column bounds the whole width.
void bpEqualBounds(BPContentArea *area, uint64_t w, uint64_t h);
// Content area on a coarse grid (mode 8 or 24, rows packed). 1 done, 2 out of memory.
int32_t crop(const uint8_t *input, uint64_t w, uint64_t h, int32_t resolution, int16_t mode, int32_t step1,
             BPContentArea *area);
// The same on a row-pointer page, mode 8 only, sums instead of means.
int32_t crop2D(uint8_t **input, uint64_t w, uint64_t h, int32_t resolution, int16_t mode, int32_t step1,
               BPContentArea *area);

// G4 size test: 1 blank, 0 not blank, BP_LOWMEMORY when its rows cannot be
// allocated, ERR_BADVALUE for a page it cannot read.
int32_t statistics2(const uint8_t *output, const long *w, const long *h, int32_t resolution, int16_t mode,
                    const NIDATA *pNi);
// Histogram threshold of statistics2 for levels (exposed for tests).
int32_t bpHistogramThreshold(const uint8_t *levels, uint64_t count);

// G4 TIFF container into out (168 + length bytes); path null writes no file.
struct BPTiffImage {
  const uint8_t *data;       // the coded strip
  int32_t widthPx;           // page width, pixels
  int32_t heightPx;          // page height, lines
  int32_t bytesPerLine;      // row stride of the uncoded page, bytes
  uint16_t bitsPerPixel;     // 1, 8 or 24
  uint16_t samplesPerPixel;  // 1 or 3
  int32_t xDpi;              // horizontal resolution, dpi
  int32_t yDpi;              // vertical resolution, dpi
};
int SaveG4TiffFile(const BPTiffImage &image, const char *path, uint8_t *out, uint32_t length);

// The reported G4 size into the three size bytes of OutImage.BW (low 24 bits).
void bpSetG4Size(NIDATA *pNi, uint64_t size);

// G4 code of a packed bilevel page (set bit white, rows bytesPerLine apart):
// *code from AllocateMemory (release with FreeMemory), *bytes = ceil(*bits / 8).
// 0, or ERR_LOWMEMORY.
long bpG4EncodePage(const uint8_t *page, int32_t width, int32_t height, uint64_t bytesPerLine, uint8_t **code,
                    uint64_t *bytes, uint64_t *bits);
