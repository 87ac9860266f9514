// What the decisions share: their page counters, the entry steps, the dump of
// a page judged blank and the exit lines.
#include <cstdio>

#include "blankpage/BPModule.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"

std::atomic<int32_t> PageCount2{0};
std::atomic<int32_t> PageCountIR{0};
std::atomic<int32_t> PageCount{0};

namespace {

// Debug word of the forced dump: images on, every level passes.
constexpr uint32_t kForcedWord = 0x41111119;

// Input dump geometry by bits: 1 bilevel, 8 gray, 24 and 32 colour (first three
// bytes of each pixel's run). Other values describe no buffer size we know.
bool dumpGeometry(long bits, int *bytesPerPixel8, int *colorMode) {
  switch (bits) {
    case 1: *bytesPerPixel8 = 1; *colorMode = 1; return true;
    case 8: *bytesPerPixel8 = 8; *colorMode = 2; return true;
    case 24:
    case 32: *bytesPerPixel8 = 24; *colorMode = 4; return true;
    default: return false;
  }
}

void dumpInput(uint32_t word, const char *stem, const uint8_t *src, uint32_t pixel, uint32_t line, uint16_t xRes,
               long bits, int32_t pageNo) {
  int b = 0, colorMode = 0;
  if (!dumpGeometry(bits, &b, &colorMode) || pixel > INT32_MAX / 24 || line > INT32_MAX) return;
  char name[64];
  snprintf(name, sizeof name, "%s_%d.tif", stem, pageNo);
  MDBG_IMGWithWord(word, 0, src, static_cast<int>(pixel), static_cast<int>(line),
                   static_cast<int>(static_cast<int64_t>(pixel) * b / 8), colorMode, xRes, xRes, name);
}

}  // namespace

long bpDecisionEntry(std::atomic<int32_t> &counter, const BPEntryPage &page, NIDATA *pNi, int32_t *pageNo) {
  uint8_t &bg = pNi->InImage.BackgroundColor;
  MDBG(1, "", "", "[%s:%d] pNi->InImage.BackgroundColor(Input) = %d\n", PM_SOURCE_FILE, __LINE__, bg);
  if (bg <= 60)
    bg = 0;
  else if (bg >= 180)
    bg = 255;
  MDBG(1, "", "", "[%s:%d] pNi->InImage.BackgroundColor(Modify) = %d\n", PM_SOURCE_FILE, __LINE__, bg);
  MDBG(1, "", "", "[%s:%d] %s in: \n", PM_SOURCE_FILE, __LINE__, "5");
  const int32_t n = counter.fetch_add(1) + 1;
  if (pageNo) *pageNo = n;
  dumpInput(nDebugLevel, "BPInput", page.src, page.pixel, page.line, page.xRes, page.bits, n);
  if (page.line == 0 || page.pixel == 0 || page.xRes < 50) return ERR_ILLEGALINPUTBUFFER;
  return 0;
}

void bpDecisionEntryDump(const uint8_t *src, uint32_t pixel, uint32_t line, uint16_t xRes, long bits,
                         int32_t pageNo) {
  dumpInput(nDebugLevel, "BPInput", src, pixel, line, xRes, bits, pageNo);
}

void bpBlankResultDump(const uint8_t *src, uint32_t pixel, uint32_t line, uint16_t xRes, long bits,
                       int32_t pageNo) {
  if (nDebugLevel == 0) return;
  // The forced word stands for this dump and its line only; the process-wide
  // debug word is never touched.
  dumpInput(kForcedWord, "BPInput_blank", src, pixel, line, xRes, bits, pageNo);
  MDBGWithWord(kForcedWord, 1, "", "", "[%s:%d] %s out BPInput_blank_%d.tif \n", PM_SOURCE_FILE, __LINE__,
               "blank_page", pageNo);
}

void bpDecisionExit(const char *function, BPExit how) {
  constexpr const char *kPrefix = "   ";
  const char *format = "<=[%s:%d] %s out\n";
  switch (how) {
    case BPExit::Blank: format = "<=[%s:%d] %s out(Blank Page)\n"; break;
    case BPExit::NotBlank: format = "<=[%s:%d] %s out(Not blank Page)\n"; break;
    case BPExit::Plain: break;
    case BPExit::OutOfMemory: format = "<=[%s:%d] %s out(OutofMemory)\n"; break;
    case BPExit::ModeErr: format = "<=[%s:%d] %s out(Mode Err)\n"; break;
  }
  MDBG(2, "", kPrefix, format, PM_SOURCE_FILE, __LINE__, function);
}
