/*
 * Grows a stage's output block on demand and reuses one that is large enough; regrowing discards
 * the old contents.
 */
#include "job/ImageProcessRecords.h"

#include <cstdlib>

namespace {
constexpr uint64_t kMaxBlockBytes = uint64_t(1) << 32;
}  // namespace

bool StageResizeBuffer(CImageProcess_StageInformation *stage, uint64_t needed) {
  if (needed > kMaxBlockBytes) {
    stage->lStatus = IP_ERR_MEMORY;
    return false;
  }
  needed += 32;
  if (stage->pOutAlloc && stage->qwOutCapacity >= needed) return true;
  free(stage->pOutAlloc);
  stage->pOutAlloc = nullptr;
  stage->pOut = nullptr;
  stage->qwOutCapacity = 0;
  // Only reachable where size_t is 32 bits, since needed is at most 4 GiB plus 32.
  if (needed + 15 > static_cast<size_t>(-1)) {
    stage->lStatus = IP_ERR_MEMORY;
    return false;
  }
  BYTE *p = static_cast<BYTE *>(malloc(static_cast<size_t>(needed + 15)));
  if (!p) {
    stage->lStatus = IP_ERR_MEMORY;
    return false;
  }
  stage->pOutAlloc = p;
  // Moves up 0 to 15 bytes, within the 15 extra allocated.
  stage->pOut = reinterpret_cast<BYTE *>((reinterpret_cast<uintptr_t>(p) + 15) & ~uintptr_t(15));
  stage->qwOutCapacity = needed;
  return true;
}
