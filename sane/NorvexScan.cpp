// The scan path's entry points: start, read, cancel, the I/O mode and the end of a
// job, and the job state the parts share.
#include <errno.h>
#include <pthread.h>
#include <sched.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "HugePages.h"
#include "NorvexConvert.h"
#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexEntry.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexPmWrappers.h"
#include "NorvexJobLog.h"
#include "NorvexLibraryStep.h"
#include "NorvexOptionTable.h"
#include "NorvexPageChain.h"
#include "NorvexScanJob.h"
#include "NorvexStatus.h"
#include "NorvexTone.h"

namespace norvexscan {

std::atomic<int> g_CancelAsked{0};
std::atomic<int> g_SemsLive{0};
std::atomic<int> g_SemPosters{0};
std::atomic<int> g_ThreadStarted{0};
std::atomic<int> g_DecodeThreadStarted{0};
std::atomic<int> g_JobStarted{0};
std::atomic<int> g_AskPending{0};
bool g_AskReported = false;
int g_ReadIndex = 0;
unsigned g_PagesTaken = 0;
unsigned g_PoolPagesTaken = 0;
unsigned g_PagesAsked = 0;
std::atomic<unsigned> g_SidesFed{0};
Image_Info g_PageInfo{};
DataThreadSettings g_ThreadSettings{};
std::vector<unsigned char> g_PendingRear;
Image_Info g_PendingRearInfo{};
bool g_HasPendingRear = false;

timespec deadlineIn(int ms) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_nsec += long(ms % 1000) * 1000000L;
  t.tv_sec += ms / 1000 + t.tv_nsec / 1000000000L;
  t.tv_nsec %= 1000000000L;
  return t;
}

// Waits for a semaphore until it is posted or the job is cancelled; false on cancel.
void destroyJobSemaphores() {
  g_SemsLive = 0;
  // A cancel already past its check posts within a few instructions.
  while (g_SemPosters.load() != 0) sched_yield();
  sem_destroy(&g_Sem_WaitForUnusedBuffer);
  sem_destroy(&g_Sem_WaitForTransferDone);
}

bool waitSemaphore(sem_t *sem) {
  for (;;) {
    if (cancelled()) return false;
    const timespec until = deadlineIn(kWaitStepMs);
    if (sem_timedwait(sem, &until) == 0) return true;
    if (errno != EINTR && errno != ETIMEDOUT) return false;
  }
}

void releasePageBlock(BUFFER *b) {
  if (b->libraryBlock) {
    if (b->pBuffer) PM_FreeMemory(b->pBuffer);
  } else {
    free(b->pBuffer);
  }
  *b = BUFFER{};
}

bool ownLibraryBlock(BUFFER *b) {
  auto *p = static_cast<unsigned char *>(malloc(b->dwBufferSize ? b->dwBufferSize : 1));
  if (!p) return false;
  memcpy(p, b->pBuffer, b->dwBufferSize);
  const uint64_t offset = b->pData ? uint64_t(b->pData - b->pBuffer) : 0;
  PM_FreeMemory(b->pBuffer);
  b->pBuffer = p;
  b->pData = p + offset;
  b->libraryBlock = false;
  return true;
}

SANE_Status allocPageBuffer(BUFFER *b, uint64_t size) {
  if (size > kMaxPageBytes) return SANE_STATUS_NO_MEM;
  // The library's block cannot be resized here; its bytes are not wanted.
  if (b->libraryBlock && b->dwBufferSize < size) releasePageBlock(b);
  if (b->dwBufferSize < size) {
    auto *p = static_cast<unsigned char *>(realloc(b->pBuffer, size));
    if (!p) return SANE_STATUS_NO_MEM;
    qvmem::AdviseHugePages(p, size);
    b->pBuffer = p;
    b->dwBufferSize = unsigned(size);
  }
  b->pData = b->pBuffer;
  b->dwDataSize = 0;
  return SANE_STATUS_GOOD;
}

}  // namespace norvexscan

using namespace norvexscan;

namespace {

// One entry point at a time; a cancel that finds one running only leaves a request.
std::mutex g_EntryLock;
struct EntryGuard {
  std::lock_guard<std::mutex> lock{g_EntryLock};  // held while the entry point runs
};

void EndScanAndFreeBuff(Norvex_Scanner *s) { DoEndJob(s); }

// Counts every cancel asked: a start tells a cancel that came during its own
// call (it cancels the new job) from one asked before it (forgotten).
std::atomic<unsigned> g_CancelsAsked{0};

// What a cancel may do while an entry point runs (also from a signal handler):
// set the request and wake the waits; the running call ends the job.
void requestCancel() {
  g_CancelsAsked.fetch_add(1);  // before the flags: a start that cleared them sees the count move
  g_CancelAsked = 1;
  __atomic_store_n(&g_bCancelScan, 1, __ATOMIC_SEQ_CST);
  // Counted before the check: a job end that clears g_SemsLive waits for this
  // post before it destroys the semaphores.
  g_SemPosters.fetch_add(1);
  if (g_SemsLive.load()) {
    sem_post(&g_Sem_WaitForUnusedBuffer);
    sem_post(&g_Sem_WaitForTransferDone);
  }
  g_SemPosters.fetch_sub(1);
}

// The handle's pointer is read atomically: a cancel reads it without the lock.
bool isOpenHandle(Norvex_Scanner *s) { return s && s == __atomic_load_n(&g_pCurrentScanner, __ATOMIC_ACQUIRE); }

}  // namespace

std::unique_lock<std::mutex> StopAndLockEntryPoints() {
  std::unique_lock<std::mutex> entry(g_EntryLock, std::try_to_lock);
  if (!entry.owns_lock()) {
    requestCancel();
    entry.lock();
  }
  return entry;
}

// Ends a job: the threads are asked to stop, woken and joined before the driver's job
// is stopped and the semaphores go away. Runs on the front-end's thread.
void DoEndJob(Norvex_Scanner *s) {
  __atomic_store_n(&g_bCancelScan, 1, __ATOMIC_SEQ_CST);
  if (g_SemsLive) {
    sem_post(&g_Sem_WaitForUnusedBuffer);
    sem_post(&g_Sem_WaitForTransferDone);
  }
  pthread_mutex_lock(&g_Mutex);
  pthread_cond_broadcast(&g_CondVar);
  pthread_mutex_unlock(&g_Mutex);
  Driver().CancelOpenPage(s);
  if (g_ThreadStarted.exchange(0)) pthread_join(g_GetScanDataThread, nullptr);
  if (g_DecodeThreadStarted.exchange(0)) {
    DBG(3, "wait for DoRawJpegDecodeThread stop");
    sem_post(&g_Sem_WaitForDecodeJob);
    pthread_join(g_DoRawJpegDecodeThread, nullptr);
    sem_destroy(&g_Sem_WaitForDecodeJob);
    DBG(3, "wait for DoRawJpegDecodeThread stop - done");
  }
  Driver().EndJob(s);
  if (g_SemsLive) destroyJobSemaphores();
  if (s) {
    // No multi-feed answer outlives its job.
    __atomic_store_n(&s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS].w, 0, __ATOMIC_SEQ_CST);
    if (s->start_scan_job) {
      // The sheets are counted where each was fed for a page asked: with a read-ahead
      // the driver may feed sheets the backend never starts, so no count is given.
      const bool counted = g_ThreadSettings.onRequest;
      norvexlog::JobLogSummary({.multiFeedSheets = s->dwMultiFeedCount,
                                .patchCodes = s->dwPatchCodeCount,
                                .blankPages = s->dwBlankPageCount,
                                .pages = s->job_scan_page,
                                .fedSheets = counted ? SheetsOfSides(g_SidesFed.load()) : 0u,
                                .deliveredSheets = counted ? SheetsOfSides(g_PoolPagesTaken) : 0u});
    }
    s->start_scan = SANE_FALSE;
    s->start_scan_job = SANE_FALSE;
    s->scanning = SANE_FALSE;
    s->frame_started = SANE_FALSE;
    s->bRemainOutputMode = 0;
    s->window_remain_size = 0;
    FreeMultiImages(s);
    // A crop's block kept as the page must not take the next job's page: the library
    // would be given it in place and free or grow a block of its own under the read.
    KeepPageBlocksForNextJob(s);
  }
  g_CancelAsked = 0;
}

SANE_Status NorvexStart(SANE_Handle handle) {
  const unsigned cancelsBefore = g_CancelsAsked.load();  // before waiting for another entry point
  EntryGuard guard;
  auto *s = static_cast<Norvex_Scanner *>(handle);
  const auto t0 = std::chrono::steady_clock::now();
  DBG(2, "==============================>sane_start()");
  if (!isOpenHandle(s)) return SANE_STATUS_INVAL;
  SANE_Status st = SANE_STATUS_GOOD;
  s->frame_started = SANE_FALSE;  // the last frame's parameters end with this start
  // A job cancelled between calls ends here; this start begins a new one.
  if (s->start_scan_job && cancelled()) EndScanAndFreeBuff(s);
  if (!s->start_scan_job) {
    // The end of the last job left the cancel flag set: a new job starts uncancelled
    // (the warm-up wait of its set-up watches the flag).
    g_CancelAsked = 0;
    __atomic_store_n(&g_bCancelScan, 0, __ATOMIC_SEQ_CST);
    // A cancel asked since this call began is kept (the job's set-up clears the
    // driver-side flag again, so it is taken up after it).
    if (g_CancelsAsked.load() != cancelsBefore) g_CancelAsked = 1;
    st = startJob(s);
  }
  if (st == SANE_STATUS_GOOD) st = cancelled() ? SANE_STATUS_CANCELLED : nextFrame(s);
  if (st == SANE_STATUS_GOOD && cancelled()) st = SANE_STATUS_CANCELLED;
  if (st == SANE_STATUS_GOOD) {
    s->scanning = SANE_TRUE;
    s->frame_started = SANE_TRUE;
  } else if (st == SANE_STATUS_JAMMED && g_AskReported) {
    g_AskReported = false;  // the job waits for the answer to the multi-feed
    s->scanning = SANE_FALSE;
  } else {
    EndScanAndFreeBuff(s);
  }
  const double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  DBG(2, "<==============================sane_start(), status = %s, used time:%fms", get_error_string(st), ms);
  return st;
}

SANE_Status NorvexRead(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length) {
  EntryGuard guard;
  auto *s = static_cast<Norvex_Scanner *>(handle);
  if (length) *length = 0;
  if (!isOpenHandle(s) || !data || !length || max_length < 0) return SANE_STATUS_INVAL;
  if (cancelled()) {
    EndScanAndFreeBuff(s);
    return SANE_STATUS_CANCELLED;
  }
  if (!s->scanning) return SANE_STATUS_EOF;
  if (s->window_remain_size == 0) {
    s->scanning = SANE_FALSE;  // the frame is out; the next sane_start gives the next one
    return SANE_STATUS_EOF;
  }
  if (s->page_settings.SplitImage != QV_SPLIT_IMAGE_NO) {
    *length = SANE_Int(readSplit(s, data, unsigned(max_length)));
    return SANE_STATUS_GOOD;
  }
  const unsigned n = s->window_remain_size < unsigned(max_length) ? s->window_remain_size : unsigned(max_length);
  memcpy(data, s->ip_buffer.pData, n);
  s->ip_buffer.pData += n;
  s->window_remain_size -= n;
  *length = SANE_Int(n);
  return SANE_STATUS_GOOD;
}

// May run in a signal handler: no lock, no logging, no join. It only asks and
// wakes the waits; the front-end's next call (read, start or close) ends the job
// on its own thread.
void NorvexCancel(SANE_Handle handle) {
  auto *s = static_cast<Norvex_Scanner *>(handle);
  // The handle itself is not touched: a close on another thread may free it.
  if (!isOpenHandle(s)) return;
  requestCancel();
}

// Blocking reads only: blocking mode is granted during a scan, nothing else.
SANE_Status NorvexSetIoMode(SANE_Handle handle, SANE_Bool non_blocking) {
  auto *s = static_cast<Norvex_Scanner *>(handle);
  if (!isOpenHandle(s) || !s->start_scan_job) return SANE_STATUS_INVAL;
  return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status NorvexGetSelectFd(SANE_Handle, SANE_Int *) { return SANE_STATUS_UNSUPPORTED; }
