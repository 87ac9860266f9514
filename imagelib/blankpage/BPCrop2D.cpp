// Content area of a row-pointer page (8-bit only): sums of the sample rows and
// columns instead of their means, compared with the same level.
#include "blankpage/BPModule.h"
#include "core/PMArray2D.h"
#include "core/PMDebug.h"

// Does for a page given as row pointers what crop does for a contiguous one: it samples rows, then
// columns, lets bpContentBounds set each pair of bounds and finishes with bpEqualBounds. Totals
// are passed on without dividing by the line length, so they grow with the page size. The result
// is 2 when an array cannot be allocated and 1 otherwise.
int32_t crop2D(uint8_t **input, uint64_t w, uint64_t h, int32_t resolution, int16_t mode, int32_t step1,
               BPContentArea *area) {
  MDBG(3, "", kBPLogIndentStep, "->[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "crop2D");
  MDBG(6, "", kBPLogIndentStep,
       "[%s:%d] input[0][128]=%d\n%22sw=%ld\n%22sh=%ld\n%18s    resolution=%d\n%22smode=%d\n%22sstep1=%d\n",
       PM_SOURCE_FILE, __LINE__, input && input[0] && w > 128 ? input[0][128] : 0, kBPLogIndentStep, static_cast<long>(w),
       kBPLogIndentStep, static_cast<long>(h), kBPLogIndentStep, resolution, kBPLogIndentStep, mode, kBPLogIndentStep, step1);
  uint64_t start = 0, end = 0;
  MGetTickCount(&start);
  // Refused arguments leave area untouched and also return 1, so the caller cannot tell them from
  // success.
  if (mode != 8 || !input || !area || step1 < 1 || w < 1 || h < 1) {
    MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out\n", PM_SOURCE_FILE, __LINE__, "crop2D");
    return 1;
  }
  uint64_t *rows = nullptr, *cols = nullptr;
  if (!AllocUInt64Array(static_cast<uint64_t>(step1) + 1, &rows)) {
    MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out(OutofMemory)\n", PM_SOURCE_FILE, __LINE__, "crop2D");
    return 2;
  }
  if (!AllocUInt64Array(static_cast<uint64_t>(step1) + 1, &cols)) {
    FreeUInt64Array(&rows);
    MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out(OutofMemory)\n", PM_SOURCE_FILE, __LINE__, "crop2D");
    return 2;
  }
  // For h = 1000 and step1 = 30 the spacing is 33, and the last sampled row is 957.
  const uint64_t a = h / static_cast<uint64_t>(step1), b = w / static_cast<uint64_t>(step1);
  for (int32_t k = 0; k < step1; ++k) {
    const uint8_t *row = input[a * k];
    // Adds onto the array as allocated, so its entries must start at zero; the column sums below
    // rely on the same.
    for (uint64_t x = 0; x < w; ++x) rows[k] += row[x];
  }
  bpContentBounds(rows, step1, a, &area->istr, &area->iend);
  // Goes through every row pointer, so rows need not be adjacent in memory, but all h pointers
  // must be valid for w bytes.
  for (int32_t k = 0; k < step1; ++k)
    for (uint64_t y = 0; y < h; ++y) cols[k] += input[y][b * k];
  bpContentBounds(cols, step1, b, &area->jstr, &area->jend);
  bpEqualBounds(area, w, h);
  MDBG(9, "", kBPLogIndentStep, "[%s:%d] istr=%d,iend=%d,jstr=%d,jend=%d\n", PM_SOURCE_FILE, __LINE__,
       static_cast<int>(area->istr), static_cast<int>(area->iend), static_cast<int>(area->jstr),
       static_cast<int>(area->jend));
  FreeUInt64Array(&rows);
  FreeUInt64Array(&cols);
  MDBG(3, "", kBPLogIndentStep, "<-[%s:%d] %s out\n", PM_SOURCE_FILE, __LINE__, "crop2D");
  MGetTickCount(&end);
  MDBG(0x80000000, "", kBPLogIndentStep, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(end - start));
  return 1;
}
