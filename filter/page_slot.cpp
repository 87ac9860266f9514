#include "page_slot.h"

#include <cstdlib>

void SetPageBuffer(JobInfo* lpJob, BYTE* buf, size_t size) {
  if (lpJob->lpbuf != buf) free(lpJob->lpbuf);
  lpJob->lpbuf = buf;
  lpJob->lpbufSize = buf ? size : 0;
}

void FreePageBuffer(JobInfo* lpJob) { SetPageBuffer(lpJob, nullptr, 0); }
