// The data thread: it takes a free transfer buffer, starts a page in the driver with
// the image callback, waits for the page's end and hands the buffer over in scan order;
// a multi-feed in ask mode waits for the front-end's answer.
#include <errno.h>
#include <pthread.h>
#include <unistd.h>

#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "NorvexConvert.h"
#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexEntry.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexJobLog.h"
#include "NorvexLibraryStep.h"
#include "NorvexOptionTable.h"
#include "NorvexPageChain.h"
#include "NorvexScanJob.h"
#include "NorvexStatus.h"
#include "NorvexTone.h"

namespace norvexscan {
namespace {

// ---- the data thread

// The front-end's answer to a multi-feed in ask mode (option 20): 1 keep the page,
// 2 drop it and go on, 3 stop; 0 when the wait gave up (cancel, or no answer in time).
int askAboutMultiFeed(Norvex_Scanner *s, bool *wasCancelled) {
  SANE_Word *option = &s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS].w;
  __atomic_store_n(option, 0, __ATOMIC_SEQ_CST);
  // The pending sane_start returns JAMMED; the front-end answers and starts again.
  pthread_mutex_lock(&g_ScanThreadMutex);
  g_AskPending = 1;
  sem_post(&g_Sem_WaitForTransferDone);
  pthread_mutex_unlock(&g_ScanThreadMutex);
  int answer = 0;
  for (int ms = 0; ms < kAskWaitMs; ms += kWaitStepMs) {
    if (cancelled()) {
      DBG(3, "\t\tGetDataFromScannerThreadProc - Cancel (Multifeed Ask Mode loop)");
      *wasCancelled = true;
      break;
    }
    const SANE_Word v = __atomic_load_n(option, __ATOMIC_SEQ_CST);
    if (v != 0) {
      answer = v & 0xFF;
      DBG(3, "\t\tAPP set the status of ask mode, nMultifeedAskStatus = %d", answer);
      break;
    }
    if (g_ThreadSettings.showSelectionsLcd && g_Qv.QVSensorStatus && ms % 1000 == 0) {
      long sensor = kSensorLcdSelection;
      BYTE selection = 0;
      if (g_Qv.QVSensorStatus(APID, &g_HDevice, &sensor, &selection, 0) != 0) break;
      if (selection != 0) {
        answer = selection;
        break;
      }
    }
    usleep(kWaitStepMs * 1000);
  }
  __atomic_store_n(option, SANE_Word(answer), __ATOMIC_SEQ_CST);
  if (g_ThreadSettings.showSelectionsLcd && g_Qv.QVGeneralOperation) {
    DBG(3, "\t\t=>QVGeneralOperation(), GEN_WRITE, TAG_SEND_RESET");
    RESETPARAMETER reset{};
    reset.Level = 1;
    g_Qv.QVGeneralOperation(APID, &g_HDevice, QV_GENERAL_WRITE, TAG_SEND_RESET, 6, sizeof reset, &reset);
  }
  if (answer == 0) DBG(1, "\t\tLCD Selection Error");
  return answer;
}

// A page whose data stopped before its end (a lost link, a jam, a device error):
// the user learns it from the status, the log says how far the page came (the
// lines taken before the stop; a block that came with the error is not taken).
void noteStoppedPage(const Norvex_Scanner *s, const ScanTransferBuffer *b, SANE_Status st, long detail) {
  const bool normalEnd = b->dwDataSize == 0 && (st == SANE_STATUS_NO_DOCS || detail == kNoPaper);
  if (st == SANE_STATUS_CANCELLED || normalEnd) return;
  const uint64_t line = s->raw_info.BytesPerLine;
  DBG(1, "\t\tpage %u stopped by %s (driver status %ld): %llu of %u lines taken",
      s->scan_page_in_thread + 1, get_error_string(st), detail,
      (unsigned long long)(line ? b->dwDataSize / line : 0), unsigned(s->raw_info.Height));
}

// Fetches one page into b, asking the front-end about a multi-feed in ask mode. GOOD
// when b holds a page to hand out (*lastPage: the job stops after it); else the
// status that ends the thread.
SANE_Status fetchPage(Norvex_Scanner *s, ScanTransferBuffer *b, unsigned *sides, bool *lastPage) {
  const bool askMode = g_ThreadSettings.askMode;
  const bool duplex = g_ThreadSettings.duplex;
  bool dropMark = false;  // the multi-fed sheet's image is being dropped
  int lastAnswer = 0;
  for (;;) {
    if (cancelled()) return SANE_STATUS_CANCELLED;
    long detail = 0;
    const SANE_Status st = Driver().FetchPage(s, b, &detail);
    pthread_mutex_lock(&g_Mutex);
    s->pScanTransferBuffer = nullptr;
    pthread_mutex_unlock(&g_Mutex);
    if (st == SANE_STATUS_GOOD) {
      *lastPage = detail == kMultiFeed;
      return st;
    }
    DBG(3, "\t\tdata thread: page ends with %s (%ld)", get_error_string(st), detail);
    noteStoppedPage(s, b, st, detail);
    if (detail == kNoPaper) return SANE_STATUS_NO_DOCS;  // the job's normal end
    if (!askMode || detail != kMultiFeed || cancelled()) return st;
    // Asked on every side of a simplex source, on the front side in duplex.
    if (!duplex || *sides % 2 == 0) {
      bool wasCancelled = false;
      const int answer = askAboutMultiFeed(s, &wasCancelled);
      if (answer == 0) return wasCancelled ? SANE_STATUS_CANCELLED : st;
      lastAnswer = answer;
      if (answer == 1) {
        DBG(3, "\t\tUser Select [ Continue scan(reserve this image) ]");
        return SANE_STATUS_GOOD;
      }
      if (answer == 2 || (answer == 3 && duplex)) {
        DBG(3, answer == 2 ? "\t\tUser Select [ Continue scan(delete this image) ]" : "\t\tUser Select [ Stop scan ]");
        ++*sides;
        dropMark = true;
      } else if (answer == 3) {
        DBG(3, "\t\tUser Select [ Stop scan ]");
        return SANE_STATUS_NO_DOCS;
      }
      continue;  // into the same buffer
    }
    // The rear side of an asked sheet: kept with a kept front, else dropped.
    if (!dropMark) return SANE_STATUS_GOOD;
    if (lastAnswer == 3) return SANE_STATUS_NO_DOCS;
    ++*sides;
    dropMark = false;
  }
}

void *GetDataFromScannerThreadProc(void *arg) {
  auto *s = static_cast<Norvex_Scanner *>(arg);
  SANE_Status result = SANE_STATUS_NO_DOCS;
  const DataThreadSettings &set = g_ThreadSettings;
  const bool flatbed = set.flatbed;
  unsigned sides = 0;  // sides fetched or dropped
  for (unsigned slot = 0;; slot = (slot + 1) % g_bMaxNumScanTransferBuffer) {
    if (!flatbed && set.cacheMode == 0 && set.imageCount != 0 && s->scan_page_in_thread >= set.imageCount) {
      DBG(3, "\t\tGetDataFromScannerThreadProc - End Scan (scan_page_in_thread >= CacheMode.ImageCount)");
      break;
    }
    if (set.preview && s->scan_page_in_thread >= 1) {
      DBG(3, "\t\tGetDataFromScannerThreadProc - End Scan (Preview mode)");
      break;
    }
    if (!waitSemaphore(&g_Sem_WaitForUnusedBuffer) || cancelled()) {
      result = SANE_STATUS_CANCELLED;
      break;
    }
    ScanTransferBuffer *b = &g_ScanTransferBuffer[slot];
    pthread_mutex_lock(&g_ScanThreadMutex);
    b->isUsing = 1;
    b->isTransferDone = 0;
    pthread_mutex_unlock(&g_ScanThreadMutex);
    bool lastPage = false;
    const SANE_Status st = fetchPage(s, b, &sides, &lastPage);
    if (st != SANE_STATUS_GOOD) {
      pthread_mutex_lock(&g_ScanThreadMutex);
      b->isUsing = 0;
      pthread_mutex_unlock(&g_ScanThreadMutex);
      result = st;
      break;
    }
    ++sides;
    ++s->scan_page_in_thread;
    const bool decode = s->page_settings.JpegTransferInfo.JpegScan &&
                        s->page_settings.JpegTransferInfo.DoJpegDecode;
    pthread_mutex_lock(&g_ScanThreadMutex);
    b->id = g_dwScanTransferBufferID++;
    if (decode) {
      // The decode thread turns the page into raw lines and hands it over.
      b->pData = b->pBuffer + b->dwDataSize;
      b->isNeedJpegDecode = 1;
      sem_post(&g_Sem_WaitForDecodeJob);
    } else {
      b->imageInfo = s->raw_info;
      if (s->dwNewWidth) {  // a page the device cut or turned
        b->imageInfo.Width = s->dwNewWidth;
        b->imageInfo.Height = s->dwNewHeight;
        b->imageInfo.BytesPerLine = s->dwNewBytesPerLine;
      }
      b->isTransferDone = 1;
      sem_post(&g_Sem_WaitForTransferDone);
    }
    pthread_mutex_unlock(&g_ScanThreadMutex);
    if (lastPage) {
      DBG(3, "\t\tMulti-Feed stop scan !! ");
      long code = kMultiFeed;
      result = GetSaneStatus(ERR_TYPE_NEWAPI, &code);
      break;
    }
    if (flatbed) break;  // the glass holds one page
  }
  pthread_mutex_lock(&g_ScanThreadMutex);
  g_GetScanDataThread_Ret_Status = result;
  __atomic_store_n(&g_GetScanDataThread_Done, 1, __ATOMIC_SEQ_CST);
  sem_post(&g_Sem_WaitForTransferDone);
  if (g_DecodeThreadStarted) sem_post(&g_Sem_WaitForDecodeJob);
  pthread_mutex_unlock(&g_ScanThreadMutex);
  return nullptr;
}

}  // namespace

// A multi-fed sheet: its number (sheets, not sides, in duplex) goes to the job logs.
void NoteMultiFeed(Norvex_Scanner *s) {
  const unsigned side = s->scan_page_in_thread + 1;
  // The job's source as the thread took it: the front-end may set the option meanwhile.
  norvexlog::JobLogMultiFeed(g_ThreadSettings.duplex ? (side + 1) / 2 : side);
  ++s->dwMultiFeedCount;
}

SANE_Status startDataThread(Norvex_Scanner *s) {
  __atomic_store_n(&g_bCancelScan, 0, __ATOMIC_SEQ_CST);
  g_GetScanDataThread_Done = 0;
  g_GetScanDataThread_Ret_Status = SANE_STATUS_NO_DOCS;
  g_dwScanTransferBufferID = 1;
  g_ReadIndex = 0;
  g_PagesTaken = 0;
  g_PoolPagesTaken = 0;
  g_PagesAsked = 0;
  g_SidesFed = 0;
  g_HasPendingRear = false;
  g_PendingRear.clear();
  g_AskPending = 0;
  g_AskReported = false;
  const Norvex_PageSettings &a = s->page_settings;
  g_ThreadSettings.flatbed = s->source_mode == QV_NORMAL;
  g_ThreadSettings.duplex = s->source_mode == QV_ADF_DUPLEX;
  g_ThreadSettings.preview = s->val[OPT_PREVIEW].w != 0;
  g_ThreadSettings.stopAfterMultiFeed = s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].w != 0;
  g_ThreadSettings.askMode = a.StopScanMultifeed && a.StopScanMultifeedMode == QV_STOP_SCAN_AFTER_MULTIFEED_MODE_ASK;
  g_ThreadSettings.showSelectionsLcd = a.ShowSelectionsLCD != 0;
  g_ThreadSettings.cacheMode = a.CacheMode.Mode;
  g_ThreadSettings.imageCount = a.CacheMode.ImageCount;
  g_ThreadSettings.onRequest = FeedsOnRequest(s);
  g_ThreadSettings.longPaper = LongPaperScan(s);
  // Fed on request, the front-end's asks are the tokens (at most one open at a time);
  // otherwise the free buffers are, and the scanner runs ahead by the pool size.
  sem_init(&g_Sem_WaitForUnusedBuffer, 0, g_ThreadSettings.onRequest ? 0 : g_bMaxNumScanTransferBuffer);
  sem_init(&g_Sem_WaitForTransferDone, 0, 0);
  g_SemsLive = 1;
  // The older driver's JPEG pages are decoded on a thread of their own, ready before
  // the data thread can hand it a page.
  if (a.JpegTransferInfo.JpegScan && a.JpegTransferInfo.DoJpegDecode) {
    g_DoRawJpegDecodeThread_Done = 0;
    g_DoRawJpegDecodeThread_Ret_Status = SANE_STATUS_NO_DOCS;
    sem_init(&g_Sem_WaitForDecodeJob, 0, 0);
    if (pthread_create(&g_DoRawJpegDecodeThread, nullptr, DoRawJpegDecodeThreadProc, s) != 0) {
      sem_destroy(&g_Sem_WaitForDecodeJob);
      destroyJobSemaphores();
      return SANE_STATUS_NO_MEM;
    }
    g_DecodeThreadStarted = 1;
  }
  if (pthread_create(&g_GetScanDataThread, nullptr, GetDataFromScannerThreadProc, s) != 0) {
    if (g_DecodeThreadStarted.exchange(0)) {
      __atomic_store_n(&g_bCancelScan, 1, __ATOMIC_SEQ_CST);
      sem_post(&g_Sem_WaitForDecodeJob);
      pthread_join(g_DoRawJpegDecodeThread, nullptr);
      sem_destroy(&g_Sem_WaitForDecodeJob);
    }
    destroyJobSemaphores();
    return SANE_STATUS_NO_MEM;
  }
  g_ThreadStarted = 1;
  return SANE_STATUS_GOOD;
}

}  // namespace norvexscan
