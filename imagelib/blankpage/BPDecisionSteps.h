// Steps that the decisions share: the small-page test, the G4 size test,
// packed rows and the time line of their exits.
#pragma once
#include <cstdint>
#include <memory>

#include "blankpage/BPModule.h"
#include "core/PMMemory.h"

struct BPFreeBlock {
  void operator()(uint8_t *p) const { FreeMemory(p); }
};
using BPBlock = std::unique_ptr<uint8_t, BPFreeBlock>;

// "Time= %ld ms" at the decision's prefix: milliseconds since t0.
struct BPTimeLine {
  uint64_t t0 = 0;  // tick the time is measured from, ms
  void operator()() const;
};

// Bytes of one packed row, 0 for a bits value whose rows we cannot size.
uint64_t bpPackedRowBytes(int32_t bits, uint64_t pixel);
// Small page by the share of its minority class; 3 for another bits value.
int32_t bpSmallPageTest(const char *name, const uint8_t *page, int32_t pixel, int32_t line, int32_t bits,
                        uint64_t rthreshold, int32_t xRes, int32_t pageNo, const BPTimeLine &timeLine);
// G4 size test on a packed page; ni describes its strides. areaValue is only logged.
struct BPPackedPage {
  const uint8_t *src;       // the packed page
  const uint8_t *original;  // dumped when the page is found blank
  int32_t pixel, line;      // pixels, rows
  int32_t xRes;             // dpi
  int32_t bits;             // 1, 8 or 24
  const NIDATA *ni;         // strides of src
};
int32_t bpG4SizeStage(const char *name, const BPPackedPage &page, int32_t pageNo, int64_t areaValue,
                      const BPTimeLine &timeLine);
