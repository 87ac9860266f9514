// Job and page control from the caller's side: job start, one page start per
// page with its delivery thread, page and job end, cancel, and the sensor and
// paper-release calls between jobs.
#include <pthread.h>

#include <cstring>
#include <new>

#include "device/CImprinter.h"
#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "device/QvInquiryMap.h"
#include "job/CScanner.h"
#include "job/HWProcessBlock.h"
#include "job/ScanJob.h"

namespace {
// Drives a scan job page by page between the caller's thread, a device thread and one delivery
// thread per page. InternalStartScan starts the job at its first page, or lets a waiting device
// thread go on, and then creates the delivery thread. InternalStopScan joins that thread, ends the
// page and, once the job no longer runs, the job too. Delivery flags are guarded by csCancel,
// page-wait flags by mtxPageEvent. Sensor and paper-release calls talk to the device only while no
// job runs.
constexpr WORD kPaperReleaseType = 0x99;

// Tells whether the caller is the delivery thread itself, which must not join itself or it would
// wait forever. The handle is validated first because an empty one cannot be compared.
bool SelfIsDelivery(CScannerManagerScannerItem *item) {
  return IsValidQvThread(&item->hDeliveryThread) &&
         pthread_equal(pthread_self(), pthread_t(item->hDeliveryThread));
}

// True while the delivery thread of the last page still runs.
bool DeliveryRunning(CScannerManagerScannerItem *item) {
  EnterQvCriticalSection(&item->csCancel);
  // InternalStartScan sets this flag before it creates the thread, so a page counts as running
  // even while its thread is still starting.
  const bool running = item->blDeliveryRunning != 0;
  LeaveQvCriticalSection(&item->csCancel);
  return running;
}

// Blocks until the page's thread has returned, so callers must first rule out that they are that
// thread. Without a valid handle it only clears the lent destination.
void JoinDelivery(CScannerManagerScannerItem *item) {
  if (IsValidQvThread(&item->hDeliveryThread)) {
    WaitQvThread(&item->hDeliveryThread);
    DestroyQvThread(&item->hDeliveryThread);
  }
  // The application's destination is its own again once the page's thread is gone.
  item->PageLend = QV_PAGE_DESTINATION{};
}

// Both conditions are needed: a type that is also listed among the feeder types does not count as
// flatbed only.
bool FlatbedOnly(CScannerManagerScannerItem *item) {
  const BYTE *q = item->pScanner->InquiryBytes();
  return kInqFlatbedOnlyType.In(q) && !kInqFeederTypes.In(q);
}
}  // namespace

// Only resets the state of the coming job; no sheet is scanned here. The job itself starts with
// the first InternalStartScan, which finds blJobRunning still 0.
extern "C" long QVStartJob(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=>QVStartJob -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (item->blJobRunning || IsValidQvThread(&item->hIOThread)) {
      // A device thread handle that is still set counts as busy even if blJobRunning is already 0;
      // QVStopScan or QVStopJob has to clean that job up first.
      ret = -VORL_SCANNER_BUSY;
    } else {
      // The device thread shares these fields, so they are reset under their mutex, and a resume
      // counted for an earlier job cannot release a page of this one.
      LockQvMutex(&item->mtxPageEvent);
      item->blPageWaitArmed = item->blPageWaiting = item->blDeviceThreadEnded = 0;
      item->dwPageResumeCount = 0;
      UnlockQvMutex(&item->mtxPageEvent);
      memset(item->abyJobScanParameter, 0, sizeof(item->abyJobScanParameter));
      item->blReadWholePage = 0;
      CScanner *model = item->pScanner;
      // InternalStopScan sets this flag when such a model's job ends; clearing it lets
      // QVSensorStatus ask the device for paper again.
      if (model->GetFeature(QV_FEATURE_ONE_STACK_PER_JOB)) item->blAlwaysNoPaper = 0;
      if (item->blHWImageProcess) {
        HWIMAGEPROCPARAMETER_UNION zero;
        // Image processing starts each job switched to an all-zero setting, both in the model and
        // in the device. Clearing blMayDeform also stops it from forcing whole-page reads in
        // InternalStartScan.
        memset(&zero, 0, sizeof(zero));
        model->SetAPHWImageProcParm(&zero, 0);
        model->blHWProcessSet = 0;
        model->blMayDeform = 0;
        IoBracket bracket(item);
        BYTE block[kHWProcessBlockSize];
        BuildHWProcessBlock(zero.Ver200, kHWProcessBothOrFront, block);
        if (!bracket.Ok() || !item->pIoObject->Send(block, sizeof(block), kHWProcessDataType)) {
          if (bracket.Ok()) TransportError(item);
          ret = ItemError(item);
          if (ret == 0) ret = -VORL_SYSTEM_ERROR;
        }
      }
    }
    DbgPrintf(1, "<=QVStartJob out = %i", int(ret));
    return ret;
  });
}

// Returns as soon as the page's delivery thread exists, not when the page is complete. A blockSize
// of 0 means the whole page as one block. The caller ends each page with a stop call; lend may be
// null.
long InternalStartScan(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long blockSize,
                       const QV_PAGE_DESTINATION *lend) {
  DbgPrintf(1, "=> QVStartScan -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
  DbgPrintf(1, " block size = %d", int(blockSize));
  long ret = 0;
  CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
  if (!item) {
    DbgPrintf(1, "<= QVStartScan ret=%d", int(-VORL_NOT_FOUND_SCANNER));
    return -VORL_NOT_FOUND_SCANNER;
  }
  // The last two tests protect JoinDelivery below: the delivery thread would wait for itself, and
  // a page still being delivered would block the caller. A thread that has finished but was not
  // joined is accepted.
  if (blockSize < 0 || !callback || SelfIsDelivery(item) || DeliveryRunning(item)) {
    DbgPrintf(1, "<= QVStartScan ret=%d", int(-VORL_PARAMETER_CHECK_ERROR));
    return -VORL_PARAMETER_CHECK_ERROR;
  }
  JoinDelivery(item);
  CScanner *model = item->pScanner;
  SCANPARAMETER_UNION apu;
  model->GetAPScanParameter(&apu);
  const SCANPARAMETER_VER200 &ap = apu.Ver200;
  item->pImageBackFunc = callback;
  item->dwCallbackAPID = APID;
  item->pCallbackHDevice = pHDevice;
  // Once blAPReadSizeAdjusted is set, the size already stored wins over the caller's blockSize.
  if (!item->blAPReadSizeAdjusted) item->dwAPReadSize = DWORD(blockSize);
  const DWORD top = ap.ScanMode >> 24;
  // Only the top byte of ScanMode counts here: 0x03000000 gives 3 and forces a whole-page read,
  // 0x08000000 gives 8 and does not. A clear bit 1 in CtrlMode or a possible deformation forces it
  // as well.
  item->blReadWholePage = !(ap.CtrlMode & 2) || (top >= 1 && top <= 7) || model->blMayDeform;

  // Page mode: the device thread feeds the next sheet once its page is asked for.
  if ((ap.CtrlMode & 1) && model->GetFeature(QV_FEATURE_PAGE_MODE_WAIT) && !item->blPageContinues) {
    LockQvMutex(&item->mtxPageEvent);
    const bool armed = item->blPageWaitArmed != 0;
    // With ScanMethod 4 one resume serves two pages. The count is still that of the pages before
    // this one, so the second page (count 1) is skipped and the third (count 2) resumes the
    // thread.
    const bool skip = ap.ScanMethod == 4 && (item->dwJobPageCount & 1);
    if (armed && !skip) {
      DbgPrintf(1, " Page mode set event to let IOThread continue scan.");
      // The count is raised under the mutex because a broadcast is lost when nobody waits yet,
      // while the count stays readable.
      ++item->dwPageResumeCount;
      BroadcastQvCondition(&item->condPageEvent);
    }
    UnlockQvMutex(&item->mtxPageEvent);
  }

  if (!item->blJobRunning) {
    if (!StartJob(item)) {
      // The error is read before EndJob tears the half-started job down, and the page counters go
      // back to 0 so that a retry begins at page one.
      ret = ItemError(item);
      if (ret == 0) ret = -VORL_SYSTEM_ERROR;
      EndJob(item);
      item->dwJobPageCount = 0;
      item->dwEOFPageCount = 0;
      DbgPrintf(1, "<= QVStartScan ret=%d", int(ret));
      return ret;
    }
  } else {
    // A later page may ask for a larger block than the buffer holds.
    const uint64_t need = item->dwAPReadSize ? item->dwAPReadSize : item->qwAPWholePage;
    // A read size of 0 makes the whole page the needed size. The buffer only grows; a smaller
    // request keeps the one already there.
    if (need > item->qwAPBufferAlloc) {
      BYTE *grown = new (std::nothrow) BYTE[need];
      if (!grown) {
        DbgPrintf(1, "memory allocation failed : %s", "delivery buffer");
        DbgPrintf(1, "<= QVStartScan ret=%d", int(-VORL_ALLOCATE_MEMORY_FAILED));
        return -VORL_ALLOCATE_MEMORY_FAILED;
      }
      // The old buffer is freed only after the new one was obtained, so a failed allocation leaves
      // the job with its working buffer. The content is not carried over.
      delete[] item->pAPBuffer;
      item->pAPBuffer = grown;
      item->qwAPBufferAlloc = need;
    }
  }
  // A page asked in the application's blocks keeps the delivery buffer.
  if (lend && lend->pBuffer && blockSize == 0) item->PageLend = *lend;
  StartPage(item);
  ++item->dwJobPageCount;
  DbgPrintf(1, " Start scan page %d", int(item->dwJobPageCount));
  DbgPrintf(1, "Create AP read thread");
  EnterQvCriticalSection(&item->csCancel);
  // Both flags are set before the thread is created; set afterwards, they could overwrite what a
  // very quick thread had already reported.
  item->blStopDelivery = 0;
  item->blDeliveryRunning = 1;
  LeaveQvCriticalSection(&item->csCancel);
  if (!CreateQvThread(&item->hDeliveryThread, APReadThread, item, &item->idDeliveryThread)) {
    item->hDeliveryThread = 0;
    EnterQvCriticalSection(&item->csCancel);
    // Without this reset DeliveryRunning would stay true and every later page would be refused.
    // The job itself is left running for the caller to stop.
    item->blDeliveryRunning = 0;
    LeaveQvCriticalSection(&item->csCancel);
    item->PageLend = QV_PAGE_DESTINATION{};
    ret = -VORL_SYSTEM_ERROR;
  }
  DbgPrintf(1, "<= QVStartScan ret=%d", int(ret));
  return ret;
}

extern "C" long QVStartScan(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long blockSize) {
  return QvExport([&] { return InternalStartScan(APID, pHDevice, callback, blockSize); });
}

// The destination matters only with a blockSize of 0 and a non-null pBuffer; otherwise the call
// acts like QVStartScan. The structure is copied, but its buffer must stay valid until the page's
// thread has been joined.
extern "C" long QVStartScanInto(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long blockSize,
                                const QV_PAGE_DESTINATION *pDestination) {
  return QvExport([&] { return InternalStartScan(APID, pHDevice, callback, blockSize, pDestination); });
}

// Ends one page, and the job with it if the page was the last. A ctrl of 1 cancels first; any
// other value only finishes the page. Callers must make sure they are not on the delivery thread,
// because it is joined here.
long InternalStopScan(CScannerManagerScannerItem *item, long ctrl) {
  if (ctrl == 1) DoCancel(item);
  EnterQvCriticalSection(&item->csCancel);
  // The stop request has to be visible before the join, so the thread can leave early, and is
  // withdrawn afterwards so that it does not stop the next page.
  item->blStopDelivery = 1;
  LeaveQvCriticalSection(&item->csCancel);
  JoinDelivery(item);
  EnterQvCriticalSection(&item->csCancel);
  item->blStopDelivery = 0;
  LeaveQvCriticalSection(&item->csCancel);
  // The flag belongs to the page this call ends: one page's multi-feed is
  // reported once, not again at the next page.
  item->blMultiFeedMessage = 0;
  if (!item->blJobRunning) {
    DbgPrintf(1, " not in scanning state do nothing");
    // A job that ended without its page end still leaves nothing behind.
    if (IsValidQvThread(&item->hIOThread) || item->pFrontIOPipe) EndJob(item);
    return 0;
  }
  const int pageOk = EndPage(item);
  DbgPrintf(1, "  %d page end", int(item->dwJobPageCount));
  bool failed = !pageOk;
  // The flag is read again because it can change while the page ends; if the job still runs, its
  // resources stay for the next page.
  if (!item->blJobRunning) {
    DbgPrintf(1, "Do End Job ");
    const int jobOk = EndJob(item);
    if (pageOk && !jobOk) failed = true;
    if (item->pScanner->GetFeature(QV_FEATURE_ONE_STACK_PER_JOB)) {
      // From here QVSensorStatus reports no paper without asking the device, until the next
      // QVStartJob clears the flag.
      item->blAlwaysNoPaper = 1;
      DbgPrintf(1, " !!! after this flag , always return no paper");
    }
  }
  const bool multiFeed = item->blMultiFeedMessage != 0;
  item->blMultiFeedMessage = 0;
  if (failed || multiFeed) {
    // The job's own result: its error, else the message of its page end.
    long code = 0;
    GetLastStatusCode(item, nullptr, &code);
    // A stored error comes before the multi-feed code, and the system error is the last resort, so
    // a failed page never returns 0.
    if (code == 0 && multiFeed) code = -VORL_MULTI_FEED;
    if (code == 0) code = -VORL_SYSTEM_ERROR;
    return code;
  }
  return 0;
}

// On the delivery thread the call returns an error even when its cancel was taken, so another
// thread still has to stop the page.
long InternalStopScanOfHandle(HDevice *pHDevice, long ctrl) {
  DbgPrintf(1, "=> QVStopScan -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
  DbgPrintf(1, " Ctrl = %ld", ctrl);
  long ret;
  CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
  if (!item) {
    ret = -VORL_NOT_FOUND_SCANNER;
  } else if (SelfIsDelivery(item)) {
    // The delivery thread cannot wait for itself; a cancel is still taken.
    if (ctrl == 1) DoCancel(item);
    ret = -VORL_PARAMETER_CHECK_ERROR;
  } else {
    ret = InternalStopScan(item, ctrl);
  }
  DbgPrintf(1, "<= QVStopScan ret=%d", int(ret));
  return ret;
}

extern "C" long QVStopScan(DWORD, HDevice *pHDevice, long ctrl) {
  return QvExport([&] { return InternalStopScanOfHandle(pHDevice, ctrl); });
}

// A running job of the item is cancelled and ended (job stop, device close).
long EndRunningJob(CScannerManagerScannerItem *item) {
  if (SelfIsDelivery(item)) return -VORL_PARAMETER_CHECK_ERROR;
  long ret = 0;
  if (item->blJobRunning) {
    DbgPrintf(1, "QVStopJob have job stop");
    // A job that already carries an error is not cancelled again. The stop below therefore gets 0,
    // as any cancel needed has been made here.
    if (item->lLastStatus == 0) DoCancel(item);
    ret = InternalStopScan(item, 0);
  }
  // Threads, the pipe, the unit reservation and the I/O lock can outlast blJobRunning, so each is
  // checked by itself and one leftover is enough to call EndJob.
  if (IsValidQvThread(&item->hIOThread) || IsValidQvThread(&item->hDeliveryThread) || item->pFrontIOPipe ||
      item->blUnitReserved || item->blIoLocked)
    EndJob(item);
  return ret;
}

extern "C" long QVStopJob(DWORD APID, HDevice *pHDevice) {
  return QvExport([&] { return InternalStopJob(APID, pHDevice); });
}

// The value behind pSensor selects the query: 0 is a media check, 1 a sense request, 2 the
// selection number. Sensor 1 answers through the return code alone, yet pValue must still be
// non-null.
extern "C" long QVSensorStatus(DWORD, HDevice *pHDevice, long *pSensor, BYTE *pValue, int type) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSensorStatus -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    const long sensor = pSensor ? *pSensor : -1;
    DbgPrintf(1, " Sensor=%ld , ItemType=%d", sensor, type);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!pSensor || !pValue) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else if (sensor == 1) {
      if (item->blJobRunning) {
        ret = -VORL_SCANNER_BUSY;
      } else {
        IoBracket bracket(item);
        if (!bracket.Ok() || !item->pIoObject->RequestSense(0))
          ret = bracket.Ok() ? TransportError(item) : ItemError(item);
      }
    } else if (sensor == 2) {
      if (type != 0) {
        DbgPrintf(1, " Item type (%d) is not support.", type);
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else if (item->blJobRunning) {
        ret = -VORL_SCANNER_BUSY;
      } else {
        IoBracket bracket(item);
        BYTE buffer[36] = {};
        if (!bracket.Ok() || !item->pIoObject->MediaCheck(buffer, sizeof(buffer), 3)) {
          ret = bracket.Ok() ? TransportError(item) : ItemError(item);
        } else {
          DbgPrintf(1, " selection number = %d", int(buffer[4]));
          *pValue = buffer[4];
        }
      }
    } else if (sensor == 0 && (type == 0 || type == 1)) {
      // Type 0 gets only bit 0 of the status, type 1 the whole byte: a status of 0x81 is returned
      // as 1 or as 0x81.
      const BYTE mask = type == 0 ? 0x01 : 0xFF;
      if (type == 0 && FlatbedOnly(item)) {
        // This case stands before the running-job test, so a flatbed-only scanner answers 1 at any
        // time without device traffic.
        item->byLastMediaStatus = 1;
        *pValue = 1;
        DbgPrintf(1, " FB media check always return status= %x", 1);
      } else if (item->blJobRunning) {
        // The device thread's last media check.
        EnterQvCriticalSection(&item->csCancel);
        const BYTE last = item->byLastMediaStatus;
        LeaveQvCriticalSection(&item->csCancel);
        DbgPrintf(1, " Job is working, return last status= %x", int(last));
        *pValue = last & mask;
      } else if (item->pScanner->GetFeature(QV_FEATURE_ONE_STACK_PER_JOB) && item->blAlwaysNoPaper) {
        item->byLastMediaStatus = 0;
        DbgPrintf(1, " !!! always return no paper");
        *pValue = 0;
      } else {
        // Cleared before the device is asked, so a failed check leaves 0 behind and not the status
        // of an earlier call.
        item->byLastMediaStatus = 0;
        IoBracket bracket(item);
        BYTE buffer[5] = {};
        if (!bracket.Ok()) {
          ret = ItemError(item);
        } else if (type == 1 && FlatbedOnly(item)) {
          item->byLastMediaStatus = 1;
          *pValue = 1;
        } else if (!item->pIoObject->MediaCheck(buffer, sizeof(buffer), 0)) {
          ret = TransportError(item);
        } else {
          // The byte is stored unmasked; the mask is applied only to the caller's value, so a
          // later query of the other type can still see all bits.
          item->byLastMediaStatus = buffer[4];
          DbgPrintf(1, " ADF media check return status= %x", int(buffer[4]));
          *pValue = buffer[4] & mask;
        }
      }
    } else if (sensor == 0) {
      DbgPrintf(1, " Item type (%d) is not support.", type);
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      DbgPrintf(1, " Sensor ID (%ld) is not support.", sensor);
      ret = -VORL_PARAMETER_CHECK_ERROR;
    }
    DbgPrintf(1, "<= QVSensorStatus ret=%d", int(ret));
    return ret;
  });
}

// Refused while a job runs, since the device thread is then using the scanner. Bit 0 of extra asks
// to catch the paper after ejecting and is rejected before anything is sent if the inquiry data
// lack that ability.
extern "C" long QVReleasePaper(DWORD, HDevice *pHDevice, long dir, long pages, long extra) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVReleasePaper -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    DbgPrintf(1, " Dir = %d , Pages = %d , ExtraSetting=0x%08x", int(dir), int(pages), unsigned(extra));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (item->blJobRunning) {
      ret = -VORL_SCANNER_BUSY;
    } else {
      IoBracket bracket(item);
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else if ((extra & 1) && !item->pScanner->InquiryBit(kInqCatchAfterEject)) {
        DbgPrintf(1, "Not support catch paper after eject");
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else {
        BYTE block[7] = {};
        block[2] = 1;
        // Only the low 8 bits of dir reach the device, so -1 is sent as 0xFF.
        block[3] = BYTE(dir);
        block[4] = (extra & 1) ? 1 : 0;
        if (!item->pIoObject->Send(block, sizeof(block), kPaperReleaseType)) ret = TransportError(item);
      }
    }
    DbgPrintf(1, "<= QVReleasePaper ret=%d", int(ret));
    return ret;
  });
}
