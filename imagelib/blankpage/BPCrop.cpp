// Content area of a page on a coarse grid of sample rows and columns: the
// first and last samples whose mean level is above the dark background.
#include "blankpage/BPModule.h"
#include "core/PMArray2D.h"
#include "core/PMDebug.h"

namespace {

// Finds the content area by sampling step1 evenly spaced rows and columns. The rows are averaged
// first and bpContentBounds turns them into the upper and lower bounds, then the columns give the
// left and right ones. bpEqualBounds runs last, because it repairs a collapsed range using
// whatever bounds are in the area by then. Tick counts around the stages serve only the time lines
// in the log.
long elapsed(uint64_t since) {
  uint64_t now = 0;
  MGetTickCount(&now);
  return static_cast<long>(now - since);
}

}  // namespace

// Equal bounds take the whole page: rows first, else columns.
void bpEqualBounds(BPContentArea *a, uint64_t w, uint64_t h) {
  // At most one axis is widened per call: with equal row bounds the columns are not examined. For
  // h = 3300, row bounds of 0 and 0 become 0 and 3299. Both sizes must be at least 1, or the
  // subtraction wraps.
  if (a->istr == a->iend) {
    a->istr = 0;
    a->iend = static_cast<long>(h - 1);
  } else if (a->jstr == a->jend) {
    a->jstr = 0;
    a->jend = static_cast<long>(w - 1);
  }
}

// Returns 2 only when memory runs out. The result 1 also covers refused arguments, in which case
// area keeps the caller's values, so it should hold usable bounds beforehand.
int32_t crop(const uint8_t *input, uint64_t w, uint64_t h, int32_t resolution, int16_t mode, int32_t step1,
             BPContentArea *area) {
  MDBG(3, "", kBPLogIndentStep, "->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "crop");
  const uint64_t bytesPerPixel = mode == 24 ? 3 : 1;
  // Guards the sample byte in the log line below against null and very small pages.
  const bool hasByte128 = input && w * h * bytesPerPixel > 128;
  MDBG(6, "", kBPLogIndentStep, "[%s:%d] input[128]=%d\n%20sw=%ld\n%20sh=%ld\n%16s    resolution=%d\n%20smode=%d\n%20sstep1=%d\n",
       PM_SOURCE_FILE, __LINE__, hasByte128 ? input[128] : 0, kBPLogIndentStep, static_cast<long>(w), kBPLogIndentStep,
       static_cast<long>(h), kBPLogIndentStep, resolution, kBPLogIndentStep, mode, kBPLogIndentStep, step1);
  uint64_t start = 0, stage = 0;
  MGetTickCount(&start);
  if (!area || step1 < 1 || w < 1 || h < 1) return 1;
  int64_t *rows = nullptr, *cols = nullptr;
  if (!AllocInt64Array(static_cast<uint64_t>(step1) + 1, &rows)) {
    MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out(OutofMemory)\n", PM_SOURCE_FILE, __LINE__, "crop");
    return 2;
  }
  if (!AllocInt64Array(static_cast<uint64_t>(step1) + 1, &cols)) {
    // The first array is already held here and would leak without this.
    FreeInt64Array(&rows);
    MDBG(2, "", kBPLogIndentStep, "<-[%s:%d] %s out(OutofMemory)\n", PM_SOURCE_FILE, __LINE__, "crop");
    return 2;
  }
  // Null input or another mode skips the sampling, but the bounds passed in still go through
  // bpEqualBounds.
  if (input && (mode == 8 || mode == 24)) {
    const uint64_t stride = w * bytesPerPixel;
    // With h = 3300 and step1 = 30 the spacing is 110, so rows 0, 110 and so on up to 3190 are
    // read. Rounding down keeps each index inside the page; a side shorter than step1 gives
    // spacing 0 and samples the first line repeatedly.
    const uint64_t a = h / static_cast<uint64_t>(step1), b = w / static_cast<uint64_t>(step1);
    MGetTickCount(&stage);
    for (int32_t k = 0; k < step1; ++k) {
      const uint8_t *row = input + a * k * stride;
      uint64_t sum = 0;
      for (uint64_t i = 0; i < stride; ++i) sum += row[i];
      rows[k] = static_cast<int64_t>(sum / stride);  // per-channel mean in mode 24
    }
    MDBG(0x80000000, "", kBPLogIndentStep, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, elapsed(stage));
    MGetTickCount(&stage);
    bpContentBounds(rows, step1, a, &area->istr, &area->iend);
    MDBG(9, "", kBPLogIndentStep, "[%s:%d] Upper Index istr=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(area->istr));
    MDBG(9, "", kBPLogIndentStep, "[%s:%d] Bottom Index iend=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(area->iend));
    MDBG(0x80000000, "", kBPLogIndentStep, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, elapsed(stage));
    MGetTickCount(&stage);
    for (int32_t k = 0; k < step1; ++k) {
      // Starts at the sample column in the top row and moves down one stride at a time. For w =
      // 2550 in mode 24, b is 85 and sample 2 starts at byte 510.
      const uint8_t *px = input + b * k * bytesPerPixel;
      uint64_t sum = 0;
      for (uint64_t y = 0; y < h; ++y, px += stride)
        sum += bytesPerPixel == 3 ? static_cast<uint64_t>(px[0]) + px[1] + px[2] : px[0];
      cols[k] = static_cast<int64_t>(sum / h);  // channel sum, 0 to 765, in mode 24
    }
    MDBG(0x80000000, "", kBPLogIndentStep, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, elapsed(stage));
    MGetTickCount(&stage);
    bpContentBounds(cols, step1, b, &area->jstr, &area->jend);
    MDBG(9, "", kBPLogIndentStep, "[%s:%d] Left Index jstr=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(area->jstr));
    MDBG(9, "", kBPLogIndentStep, "[%s:%d] Right Index jend=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(area->jend));
    MDBG(0x80000000, "", kBPLogIndentStep, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, elapsed(stage));
  }
  bpEqualBounds(area, w, h);
  MDBG(9, "", kBPLogIndentStep, "[%s:%d] istr=%d,iend=%d,jstr=%d,jend=%d\n", PM_SOURCE_FILE, __LINE__,
       static_cast<int>(area->istr), static_cast<int>(area->iend), static_cast<int>(area->jstr),
       static_cast<int>(area->jend));
  FreeInt64Array(&rows);
  FreeInt64Array(&cols);
  MDBG(2, "", kBPLogIndentStep, "<-[%s:%d] %s out\n", PM_SOURCE_FILE, __LINE__, "crop");
  MDBG(0x80000000, "", kBPLogIndentStep, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, elapsed(start));
  return 1;
}
