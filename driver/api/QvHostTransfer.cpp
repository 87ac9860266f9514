// Buttons, the ultrasonic sensors' raw data, and the host image transfer: the
// application describes an image and hands its bytes over; the job start sends
// them to the device, which sends the processed image back as a page.
#include <cstdlib>
#include <cstring>

#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "api/QvHostTransfer.h"
#include "device/QvHostImage.h"
#include "device/QvInquiryMap.h"
#include "job/CScanner.h"

namespace {

// Record type under which a device with button records answers the button read.
constexpr WORD kButtonType = 161;
constexpr WORD kUltraSonicType = 156;
// The image header stores its byte count in 32 bits, so this is the largest count it can express.
constexpr uint64_t kMaxSendBytes = 0xFFFFFFFFull;
// Upper bound on the rounds of 1000 in WaitDeviceThreadEnd, which keeps a missing end signal from
// blocking the application forever. An early wake-up uses up a round too.
constexpr int kNoScanWaitSeconds = 600;

// The image callback of a read-back without one: the device keeps the image.
long DiscardReadBack(DWORD, void *, void *, DWORD, long, long, void *) { return 0; }

// After a read-back without a callback: waits until the device thread has
// read the image information (it ends on its own within the transport's time-outs).
void WaitDeviceThreadEnd(CScannerManagerScannerItem *item) {
  // The flag is tested with the mutex held and the wait gives the mutex up while it sleeps, so an
  // end signalled between test and sleep is not missed. The loop tests the flag again after every
  // wake-up.
  LockQvMutex(&item->mtxPageEvent);
  for (int i = 0; i < kNoScanWaitSeconds && !item->blDeviceThreadEnded; ++i)
    TimedWaitQvCondition(&item->condPageEvent, &item->mtxPageEvent, 1000);
  UnlockQvMutex(&item->mtxPageEvent);
}

// b must point to 7 bytes: the press state, five button indexes and the function number.
void LogButton(const char *name, const BYTE *b) {
  DbgPrintf(1, "%s->%s: %x", name, strcmp(name, "pButtonStatus") == 0 ? "PressStatus" : "PressState", b[0]);
  for (int i = 0; i < 5; ++i) DbgPrintf(1, "%s->ButtonIndex[%d]: %d", name, i, b[1 + i]);
  DbgPrintf(1, "%s->FuncNum: %d", name, b[6]);
}

}  // namespace

// Gives a single-bit code for the image header. The depth matters for modes 2 and 4 alone: mode 2
// with 8 bits gives 16, mode 4 with 24 bits gives 128. A mode or depth outside the table gives 0.
DWORD SendImageModeCode(DWORD imageMode, BYTE bitsPerPixel) {
  switch (imageMode) {
  case 0:
  case 3:
    return 1;
  case 1:
    return 2;
  case 2:
    return bitsPerPixel == 4 ? 8 : bitsPerPixel == 8 ? 16 : bitsPerPixel == 16 ? 32 : 0;
  case 4:
    switch (bitsPerPixel) {
    case 8: return 64;
    case 24: return 128;
    case 32: return 256;
    case 48: return 512;
    default: return 0;
    }
  case 5:
    return 4;
  default:
    return 0;
  }
}

// The version is checked before anything is copied, so on false the union is left as it was and
// must not be read. The copy takes the full record size and does not go by the caller's Size
// field.
bool TransToUnionSendImageInfo(SENDIMAGEINFORMATION_UNION *pUnion, const SENDIMAGEINFORMATION_VER200 *pInfo) {
  if (pInfo->Version != QV_RECORD_VERSION) {
    DbgPrintf(1, "Not support version = %d", int(pInfo->Version));
    return false;
  }
  memcpy(pUnion, pInfo, sizeof(*pInfo));
  return true;
}

// Builds the answer in a local record from one of two sources, the button record or the interrupt
// status, and copies it to the application at the end. A failed read therefore leaves the
// application's record unchanged.
extern "C" long QVReadPushButton(DWORD, HDevice *pHDevice, void **ppButton) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVReadPushButton -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!ppButton) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      if (!*ppButton) {
        *ppButton = NewRecord(sizeof(READBUTTONINDEX_VER200));
        // A record allocated here stays in *ppButton even if the read below fails, so it still
        // belongs to the application then.
        if (!*ppButton) {
          DbgPrintf(1, "memory allocation failed : %s", "button index");
          ret = -VORL_ALLOCATE_MEMORY_FAILED;
        }
      }
      if (ret == 0) {
        BYTE result[sizeof(READBUTTONINDEX_VER200)] = {};
        // During a job the device is not asked: the answer is an all-zero record, without version
        // and size, and the result is 0, so an application that polls the buttons sees no press
        // and no error.
        if (item->blJobRunning) {
          DbgPrintf(1, "APJobWorking");
          memcpy(*ppButton, result, sizeof(result));
          DbgPrintf(1, "<= QVReadPushButton ret=%d", 0);
          return 0;
        }
        // The ability bit picks the source. The bulk read is device work and needs the bracket;
        // the interrupt path calls the transport directly.
        if (item->pScanner->InquiryBit(kInqButtonsByRecord)) {
          DbgPrintf(1, "bulk read button status");
          BYTE record[20] = {};
          IoBracket bracket(item);
          if (!bracket.Ok()) {
            ret = ItemError(item);
          } else if (!item->pIoObject->Read(record, sizeof(record), kButtonType)) {
            ret = TransportError(item);
            // A failed read must not return 0, which would pass the empty local record on as a
            // valid answer.
            if (ret == 0) ret = -VORL_SYSTEM_ERROR;
          } else {
            LogButton("pButtonStatus", record + 4);
            // The device gives its version as one byte, widened here to the 16-bit field; the 7
            // button bytes sit at offset 4 in both records.
            const WORD version = record[2];
            memcpy(result, &version, 2);
            memcpy(result + 4, record + 4, 7);
          }
        } else {
          DbgPrintf(1, "interrupt read button status");
          if (!item->pIoObject->GetButtonStatus(result + 4)) {
            ret = TransportError(item);
            if (ret == 0) ret = -VORL_SYSTEM_ERROR;
          } else {
            // The interrupt status brings no version, so the driver's own record version is
            // entered.
            const WORD version = QV_RECORD_VERSION;
            memcpy(result, &version, 2);
          }
        }
        if (ret == 0) {
          const WORD size = sizeof(result);
          memcpy(result + 2, &size, 2);
          // Version and size take bytes 0 to 3 and the button status starts at 4; from byte 12 on
          // the record is zeroed, whatever the read left there.
          memset(result + 12, 0, sizeof(result) - 12);
          LogButton("pButtonIndex", result + 4);
          memcpy(*ppButton, result, sizeof(result));
        }
      }
    }
    DbgPrintf(1, "<= QVReadPushButton ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVReadUltraSonicRawData(DWORD, HDevice *pHDevice, BYTE *buffer, DWORD length) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVReadUltraSonicRawData -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (item->blJobRunning) {
      // Unlike the button read, this one reports a running job as an error, since a zeroed buffer
      // could pass for real sensor data.
      DbgPrintf(1, "APJobWorking");
      ret = -VORL_SCANNER_BUSY;
    } else if (!buffer && length) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      // Cleared before the read, so after a failure the buffer holds no values of an earlier call.
      if (length) memset(buffer, 0, length);
      IoBracket bracket(item);
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else if (!item->pIoObject->Read(buffer, length, kUltraSonicType)) {
        ret = TransportError(item);
        if (ret == 0) ret = -VORL_SYSTEM_ERROR;
      }
    }
    DbgPrintf(1, "<= QVReadUltraSonicRawData ret=%d", int(ret));
    return ret;
  });
}

// Validates a copy of the description and, if it holds, stores it with a ready-made header in the
// item's service state. On an error the description stored before stays in force.
extern "C" long QVSendImageInfo(DWORD, HDevice *pHDevice, SENDIMAGEINFORMATION_VER200 *pInfo) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSendImageInfoHWProcess -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    SENDIMAGEINFORMATION_UNION copy;
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (!pInfo) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      DbgPrintf(1, "======= User Send Image Info version = %i =======", int(pInfo->Version));
      // Dumps no more than the smaller of the stated Size and the record, so a wrong Size cannot
      // make the log read past the record.
      DbgDump(1, pInfo, pInfo->Size < sizeof(*pInfo) ? pInfo->Size : sizeof(*pInfo));
      if (!TransToUnionSendImageInfo(&copy, pInfo)) ret = -VORL_PARAMETER_CHECK_ERROR;
    }
    if (ret == 0) {
      const SENDIMAGEINFORMATION_VER200 &i = copy.Ver200;
      DbgPrintf(1, "======= Union version = %i =======", int(i.Version));
      DbgPrintf(1, "AP.ImageInfo.Size         = %i", int(i.Size));
      DbgPrintf(1, "AP.ImageInfo.ImageMode    = %i", int(i.ImageMode));
      DbgPrintf(1, "AP.ImageInfo.ImageWidth   = %i", int(i.ImageWidth));
      DbgPrintf(1, "AP.ImageInfo.ImageHeight  = %i", int(i.ImageHeight));
      DbgPrintf(1, "AP.ImageInfo.BitsPerPixel = %i", int(i.BitsPerPixel));
      // Bytes per row times rows: 24 bits at a width of 1000 give 3000, and a height of 2000 makes
      // 6000000. The casts make this a 64-bit product, so sizes above 32 bits are seen by the
      // check below and not cut off.
      const uint64_t bytes = uint64_t(i.BitsPerPixel) * i.ImageWidth / 8 * i.ImageHeight;
      if (i.ImageMode > 5) {
        DbgPrintf(1, " APParam.ImageMode %d is not support.", int(i.ImageMode));
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else if (bytes > kMaxSendBytes) {
        // The record carries the count in 32 bits.
        DbgPrintf(1, " APParam image of %llu bytes is too large.", static_cast<unsigned long long>(bytes));
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else {
        QvServiceState &s = item->Service;
        memcpy(s.abySendImageInfo, &copy, sizeof(s.abySendImageInfo));
        BYTE *h = s.abySendImageHeader;
        memset(h, 0, sizeof(s.abySendImageHeader));
        h[2] = 100;
        h[3] = 36;
        // The four header fields are 32-bit big-endian: mode code at 4, width at 8, height at 12,
        // byte count at 16.
        QvWriteBE32(h + 4, SendImageModeCode(i.ImageMode, i.BitsPerPixel));
        QvWriteBE32(h + 8, i.ImageWidth);
        QvWriteBE32(h + 12, i.ImageHeight);
        QvWriteBE32(h + 16, DWORD(bytes));
        // The limit that QVSendImageData holds the collected bytes against.
        s.qwSendImageBytes = bytes;
      }
    }
    DbgPrintf(1, "<= QVSendImageInfoHWProcess ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVStartSend(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVStartSend -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    // Bytes left from an earlier image would otherwise stay in front of the new ones and count
    // toward the new image's limit.
    if (!item) ret = -VORL_NOT_FOUND_SCANNER;
    else ClearSendData(item);
    DbgPrintf(1, "<= QVStartSend ret=%d", int(ret));
    return ret;
  });
}

// Collects in host memory and sends nothing to the device. The buffer grows block by block, and a
// refused or failed call leaves the bytes collected so far untouched, so the block can be offered
// again.
extern "C" long QVSendImageData(DWORD, HDevice *pHDevice, BYTE *data, long size) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSendImageData -------> HDevice = %d", LoggedHandle(pHDevice));
    DbgPrintf(1, "  size = %d", int(size));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      // A size of 0 with a valid handle falls through all branches and returns 0, so realloc is
      // not called with an empty request.
      ret = -VORL_NOT_FOUND_SCANNER;
    } else if (size < 0 || (size > 0 && !data)) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else if (size > 0) {
      QvServiceState &s = item->Service;
      // With 6000000 bytes described and 4000000 pending, a block of 2000000 just fits and one of
      // 2500000 is refused. Before an image is described the limit depends on what the state
      // already holds.
      const uint64_t total = s.qwSendDataSize + uint64_t(size);
      if (total > s.qwSendImageBytes) {
        // More than the described image: the device would take it as the next command.
        DbgPrintf(1, "  pending %llu bytes exceed the image's %llu", static_cast<unsigned long long>(total),
                  static_cast<unsigned long long>(s.qwSendImageBytes));
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else {
        // The result goes to its own variable because a failed realloc returns null and keeps the
        // old block, which pSendData must still own.
        auto *grown = static_cast<BYTE *>(realloc(s.pSendData, size_t(total)));
        if (!grown) {
          DbgPrintf(1, "memory allocation failed : %s", "send image data");
          ret = -VORL_ALLOCATE_MEMORY_FAILED;
        } else {
          memcpy(grown + s.qwSendDataSize, data, size_t(size));
          // After a successful realloc the old address may be invalid, so the pointer is replaced
          // together with the size.
          s.pSendData = grown;
          s.qwSendDataSize = total;
        }
      }
    }
    DbgPrintf(1, "<= QVSendImageData ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVStopSend(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVStopSend -------> HDevice = %d", LoggedHandle(pHDevice));
    // Checks the handle and nothing more: the collected bytes stay pending, since the job start is
    // what sends them.
    const long ret = FindScannerItem(pHDevice) ? 0 : -VORL_NOT_FOUND_SCANNER;
    DbgPrintf(1, "<= QVStopSend ret=%d", int(ret));
    return ret;
  });
}

// Runs the ordinary scan start with the read-back flags set. Without a callback it also waits for
// the device thread, so the image information has been read by the time it returns, unless the
// wait times out.
extern "C" long QVStartRead(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long blockSize) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVStartRead -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else {
      // Set before the scan start, because that is where the job takes on its mode.
      item->Service.blReadBackMode = 1;
      item->Service.blReadBackNoScan = callback ? 0 : 1;
      // Clears the information of an earlier read-back, so it cannot be taken for that of this
      // image.
      if (!callback) memset(&item->Service.ReadBackImage, 0, sizeof(item->Service.ReadBackImage));
      if (!callback && !item->blJobRunning) {
        // The wait below is for this job's device thread, not the last one's.
        LockQvMutex(&item->mtxPageEvent);
        // The flag is still set from the last job and would end the wait at once. A job that is
        // already running keeps its flag: its thread may have ended before, and nothing would set
        // the flag again.
        item->blDeviceThreadEnded = 0;
        UnlockQvMutex(&item->mtxPageEvent);
      }
      ret = InternalStartScan(APID, pHDevice, callback ? callback : DiscardReadBack, blockSize);
      if (ret == 0 && !callback) WaitDeviceThreadEnd(item);
      // Both flags belong to the item and outlive this call, so a failed start has to take them
      // back here.
      if (ret != 0) {
        // No read started: a later ordinary scan must not run as a read-back.
        item->Service.blReadBackMode = 0;
        item->Service.blReadBackNoScan = 0;
      }
    }
    DbgPrintf(1, "<= QVStartRead ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVStopRead(DWORD APID, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVStopRead -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
    if (!item) {
      ret = -VORL_NOT_FOUND_SCANNER;
    } else {
      // The page ends while the read-back flags are still set; they are cleared afterwards
      // whatever the result, so an error here does not carry the mode into the next scan. The 0
      // ends the page without the cancel that 1 would ask for.
      ret = InternalStopScanOfHandle(pHDevice, 0);
      item->Service.blReadBackMode = 0;
      item->Service.blReadBackNoScan = 0;
    }
    DbgPrintf(1, "<= QVStopRead ret=%d", int(ret));
    return ret;
  });
}
