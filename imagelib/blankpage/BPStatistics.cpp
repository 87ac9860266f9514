// G4 size test: the page is binarized with a threshold from its own histogram
// and its G4 code length counted row by row (nothing is coded or stored); the
// count stops as soon as the page can no longer be blank.
#include <cstring>

#include "blankpage/BPG4Coding.h"
#include "blankpage/BPModule.h"
#include "core/PMDebug.h"
#include "core/PMDebugImage.h"
#include "core/PMMemory.h"

namespace {

constexpr const char *kStatisticsName = "statistics2";
constexpr uint64_t kAllowance = 187;  // bytes added to the counted code

// Debug dump of the page as one byte a pixel, made only while images are on.
// kind 0: levels (255/0 for a bilevel page); 1: coding colours (1 black).
void dumpPlane(const uint8_t *page, int32_t w, int32_t h, bool bilevel, uint64_t bpl, int th, int kind,
               int resolution, const char *name) {
  // Gray rows are taken as w bytes apart and bpl counts only for bilevel pages. A failed
  // allocation just drops the dump, so the decision never depends on it.
  if (!(nDebugLevel & PM_DBG_IMAGES)) return;
  const uint64_t n = static_cast<uint64_t>(w) * static_cast<uint64_t>(h);
  auto *g = static_cast<uint8_t *>(AllocateMemory64(nullptr, n, PM_ALLOC_ZERO));
  if (!g) return;
  for (int32_t y = 0; y < h; ++y)
    for (int32_t x = 0; x < w; ++x) {
      const int level = bilevel ? ((page[y * bpl + x / 8] >> (7 - x % 8)) & 1 ? 255 : 0)
                                : page[static_cast<uint64_t>(y) * w + x];
      g[static_cast<uint64_t>(y) * w + x] = static_cast<uint8_t>(kind == 0 ? level : level < th);
    }
  MDBG_IMG(0, g, w, h, w, 2, resolution, resolution, name);
  FreeMemory(g);
}

void logParameters(int byte128, long w, long h, int resolution, int mode, const int *bytesPerLine) {
  if (bytesPerLine)
    MDBG(6, "", kBPLogIndentStep,
         "[%s:%d] output[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    resolution=%d\n%26smode=%d,BytesPerLine=%d\n",
         PM_SOURCE_FILE, __LINE__, byte128, kBPLogIndentStep, w, kBPLogIndentStep, h, kBPLogIndentStep, resolution, kBPLogIndentStep, mode,
         *bytesPerLine);
  else
    MDBG(6, "", kBPLogIndentStep, "[%s:%d] output[128]=%d\n%26sw=%ld\n%26sh=%ld\n%22s    resolution=%d\n%26smode=%d\n",
         PM_SOURCE_FILE, __LINE__, byte128, kBPLogIndentStep, w, kBPLogIndentStep, h, kBPLogIndentStep, resolution, kBPLogIndentStep, mode);
}

}  // namespace

// Finds the most frequent level from 31 to 254, walks down from it to the first flat, sparse level
// and takes that as the threshold. The result lies between 2 and 128. An empty page, or one
// entirely of level 255, has no peak and gets 128.
int32_t bpHistogramThreshold(const uint8_t *levels, uint64_t count) {
  int32_t hist[256] = {};
  int32_t peak = 0, peakCount = 0;
  // Backward visit: of two levels with the same final count the one that
  // reached it first from the end wins.
  for (uint64_t i = count; i-- > 0;) {
    const int level = levels[i];
    const int32_t c = ++hist[level];
    if (c > peakCount && level >= 31 && level <= 254) {
      peak = level;
      peakCount = c;
    }
  }
  int32_t valley = 0;
  // A valley must hold less than 15 percent of the peak's count. The product is cut, so a peak of
  // 6 pixels or fewer gives a limit of 0 and no valley can be found.
  const int32_t limit = static_cast<int32_t>(0.15 * peakCount);
  if (peak >= 2) {
    // Stopping at 2 keeps i - 2 inside the table. The peak itself cannot pass, as its count is
    // never below the limit.
    for (int32_t i = peak; i >= 2; --i) {
      const int64_t d1 = hist[i] > hist[i - 1] ? hist[i] - hist[i - 1] : hist[i - 1] - hist[i];
      const int64_t d2 = hist[i - 1] > hist[i - 2] ? hist[i - 1] - hist[i - 2] : hist[i - 2] - hist[i - 1];
      // The two neighbouring steps may differ by at most 199. With a peak count of 10000 the limit
      // is 1500; counts of 1400, 1300 and 1150 at levels 90, 89 and 88 give steps of 100 and 150,
      // so 90 is the valley unless a level nearer the peak passed before.
      if (d1 - d2 >= -199 && d1 - d2 <= 199 && hist[i] < limit) {
        valley = i;
        break;
      }
    }
  }
  int32_t th = valley;
  // Also applies when no valley was found: a peak at 45 with valley 0 gives 35, so the page's main
  // level stays on the white side.
  if (peak >= 31 && peak <= 60 && valley <= 30) th = peak - 10;  // a dark page
  // Runs last because 0 still means no valley at this point. The cap keeps levels of 128 and above
  // from ever being coded black.
  if (th > 127 || th == 0) th = 128;
  return th;
}

int32_t statistics2(const uint8_t *output, const long *w, const long *h, int32_t resolution, int16_t mode,
                    const NIDATA *pNi) {
  uint64_t t0 = 0, t1 = 0;
  MGetTickCount(&t0);
  MDBG(3, "", kBPLogIndentStep, "->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, kStatisticsName);
  if (!output || !w || !h || !pNi) return ERR_BADVALUE;
  const int32_t width = static_cast<int32_t>(*w), height = static_cast<int32_t>(*h);
  const bool bilevel = mode == 1;
  const int bpl = static_cast<int>(pNi->InImage.BytesPerLine);
  // Negative sizes count as 0 here, since a plain conversion to unsigned would turn them into huge
  // ones. They are refused only after the parameters have been logged.
  const uint64_t rowBytes = bilevel ? (static_cast<uint64_t>(width > 0 ? width : 0) + 7) / 8
                                    : static_cast<uint64_t>(width > 0 ? width : 0);
  // Only a bilevel page uses the caller's BytesPerLine; the other modes are read as one byte a
  // pixel with no padding between rows.
  const uint64_t stride = bilevel ? pNi->InImage.BytesPerLine : rowBytes;
  const uint64_t pageBytes = stride * static_cast<uint64_t>(height > 0 ? height : 0);
  // The byte serves the log alone, and a page of 128 bytes or fewer has none at that index.
  const int byte128 = pageBytes > 128 ? output[128] : 0;
  logParameters(byte128, width, height, resolution, mode, nullptr);
  logParameters(byte128, width, height, resolution, mode, &bpl);
  // A stride shorter than a row's own bytes would let the last row be read past the end of the
  // page.
  if (width < 1 || height < 1 || stride < rowBytes) return ERR_BADVALUE;

  bp::G4RowCoder coder;
  if (!coder.Init(width)) {
    MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out(OutofMemory)\n", PM_SOURCE_FILE, __LINE__, kStatisticsName);
    return BP_LOWMEMORY;
  }
  int32_t th = 128;
  if (bilevel) {
    dumpPlane(output, width, height, true, stride, th, 0, resolution, "BP_BinaryImg.tif");
    logParameters(byte128, width, height, resolution, mode, nullptr);
  } else {
    if (mode == 2) MDBG_IMG(0, output, width, height, width, 2, resolution, resolution, "BP_output.tif");
    // Gray pages have a stride equal to the width, so pageBytes is exactly the number of pixels.
    th = bpHistogramThreshold(output, pageBytes);
    dumpPlane(output, width, height, false, stride, th, 0, resolution, "BP_BinaryImg.tif");
    logParameters(byte128, width, height, resolution, mode, nullptr);
  }
  MDBG(1, "", "", "====================> TH_Bin =%d \n", th);
  dumpPlane(output, width, height, bilevel, stride, th, 1, resolution, "BP_BinaryImg2.tif");

  const uint32_t ref = pNi->OutImage.RefBlankSize;
  uint64_t g4Code = 0;
  // The allowance alone is already above such a reference size, so no code length could make the
  // page blank and the rows are not read. A size of 0 takes this way too.
  if (ref < kAllowance) {
    MDBG(1, "", "", "pNi->OutImage.RefBlankSize =%d \n", static_cast<int>(ref));
    MDBG(1, "", "", "Stop to Count Size!====================> g4Code/8 =%d , g4Code/8 + 187 = %d\n", 0, 187);
    g4Code = bp::kEofbBits;
  } else {
    bp::G4BitCounter counter;
    // G4 codes a row against the one above it, so the rows have to pass through the same coder
    // from top to bottom without a gap.
    for (int32_t y = 0; y < height; ++y) {
      const uint8_t *row = output + static_cast<uint64_t>(y) * stride;
      if (bilevel)
        coder.LoadPackedRow(row);
      else
        coder.LoadGrayRow(row, th);
      coder.CodeRow(counter);
      // The count only grows, so once it is above the reference the answer is settled. With a
      // reference of 1000, 814 bytes make 1001 and stop the loop, while 813 make 1000 and let it
      // go on. After the last row there is nothing left to save.
      if (y < height - 1 && counter.bits / 8 + kAllowance > ref) {
        MDBG(1, "", "", "pNi->OutImage.RefBlankSize =%d \n", static_cast<int>(ref));
        MDBG(1, "", "", "Stop to Count Size!====================> g4Code/8 =%d , g4Code/8 + 187 = %d\n",
             static_cast<int>(counter.bits / 8), static_cast<int>(counter.bits / 8 + kAllowance));
        break;
      }
    }
    // Reached after an early stop as well, so the size logged below is then only a lower bound of
    // the page's real one.
    g4Code = counter.bits + bp::kEofbBits;
  }
  const uint64_t g4Size = g4Code / 8 + kAllowance;
  MDBG(9, "", kBPLogIndentStep, "[%s:%d] a1=%d,a2=%d,b1=%d,b2=%d,g4Code=%d\n", PM_SOURCE_FILE, __LINE__, -1, -1, -1, -1,
       static_cast<int>(g4Code));
  MDBG(1, "", "", "pNi->OutImage.RefBlankSize =%d \n", static_cast<int>(ref));
  MDBG(1, "", "", "====================> g4Code/8 =%d , g4Code/8 + 187 = %d\n", static_cast<int>(g4Code / 8),
       static_cast<int>(g4Size));
  // Equal sizes are not blank: 8000 bits make 1000 + 187 = 1187, which needs a reference of at
  // least 1188.
  const bool blank = g4Size < ref;
  if (blank) {
    MDBG(1, "", "", "<-[%s:%d] %s G4 out (It is Blank)\n", PM_SOURCE_FILE, __LINE__, kStatisticsName);
    MDBG(1, "BlankPage_G4Size.log", "", "G4Size =\t%d\tpNi->OutImage.RefBlankSize =\t%d\t(It is Blank)\t\n",
         static_cast<int>(g4Size), static_cast<int>(ref));
  } else {
    MDBG(1, "", "", "<-[%s:%d] %s G4 out (It is not Blank)\n", PM_SOURCE_FILE, __LINE__, kStatisticsName);
    MDBG(1, "BlankPage_G4Size.log", "", "G4Size =\t%d\tpNi->OutImage.RefBlankSize =\t%d\t(It is NOT Blank)\t\n",
         static_cast<int>(g4Size), static_cast<int>(ref));
  }
  MGetTickCount(&t1);
  MDBG(0x80000000, "", kBPLogIndentStep, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(t1 - t0));
  return blank ? BP_BLANK : BP_NOT_BLANK;
}
