// One image-library step on the page in the IP buffer, shared by the output conversion
// and the page operations.
#pragma once

#include <cstdint>
#include <cstring>

#include "NorvexDebug.h"
#include "NorvexFrameFormat.h"
#include "NorvexImageRecords.h"
#include "NorvexPmWrappers.h"
#include "NorvexRecords.h"
#include "NorvexScanJob.h"

// The driver buffer and then the IP buffer hold at least `size` bytes (contents kept).
SANE_Status GrowPageBuffers(Norvex_Scanner *s, uint64_t size);

// What becomes of an output the library hands back in a block of its own.
enum class StepOutput {
  kCopied,  // copied into the IP buffer, the block freed
  // The block becomes the page (no copy); the next adopting step is given it back to
  // write into, so a page-sized block is not made and filled anew each page.
  kAdopted,
};

// The most bytes an adopted page may have: its size is kept in 32 bits.
constexpr uint64_t kMaxAdoptedBytes = 0xFFFFFFFFu;

// One image-library step on the page in place: a record from the description, the page
// as input and as output location (or, adopting, the kept block), the description from
// the record after success. Returns the export's result (PM_MISSING_EXPORT when it is
// not bound).
template <typename Call>
long LibraryStep(Norvex_Scanner *s, Image_Info *info, Call call, StepOutput output = StepOutput::kCopied) {
  // The library may grow or free a block of its own that it is given as the output:
  // an adopted page goes to any other step as a heap block.
  if (s->ip_buffer.libraryBlock && !norvexscan::ownLibraryBlock(&s->ip_buffer)) return ERR_LOWMEMORY;
  NIDATA ni;
  InitialNiData(s, &ni, *info);
  s->ip_buffer.pData = s->ip_buffer.pBuffer;
  void *page = s->ip_buffer.pBuffer;
  void *kept = output == StepOutput::kAdopted ? norvexscan::TakeKeptLibraryPage() : nullptr;
  void *out = kept ? kept : page;
  long detail = 0;
  const long ret = call(page, &out, &ni, &detail);
  if (ret != 0) {
    DBG(3, "library step failed: %ld, detail %ld", ret, detail);
    // A failing step may still have handed back a block of its own.
    if (out && out != page) PM_FreeMemory(out);
    return ret;
  }
  Image_Info next = *info;
  UpdateImageInfo(&ni, &next);
  const uint64_t size = uint64_t(next.Height) * next.BytesPerLine;
  if (out && out != page && output == StepOutput::kAdopted && size <= kMaxAdoptedBytes) {
    norvexscan::AdoptLibraryPage(s, out, size);
  } else if (out && out != page) {
    // The library answered with a block of its own: take it over.
    if (GrowPageBuffers(s, size) != SANE_STATUS_GOOD) {
      PM_FreeMemory(out);
      return ERR_LOWMEMORY;
    }
    std::memcpy(s->ip_buffer.pBuffer, out, size_t(size));
    PM_FreeMemory(out);
  } else if (size > s->ip_buffer.dwBufferSize) {
    // An in-place step cannot have written a larger page than its buffer holds.
    DBG(1, "library step claims %llu bytes in a buffer of %u", (unsigned long long)size, s->ip_buffer.dwBufferSize);
    return ERR_PROCESSFAIL;
  }
  *info = next;
  return 0;
}

