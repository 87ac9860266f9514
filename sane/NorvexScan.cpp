// The scan path: job start, the data thread that fetches pages ahead into the transfer
// buffers through the driver's image callback, the frame hand-over, read, cancel and
// the end of a job.
//
// Threads: the front-end's thread runs the entry points; the data thread starts each
// page in the driver and waits for its end; the driver's delivery thread runs the
// callback. A cancel may come from a signal handler: while an entry point runs it only
// stores the request and posts the semaphores, and the entry point ends the job.
#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <mutex>
#include <chrono>
#include <cmath>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

#include "NorvexConvert.h"
#include "NorvexDebug.h"
#include "NorvexEntry.h"
#include "NorvexFrameFormat.h"
#include "NorvexGlobals.h"
#include "NorvexImageOps.h"
#include "NorvexJobLog.h"
#include "NorvexLibraryStep.h"
#include "NorvexOptionTable.h"
#include "NorvexPageChain.h"
#include "NorvexStatus.h"
#include "NorvexTone.h"

namespace {

constexpr long kEndOfPage = -2022, kEndOfFile = -2038, kMultiFeed = -3101, kNoPaper = -2015, kWarmUp = -2009;
// Set by the callback when a block would not fit and the buffer cannot grow.
constexpr long kNoRoom = 1;
// A page's transfer buffer grows up to this (the records hold 32-bit sizes).
constexpr uint64_t kMaxPageBytes = 0xFFF00000u;
constexpr int kWaitStepMs = 100;
constexpr int kAskWaitMs = 60000;  // the front-end's time to answer a multi-feed in ask mode

// Job flags shared with the worker threads and with a cancel from a signal handler.
std::atomic<int> g_CancelAsked{0};   // a cancel arrived while an entry point ran
std::atomic<int> g_SemsLive{0};      // the semaphores exist (a job does)
std::atomic<int> g_ThreadStarted{0}; // the data thread was created and not yet joined
std::atomic<int> g_JobStarted{0};    // QVStartJob succeeded
std::atomic<int> g_AskPending{0};    // the data thread waits for the answer to a multi-feed
bool g_AskReported = false;          // sane_start returned that question; the job stays
// The page being read by the front-end: which buffer, and the read position.
int g_ReadIndex = 0;        // next pool slot in scan order
unsigned g_PagesTaken = 0;   // pages of the job taken from the pool
Image_Info g_PageInfo{};     // the page in the driver buffer
// The settings the data thread works with, taken when it starts: the front-end may set
// options between frames while the thread runs.
struct DataThreadSettings {
  bool flatbed, duplex, preview, stopAfterMultiFeed, askMode, showSelectionsLcd;
  uint8_t cacheMode;
  uint32_t imageCount;
} g_ThreadSettings{};
// A two-side merge whose library step is missing or fails delivers the rear as a frame
// of its own after the front.
std::vector<unsigned char> g_PendingRear;
Image_Info g_PendingRearInfo{};
bool g_HasPendingRear = false;

inline bool cancelled() { return __atomic_load_n(&g_bCancelScan, __ATOMIC_SEQ_CST) != 0 || g_CancelAsked.load(); }

// One entry point at a time; a cancel that finds one running only leaves a request.
std::mutex g_EntryLock;
struct EntryGuard {
  std::lock_guard<std::mutex> lock{g_EntryLock};
};

timespec deadlineIn(int ms) {
  timespec t;
  clock_gettime(CLOCK_REALTIME, &t);
  t.tv_nsec += long(ms % 1000) * 1000000L;
  t.tv_sec += ms / 1000 + t.tv_nsec / 1000000000L;
  t.tv_nsec %= 1000000000L;
  return t;
}

// Waits for a semaphore until it is posted or the job is cancelled; false on cancel.
bool waitSemaphore(sem_t *sem) {
  for (;;) {
    if (cancelled()) return false;
    const timespec until = deadlineIn(kWaitStepMs);
    if (sem_timedwait(sem, &until) == 0) return !cancelled() || true;
    if (errno != EINTR && errno != ETIMEDOUT) return false;
  }
}

// ---- transfer buffers

bool growBuffer(ScanTransferBuffer *b, uint64_t needed) {
  if (needed > kMaxPageBytes) return false;
  uint64_t size = uint64_t(b->dwBufferSize) * 2;
  if (size < needed) size = needed;
  if (size > kMaxPageBytes) size = kMaxPageBytes;
  const uint64_t used = uint64_t(b->pData - b->pBuffer);
  auto *p = static_cast<unsigned char *>(realloc(b->pBuffer, size));
  if (!p) return false;
  b->pBuffer = p;
  b->pData = p + used;
  b->dwBufferSize = unsigned(size);
  return true;
}

SANE_Status allocPageBuffer(BUFFER *b, uint64_t size) {
  if (size > kMaxPageBytes) return SANE_STATUS_NO_MEM;
  if (b->dwBufferSize < size) {
    auto *p = static_cast<unsigned char *>(realloc(b->pBuffer, size));
    if (!p) return SANE_STATUS_NO_MEM;
    b->pBuffer = p;
    b->dwBufferSize = unsigned(size);
  }
  b->pData = b->pBuffer;
  b->dwDataSize = 0;
  return SANE_STATUS_GOOD;
}

// ---- the image callback (driver's delivery thread)

long GetXferImageEx(DWORD, void *, void *ptr, DWORD size, long, long, void *pStatusList) {
  Norvex_Scanner *s = g_pCurrentScanner;
  const auto *sl = static_cast<const STATUSLIST_VER200 *>(pStatusList);
  long status = 0;
  bool eof = false, eop = false;
  if (sl)
    for (long st : sl->Status) {
      if (st == kEndOfFile) eof = true;
      else if (st == kEndOfPage) eop = true;
      else if (st != 0) status = st;
    }
  long message = 0;
  if (eof) message = status, status = kEndOfFile;
  if (eop) {
    if (status != 0) message = status;
    status = kEndOfPage;
  }
  if (!s) return 0;
  ScanTransferBuffer *b = s->pScanTransferBuffer;
  if (b && ptr && size > 0 && size != DWORD(-1) && (status == 0 || status == kEndOfPage || status == kEndOfFile)) {
    const uint64_t used = uint64_t(b->pData - b->pBuffer);
    // A block that does not fit grows the page's buffer; the data thread does not
    // touch it while the page is open.
    if (used + size > b->dwBufferSize && !growBuffer(b, used + size)) {
      status = kNoRoom;
    } else {
      memcpy(b->pData, ptr, size);
      b->pData += size;
      s->nJpegRecvSize += size;
    }
  }
  if (status != 0) {
    pthread_mutex_lock(&g_Mutex);
    s->bXferDone = 1;
    s->lXferStatus = status;
    s->lXferMessage = message;
    pthread_cond_broadcast(&g_CondVar);
    pthread_mutex_unlock(&g_Mutex);
  }
  return 0;
}

// ---- the data thread

// A multi-fed sheet: its number (sheets, not sides, in duplex) goes to the job logs.
void writeMultiFeedLines(Norvex_Scanner *s) {
  const unsigned side = s->scan_page_in_thread + 1;
  norvexlog::JobLogMultiFeed(s->source_mode == QV_ADF_DUPLEX ? (side + 1) / 2 : side);
  ++s->dwMultiFeedCount;
}

// Waits for the callback's next end or error; returns the status, or 0 on cancel.
long awaitCallback(Norvex_Scanner *s, long *message) {
  pthread_mutex_lock(&g_Mutex);
  while (!s->bXferDone && !cancelled()) {
    const timespec until = deadlineIn(kWaitStepMs);
    pthread_cond_timedwait(&g_CondVar, &g_Mutex, &until);
  }
  long status = 0;
  if (s->bXferDone) {
    status = s->lXferStatus;
    *message = s->lXferMessage;
    s->bXferDone = 0;
  }
  pthread_mutex_unlock(&g_Mutex);
  return status;
}

// Fetches one page into b. GOOD, or the SANE status that ends the job; *pDetail gets
// the driver's code.
SANE_Status GetDataFromScanner(Norvex_Scanner *s, ScanTransferBuffer *b, long *pDetail) {
  *pDetail = 0;
  b->pData = b->pBuffer;
  b->dwDataSize = 0;
  s->nJpegRecvSize = 0;
  s->dwNewWidth = s->dwNewHeight = s->dwNewBytesPerLine = 0;
  pthread_mutex_lock(&g_Mutex);
  s->bXferDone = 0;
  s->pScanTransferBuffer = b;
  pthread_mutex_unlock(&g_Mutex);
  for (;;) {
    DBG(3, "=>QVStartScan()");
    long ret = g_Qv.QVStartScan(APID, &g_HDevice, GetXferImageEx, 0);
    DBG(3, "<=QVStartScan(), ret = %ld", ret);
    if (ret != 0) {
      *pDetail = ret;
      return GetSaneStatus(ERR_TYPE_NEWAPI, &ret);
    }
    __atomic_store_n(&s->first_page_scan, SANE_FALSE, __ATOMIC_SEQ_CST);
    long message = 0;
    const long status = awaitCallback(s, &message);
    if (cancelled()) {
      // The cancel flag makes the driver join its delivery thread before the buffer
      // can be reused or freed.
      DBG(3, "=>QVStopScan(), cancel");
      g_Qv.QVStopScan(APID, &g_HDevice, 1);
      return SANE_STATUS_CANCELLED;
    }
    if (status == kNoRoom) {
      g_Qv.QVStopScan(APID, &g_HDevice, 1);
      *pDetail = 10;
      return SANE_STATUS_NO_MEM;
    }
    if (status == kEndOfFile) {  // one piece of a long page: the next lands behind it
      s->nJpegRecvSize = 0;
      long stop = g_Qv.QVStopScan(APID, &g_HDevice, 0);
      if (stop != 0) {
        *pDetail = stop;
        return GetSaneStatus(ERR_TYPE_NEWAPI, &stop);
      }
      continue;
    }
    if (status == kEndOfPage) {
      if (message == kMultiFeed) writeMultiFeedLines(s);
      long stop = g_Qv.QVStopScan(APID, &g_HDevice, 0);
      DBG(3, "<=QVStopScan(), ret = %ld", stop);
      if (stop != 0) {
        if (stop == kMultiFeed) writeMultiFeedLines(s);
        if (stop == kMultiFeed && !g_ThreadSettings.stopAfterMultiFeed) {
          // the driver went on after the multi-feed: the page stands
        } else {
          *pDetail = stop;
          return GetSaneStatus(ERR_TYPE_NEWAPI, &stop);
        }
      }
      b->dwDataSize = unsigned(b->pData - b->pBuffer);
      b->pData = b->pBuffer;
      return SANE_STATUS_GOOD;
    }
    // An error from the callback: the page is closed, the job ends with its status
    // (in ask mode the front-end may keep what arrived).
    if (status == kMultiFeed) writeMultiFeedLines(s);
    g_Qv.QVStopScan(APID, &g_HDevice, 1);
    b->dwDataSize = unsigned(b->pData - b->pBuffer);
    b->pData = b->pBuffer;
    long code = status;
    *pDetail = status;
    return GetSaneStatus(ERR_TYPE_NEWAPI, &code);
  }
}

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
      long sensor = 2;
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

// Fetches one page into b, asking the front-end about a multi-feed in ask mode. GOOD
// when b holds a page to hand out; else the status that ends the thread.
SANE_Status fetchPage(Norvex_Scanner *s, ScanTransferBuffer *b, unsigned *sides) {
  const bool askMode = g_ThreadSettings.askMode;
  const bool duplex = g_ThreadSettings.duplex;
  bool dropMark = false;  // the multi-fed sheet's image is being dropped
  int lastAnswer = 0;
  for (;;) {
    if (cancelled()) return SANE_STATUS_CANCELLED;
    long detail = 0;
    const SANE_Status st = GetDataFromScanner(s, b, &detail);
    pthread_mutex_lock(&g_Mutex);
    s->pScanTransferBuffer = nullptr;
    pthread_mutex_unlock(&g_Mutex);
    if (st == SANE_STATUS_GOOD) return st;
    DBG(3, "\t\tdata thread: page ends with %s (%ld)", get_error_string(st), detail);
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
    const SANE_Status st = fetchPage(s, b, &sides);
    if (st != SANE_STATUS_GOOD) {
      pthread_mutex_lock(&g_ScanThreadMutex);
      b->isUsing = 0;
      pthread_mutex_unlock(&g_ScanThreadMutex);
      result = st;
      break;
    }
    ++sides;
    ++s->scan_page_in_thread;
    pthread_mutex_lock(&g_ScanThreadMutex);
    b->id = g_dwScanTransferBufferID++;
    b->imageInfo = s->raw_info;
    b->isTransferDone = 1;
    sem_post(&g_Sem_WaitForTransferDone);
    pthread_mutex_unlock(&g_ScanThreadMutex);
    if (flatbed) break;  // the glass holds one page
  }
  pthread_mutex_lock(&g_ScanThreadMutex);
  g_GetScanDataThread_Ret_Status = result;
  __atomic_store_n(&g_GetScanDataThread_Done, 1, __ATOMIC_SEQ_CST);
  sem_post(&g_Sem_WaitForTransferDone);
  pthread_mutex_unlock(&g_ScanThreadMutex);
  return nullptr;
}

// ---- job start

SANE_Status mapped(long ret) { return GetSaneStatus(ERR_TYPE_NEWAPI, &ret); }

void BuildGammaBlock(Norvex_Scanner *s, unsigned char block[1024]) {
  const int b = int(SANE_UNFIX(s->val[OPT_BRIGHTNESS].w) * 127 / 100);
  const int c = int(SANE_UNFIX(s->val[OPT_CONTRAST].w) * 127 / 100);
  int useDefault = 1;
  if (s->c_mode != QV_THRESHOLDED) useDefault = g_bAPSetGamma ? 0 : (g_bAPSetRGBGamma ? 0 : 1);
  DBG(3, "g_bAPSetGamma = %d, g_bAPSetRGBGamma = %d", g_bAPSetGamma, g_bAPSetRGBGamma);
  memset(block, 0, 1024);
  memset(s->GammaTable_bak, 0, sizeof s->GammaTable_bak);
  const SANE_Word *gray = s->val[OPT_GAMMA_VECTOR].wa;
  BuildAPIGammaTable(block, useDefault, gray, gray, b, c);
  BuildAPIGammaTable(block + 256, useDefault, gray, s->val[OPT_GAMMA_VECTOR_R].wa, b, c);
  BuildAPIGammaTable(block + 512, useDefault, gray, s->val[OPT_GAMMA_VECTOR_G].wa, b, c);
  BuildAPIGammaTable(block + 768, useDefault, gray, s->val[OPT_GAMMA_VECTOR_B].wa, b, c);
  memcpy(s->GammaTable_bak, block, 1024);
  g_bSetGamma10 = 1;
  DBG(3, "g_bSetGamma10 = %d", g_bSetGamma10);
  // The device always works linearly; the backend applies the tables to each frame.
  for (int t = 0; t < 4; ++t)
    for (int i = 0; i < 256; ++i) block[t * 256 + i] = (unsigned char)i;
}

source_mode actualSource(Norvex_Scanner *s) {
  source_mode m = match_source_mode(s->hw, s->val[OPT_SOURCE].s);
  if (m == QV_MERGE_TWO_SIDES) m = QV_ADF_DUPLEX;
  if (m == QV_AUTOMATIC) {
    long sensor = 0;
    BYTE feeder = 0;
    const long r = g_Qv.QVSensorStatus ? g_Qv.QVSensorStatus(APID, &g_HDevice, &sensor, &feeder, 0) : -1;
    const bool paper = r == 0 && feeder == 1;
    m = !paper ? QV_NORMAL
        : (g_bSupportDuplex && ValueIs(s, OPT_AUTO_SCAN_SOURCE_SETTING, "ADF Duplex")) ? QV_ADF_DUPLEX
                                                                                       : QV_ADF;
  }
  if (m >= QV_AUTOMATIC) m = QV_NORMAL;
  DBG(3, "<=GetActualSourceMode(), mode = %d", int(m));
  return m;
}

unsigned char multistreamBits(Norvex_Scanner *s) {
  const uint8_t list = s->adv_setting.MultistreamListMode;
  unsigned char front = 0x10;
  switch (s->c_mode) {
    case QV_THRESHOLDED: front = 0x01; break;
    case QV_GRAYSCALE: front = list == QV_MULTISTREAM_Gray_BW ? 0x05 : 0x04; break;
    case QV_TRUECOLOR:
      front = list == QV_MULTISTREAM_Color_Gray      ? 0x14
              : list == QV_MULTISTREAM_Color_BW      ? 0x11
              : list == QV_MULTISTREAM_Color_Gray_BW ? 0x15
                                                     : 0x10;
      break;
    default: front = 0x10; break;
  }
  unsigned char bits = 0;
  if (s->source_mode != QV_ADF_REAR) bits |= front;
  if (s->source_mode == QV_ADF_REAR || s->source_mode == QV_ADF_DUPLEX) bits |= front << 1;
  return bits;
}

// The device's scan record for the job. INVAL for an empty area.
SANE_Status BuildNewScanParameter(Norvex_Scanner *s, bool scanColour) {
  DBG(3, "=>BuildNewScanParameter()");
  SCANPARAMETER_VER200 p;
  memset(&p, 0, sizeof p);
  const DEVICEABILITY_VER200 &a = s->newAbility;
  int res = s->val[OPT_RESOLUTION].w;
  if (res < a.MinimumRes) res = a.MinimumRes;
  if (s->val[OPT_DESCREEN].w) res = res < 300 ? 300 : 600;
  else if (res > 600) res = 600;
  SANE_Word tlx = s->val[OPT_TL_X].w, tly = s->val[OPT_TL_Y].w, brx = s->val[OPT_BR_X].w, bry = s->val[OPT_BR_Y].w;
  const bool fullArea = s->val[OPT_AUTO_CROP_DESKEW].w || s->adv_setting.MergeTwoSides;
  if (fullArea) {
    tlx = s->hw->x_range.min, brx = s->hw->x_range.max;
    tly = s->hw->y_range.min, bry = s->hw->y_range.max;
  }
  const bool flatbed = s->source_mode == QV_NORMAL;
  const DWORD maxWidth = flatbed ? a.FlatbedMaxWidth : a.ADFMaxWidth;
  const uint32_t base = a.BaseRes ? a.BaseRes : 300;
  const long left = dotsOf(tlx, res), top = dotsOf(tly, res);
  long right = dotsOf(brx, res), bottom = dotsOf(bry, res);
  const uint64_t widthBase = right > left ? uint64_t(right - left) * base / res : 0;  // before the overscan
  // Overscan: a cropped feeder page (or a merge) is scanned past its edges.
  double overTop = 0, overBottom = 0, overLeft = 0, overRight = 0;
  if ((s->val[OPT_AUTO_CROP_DESKEW].w && !flatbed) || s->adv_setting.MergeTwoSides) {
    if (s->bSupportVertOverScan) {
      overTop = SANE_UNFIX(s->hw->overscan_top_range.max);
      overBottom = SANE_UNFIX(s->hw->overscan_bottom_range.max);
      bottom += long(std::trunc(overTop * res / 25.4)) + long(std::trunc(overBottom * res / 25.4));
    }
    if (s->bSupportHorzOverScan) {
      overLeft = SANE_UNFIX(s->hw->overscan_left_range.max);
      overRight = SANE_UNFIX(s->hw->overscan_right_range.max);
      right += long(std::trunc(overLeft * res / 25.4)) + long(std::trunc(overRight * res / 25.4));
    }
  }
  auto tune = [&](double mm) {
    const WORD v = WORD(std::trunc(std::fabs(mm) / 25.4 * a.OpticalRes)) & 0x7FFF;
    return WORD(mm < 0 ? v | 0x8000 : v);
  };
  const int bound = pixelBoundary(s);
  const long width = right - left;
  p.Version = 200;
  p.Size = sizeof p;
  p.BaseRes = WORD(base);
  p.XRes = p.YRes = WORD(res);
  p.PixelNum = width > 0 ? DWORD(width - width % bound) : 0;
  p.LineNum = bottom > top ? DWORD(bottom - top) : 0;
  p.Left = DWORD(std::trunc(std::round(SANE_UNFIX(tlx) * 1000) / 1000 * base / 25.4));
  if (s->bCenterAlignment) {
    DBG(3, "center image turn on");
    p.Left = DWORD(std::trunc(std::fabs(double(maxWidth) - double(widthBase)) * 0.5));
  }
  p.Top = DWORD(std::trunc(std::round(SANE_UNFIX(tly) * 1000) / 1000 * base / 25.4));
  p.Width = width > 0 ? DWORD(uint64_t(width) * base / res) : 0;
  p.Length = DWORD(uint64_t(base) * p.LineNum / res);
  DBG(3, "c_mode = %d", int(s->c_mode));
  DBG(3, "scan_color_mode = %d", scanColour ? 2 : 1);
  if (!p.PixelNum || !p.LineNum || !p.Width || !p.Length) {
    DBG(3, "<=BuildNewScanParameter(), ret = %d", 0);
    return SANE_STATUS_INVAL;
  }
  p.BytesPerLine = scanColour ? 3 * p.PixelNum : p.PixelNum;
  p.ScanMode = scanColour ? 4 : 2;
  p.BitsPerPixel = scanColour ? 24 : 8;
  switch (s->source_mode) {
    case QV_NORMAL: p.ScanMethod = 0; break;
    case QV_ADF: p.ScanMethod = 1; break;
    case QV_TRANSPARENT: p.ScanMethod = 2; break;
    case QV_ADF_DUPLEX: p.ScanMethod = 4; break;
    case QV_ADF_REAR: p.ScanMethod = 5; break;
    default: p.ScanMethod = 0; break;
  }
  p.Highlight = 255;
  p.Threshold = 128;
  const Norvex_AdvancedSetting &adv = s->adv_setting;
  for (int colour = QV_DROPOUT_RED; colour <= QV_DROPOUT_BLUE && !p.ColorFilter; ++colour)
    if ((adv.Gray.ColorDropOut == colour && !adv.Gray.AdvanceDrop) ||
        (adv.BW.ColorDropOut == colour && !adv.BW.AdvanceDrop))
      p.ColorFilter = BYTE(colour);
  if (!flatbed && adv.CacheMode.Mode == 1) {
    p.CacheMode = 1;
    p.CacheSize = adv.CacheMode.PageNumber;
  } else if (!flatbed && adv.CacheMode.Mode == 2 && adv.CacheMode.MemorySize <= 4095) {
    p.CacheSize = adv.CacheMode.MemorySize << 20;
  }
  if (overTop != 0 || overBottom != 0) p.TuneScanLengthTop = tune(overTop), p.TuneScanLengthBottom = tune(overBottom);
  if (overLeft != 0 || overRight != 0) p.TuneScanLengthLeft = tune(overLeft), p.TuneScanLengthRight = tune(overRight);
  // Length detection: the area's length plus the option's inches (or one more line).
  if (!flatbed && !fullArea && !ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Disable")) {
    const double extra = SANE_UNFIX(s->val[OPT_ADDITIONAL_LENGTH_DETECTION_LENGTH].w);
    if (extra == 0) {
      p.DetectFeedLength = p.Length + 1;
    } else {
      const double topMm = std::round(SANE_UNFIX(tly) * 1000) / 1000, botMm = std::round(SANE_UNFIX(bry) * 1000) / 1000;
      const double length = std::trunc(botMm * base / 25.4 - topMm * base / 25.4);
      p.DetectFeedLength = DWORD(std::trunc((length / base + extra) * base));
    }
  }
  if (s->val[OPT_EJECT_TO_OPPOSITE].w) p.ExtParam0 |= 0x0001;
  if (s->val[OPT_LONG_PAPER_SCAN].w) p.ExtParam0 |= 0x0400;
  if (s->val[OPT_STOP_EJECT_AFTER_SCAN_LENGTH].w) p.ExtParam0 |= 0x8000, p.CtrlMode |= 0x0001;
  if (s->val[OPT_PREVIEW].w || (s->source_mode != QV_NORMAL && s->adv_setting.CacheMode.Mode == 0))
    p.CtrlMode |= 0x0001;
  if (!fullArea) p.CtrlMode |= 0x0002;
  if (strcmp(s->val[OPT_ULTRASONIC].s, "Enable") == 0) {
    p.UltrasonicSensitivity = s->adv_setting.UltrasonicSensitivity;
    p.ExtParam0 |= 0x0008;
    if (s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].w) {
      const bool ask = adv.StopScanMultifeedMode == QV_STOP_SCAN_AFTER_MULTIFEED_MODE_ASK;
      p.ExtParam0 |= ask ? 0x0010 : 0x0020;
      if (ask && (a.ShowSelectionsLCD & 0x8000)) p.ShowSelectionsLCD |= 0x8000;
    }
  }
  if (ValueIs(s, OPT_ADDITIONAL_LENGTH_DETECTION, "Enable") && p.DetectFeedLength != 0) {
    DBG(3, "enable paper length detection");
    if (s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].w) {
      const bool ask = adv.StopScanMultifeedMode == QV_STOP_SCAN_AFTER_MULTIFEED_MODE_ASK;
      p.ExtParam0 |= ask ? 0x0010 : 0x0020;
      if (ask) p.ShowSelectionsLCD |= 0x8000;
    }
  }
  s->newScanParam = p;
  DBG(3, "PixelNum = %u, LineNum = %u, XRes = %u, ScanMode = 0x%X, ScanMethod = %u", unsigned(p.PixelNum),
      unsigned(p.LineNum), unsigned(p.XRes), unsigned(p.ScanMode), unsigned(p.ScanMethod));
  DBG(3, "<=BuildNewScanParameter(), ret = %d", 1);
  return SANE_STATUS_GOOD;
}


// A crop margin for the device: dots at res, bit 15 for a negative adjustment.
WORD deviceMargin(SANE_Word fixed, unsigned res) {
  const double mm = std::round(SANE_UNFIX(fixed) * 1000.0) / 1000.0;
  const WORD v = WORD(std::trunc(std::fabs(mm) / 25.4 * res)) & 0x7FFF;
  return WORD(mm < 0 ? v | 0x8000 : v);
}

// The crop, orientation and rotation the device takes over (at most 300 dpi, no long
// paper); the image chain does the rest in software.
SANE_Status setDeviceImageProcessing(Norvex_Scanner *s, const SCANPARAMETER_VER200 *param) {
  g_SWImageProcess_Crop = g_SWImageProcess_AutoOrientation = g_SWImageProcess_Rotate = 1;
  if (!g_Qv.QVSetHWProcess || param->XRes > 300 || s->val[OPT_LONG_PAPER_SCAN].w) return SANE_STATUS_GOOD;
  const HW_Ability &h = s->hw_ability;
  const Norvex_AdvancedSetting &a = s->adv_setting;
  HWIMAGEPROCPARAMETER_VER200 r;
  memset(&r, 0, sizeof r);
  r.Version = 200;
  r.Size = sizeof r;
  bool any = false;
  if (g_IMAGE_PROCESS_ENABLE_CROP_DESKEW && h.AutoCrop && h.AutoDeskew && !a.MergeTwoSides &&
      s->source_mode != QV_NORMAL && s->val[OPT_AUTO_CROP_DESKEW].w && !s->val[OPT_FLATBED_MULTICROP].w) {
    r.CropDeskew = 3;
    r.CropDeskewMarginTop = deviceMargin(s->val[OPT_AUTO_CROP_DESKEW_ADJ_TOP].w, param->XRes);
    r.CropDeskewMarginBottom = deviceMargin(s->val[OPT_AUTO_CROP_DESKEW_ADJ_BOTTOM].w, param->XRes);
    r.CropDeskewMarginLeft = deviceMargin(s->val[OPT_AUTO_CROP_DESKEW_ADJ_LEFT].w, param->XRes);
    r.CropDeskewMarginRight = deviceMargin(s->val[OPT_AUTO_CROP_DESKEW_ADJ_RIGHT].w, param->XRes);
    g_SWImageProcess_Crop = 0;
    any = true;
  }
  if (h.Horz_Magnification_Correction) r.Hori_MagSwitch = 1, any = true;
  if (h.Vert_Magnification_Correction) r.Ver_MagSwitch = 1, any = true;
  if (g_IMAGE_PROCESS_ENABLE_AUTO_ORIENTATION && h.AutoOrientation && !a.MergeTwoSides && !a.FlatbedMultiCrop &&
      ValueIs(s, OPT_ROTATION, "Auto Orientation")) {
    r.AutoOrientation = 1;
    g_SWImageProcess_AutoOrientation = 0;
    any = true;
  }
  if (h.Rotate && !a.MergeTwoSides) {
    r.Rotate = ValueIs(s, OPT_ROTATION, "90") ? 1 : ValueIs(s, OPT_ROTATION, "180") ? 2 : ValueIs(s, OPT_ROTATION, "270") ? 3 : 0;
    if (r.Rotate) g_SWImageProcess_Rotate = 0, any = true;
  }
  if (!any) return SANE_STATUS_GOOD;
  DBG(3, "hwImageProcParam.CropDeskew = %d, AutoOrientation = %d, Rotate = %d", r.CropDeskew, r.AutoOrientation,
      r.Rotate);
  DBG(3, "=>QVSetHWProcess()");
  const long ret = g_Qv.QVSetHWProcess(APID, &g_HDevice, &r, 0);
  DBG(3, "<=QVSetHWProcess(), ret = %ld", ret);
  return ret == 0 ? SANE_STATUS_GOOD : mapped(ret);
}

// Per-job page set-up: buffers, the device's parameters and tables.
SANE_Status SetParameterAndAllocBuffer(Norvex_Scanner *s, const unsigned char gamma[1024]) {
  DBG(3, "=>SetParameterAndAllocBuffer()");
  SCANPARAMETER_VER200 *param = &s->newScanParam;
  norvexlog::JobLogStart(strcmp(s->val[OPT_ULTRASONIC].s, "Enable") == 0 ||
                             strcmp(s->val[OPT_ADDITIONAL_LENGTH_DETECTION].s, "Enable") == 0,
                         s->val[OPT_PATCH_CODE_DETECTION].w != 0);
  const uint64_t bpp = param->BitsPerPixel;
  uint64_t size;
  if (param->XRes >= s->nRealRes)
    size = uint64_t(param->PixelNum) * bpp / 8 * param->LineNum;
  else
    size = (uint64_t(param->LineNum) * s->nRealRes / param->XRes) * (bpp / 8) *
           (uint64_t(param->PixelNum) * s->nRealRes / param->XRes);
  if (allocPageBuffer(&s->driver_buffer, size) != SANE_STATUS_GOOD) {
    DBG(1, "AllocDriverBuffer failed!");
    return SANE_STATUS_NO_MEM;
  }
  if (allocPageBuffer(&s->ip_buffer, s->driver_buffer.dwBufferSize) != SANE_STATUS_GOOD) {
    DBG(1, "AllocIPBuffer failed!");
    return SANE_STATUS_NO_MEM;
  }
  g_bMaxNumScanTransferBuffer = (s->val[OPT_LONG_PAPER_SCAN].w || s->nRealRes > 600) ? 1 : kMaxScanTransferBuffers;
  // A two-side merge holds a front while its rear arrives.
  if (s->adv_setting.MergeTwoSides && g_bMaxNumScanTransferBuffer < 2) g_bMaxNumScanTransferBuffer = 2;
  for (int i = 0; i < g_bMaxNumScanTransferBuffer; ++i) {
    ScanTransferBuffer &b = g_ScanTransferBuffer[i];
    unsigned char *old = b.pBuffer;
    const unsigned oldSize = b.dwBufferSize;
    memset(&b, 0, sizeof b);
    b.pBuffer = old;
    b.dwBufferSize = oldSize;
    if (b.dwBufferSize < size) {
      auto *p = static_cast<unsigned char *>(realloc(b.pBuffer, size ? size : 1));
      if (!p) {
        DBG(1, "AllocScanTransferBuffer failed!");
        return SANE_STATUS_NO_MEM;
      }
      b.pBuffer = p;
      b.dwBufferSize = unsigned(size);
    }
    b.pData = b.pBuffer;
  }
  if (g_Qv.QVSetParameter) {
    long r = 0;
    for (int tries = 0; tries < 32; ++tries) {
      DBG(3, "=>QVSetParameter()");
      r = g_Qv.QVSetParameter(APID, &g_HDevice, param);
      DBG(3, "<=QVSetParameter(), ret = %ld", r);
      if (r != kWarmUp || tries == 31) break;
      for (int ms = 0; ms < 1000 && !cancelled(); ms += kWaitStepMs) usleep(kWaitStepMs * 1000);
      if (cancelled()) return SANE_STATUS_CANCELLED;
    }
    if (r != 0) return mapped(r);
  }
  if (g_Qv.QVSetGamma)
    for (DWORD ch = 0; ch < 4; ++ch) {
      const long r = g_Qv.QVSetGamma(APID, &g_HDevice, const_cast<BYTE *>(gamma + 256 * ch), 256, 8, ch, 0);
      if (r != 0) return mapped(r);
    }
  const SANE_Status hw = setDeviceImageProcessing(s, param);
  if (hw != SANE_STATUS_GOOD) return hw;
  s->raw_info.Width = param->PixelNum;
  s->raw_info.Height = param->LineNum;
  s->raw_info.BytesPerLine = param->BytesPerLine;
  s->raw_info.BitsPerPixel = param->BitsPerPixel;
  s->raw_info.Resolution = param->XRes;
  DBG(3, "<=SetParameterAndAllocBuffer(), status = %s", "SANE_STATUS_GOOD");
  return SANE_STATUS_GOOD;
}

SANE_Status startDataThread(Norvex_Scanner *s) {
  __atomic_store_n(&g_bCancelScan, 0, __ATOMIC_SEQ_CST);
  g_GetScanDataThread_Done = 0;
  g_GetScanDataThread_Ret_Status = SANE_STATUS_NO_DOCS;
  g_dwScanTransferBufferID = 1;
  g_ReadIndex = 0;
  g_PagesTaken = 0;
  g_HasPendingRear = false;
  g_PendingRear.clear();
  g_AskPending = 0;
  g_AskReported = false;
  const Norvex_AdvancedSetting &a = s->adv_setting;
  g_ThreadSettings.flatbed = s->source_mode == QV_NORMAL;
  g_ThreadSettings.duplex = s->source_mode == QV_ADF_DUPLEX;
  g_ThreadSettings.preview = s->val[OPT_PREVIEW].w != 0;
  g_ThreadSettings.stopAfterMultiFeed = s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED].w != 0;
  g_ThreadSettings.askMode = a.StopScanMultifeed && a.StopScanMultifeedMode == QV_STOP_SCAN_AFTER_MULTIFEED_MODE_ASK;
  g_ThreadSettings.showSelectionsLcd = a.ShowSelectionsLCD != 0;
  g_ThreadSettings.cacheMode = a.CacheMode.Mode;
  g_ThreadSettings.imageCount = a.CacheMode.ImageCount;
  sem_init(&g_Sem_WaitForUnusedBuffer, 0, g_bMaxNumScanTransferBuffer);
  sem_init(&g_Sem_WaitForTransferDone, 0, 0);
  g_SemsLive = 1;
  if (pthread_create(&g_GetScanDataThread, nullptr, GetDataFromScannerThreadProc, s) != 0) {
    g_SemsLive = 0;
    sem_destroy(&g_Sem_WaitForUnusedBuffer);
    sem_destroy(&g_Sem_WaitForTransferDone);
    return SANE_STATUS_NO_MEM;
  }
  g_ThreadStarted = 1;
  return SANE_STATUS_GOOD;
}

// ---- frames

SANE_Status UpdateSaneParameter(Norvex_Scanner *s, const Image_Info &info) {
  DBG(3, "=>UpdateSaneParameter()");
  SANE_Parameters &p = s->params_after_ip;
  p.format = info.BitsPerPixel == 24 ? SANE_FRAME_RGB : SANE_FRAME_GRAY;
  p.depth = info.BitsPerPixel == 1 ? 1 : 8;
  p.pixels_per_line = SANE_Int(info.Width);
  p.lines = SANE_Int(info.Height);
  p.bytes_per_line = SANE_Int(info.BytesPerLine);
  p.last_frame = SANE_TRUE;
  return SANE_STATUS_GOOD;
}

void applyGamma(Norvex_Scanner *s, const Image_Info &info) {
  const uint64_t n = uint64_t(info.Height) * info.BytesPerLine;
  unsigned char *d = s->ip_buffer.pBuffer;
  if (info.BitsPerPixel == 24) {
    for (uint64_t i = 0; i + 2 < n; i += 3) {
      d[i] = s->GammaTable_bak[1][d[i]];
      d[i + 1] = s->GammaTable_bak[2][d[i + 1]];
      d[i + 2] = s->GammaTable_bak[3][d[i + 2]];
    }
  } else if (info.BitsPerPixel == 8) {
    for (uint64_t i = 0; i < n; ++i) d[i] = s->GammaTable_bak[0][d[i]];
  }
}

// The outputs of one page side, as ConvertImageFormat's kinds.
unsigned char outputsOfSide(Norvex_Scanner *s, bool front) {
  const unsigned char mi = s->adv_setting.MultistreamInternal;
  const unsigned char bits = front ? mi : (unsigned char)(mi >> 1);
  return (unsigned char)(((bits & 0x01) ? OUTPUT_BW : 0) | ((bits & 0x04) ? OUTPUT_GRAY : 0) |
                         ((bits & 0x10) ? OUTPUT_COLOR : 0));
}

// The colour profile of the frame's side: the rear side of a duplex job has its own
// when it is installed.
std::string profilePath(Norvex_Scanner *s) {
  const std::string base = std::string("/usr/share/color/icc/") + kBackendName + "/" + s->szModelName;
  if (s->source_mode == QV_ADF_DUPLEX && !s->bFrontScan) {
    const std::string rear = base + "R.icc";
    if (access(rear.c_str(), R_OK) == 0) return rear;
    DBG(3, "[ %s ] not exist. try front version", rear.c_str());
  }
  return base + ".icc";
}

// The first half of a split page becomes the frame; the second comes with the next call.
void splitFirstPart(Norvex_Scanner *s, Image_Info *info) {
  s->dwOriginBytesPerLine = info->BytesPerLine;
  Image_Info half = *info;
  if (s->adv_setting.SplitImage == QV_SPLIT_IMAGE_HORIZONTAL) {
    half.Height = info->Height / 2;  // an odd last line belongs to neither part
  } else if (info->BitsPerPixel == 1) {
    half.Width = (info->Width / 16) * 8;
    half.BytesPerLine = half.Width / 8;
  } else {
    half.Width = info->Width / 2;
    half.BytesPerLine = half.Width * (info->BitsPerPixel == 24 ? 3 : 1);
  }
  s->splitImageInfo = half;
  s->pSplitImageHead = s->ip_buffer.pBuffer;
  s->dwRemainBytesInALine = 0;
  s->bIsSplitImage_FirstPart = 0;
  *info = half;
}

// The second half of the split page in the IP buffer: no set-up, no waiting.
void splitSecondPart(Norvex_Scanner *s) {
  DBG(3, "== Second Part of SplitImage ==");
  const Image_Info &half = s->splitImageInfo;
  s->pSplitImageHead = s->ip_buffer.pBuffer + (s->adv_setting.SplitImage == QV_SPLIT_IMAGE_HORIZONTAL
                                                   ? uint64_t(half.Height) * s->dwOriginBytesPerLine
                                                   : uint64_t(half.BytesPerLine));
  s->dwRemainBytesInALine = 0;
  s->window_remain_size = unsigned(uint64_t(half.Height) * half.BytesPerLine);
  s->bIsSplitImage_FirstPart = 1;
  DBG(3, "Output size = [ %u ]", s->window_remain_size);
}

// The image chain for one frame: the page operations on the first frame of a page (the
// processed page then replaces the raw one for the page's further outputs), then the
// frame steps on a copy.
SANE_Status DoFrame(Norvex_Scanner *s, bool newPage) {
  Image_Info info = g_PageInfo;
  const uint64_t pageBytes = uint64_t(info.Height) * info.BytesPerLine;
  DBG(3, "Scan size = [ %llu ]", (unsigned long long)pageBytes);
  if (allocPageBuffer(&s->ip_buffer, pageBytes) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
  memcpy(s->ip_buffer.pBuffer, s->driver_buffer.pBuffer, pageBytes);
  s->ip_buffer.dwDataSize = unsigned(pageBytes);
  if (newPage) {
    DBG(3, s->bFrontScan ? "Front Scan" : "Rear Scan");
    SANE_Status st = DoImageProcess(s, &info);
    if (st != SANE_STATUS_GOOD) return st;
    DBG(3, "Update raw data buffer");
    const uint64_t bytes = uint64_t(info.Height) * info.BytesPerLine;
    if (allocPageBuffer(&s->driver_buffer, bytes ? bytes : 1) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
    memcpy(s->driver_buffer.pBuffer, s->ip_buffer.pBuffer, bytes);
    s->driver_buffer.dwDataSize = unsigned(bytes);
    g_PageInfo = info;
  }
  const uint64_t processedBytes = uint64_t(info.Height) * info.BytesPerLine;
  if (info.Resolution != s->nRealRes && info.Resolution != 0) {
    const uint64_t outBytes = (uint64_t(info.Height) * s->nRealRes / info.Resolution + 1) *
                              (uint64_t(info.BytesPerLine) * s->nRealRes / info.Resolution + 3);
    unsigned char *copy = static_cast<unsigned char *>(malloc(processedBytes ? processedBytes : 1));
    if (!copy || allocPageBuffer(&s->ip_buffer, outBytes) != SANE_STATUS_GOOD) {
      free(copy);
      return SANE_STATUS_NO_MEM;
    }
    memcpy(copy, s->driver_buffer.pBuffer, processedBytes);
    AlterImageResolution(copy, s->ip_buffer.pBuffer, &info, s->nRealRes);
    free(copy);
    s->ip_buffer.dwDataSize = unsigned(uint64_t(info.Height) * info.BytesPerLine);
  }
  const Norvex_AdvancedSetting &a = s->adv_setting;
  if ((s->val[OPT_DESCREEN].w || a.Filter == QV_FILTER_MODE_SHARPEN) &&
      (info.BitsPerPixel == 24 || info.BitsPerPixel == 8)) {
    DBG(3, "=>%sDoImageSharpen()", s->val[OPT_DESCREEN].w ? "Descreen - " : "");
    DoImageSharpen(s->ip_buffer.pBuffer, 4, &info);
  }
  if (info.BitsPerPixel == 24 && a.Color.ColorMatch != 0) {
    const std::string path = profilePath(s);
    DBG(3, "ICC file : [ %s ]", path.c_str());
    const long r = DoColorMatch(path.c_str(), a.Color.ColorMatch, s->ip_buffer.pBuffer, &info, nullptr, nullptr,
                                nullptr);
    DBG(3, "<=DoColorMatch(), lRet = %ld", r);
  }
  if (a.FrontAutoColorDetection || a.BackAutoColorDetection) {
    const bool front = s->bFrontScan != 0;
    bool colour = true;
    const SANE_Status st = DoAutoColorDetection(s, info, front, &colour);
    if (st != SANE_STATUS_GOOD) return st;
    if (!colour && (front ? a.FrontAutoColorDetection : a.BackAutoColorDetection))
      s->bRemainOutputMode =
          ValueIs(s, front ? OPT_AUTO_COLOR_FRONT_NON_COLOR_OUTMODE : OPT_AUTO_COLOR_BACK_NON_COLOR_OUTMODE, "BW")
              ? OUTPUT_BW
              : OUTPUT_GRAY;
  }
  if (s->source_mode == QV_ADF_DUPLEX && !s->bFrontScan && a.FlipSide == QV_FLIP_SIDE_ROTATION_FANFOLD) {
    DBG(3, "Duplex Rear Image Rotation");
    Rotate180Image(s->ip_buffer.pBuffer, &info);
  }
  // The next output the page still owes, colour first.
  const unsigned char want = (s->bRemainOutputMode & OUTPUT_COLOR)  ? OUTPUT_COLOR
                             : (s->bRemainOutputMode & OUTPUT_GRAY) ? OUTPUT_GRAY
                                                                    : OUTPUT_BW;
  SANE_Status st = ConvertImageFormat(s, &info, want);
  if (st != SANE_STATUS_GOOD) return st;
  if (g_bSetGamma10) applyGamma(s, info);
  if (s->val[OPT_MIRROR].w) MirrorImage(s->ip_buffer.pBuffer, &info);
  if (s->val[OPT_INVERT].w) InvertImage(s->ip_buffer.pBuffer, uint64_t(info.Height) * info.BytesPerLine);
  if (a.SplitImage != QV_SPLIT_IMAGE_NO && s->bIsSplitImage_FirstPart) splitFirstPart(s, &info);
  s->window_remain_size = unsigned(uint64_t(info.Height) * info.BytesPerLine);
  s->ip_buffer.pData = s->ip_buffer.pBuffer;
  DBG(3, "Output size = [ %u ]", s->window_remain_size);
  // The kind delivered leaves the list, so no frame repeats.
  s->bRemainOutputMode &= (unsigned char)~want;
  if (!info.Width || !info.Height || !info.BytesPerLine) {
    DBG(1, "Error : Width == 0 || Height == 0 || BytesPerLine == 0");
    return SANE_STATUS_INVAL;
  }
  return UpdateSaneParameter(s, info);
}

// Takes the next finished page in scan order into the driver buffer. GOOD, or the
// status that ends the job (NO_DOCS when the pages are done).
SANE_Status takeNextPage(Norvex_Scanner *s) {
  for (;;) {
    ScanTransferBuffer *b = &g_ScanTransferBuffer[g_ReadIndex];
    pthread_mutex_lock(&g_ScanThreadMutex);
    const bool ready = b->isTransferDone != 0;
    const bool done = g_GetScanDataThread_Done != 0;
    const SANE_Status threadStatus = g_GetScanDataThread_Ret_Status;
    const bool ask = !ready && g_AskPending.exchange(0);
    pthread_mutex_unlock(&g_ScanThreadMutex);
    if (ask) {  // a multi-feed in ask mode: the front-end answers through option 20
      g_AskReported = true;
      return SANE_STATUS_JAMMED;
    }
    if (ready) {
      const uint64_t bytes = b->dwDataSize;
      if (allocPageBuffer(&s->driver_buffer, bytes ? bytes : 1) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
      memcpy(s->driver_buffer.pBuffer, b->pBuffer, bytes);
      Image_Info info = b->imageInfo;
      // A page that ends early (or carries more) is as long as its whole lines.
      if (info.BytesPerLine) info.Height = DWORD(bytes / info.BytesPerLine);
      g_PageInfo = info;
      pthread_mutex_lock(&g_ScanThreadMutex);
      b->isTransferDone = 0;
      b->isUsing = 0;
      sem_post(&g_Sem_WaitForUnusedBuffer);
      pthread_mutex_unlock(&g_ScanThreadMutex);
      g_ReadIndex = (g_ReadIndex + 1) % g_bMaxNumScanTransferBuffer;
      if (info.Height == 0) continue;  // nothing to hand out
      return SANE_STATUS_GOOD;
    }
    if (done) return threadStatus;
    if (!waitSemaphore(&g_Sem_WaitForTransferDone)) return SANE_STATUS_CANCELLED;
  }
}

void EndScanAndFreeBuff(Norvex_Scanner *s) { DoEndJob(s); }

SANE_Status startJob(Norvex_Scanner *s) {
  DBG(2, "== New Scan Job ==");
  if (!g_Qv.QVStartScan || !g_Qv.QVStopScan) return SANE_STATUS_UNSUPPORTED;
  SANE_Status st = NorvexGetParameters(s, nullptr);
  if (st != SANE_STATUS_GOOD) return st;
  GetAllSetting(s);
  s->source_mode = actualSource(s);
  // Centring applies to the feeder only.
  s->bCenterAlignment = s->source_mode != QV_NORMAL && s->val[OPT_CENTER_ALIGNMENT].w ? 1 : 0;
  auto &cache = s->adv_setting.CacheMode;
  cache.ImageCount = cache.PageNumber = cache.MemorySize = 0;
  const uint32_t cacheValue = uint32_t(s->val[OPT_CACHE_MODE_SETTING_2].w);
  const bool cacheDefault = s->val[OPT_CACHE_MODE_SETTING_1].w != 0;
  if (cache.Mode == 0 && !cacheDefault) cache.ImageCount = cacheValue;
  else if (cache.Mode == 1) cache.PageNumber = cacheValue;
  else if (cache.Mode == 2 && !cacheDefault) cache.MemorySize = cacheValue;
  DBG(3, "Cache Mode = %d", cache.Mode);
  DBG(3, "ImageCount = %u", cache.ImageCount);
  s->nRealRes = WORD(s->val[OPT_RESOLUTION].w);
  DBG(3, "RealRes = [ %d ]", s->nRealRes);
  s->adv_setting.JpegTransferInfo = {};
  s->adv_setting.JpegTransferInfo.Quality = 50;
  g_bScannerSupportJpegScan = 0;  // raw transfer: the decoding of device JPEG comes later
  s->adv_setting.MultistreamInternal = multistreamBits(s);
  DBG(3, "<=InitMultiStreamInternalMode(), MultistreamInternal = 0x%X", s->adv_setting.MultistreamInternal);
  const bool colour = (s->adv_setting.MultistreamInternal & 0x30) != 0 || s->adv_setting.Gray.AdvanceDrop ||
                      s->adv_setting.BW.AdvanceDrop || s->adv_setting.FrontAutoColorDetection ||
                      s->adv_setting.BackAutoColorDetection;
  DBG(3, "<=GetIPColorMode(), mode = %d", colour ? 2 : 1);
  s->adv_setting.FlatbedMultiCrop =
      s->val[OPT_AUTO_CROP_DESKEW].w && s->val[OPT_FLATBED_MULTICROP].w && s->source_mode == QV_NORMAL ? 1 : 0;
  st = BuildNewScanParameter(s, colour);
  if (st != SANE_STATUS_GOOD) return st;
  unsigned char gamma[1024];
  BuildGammaBlock(s, gamma);
  // The feeder is asked before the job starts: during a job the driver answers from
  // its last media check, which may be an earlier job's.
  if (s->source_mode != QV_NORMAL && g_Qv.QVSensorStatus) {
    long sensor = 0;
    BYTE feeder = 0;
    const long r = g_Qv.QVSensorStatus(APID, &g_HDevice, &sensor, &feeder, 0);
    if (r != 0) return mapped(r);
    if (feeder == 0) return SANE_STATUS_NO_DOCS;
  }
  if (g_Qv.QVStartJob) {
    DBG(3, "=>QVStartJob()");
    const long r = g_Qv.QVStartJob(APID, &g_HDevice);
    DBG(3, "<=QVStartJob(), ret = %ld", r);
    if (r != 0) return mapped(r);
    g_JobStarted = 1;
  }
  s->start_scan_job = SANE_TRUE;
  s->page = 0;
  s->first_page_scan = SANE_TRUE;
  s->dwMultiFeedCount = s->dwPatchCodeCount = s->dwBlankPageCount = 0;
  s->job_scan_page = 0;
  s->scan_page_in_thread = 0;
  s->bFrontScan = s->source_mode != QV_ADF_REAR;
  s->bRemainOutputMode = 0;
  s->bIsSplitImage_FirstPart = 1;
  st = SetParameterAndAllocBuffer(s, gamma);
  if (st != SANE_STATUS_GOOD) return st;
  DBG(3, "[ Page %u ]", s->page);
  return startDataThread(s);
}

// A page taken from the pool: it counts as a page set-up, and in duplex the side flips.
void countPage(Norvex_Scanner *s) {
  if (g_PagesTaken++ > 0) {
    ++s->page;
    if (s->source_mode == QV_ADF_DUPLEX) s->bFrontScan = !s->bFrontScan;
  }
}

// Whether the page in the driver buffer is blank (after cropping it, when the chain
// would crop). A failing test keeps the page.
bool blankPage(Norvex_Scanner *s) {
  const Norvex_AdvancedSetting &a = s->adv_setting;
  Image_Info info = g_PageInfo;
  if (s->val[OPT_AUTO_CROP_DESKEW].w && g_SWImageProcess_Crop && !a.MergeTwoSides && !a.FlatbedMultiCrop &&
      !s->val[OPT_LONG_PAPER_SCAN].w) {
    const uint64_t bytes = uint64_t(info.Height) * info.BytesPerLine;
    if (allocPageBuffer(&s->ip_buffer, bytes ? bytes : 1) == SANE_STATUS_GOOD) {
      memcpy(s->ip_buffer.pBuffer, s->driver_buffer.pBuffer, bytes);
      const CropArgs c = GetCropArgs(s, info);
      const long r = LibraryStep(s, &info, [&](void *p, void **out, NIDATA *ni, long *st) {
        return PM_DeskewCrop(p, out, ni, c.bRotate, c.bAOMode, c.adjcrop, c.bEnableBadPixelRemoval, 0, c.bBgMode, st);
      });
      const uint64_t cropped = uint64_t(info.Height) * info.BytesPerLine;
      if (r == 0 && allocPageBuffer(&s->driver_buffer, cropped ? cropped : 1) == SANE_STATUS_GOOD) {
        memcpy(s->driver_buffer.pBuffer, s->ip_buffer.pBuffer, cropped);
        g_PageInfo = info;
      } else {
        info = g_PageInfo;
      }
    }
  }
  NIDATA ni;
  InitialNiData(s, &ni, info);
  long status = 0;
  DBG(3, "=>PM_BlankPageDetection()");
  const long r = PM_BlankPageDetection(s->driver_buffer.pBuffer, &ni, a.BlankPageRemovalMode, a.BlankPageThreshold,
                                       a.BlankPageImageSize, &status);
  DBG(3, "<=PM_BlankPageDetection(), status = %ld, %ld", r, status);
  return r == 0 && status == SS_BLANKPAGE;
}

SANE_Status takeMergedPage(Norvex_Scanner *s) {
  if (g_HasPendingRear) {
    g_HasPendingRear = false;
    if (allocPageBuffer(&s->driver_buffer, g_PendingRear.size() ? g_PendingRear.size() : 1) != SANE_STATUS_GOOD)
      return SANE_STATUS_NO_MEM;
    memcpy(s->driver_buffer.pBuffer, g_PendingRear.data(), g_PendingRear.size());
    g_PageInfo = g_PendingRearInfo;
    s->bFrontScan = 0;
    return SANE_STATUS_GOOD;
  }
  SANE_Status st = takeNextPage(s);
  if (st != SANE_STATUS_GOOD) return st;
  const Image_Info frontInfo = g_PageInfo;
  std::vector<unsigned char> front(s->driver_buffer.pBuffer,
                                   s->driver_buffer.pBuffer + uint64_t(frontInfo.Height) * frontInfo.BytesPerLine);
  s->bFrontScan = 1;
  st = takeNextPage(s);
  if (st == SANE_STATUS_NO_DOCS || st == SANE_STATUS_GOOD) {
    const bool haveRear = st == SANE_STATUS_GOOD;
    long r = PM_MISSING_EXPORT;
    void *out = nullptr;
    NIDATA ni;
    if (haveRear) {
      const CropArgs c = GetCropArgs(s, frontInfo);
      InitialNiData(s, &ni, frontInfo);
      long status = 0;
      DBG(3, "=>PM_Merge2Side(), MergeTwoSidesMode = %d, bRotate = %d, bAOMode = %d, bEnableBadPixelRemoval = %d",
          s->adv_setting.MergeTwoSidesMode, c.bRotate, c.bAOMode, c.bEnableBadPixelRemoval);
      r = PM_Merge2Side(front.data(), s->driver_buffer.pBuffer, &out, &ni, s->adv_setting.MergeTwoSidesMode, c.bRotate,
                        c.bAOMode, c.adjcrop, c.bEnableBadPixelRemoval, &status);
      DBG(3, "<=PM_Merge2Side(), status = %ld, %ld", r, status);
    }
    if (r == 0 && out) {
      Image_Info merged = frontInfo;
      UpdateImageInfo(&ni, &merged);
      const uint64_t bytes = uint64_t(merged.Height) * merged.BytesPerLine;
      const SANE_Status a = allocPageBuffer(&s->driver_buffer, bytes ? bytes : 1);
      if (a == SANE_STATUS_GOOD) memcpy(s->driver_buffer.pBuffer, out, bytes);
      PM_FreeMemory(out);
      g_PageInfo = merged;
      return a;
    }
    if (haveRear) {
      DBG(1, "two-side merge not done (%ld): front and rear go out as two frames", r);
      g_PendingRear.assign(s->driver_buffer.pBuffer,
                           s->driver_buffer.pBuffer + uint64_t(g_PageInfo.Height) * g_PageInfo.BytesPerLine);
      g_PendingRearInfo = g_PageInfo;
      g_HasPendingRear = true;
    }
    if (allocPageBuffer(&s->driver_buffer, front.size() ? front.size() : 1) != SANE_STATUS_GOOD)
      return SANE_STATUS_NO_MEM;
    memcpy(s->driver_buffer.pBuffer, front.data(), front.size());
    g_PageInfo = frontInfo;
    return SANE_STATUS_GOOD;
  }
  return st;
}

// ---- flatbed multi-crop: the further documents of a page wait in a list

constexpr long kMaxDocuments = 100;  // documents the library may report on one page

void FreeMultiImages(Norvex_Scanner *s) {
  PM_MULTI_IMAGE_INFO &m = s->pm_multi_image_info;
  for (unsigned i = 0; i < m.dwCount; ++i) {
    if (m.pImageList && m.pImageList[i]) PM_FreeMemory(m.pImageList[i]);
    if (m.pImageInfoList) free(m.pImageInfoList[i]);
  }
  free(m.pImageList);
  free(m.pImageInfoList);
  m = PM_MULTI_IMAGE_INFO{};
}

// Cuts the documents out of a flatbed page: the first replaces the page, the others
// are kept for the next calls. Without the library's crop the page goes out whole.
SANE_Status multiCrop(Norvex_Scanner *s) {
  DBG(3, "Flatbed Multiple Crop.");
  Image_Info info = g_PageInfo;
  const uint64_t bytes = uint64_t(info.Height) * info.BytesPerLine;
  if (allocPageBuffer(&s->ip_buffer, bytes ? bytes : 1) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
  memcpy(s->ip_buffer.pBuffer, s->driver_buffer.pBuffer, bytes);
  const CropArgs c = GetCropArgs(s, info);
  long found = 0;
  const long r = LibraryStep(s, &info, [&](void *p, void **out, NIDATA *ni, long *st) {
    const long ret = PM_DeskewCrop(p, out, ni, c.bRotate, c.bAOMode, c.adjcrop, c.bEnableBadPixelRemoval, 1, c.bBgMode, st);
    found = *st;
    return ret;
  });
  if (r != 0) {
    DBG(1, "flatbed multi-crop: the image library did not crop (%ld); the page goes out whole", r);
    return SANE_STATUS_GOOD;
  }
  const uint64_t cropped = uint64_t(info.Height) * info.BytesPerLine;
  if (allocPageBuffer(&s->driver_buffer, cropped ? cropped : 1) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
  memcpy(s->driver_buffer.pBuffer, s->ip_buffer.pBuffer, cropped);
  const Image_Info page = g_PageInfo;
  g_PageInfo = info;
  if (found <= 0) return SANE_STATUS_GOOD;
  if (found > kMaxDocuments) found = kMaxDocuments;
  PM_MULTI_IMAGE_INFO &m = s->pm_multi_image_info;
  FreeMultiImages(s);
  m.pImageList = static_cast<unsigned char **>(calloc(size_t(found), sizeof *m.pImageList));
  m.pImageInfoList = static_cast<Image_Info **>(calloc(size_t(found), sizeof *m.pImageInfoList));
  if (!m.pImageList || !m.pImageInfoList) {
    FreeMultiImages(s);
    return SANE_STATUS_NO_MEM;
  }
  m.dwCount = m.dwRemainCount = unsigned(found);
  DBG(3, "pm_multi_image_info.dwCount = %d", int(found));
  for (unsigned i = 0; i < m.dwCount; ++i) {
    NIDATA ni;
    InitialNiData(s, &ni, page);
    void *out = nullptr;
    long status = 0;
    DBG(3, "=>PM_GetMultipleImage()");
    if (PM_GetMultipleImage(&out, &ni, &status) != 0 || !out) continue;
    auto *d = static_cast<Image_Info *>(malloc(sizeof(Image_Info)));
    if (!d) {
      PM_FreeMemory(out);
      continue;
    }
    *d = page;
    UpdateImageInfo(&ni, d);
    d->Resolution = page.Resolution;
    m.pImageList[i] = static_cast<unsigned char *>(out);
    m.pImageInfoList[i] = d;
  }
  return SANE_STATUS_GOOD;
}

// The next stored document into the driver buffer; false when the list holds none.
bool takeStoredDocument(Norvex_Scanner *s) {
  PM_MULTI_IMAGE_INFO &m = s->pm_multi_image_info;
  DBG(3, "== Use One of MultipleImage ==");
  bool taken = false;
  for (unsigned i = 0; i < m.dwCount && !taken; ++i) {
    if (!m.pImageList[i] || !m.pImageInfoList[i]) continue;
    const Image_Info info = *m.pImageInfoList[i];
    const uint64_t bytes = uint64_t(info.Height) * info.BytesPerLine;
    if (allocPageBuffer(&s->driver_buffer, bytes ? bytes : 1) == SANE_STATUS_GOOD) {
      memcpy(s->driver_buffer.pBuffer, m.pImageList[i], bytes);
      g_PageInfo = info;
      taken = true;
    }
    PM_FreeMemory(m.pImageList[i]);
    free(m.pImageInfoList[i]);
    m.pImageList[i] = nullptr;
    m.pImageInfoList[i] = nullptr;
    --m.dwRemainCount;
  }
  if (!taken || m.dwRemainCount == 0) FreeMultiImages(s);  // an empty list is skipped
  return taken;
}

// The next frame of the job: the second half of a split page, the next output of a
// multi-stream page, or a new page (blank pages dropped).
SANE_Status nextFrame(Norvex_Scanner *s) {
  if (s->adv_setting.SplitImage != QV_SPLIT_IMAGE_NO && !s->bIsSplitImage_FirstPart) {
    splitSecondPart(s);
    return UpdateSaneParameter(s, s->splitImageInfo);
  }
  const bool newPage = s->bRemainOutputMode == 0;
  const Norvex_AdvancedSetting &a = s->adv_setting;
  if (newPage && s->pm_multi_image_info.dwRemainCount > 0 && takeStoredDocument(s)) {
    s->bRemainOutputMode = outputsOfSide(s, true);
    if (s->bRemainOutputMode == 0) s->bRemainOutputMode = OUTPUT_COLOR;
  } else if (newPage) {
    for (;;) {
      if (s->adv_setting.MergeTwoSides) {
        const SANE_Status st = takeMergedPage(s);
        if (st != SANE_STATUS_GOOD) return st;
        if (g_PagesTaken++ > 0) ++s->page;
      } else {
        const SANE_Status st = takeNextPage(s);
        if (st != SANE_STATUS_GOOD) return st;
        countPage(s);
      }
      if (a.FlatbedMultiCrop && !s->val[OPT_LONG_PAPER_SCAN].w && s->val[OPT_AUTO_CROP_DESKEW].w &&
          g_SWImageProcess_Crop && !a.MergeTwoSides) {
        const SANE_Status st = multiCrop(s);
        if (st != SANE_STATUS_GOOD) return st;
      }
      if (!a.BlankPageRemoval || !blankPage(s)) break;
      DBG(3, "Blank Page, Get Next Page.");
      norvexlog::JobLogBlankPage(s->page + 1);
      ++s->dwBlankPageCount;
    }
    s->bRemainOutputMode = outputsOfSide(s, s->bFrontScan || s->source_mode != QV_ADF_DUPLEX);
    if (s->bRemainOutputMode == 0) s->bRemainOutputMode = OUTPUT_COLOR;
  }
  const SANE_Status st = DoFrame(s, newPage);
  if (st == SANE_STATUS_GOOD) ++s->job_scan_page;  // frames delivered
  return st;
}

// Reads from a split half: lines of the half's length that stand a page line apart; a
// line may be cut between reads.
unsigned readSplit(Norvex_Scanner *s, SANE_Byte *data, unsigned maxLength) {
  const unsigned line = s->splitImageInfo.BytesPerLine;
  unsigned n = 0;
  while (n < maxLength && s->window_remain_size > 0) {
    if (s->dwRemainBytesInALine == 0) s->dwRemainBytesInALine = line;
    const unsigned at = line - s->dwRemainBytesInALine;
    unsigned take = s->dwRemainBytesInALine;
    if (take > maxLength - n) take = maxLength - n;
    if (take > s->window_remain_size) take = s->window_remain_size;
    memcpy(data + n, s->pSplitImageHead + at, take);
    n += take;
    s->window_remain_size -= take;
    s->dwRemainBytesInALine -= take;
    if (s->dwRemainBytesInALine == 0) s->pSplitImageHead += s->dwOriginBytesPerLine;
  }
  return n;
}

bool isOpenHandle(Norvex_Scanner *s) { return s && s == g_pCurrentScanner; }

}  // namespace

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
  if (g_ThreadStarted.exchange(0)) pthread_join(g_GetScanDataThread, nullptr);
  if (g_JobStarted.exchange(0) && g_Qv.QVStopJob) {
    DBG(3, "=>QVStopJob()");
    const long r = g_Qv.QVStopJob(APID, &g_HDevice);
    DBG(3, "<=QVStopJob(), ret = %ld", r);
  }
  if (g_SemsLive.exchange(0)) {
    sem_destroy(&g_Sem_WaitForUnusedBuffer);
    sem_destroy(&g_Sem_WaitForTransferDone);
  }
  if (s) {
    if (s->start_scan_job) {
      norvexlog::JobLogSummary({s->dwMultiFeedCount, s->dwPatchCodeCount, s->dwBlankPageCount, s->job_scan_page});
    }
    s->start_scan = SANE_FALSE;
    s->start_scan_job = SANE_FALSE;
    s->scanning = SANE_FALSE;
    s->bRemainOutputMode = 0;
    s->window_remain_size = 0;
    FreeMultiImages(s);
  }
  g_CancelAsked = 0;
}

SANE_Status NorvexStart(SANE_Handle handle) {
  EntryGuard guard;
  auto *s = static_cast<Norvex_Scanner *>(handle);
  const auto t0 = std::chrono::steady_clock::now();
  DBG(2, "==============================>sane_start()");
  if (!isOpenHandle(s)) return SANE_STATUS_INVAL;
  SANE_Status st = SANE_STATUS_GOOD;
  if (!s->start_scan_job) {
    g_CancelAsked = 0;
    st = startJob(s);
  }
  if (st == SANE_STATUS_GOOD) st = cancelled() ? SANE_STATUS_CANCELLED : nextFrame(s);
  if (st == SANE_STATUS_GOOD && cancelled()) st = SANE_STATUS_CANCELLED;
  if (st == SANE_STATUS_GOOD) {
    s->scanning = SANE_TRUE;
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
  if (s->adv_setting.SplitImage != QV_SPLIT_IMAGE_NO) {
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

void NorvexCancel(SANE_Handle handle) {
  auto *s = static_cast<Norvex_Scanner *>(handle);
  std::unique_lock<std::mutex> entry(g_EntryLock, std::try_to_lock);
  if (!entry.owns_lock()) {
    // Only async-signal-safe work here: the running call ends the job.
    g_CancelAsked = 1;
    __atomic_store_n(&g_bCancelScan, 1, __ATOMIC_SEQ_CST);
    if (g_SemsLive.load()) {
      sem_post(&g_Sem_WaitForUnusedBuffer);
      sem_post(&g_Sem_WaitForTransferDone);
    }
    return;
  }
  DBG(2, "=>sane_cancel()");
  if (!isOpenHandle(s)) return;
  DoEndJob(s);
  __atomic_store_n(&s->val[OPT_STOP_SCANNING_AFTER_MULTIFEED_ASK_MODE_STATUS].w, 0, __ATOMIC_SEQ_CST);
  DBG(2, "<=sane_cancel()");
}

// Blocking reads only: blocking mode is granted during a scan, nothing else.
SANE_Status NorvexSetIoMode(SANE_Handle handle, SANE_Bool non_blocking) {
  auto *s = static_cast<Norvex_Scanner *>(handle);
  if (!isOpenHandle(s) || !s->start_scan_job) return SANE_STATUS_INVAL;
  return non_blocking ? SANE_STATUS_UNSUPPORTED : SANE_STATUS_GOOD;
}

SANE_Status NorvexGetSelectFd(SANE_Handle, SANE_Int *) { return SANE_STATUS_UNSUPPORTED; }
