#include "page_slot.h"

#include <cstdlib>
#include <mutex>

#include "page_memory.h"

namespace {

// Whole-page buffers freed by one page are reused by the next: a fresh
// allocation of that size costs the kernel a page fault per 4 KiB.
constexpr size_t kPoolMinSize = 8u << 20;
constexpr int kPoolSlots = 3;

struct Pooled {
  BYTE* p;
  size_t size;
};

std::mutex gPoolLock;
Pooled gPool[kPoolSlots];

}  // namespace

BYTE* AllocPageBuffer(const char* step, size_t size, size_t* got) {
  if (size >= kPoolMinSize) {
    std::lock_guard<std::mutex> lock(gPoolLock);
    int best = -1;
    for (int i = 0; i < kPoolSlots; ++i)
      if (gPool[i].p && gPool[i].size >= size && (best < 0 || gPool[i].size < gPool[best].size)) best = i;
    if (best >= 0) {
      BYTE* p = gPool[best].p;
      *got = gPool[best].size;
      gPool[best] = {nullptr, 0};
      return p;
    }
  }
  BYTE* p = PageMalloc(step, size);
  *got = p ? size : 0;
  return p;
}

void ReleasePageBuffer(BYTE* p, size_t size) {
  if (!p) return;
  if (size >= kPoolMinSize) {
    std::lock_guard<std::mutex> lock(gPoolLock);
    // An empty place, else the smallest buffer, which a larger one replaces.
    int slot = 0;
    for (int i = 0; i < kPoolSlots; ++i) {
      if (!gPool[i].p) {
        slot = i;
        break;
      }
      if (gPool[i].size < gPool[slot].size) slot = i;
    }
    if (gPool[slot].p && gPool[slot].size >= size) {
      free(p);
      return;
    }
    free(gPool[slot].p);
    gPool[slot] = {p, size};
    return;
  }
  free(p);
}

void DrainPageBufferPool() {
  std::lock_guard<std::mutex> lock(gPoolLock);
  for (Pooled& e : gPool) {
    free(e.p);
    e = {nullptr, 0};
  }
}

void SetPageBuffer(JobInfo* lpJob, BYTE* buf, size_t size) {
  if (lpJob->lpbuf != buf) ReleasePageBuffer(lpJob->lpbuf, lpJob->lpbufSize);
  lpJob->lpbuf = buf;
  lpJob->lpbufSize = buf ? size : 0;
}

void FreePageBuffer(JobInfo* lpJob) { SetPageBuffer(lpJob, nullptr, 0); }
