// Driver start and stop, the per-call frame, and device open and close.
#include "api/QvDriver.h"
#include "api/QvExport.h"

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <strings.h>

#include "device/CImprinter.h"
#include "device/DeviceDescription.h"
#include "base/QvDbg.h"
#include "job/QvNvm.h"
#include "job/CPixmend.h"
#include "device/QvInquiryMap.h"
#include "job/CScanner.h"
#include "job/PipeBlockPool.h"
#include "job/QvModelFactory.h"
#include "job/QVJFIFLog.h"

namespace {

// Starts and stops the driver and opens and closes devices, around three shared objects: the
// memory manager behind NewRecord and DeleteRecord, the adapter, and the scanner manager.
// QVInitializeDriver has to come first; it sets up all three or, on failure, removes them.
// QVInitializeDevice then looks up a handle and either brings the device up or resets one opened
// before. Closing ends the job before the imprinter object is deleted, and the driver's stop
// closes devices with jobs before deleting the manager.
constexpr BYTE kClockDataType = 0xA8;
constexpr DWORD kClockBlockSize = 32;

void ReleaseAdapter() {
  // The exchange empties the global before the teardown, so later loads see null and a repeated
  // call finds nothing to release.
  if (CPixmend *p = pPixmend.exchange(nullptr)) {
    p->Terminate();
    delete p;
  }
}

void ReleaseMemoryManager() { delete pMemManager.exchange(nullptr); }

// The driver's stop: every device with a job or its pipeline stops the job
// and is closed.
void CloseDevicesWithJobs(CScannerManager *m) {
  for (const QvDrvDeviceHandleMapNode *n = m->GetHandleMap(); n; n = n->pNext) {
    HDevice handle = n->hDevice;
    CScannerManagerScannerItem *item = n->pItem;
    if (!item || (item->dwJobPageCount == 0 && !item->blJobRunning && !item->pFrontIOPipe)) continue;
    InternalStopJob(0, &handle);
    InternalCloseDevice(item);
  }
}

}  // namespace

// ---- frame

WORD CtrlIDFromAPID(DWORD APID) {
  // The low word wins unless it is 0: 0x00050007 gives 7, while 0x00050000 gives 5.
  WORD low = WORD(APID & 0xFFFF);
  return low ? low : WORD(APID >> 16);
}

void *NewRecord(size_t size) {
  // Yields null when no memory manager exists, as before the driver's start or after its stop, so
  // callers must check the result.
  CLLDMemoryManager *m = pMemManager.load();
  return m ? m->NewMem(size) : nullptr;
}

void DeleteRecord(void *block) {
  if (CLLDMemoryManager *m = pMemManager.load()) m->DeleteMem(block);
}

// ---- driver start, record release, driver stop

extern "C" long QVInitializeDriver(DWORD APID) {
  return QvExport([&]() -> long {
    InitializeDbg(nullptr);
    RouteJfifLogToDriverLog();
    DbgPrintf(1, "=> QVInitializeDriver ");
    long ret = 0;
    const WORD id = CtrlIDFromAPID(APID);
    CScannerManager::SetCtrlID(id);
    RegisterModelFactories();

    // A repeated start releases the records and the adapter of the earlier one.
    ReleaseAdapter();
    ReleaseMemoryManager();

    if (CScannerManager *m = pManager.load()) {
      // A manager from an earlier start is kept and its items refreshed, not replaced.
      m->RefreshItemList();
    } else {
      CScannerManager *created = new (std::nothrow) CScannerManager();
      if (!created) ret = -VORL_ALLOCATE_MEMORY_FAILED;
      pManager = created;
    }
    if (ret == 0) {
      CLLDMemoryManager *mem = new (std::nothrow) CLLDMemoryManager();
      CPixmend *adapter = new (std::nothrow) CPixmend();
      // Both pointers are published before the null check, so the failure path below releases
      // whichever one was created.
      pMemManager = mem;
      pPixmend = adapter;
      if (!mem || !adapter) ret = -VORL_ALLOCATE_MEMORY_FAILED;
    }
    if (ret == 0 && !pPixmend.load()->Initialize()) {
      ReleaseAdapter();
      ret = -VORL_SYSTEM_ERROR;
    }
    if (ret != 0) {
      ReleaseAdapter();
      ReleaseMemoryManager();
      // A failed start removes the manager too, even one kept from an earlier start.
      delete pManager.exchange(nullptr);
    }
    DbgPrintf(1, "<= QVInitializeDriver ret=%d", int(ret));
    if (ret != 0) TerminateDbg();
    return ret;
  });
}

extern "C" long QVMemFree(DWORD, void *record) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVMemFree");
    DeleteRecord(record);
    DbgPrintf(1, "<= QVMemFree ret=%d", 0);
    return 0;
  });
}

extern "C" long QVTerminateDriver(DWORD) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVTerminateDriver");
    ReleaseAdapter();
    ReleaseMemoryManager();
    if (CScannerManager *m = pManager.load()) {
      // Jobs are stopped before the manager is deleted, because the handle map being walked is
      // obtained from it.
      CloseDevicesWithJobs(m);
      pManager = nullptr;
      delete m;
    }
    qvpipe::ReleaseKeptBlocks();
    DbgPrintf(1, "<= QVTerminateDriver ret=%d", 0);
    TerminateDbg();
    return 0;
  });
}

// ---- device open and close

bool InternalInitializeScanner(CScannerManagerScannerItem *item) {
  IoObject *io = item->pIoObject;
  CScanner *model = item->pScanner;
  // The whole bring-up runs in this one bracket. After a false return QVInitializeDevice asks
  // ItemError for the cause, so the failure paths record a status first.
  IoBracket bracket(item);
  if (!bracket.Ok()) return false;

  BYTE inquiry[QV_INQUIRY_SIZE];
  BYTE eat[QV_EAT_SIZE];
  memset(inquiry, 0, sizeof(inquiry));
  memset(eat, 0, sizeof(eat));
  bool read = io->Inquiry(inquiry, sizeof(inquiry), eat, sizeof(eat));
  if (!read && model->GetFeature(QV_FEATURE_INQUIRY_RETRY)) {
    // Cleared again so that bytes from the failed first try cannot mix with the second answer.
    memset(inquiry, 0, sizeof(inquiry));
    memset(eat, 0, sizeof(eat));
    read = io->Inquiry(inquiry, sizeof(inquiry), eat, sizeof(eat));
  }
  if (!read) {
    TransportError(item);
    return false;
  }
  if (!model->SetInquiryData(inquiry, eat)) {
    // A status the model has set itself is kept; the parameter error fills in when there is none.
    if (item->lLastStatus == 0) item->lLastStatus = -VORL_PARAMETER_CHECK_ERROR;
    return false;
  }

  if (kInqClockBlock.In(inquiry)) {
    BYTE clock[kClockBlockSize];
    memset(clock, 0, sizeof(clock));
    clock[2] = 1;
    clock[3] = BYTE(kClockBlockSize);
    time_t now = time(nullptr);
    struct tm t;
    localtime_r(&now, &t);
    const int fields[6] = {t.tm_year, t.tm_mon, t.tm_mday, t.tm_hour, t.tm_min, t.tm_sec};
    // Six big-endian words fill bytes 4 to 15; the rest of the 32-byte block stays zero.
    for (int i = 0; i < 6; ++i) QvWriteBE16(clock + 4 + 2 * i, WORD(fields[i]));
    if (!io->Send(clock, kClockBlockSize, kClockDataType)) {
      TransportError(item);
      return false;
    }
  }

  if (inquiry[kInqHwProcessFirst] || inquiry[kInqHwProcessFirst + 1] || inquiry[kInqHwProcessFirst + 2] ||
      inquiry[kInqHwProcessLast] > 3) {
    DbgPrintf(1, "Support ASIC do image processing.");
    item->blHWImageProcess = 1;
  }

  if (kInqNvmWholeRead.In(inquiry)) {
    BYTE nvm[QV_NVM_BUFFER_SIZE];
    memset(nvm, 0, sizeof(nvm));
    BYTE version = 0;
    WORD size = 0;
    long r = InternalReadNVMData_Full(item, nvm, &version, &size);
    if (r != 0) {
      item->lLastStatus = int32_t(r);
      return false;
    }
    model->SetNVMData(nvm, version, size);
  }

  memset(item->abyJobScanParameter, 0, sizeof(item->abyJobScanParameter));
  // Drops the table of an earlier bring-up; free accepts the null of a first one.
  free(item->pGammaTable);
  const bool gamma16 = kInqGammaDepth.In(inquiry) == kInqGamma16Bits;
  item->wGammaHeadSize = gamma16 ? 2048 : 1024;
  // Two bytes for each unit of the head size: 2048 gives 4096 bytes and 1024 gives 2048.
  const size_t gammaSize = size_t(item->wGammaHeadSize) * 2;
  item->pGammaTable = static_cast<BYTE *>(malloc(gammaSize));
  if (!item->pGammaTable) {
    item->lLastStatus = -VORL_ALLOCATE_MEMORY_FAILED;
    return false;
  }
  // Each byte gets the low 8 bits of its index, so the pattern restarts at 0 after every 256
  // bytes.
  for (size_t i = 0; i < gammaSize; ++i) item->pGammaTable[i] = BYTE(i);

  if (kInqImprinter.In(inquiry)) {
    delete item->pImprinter;
    item->pImprinter = new (std::nothrow) CImprinter(io);
    if (!item->pImprinter) {
      item->lLastStatus = -VORL_ALLOCATE_MEMORY_FAILED;
      return false;
    }
    item->pImprinter->FindImprinter();
    item->pImprinter->CheckImprinterHead();
    // Information is requested only when an imprinter was found, so its absence does not fail the
    // bring-up.
    if (item->pImprinter->IsFound() && !item->pImprinter->GetImprinterInfo(nullptr)) {
      TransportError(item);
      return false;
    }
  }
  return true;
}

bool InternalTerminateScanner(CScannerManagerScannerItem *item) {
  // Without an imprinter there is nothing to release, so closing succeeds without opening a
  // bracket.
  if (!item->pImprinter) return true;
  IoBracket bracket(item);
  if (!bracket.Ok()) return false;
  delete item->pImprinter;
  item->pImprinter = nullptr;
  return true;
}

long InternalCloseDevice(CScannerManagerScannerItem *item) {
  EndRunningJob(item);
  // Pipe blocks kept for the next job go with the device.
  qvpipe::ReleaseKeptBlocks();
  // If the bracket cannot be opened, the imprinter object stays in place and the item's error is
  // returned.
  return InternalTerminateScanner(item) ? 0 : ItemError(item);
}

extern "C" long QVInitializeDevice(DWORD APID, const char *deviceId, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVInitializeDevice *******> Target ID = %s", deviceId ? deviceId : "(null)");
    long ret = 0;
    CScannerManager *m = pManager.load();
    if (!m) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else {
      // Every path below runs on to UnlockListOperate; an early return added in between would
      // leave the list locked.
      m->LockListOperate();
      unsigned long handle = 0;
      if (!pHDevice) {
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else if (!m->FindDeviceHandle(deviceId, &handle)) {
        // A scan-link scanner the refresh left out because it was busy or out of
        // reach says so rather than "not found".
        const long listing = m->GetListingFailure();
        // A missing id counts as a scan-link request, and the prefix is compared without regard to
        // case. Other names get the plain "not found".
        const bool scanLink = !deviceId || strncasecmp(deviceId, kScanLinkNamePrefix, strlen(kScanLinkNamePrefix)) == 0;
        ret = scanLink && listing != 0 ? listing : -VORL_NOT_FOUND_SCANNER;
      } else {
        *pHDevice = handle;
        DbgPrintf(1, " *******> Get Device Handle = %d", int(handle));
        CScannerManagerScannerItem *item = m->GetTargetScannerItem(handle);
        if (item->blDeviceInitialized) {
          // Opened before in this driver start: reset the device instead.
          InternalResetDevice(APID, pHDevice, item);
        } else if (!InternalInitializeScanner(item)) {
          InternalCloseDevice(item);
          ret = ItemError(item);
          // A failed bring-up is never reported as success.
          if (ret == 0) ret = -VORL_SYSTEM_ERROR;
        }
        if (ret == 0) item->blDeviceInitialized = 1;
      }
      m->UnlockListOperate();
    }
    DbgPrintf(1, "<= QVInitializeDevice ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVTerminateDevice(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVTerminateDevice -------> HDevice = %d", pHDevice ? int(*pHDevice) : 0);
    long ret = 0;
    // With no started driver the call returns 0, while an unknown handle in a started one is an
    // error.
    if (pManager.load()) {
      CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
      ret = item ? InternalCloseDevice(item) : -VORL_NOT_FOUND_SCANNER;
    }
    DbgPrintf(1, "<= QVTerminateDevice ret=%d", int(ret));
    return ret;
  });
}
