// The newer driver generation's page fetch on the data thread: the driver delivers a
// page's blocks to the image callback on its own thread; the data thread starts the
// page and waits for the callback to report its end.
#include <pthread.h>

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "HugePages.h"
#include "NorvexDebug.h"
#include "NorvexDriverQv.h"
#include "NorvexGlobals.h"
#include "NorvexScanJob.h"
#include "NorvexStatus.h"

using namespace norvexscan;

namespace {

bool growTransferBuffer(ScanTransferBuffer *b, uint64_t needed) {
  if (needed > kMaxPageBytes) return false;
  uint64_t size = uint64_t(b->dwBufferSize) * 2;
  if (size < needed) size = needed;
  if (size > kMaxPageBytes) size = kMaxPageBytes;
  const uint64_t used = uint64_t(b->pData - b->pBuffer);
  auto *p = static_cast<unsigned char *>(realloc(b->pBuffer, size));
  if (!p) return false;
  qvmem::AdviseHugePages(p, size);
  b->pBuffer = p;
  b->pData = p + used;
  b->dwBufferSize = unsigned(size);
  return true;
}

// The open page's first failure, kept by the callback until the data thread has
// seen it (kNoRoom for a refused block); reset at each page.
std::atomic<long> g_PageFailure{0};

// Bytes the callback copied into page buffers; a page read into the buffer it
// was lent takes none.
std::atomic<uint64_t> g_CallbackCopiedBytes{0};

// The page buffer lent to the driver for one start: the page's bytes land at
// origin (behind the earlier pieces of a long page).
struct PageLend {
  ScanTransferBuffer *buffer;  // the page's buffer
  uint64_t origin;  // bytes of the buffer before this start's first byte
};

// The driver asks on its delivery thread, while the page is open, for room for
// `needed` bytes behind the origin.
int growLentPage(void *context, uint64_t needed, BYTE **destination, uint64_t *size) {
  const auto *lend = static_cast<const PageLend *>(context);
  ScanTransferBuffer *b = lend->buffer;
  if (!growTransferBuffer(b, lend->origin + needed)) return 0;
  *destination = b->pBuffer + lend->origin;
  *size = b->dwBufferSize - lend->origin;
  return 1;
}

// True when ptr lies in the page buffer: the driver read the block into the
// buffer it was lent.
bool insideBuffer(const ScanTransferBuffer *b, const void *ptr) {
  const auto at = reinterpret_cast<uintptr_t>(ptr), start = reinterpret_cast<uintptr_t>(b->pBuffer);
  return at >= start && at - start < b->dwBufferSize;
}

// Takes one block of the open page into its buffer; false when it does not fit.
bool takeBlock(Norvex_Scanner *s, ScanTransferBuffer *b, const void *ptr, DWORD size) {
  const uint64_t used = uint64_t(b->pData - b->pBuffer);
  const bool lent = insideBuffer(b, ptr);
  if (used + size > b->dwBufferSize) {
    // A lent block lies in the buffer a grow would move.
    if (lent || !growTransferBuffer(b, used + size)) return false;
  }
  if (ptr != b->pData) {
    // A lent block lies behind pData only when a block before it was not taken.
    memmove(b->pData, ptr, size);
    g_CallbackCopiedBytes += size;
  }
  b->pData += size;
  s->nJpegRecvSize += size;
  return true;
}

// The image callback (driver's delivery thread).
long GetXferImageEx(DWORD, void *, void *ptr, DWORD size, long, long, void *pStatusList) {
  Norvex_Scanner *s = g_pCurrentScanner;
  const auto *sl = static_cast<const STATUSLIST_VER200 *>(pStatusList);
  long status = 0;
  bool eof = false, eop = false;
  // An end of scan ends the page as an end of page does (the driver goes on with
  // the next sheet).
  if (sl)
    for (long st : sl->Status) {
      if (st == kEndOfFile) eof = true;
      else if (st == kEndOfPage || st == kEndOfScan) eop = true;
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
  const bool good = status == 0 || status == kEndOfPage || status == kEndOfFile;
  long failure = g_PageFailure.load();
  // A block that does not fit grows the page's buffer; the data thread does not
  // touch it while the page is open.
  // The bytes of a sheet the device stopped at a multi-feed are taken too: stopping
  // after a multi-feed delivers them.
  const bool takes = good || status == kMultiFeed;
  if (failure == 0 && takes && b && ptr && size > 0 && size != DWORD(-1) && !takeBlock(s, b, ptr, size))
    failure = kNoRoom;
  if (failure == 0 && !good) failure = status;
  // A page that failed stays failed: later blocks and its end must not overwrite
  // the failure before the data thread has seen it.
  if (failure != 0) {
    g_PageFailure = failure;
    status = failure;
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

// The device crops, turns or orients the pages itself: their size is known only
// once each page has ended.
bool deviceShapesPages() {
  return !g_SWImageProcess_Crop || !g_SWImageProcess_Rotate || !g_SWImageProcess_AutoOrientation;
}

// The driver's information on the page it delivered last: its size as the device
// reported it. The driver's status.
long requestPageInfo(IMAGEINFORMATION_VER200 *info) {
  memset(info, 0, sizeof *info);
  info->Version = 200;
  info->Size = sizeof *info;
  void *p = info;
  const long ret = g_Qv.QVRequestImageInfo(APID, &g_HDevice, &p);
  DBG(3, "<=QVRequestImageInfo(), ret = %ld, Width = %u, Height = %u, BytesPerLine = %u", ret,
      unsigned(info->Width), unsigned(info->Height), unsigned(info->BytesPerLine));
  return ret;
}

// The size of the page the driver delivered last, as the device reported it.
SANE_Status takeDevicePageSize(Norvex_Scanner *s, long *pDetail) {
  if (!g_Qv.QVRequestImageInfo) return SANE_STATUS_GOOD;
  IMAGEINFORMATION_VER200 info;
  long ret = requestPageInfo(&info);
  if (ret != 0) {
    *pDetail = ret;
    return GetSaneStatus(ERR_TYPE_NEWAPI, &ret);
  }
  // A line as long as the job's pixels of the job's depth, or the page is not taken as sized.
  const uint64_t depthBytes = s->raw_info.Width ? uint64_t(s->raw_info.BytesPerLine) / s->raw_info.Width : 0;
  if (info.Width && info.Height && depthBytes && uint64_t(info.BytesPerLine) == info.Width * depthBytes) {
    s->dwNewWidth = info.Width;
    s->dwNewHeight = info.Height;
    s->dwNewBytesPerLine = info.BytesPerLine;
  }
  return SANE_STATUS_GOOD;
}

// A page of the job's window that the device ended early (a sheet shorter than
// the window): the driver fills it up to the window, and its page information
// says how many lines the device sent. The page ends there, without the filler.
// A page of several pieces (long paper) is not filled.
void cutToDeviceLength(const Norvex_Scanner *s, ScanTransferBuffer *b) {
  if (!g_Qv.QVRequestImageInfo || s->page_settings.JpegTransferInfo.JpegScan) return;
  // The two-side merge reads both sides with the front's shape: each keeps the window's height.
  if (s->page_settings.MergeTwoSides) return;
  IMAGEINFORMATION_VER200 info;
  if (requestPageInfo(&info) != 0) return;  // the page stays as it came
  const uint64_t line = s->raw_info.BytesPerLine;
  // Information on another shape than the job's is not this page's.
  if (line == 0 || info.Width != s->raw_info.Width || info.BytesPerLine != line) return;
  // A report of no lines is a page the fetch refused already.
  if (info.Height == 0) return;
  const uint64_t deviceBytes = uint64_t(info.Height) * line;
  if (deviceBytes >= b->dwDataSize) return;
  DBG(2, "\t\tpage %u ends after %u of %u lines, as the device reported: no filler",
      s->scan_page_in_thread + 1, unsigned(info.Height), unsigned(s->raw_info.Height));
  b->dwDataSize = unsigned(deviceBytes);
}

// The device ended the page before its first line: its page information names a
// width and no lines. Such a page is no page of the sheet (the driver's filler is
// all there is of it).
bool deviceSentNoLines() {
  if (!g_Qv.QVRequestImageInfo) return false;
  IMAGEINFORMATION_VER200 info;
  return requestPageInfo(&info) == 0 && info.Width != 0 && info.Height == 0;
}

// Stop after a multi-feed (not ask mode): the multi-fed sheet's page is delivered
// when any line of it arrived, and the job stops after it.
bool keepsMultiFedPage(const Norvex_Scanner *s, long code, const ScanTransferBuffer *b) {
  const uint64_t line = s->raw_info.BytesPerLine;
  return code == kMultiFeed && g_ThreadSettings.stopAfterMultiFeed && !g_ThreadSettings.askMode && line != 0 &&
         b->dwDataSize >= line;
}

}  // namespace

uint64_t CallbackCopiedBytes() { return g_CallbackCopiedBytes.load(); }

// A page may come in pieces (long paper): each piece is started anew and lands behind
// the last.
SANE_Status QvDriverImpl::FetchPage(Norvex_Scanner *s, ScanTransferBuffer *b, long *pDetail) const {
  *pDetail = 0;
  b->pData = b->pBuffer;
  b->dwDataSize = 0;
  s->nJpegRecvSize = 0;
  s->dwNewWidth = s->dwNewHeight = s->dwNewBytesPerLine = 0;
  g_PageFailure = 0;
  pthread_mutex_lock(&g_Mutex);
  s->bXferDone = 0;
  s->pScanTransferBuffer = b;
  pthread_mutex_unlock(&g_Mutex);
  bool first = true;  // later starts are further pieces of the same page
  bool onePiece = true;
  for (;;) {
    // The driver reads the page straight into the buffer when it can take the lend;
    // the lend lives until the QVStopScan below has joined the driver's delivery.
    PageLend lend{b, uint64_t(b->pData - b->pBuffer)};
    const QV_PAGE_DESTINATION destination{b->pData, b->dwBufferSize - lend.origin, growLentPage, &lend};
    DBG(3, "=>QVStartScan()");
    long ret = g_Qv.QVStartScanInto ? g_Qv.QVStartScanInto(APID, &g_HDevice, GetXferImageEx, 0, &destination)
                                    : g_Qv.QVStartScan(APID, &g_HDevice, GetXferImageEx, 0);
    DBG(3, "<=QVStartScan(), ret = %ld", ret);
    if (ret != 0) {
      *pDetail = ret;
      const SANE_Status st = GetSaneStatus(ERR_TYPE_NEWAPI, &ret);
      // An empty feeder is a batch's normal end; any other refusal the user is told about.
      if (ret != kNoPaper && st != SANE_STATUS_CANCELLED)
        DBG(1, "the scanner did not start the page: driver status %ld (%s)", ret, get_error_string(st));
      return st;
    }
    if (first) ++g_SidesFed;
    first = false;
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
    // In a long-paper job an end of file closes one piece of the page: the next lands
    // behind it. In any other job it ends the page as an end of page does (a sheet the
    // device ended so is a page of its own).
    if (status == kEndOfFile && g_ThreadSettings.longPaper) {
      s->nJpegRecvSize = 0;
      onePiece = false;
      long stop = g_Qv.QVStopScan(APID, &g_HDevice, 0);
      if (stop != 0) {
        *pDetail = stop;
        return GetSaneStatus(ERR_TYPE_NEWAPI, &stop);
      }
      continue;
    }
    if (status == kEndOfPage || status == kEndOfFile) {
      if (onePiece && deviceSentNoLines()) {
        // Nothing of the sheet came: an error, so that no sheet goes through the
        // feeder without the user learning it (a made-up page, or none, would hide it).
        DBG(1, "\t\tpage %u: the scanner ended it before its first line", s->scan_page_in_thread + 1);
        g_Qv.QVStopScan(APID, &g_HDevice, 0);
        b->dwDataSize = 0;
        b->pData = b->pBuffer;
        *pDetail = kEndOfPage;
        return SANE_STATUS_IO_ERROR;
      }
      if (deviceShapesPages()) {
        const SANE_Status st = takeDevicePageSize(s, pDetail);
        if (st != SANE_STATUS_GOOD) {
          g_Qv.QVStopScan(APID, &g_HDevice, 1);
          return st;
        }
      }
      if (message == kMultiFeed) NoteMultiFeed(s);
      long stop = g_Qv.QVStopScan(APID, &g_HDevice, 0);
      DBG(3, "<=QVStopScan(), ret = %ld", stop);
      b->dwDataSize = unsigned(b->pData - b->pBuffer);
      b->pData = b->pBuffer;
      if (onePiece && !deviceShapesPages()) cutToDeviceLength(s, b);
      if (stop != 0) {
        if (stop == kMultiFeed) NoteMultiFeed(s);
        if (stop == kMultiFeed && !g_ThreadSettings.stopAfterMultiFeed) {
          // the driver went on after the multi-feed: the page stands
        } else if (keepsMultiFedPage(s, stop, b)) {
          *pDetail = stop;
        } else {
          *pDetail = stop;
          return GetSaneStatus(ERR_TYPE_NEWAPI, &stop);
        }
      }
      return SANE_STATUS_GOOD;
    }
    // An error from the callback: the page is closed, the job ends with its status
    // (in ask mode the front-end may keep what arrived).
    if (status == kMultiFeed) NoteMultiFeed(s);
    if (status == kNoPaper) --g_SidesFed;  // the page found no sheet
    g_Qv.QVStopScan(APID, &g_HDevice, 1);
    b->dwDataSize = unsigned(b->pData - b->pBuffer);
    b->pData = b->pBuffer;
    long code = status;
    *pDetail = status;
    // Stop after a multi-feed: what the device sent of the sheet before it stopped.
    if (keepsMultiFedPage(s, status, b)) return SANE_STATUS_GOOD;
    return GetSaneStatus(ERR_TYPE_NEWAPI, &code);
  }
}
