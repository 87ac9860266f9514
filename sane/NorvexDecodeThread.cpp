// The decode thread of the older driver interface: the data thread marks JPEG pages in
// the transfer-buffer pool, this thread decodes them in place, oldest first.
#include <semaphore.h>
#include <time.h>

#include <cerrno>
#include <chrono>

#include "NorvexDebug.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "NorvexStatus.h"
#include "NorvexThreadLog.h"

namespace {

constexpr long kWaitSliceNs = 100L * 1000 * 1000;

// The cancel flag is written by the front-end's thread.
bool cancelFlagSet() { return __atomic_load_n(&g_bCancelScan, __ATOMIC_ACQUIRE) != 0; }

// One bounded wait for a decode job: a cancel or the data thread's end is seen within
// a slice even when nobody posts.
void waitForJob(const char *prefix) {
  DBG(5, "%ssem_wait(&g_Sem_WaitForDecodeJob)", prefix);
  timespec until{};
  clock_gettime(CLOCK_REALTIME, &until);
  until.tv_nsec += kWaitSliceNs;
  if (until.tv_nsec >= 1000000000L) {
    until.tv_sec += 1;
    until.tv_nsec -= 1000000000L;
  }
  while (sem_timedwait(&g_Sem_WaitForDecodeJob, &until) == -1 && errno == EINTR) {
  }
}

// The waiting buffer with the smallest id, or null. Called under g_ScanThreadMutex.
ScanTransferBuffer *nextJob(const char *prefix) {
  const int count = g_bMaxNumScanTransferBuffer < kMaxScanTransferBuffers ? g_bMaxNumScanTransferBuffer
                                                                            : kMaxScanTransferBuffers;
  ScanTransferBuffer *best = nullptr;
  for (int i = 0; i < count; ++i) {
    ScanTransferBuffer &b = g_ScanTransferBuffer[i];
    if (!b.isUsing) continue;
    DBG(6, "%sg_ScanTransferBuffer[%d] id = [ %u ]", prefix, i, b.id);
    if (!b.isNeedJpegDecode || b.isTransferDone) continue;
    DBG(6, "%sg_ScanTransferBuffer[%d] need decode", prefix, i);
    if (!best || b.id < best->id) best = &b;
  }
  if (best) DBG(5, "%sDecode dwMinID = %u", prefix, best->id);
  return best;
}

// Decodes one taken buffer; GOOD or the failure's status.
SANE_Status decode(Norvex_Scanner *s, ScanTransferBuffer *buf, const char *prefix) {
  if (!buf->pBuffer || buf->dwDataSize > buf->dwBufferSize) {
    DBG(1, "%sERROR: JPEG data outside its buffer", prefix);
    return SANE_STATUS_IO_ERROR;
  }
  buf->pData = buf->pBuffer + buf->dwDataSize;  // the end of the JPEG
  const Image_Info &ii = buf->imageInfo;
  const JPEGRAWINFO info{.nWidth = ii.Width,
                         .nHeight = ii.Height,
                         .nJPEGBytesPerLine = ii.BytesPerLine,
                         .nDPI = ii.Resolution,
                         .nBPP = ii.BitsPerPixel};
  const auto start = std::chrono::steady_clock::now();
  long detail = 0;
  if (!DoRawJpegDecode(s, buf, info, buf->dwDataSize, &detail)) {
    const SANE_Status status = GetSaneStatus(ERR_TYPE_PIXMEND, &detail);
    // A page that cannot be decoded is an error, not the end of the documents.
    return status == SANE_STATUS_GOOD ? SANE_STATUS_IO_ERROR : status;
  }
  const std::chrono::duration<double, std::milli> used = std::chrono::steady_clock::now() - start;
  DBG(5, "%sDoRawJpegDecode used time:%fms", prefix, used.count());
  return SANE_STATUS_GOOD;
}

}  // namespace

void *DoRawJpegDecodeThreadProc(void *param) {
  SetThreadLogPrefix("\t\t\t\t");
  const char *prefix = ThreadLogPrefix();
  auto *s = static_cast<Norvex_Scanner *>(param);
  DBG(5, "%s=>DoRawJpegDecodeThreadProc()", prefix);
  SANE_Status result = SANE_STATUS_GOOD;
  for (;;) {
    if (cancelFlagSet()) {
      DBG(5, "%sDoRawJpegDecodeThreadProc - Cancel (WaitForDecodeJob loop)", prefix);
    } else {
      pthread_mutex_lock(&g_ScanThreadMutex);
      ScanTransferBuffer *buf = nextJob(prefix);
      const bool dataRunning = g_GetScanDataThread_Done == 0;
      pthread_mutex_unlock(&g_ScanThreadMutex);
      if (buf) {
        // The buffer is this thread's while it is marked for decoding.
        result = decode(s, buf, prefix);
        if (result != SANE_STATUS_GOOD) break;
        pthread_mutex_lock(&g_ScanThreadMutex);
        buf->dwDataSize = unsigned(buf->pData - buf->pBuffer);  // the raw page the consumer takes
        buf->isNeedJpegDecode = 0;
        buf->isTransferDone = 1;
        sem_post(&g_Sem_WaitForTransferDone);
        pthread_mutex_unlock(&g_ScanThreadMutex);
        continue;
      }
      if (dataRunning) {
        waitForJob(prefix);
        continue;
      }
    }
    if (cancelFlagSet()) {
      DBG(5, "%sDoRawJpegDecodeThreadProc - Cancel", prefix);
      result = SANE_STATUS_CANCELLED;
      break;
    }
    pthread_mutex_lock(&g_ScanThreadMutex);
    const bool dataDone = g_GetScanDataThread_Done != 0;
    pthread_mutex_unlock(&g_ScanThreadMutex);
    if (dataDone) {
      result = SANE_STATUS_NO_DOCS;
      break;
    }
  }
  pthread_mutex_lock(&g_ScanThreadMutex);
  g_DoRawJpegDecodeThread_Ret_Status = result;
  g_DoRawJpegDecodeThread_Done = 1;
  sem_post(&g_Sem_WaitForTransferDone);
  pthread_mutex_unlock(&g_ScanThreadMutex);
  DBG(5, "%s<=DoRawJpegDecodeThreadProc(), Ret_Status = [ %s ]", prefix, get_error_string(result));
  return nullptr;
}
