/*
 * Rounds a memory block inwards to 2 MiB boundaries and gives madvise only that interior, so
 * neighbouring memory is never advised.
 */
#include "HugePages.h"

#include <sys/mman.h>

namespace qvmem {

HugePageSpan HugePagesInside(uint64_t block, uint64_t bytes) {
  // The start rounds up and the end down: 6 MiB from 2 MiB + 16 gives 4 to 8 MiB.
  const uint64_t first = (block + kHugePageBytes - 1) / kHugePageBytes * kHugePageBytes;
  const uint64_t end = (block + bytes) / kHugePageBytes * kHugePageBytes;
  // Without this test a small block's end below first would wrap the unsigned difference.
  if (first >= end) return HugePageSpan{.start = first, .bytes = 0};
  return HugePageSpan{.start = first, .bytes = end - first};
}

void AdviseHugePages(void *block, uint64_t bytes) {
#ifdef MADV_HUGEPAGE
  if (!block) return;
  const HugePageSpan span = HugePagesInside(reinterpret_cast<uintptr_t>(block), bytes);
  if (span.bytes == 0) return;
  // A refusal (no huge page support) leaves ordinary pages: nothing to report.
  (void)madvise(reinterpret_cast<void *>(uintptr_t(span.start)), size_t(span.bytes), MADV_HUGEPAGE);
#else
  (void)block;
  (void)bytes;
#endif
}

}  // namespace qvmem
