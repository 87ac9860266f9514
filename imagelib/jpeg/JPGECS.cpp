// Chain of entropy-coded segments: one restart interval each, with its own
// cursor and predictors so that intervals can be coded on different threads.
#include <cstring>

#include "jpeg/JPGCodec.h"

// Manages the buffers and links of a chain of coded segments. jpgAllocateFirstECS makes a lone
// segment, jpgReserveECS enlarges its buffer, jpgAllocateECS closes the current segment and links
// the next one behind it, and jpgFreeECS releases the chain. Buffers made here are JPG_DATA_PAD
// bytes longer than the capacity recorded for them.
uint8_t *jpgAllocateECSData(uint8_t *old, uint32_t nUsed, uint32_t *pnCapacity, uint32_t nSize, uint32_t nGrow) {
  if (!pnCapacity) return nullptr;
  if (old && nUsed <= *pnCapacity && *pnCapacity - nUsed > nGrow) return old;
  if (old && *pnCapacity != 0) {
    uint64_t want = (uint64_t)*pnCapacity + nGrow + JPG_DATA_PAD;
    if (want > 0xFFFFFFF0u) return nullptr;
    auto *p = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, (uint32_t)want));
    if (!p) return nullptr;
    // One byte beyond nUsed is kept because the bit writer may have left a partial byte there:
    // with nUsed 100, 101 bytes are copied. The cap stops the copy at the end of the old
    // allocation.
    uint32_t keep = nUsed + 1 < *pnCapacity + JPG_DATA_PAD ? nUsed + 1 : *pnCapacity + JPG_DATA_PAD;
    std::memcpy(p, old, keep);
    std::memset(p + keep, 0, (size_t)(want - keep));
    jpgFree(old);
    *pnCapacity += nGrow;
    return p;
  }
  if ((uint64_t)nSize + JPG_DATA_PAD > 0xFFFFFFF0u) return nullptr;
  auto *p = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, nSize + JPG_DATA_PAD));
  if (!p) return nullptr;
  std::memset(p, 0, nSize + JPG_DATA_PAD);
  jpgFree(old);
  *pnCapacity = nSize;
  return p;
}

int jpgReserveECS(JPGECS *ecs, uint32_t nNeed) {
  if (ecs->nBytePos <= ecs->nSize && ecs->nSize - ecs->nBytePos >= nNeed) return JPGMsg_Ok;
  uint64_t grow = (uint64_t)ecs->nBytePos + nNeed - ecs->nSize;
  // Small shortfalls are rounded up, so that a run of little requests does not copy the buffer
  // each time.
  if (grow < JPG_MIB) grow = JPG_MIB;
  if ((uint64_t)ecs->nSize + grow > 0xFFFF0000u) return JPGMsg_NoMemory;
  uint32_t cap = ecs->nSize;
  uint8_t *p = jpgAllocateECSData(ecs->pData, ecs->nBytePos, &cap, 0, (uint32_t)grow);
  if (!p) return JPGMsg_NoMemory;
  ecs->pData = p;
  ecs->nSize = cap;
  return JPGMsg_Ok;
}

JPGECS *jpgAllocateFirstECS(int32_t *pnCount, uint32_t nSize, uint32_t nGrow) {
  if (!pnCount || *pnCount < 0) return nullptr;
  auto *ecs = static_cast<JPGECS *>(jpgAllocateRetry(nullptr, sizeof(JPGECS)));
  if (!ecs) return nullptr;
  std::memset(ecs, 0, sizeof(*ecs));
  uint32_t cap = nSize;
  ecs->pData = jpgAllocateECSData(nullptr, 0, &cap, nSize, nGrow);
  if (!ecs->pData) {
    jpgFree(ecs);
    return nullptr;
  }
  ecs->nSize = cap;
  ++*pnCount;
  return ecs;
}

JPGECS *jpgAllocateECS(int32_t *pnCount, JPGECS *pCur, uint32_t *pnBytes, uint32_t *pnBits, uint32_t nSize,
                       uint32_t nGrow) {
  if (!pCur) {
    JPGECS *e = jpgAllocateFirstECS(pnCount, nSize, nGrow);
    if (e) {
      if (pnBytes) *pnBytes = 0;
      if (pnBits) *pnBits = 0;
    }
    return e;
  }
  // Zero bytes but 3 pending bits still count as data. With no position given the segment is taken
  // as used; an empty one is returned again instead of a new one.
  bool holdsData = !pnBytes || *pnBytes != 0 || (pnBits && *pnBits != 0);
  if (!holdsData) return pCur;
  JPGECS *next = jpgAllocateFirstECS(pnCount, nSize, nGrow);
  if (!next) return nullptr;
  if (pnBytes) {
    // A partial last byte belongs to the segment: 10 bytes and 3 bits make a length of 11.
    uint32_t len = *pnBytes + ((pnBits && *pnBits > 0) ? 1 : 0);
    if (len > pCur->nSize) len = pCur->nSize;
    pCur->nSize = len;
    *pnBytes = 0;
    if (pnBits) *pnBits = 0;
    // Trimming only saves memory, so a failed allocation is no error and the larger buffer stays.
    auto *trim = static_cast<uint8_t *>(jpgAllocateRetry(nullptr, len + JPG_DATA_PAD));
    if (trim) {
      std::memcpy(trim, pCur->pData, len);
      std::memset(trim + len, 0, JPG_DATA_PAD);
      jpgFree(pCur->pData);
      pCur->pData = trim;
    }
  }
  next->pNext = pCur->pNext;
  pCur->pNext = next;
  return next;
}

void jpgFreeECS(JPGECS *ecs) {
  while (ecs) {
    JPGECS *next = ecs->pNext;
    // Borrowed data has another owner; the work area and the record are freed regardless.
    if (!ecs->nBorrowed) jpgFree(ecs->pData);
    jpgFree(ecs->pWork);
    jpgFree(ecs);
    ecs = next;
  }
}
