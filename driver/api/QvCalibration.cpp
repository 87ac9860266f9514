// Service calls: the device-driven calibration loop, the control exchange with
// the shading calibration and flash reads built on it, raw reads, pass-through
// of commands and USB transfers, and the transport's lock operations.
#include <cstring>
#include <memory>
#include <new>

#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "job/CImageProcess.h"
#include "job/CScanner.h"

namespace {

// Runs the calibration, control-record and raw-transfer calls on one scanner, carrying results
// between calls in the item's Service state. A calibration sequence begins with
// QVResetCalibrationData, which reads the pass count, and goes on with repeated
// QVDoCalibrationData calls that share one transport lock until the count is used up. A control
// exchange stores its request and answer, and shading calibration builds its request from the
// stored raw data control. Raw reads use those stored records to decide whether colour data must
// be repacked, so the control calls have to come before the read.
constexpr WORD kCalPassesType = 111;
constexpr WORD kCalStartType = 96;
constexpr WORD kCalStatusType = 109;
constexpr WORD kControlType = 147;
constexpr WORD kControlAnswerType = 153;
constexpr WORD kRawDataType = 154;
// Applies to each phase of a pass-through command; USB transfers take their timeout from the
// caller instead.
constexpr DWORD kPassTimeout = 30;

// Copying with memcpy lets p be unaligned. The value is taken in host byte order, unlike Be16.
WORD Get16(const BYTE *p) {
  WORD v;
  memcpy(&v, p, 2);
  return v;
}
void Put16(BYTE *p, WORD v) { memcpy(p, &v, 2); }
void Put32(BYTE *p, DWORD v) { memcpy(p, &v, 4); }
// Numbers in the device's answers are big-endian: bytes 0x01 0x2C give 300 whatever the host
// order.
WORD Be16(const BYTE *p) { return WORD((p[0] << 8) | p[1]); }
// Each shifted byte is widened to DWORD first, since a first byte of 0x80 or more would overflow a
// promoted int at 24 bits.
DWORD Be32(const BYTE *p) { return DWORD(p[0]) << 24 | DWORD(p[1]) << 16 | DWORD(p[2]) << 8 | p[3]; }

// The item of the call, or the call's early result: no item, or a job that owns the device.
CScannerManagerScannerItem *ServiceItem(HDevice *pHDevice, long *ret, bool refuseDuringJob = true) {
  // Callers test the returned pointer. On null the reason is already in *ret; on success *ret is
  // left untouched, so the caller must set it to 0 beforehand.
  CScannerManagerScannerItem *item = FindScannerItem(pHDevice);
  if (!item) {
    *ret = -VORL_NOT_FOUND_SCANNER;
  } else if (refuseDuringJob && item->blJobRunning) {
    // The job's thread owns the transport until the job ends.
    DbgPrintf(1, "APJobWorking");
    *ret = -VORL_SCANNER_BUSY;
    // A busy device then looks like a missing one to the caller's pointer test, and *ret alone
    // tells the two apart.
    item = nullptr;
  }
  return item;
}

// Prefers the transport's own status and falls back to a system error when that is 0, so a failed
// exchange is not returned as success.
long DeviceFailure(CScannerManagerScannerItem *item) {
  long ret = TransportError(item);
  return ret != 0 ? ret : -VORL_SYSTEM_ERROR;
}

// Ends a calibration sequence after a failure: the device leaves its bracket.
void AbandonCalibration(CScannerManagerScannerItem *item) {
  QvServiceState &s = item->Service;
  // With the flag cleared, the next QVDoCalibrationData sends the start command again.
  item->pScanner->blCalibrationFlag = 0;
  item->pIoObject->IoLockEnd();
  s.blCalLockTaken = 0;
  // Unless a reset loads a new count first, a further QVDoCalibrationData releases its lock after
  // a single status read.
  s.lCalPassesLeft = 0;
}

// Wraps the 16 request bytes in a device record, exchanges it for an answer within one bracket,
// then keeps a host-order copy of the answer in the item for ReadRawData. A null result is
// accepted; the stored copy is made either way.
long SendControlRawData(CScannerManagerScannerItem *item, const CONTROLRAWDATA_VER200 &request,
                        CONTROLRAWDATARESULT_VER200 *result) {
  QvServiceState &s = item->Service;
  // ReadRawData later reads this copy. It is made before the exchange, so it stays even when the
  // device then fails; a request with another version leaves the earlier copy in place.
  if (request.Version == QV_RECORD_VERSION) memcpy(s.abyControlRequest, &request, sizeof(s.abyControlRequest));
  BYTE record[20] = {};
  record[2] = 1;
  // The length covers the whole record: 4 head bytes plus 16 request bytes.
  record[3] = 20;
  memcpy(record + 4, request.Request, 16);
  // The request's first word arrives in host order and goes out high byte first, so 300 is sent as
  // 0x01 0x2C. The other 14 bytes pass through unchanged.
  const WORD first = Get16(request.Request);
  record[4] = BYTE(first >> 8);
  record[5] = BYTE(first);
  BYTE answer[36] = {};
  {
    // The send and its answer belong to one bracket, whose scope ends before the answer is
    // decoded.
    IoBracket bracket(item);
    if (!bracket.Ok()) return ItemError(item);
    if (!item->pIoObject->Send(record, sizeof(record), kControlType) ||
        !item->pIoObject->Read(answer, sizeof(answer), kControlAnswerType))
      return DeviceFailure(item);
  }
  BYTE *last = s.abyControlAnswer;
  Put16(last, QV_RECORD_VERSION);
  Put16(last + 2, 20);
  // Five big-endian words at bytes 4 to 13 become host-order words at the same offsets.
  // ReadRawData takes the word at offset 4 as its pixel count, and the word at offset 6 of a
  // shading answer carries the colour-pack flag.
  for (int i = 0; i < 5; ++i) Put16(last + 4 + 2 * i, Be16(answer + 4 + 2 * i));
  if (result) memcpy(result, last, sizeof(s.abyControlAnswer));
  return 0;
}

// Reads length bytes into buffer and, when the stored records ask for it, repacks the colour data
// in place. The packer is made ready before the device is addressed, so running out of memory
// leaves the device's data unread.
long ReadRawData(CScannerManagerScannerItem *item, BYTE *buffer, DWORD length) {
  QvServiceState &s = item->Service;
  std::unique_ptr<CImageProcess> pack;
  const DWORD pixels = Get16(s.abyControlAnswer + 4);
  // Byte 14 of the stored record is Request[10], which QVShadingCalibration sets to 1. With 1
  // there and 2592 pixels the pack is 1 * 2592 * 3 = 7776 bytes.
  const uint64_t packBytes = uint64_t(s.abyControlRequest[14]) * pixels * 3;
  // Repacking needs both conditions: format 4 in the last stored request, and bit 15 set in the
  // second word of the last shading answer. The two records can come from different calls.
  if (s.abyControlRequest[12] == 4 && (Get16(s.abyShadingAnswer + 6) & 0x8000)) {
    if (packBytes == 0 || packBytes > length) {
      // The device's counts never size a copy: a pack past the caller's buffer is skipped.
      DbgPrintf(1, "ReadRawData: colour pack of %llu bytes skipped (buffer %u)",
                static_cast<unsigned long long>(packBytes), unsigned(length));
    } else {
      pack.reset(new (std::nothrow) CImageProcess());
      CImageProcess_PixelParameter param = {pixels};
      CImageProcess_InitializeParameter stage = {IP_TyneColorPack, &param};
      if (!pack || !pack->Initialize(1, &stage)) {
        DbgPrintf(1, "memory allocation failed : %s", "colour pack");
        // The status is stored as well as returned because QVReadFlashRAMData prefers the item's
        // stored status to this result.
        item->lLastStatus = -VORL_ALLOCATE_MEMORY_FAILED;
        return -VORL_ALLOCATE_MEMORY_FAILED;
      }
    }
  }
  {
    IoBracket bracket(item);
    if (!bracket.Ok()) return ItemError(item);
    DWORD got = 0;
    if (!item->pIoObject->ReadImage(item, buffer, nullptr, length, kRawDataType, &got)) return DeviceFailure(item);
  }
  if (pack) {
    unsigned char *out = nullptr;
    unsigned long outLength = 0;
    // packBytes was checked against length above, so the input lies within the caller's buffer;
    // bytes after it stay as the device sent them.
    if (!pack->Process(buffer, static_cast<unsigned long>(packBytes), &out, &outLength)) {
      item->lLastStatus = pack->GetLastError();
      return item->lLastStatus;
    }
    // Cutting the output to the input's size keeps the copy inside buffer. memmove also holds if
    // the stage hands back memory that overlaps buffer.
    if (outLength > packBytes) outLength = static_cast<unsigned long>(packBytes);
    memmove(buffer, out, outLength);
  }
  return 0;
}

// One phase of a pass-through command.
void PassPhase(CScannerManagerScannerItem *item, const char *name, BYTE *buffer, DWORD size, DWORD type) {
  // A phase with no size or no buffer is skipped without error, so a command that carries no data
  // still runs its other phases.
  if (size == 0 || !buffer) return;
  DbgPrintf(1, "QVSCSICommand: %s, size=%i IOtype=%i", name, int(size), int(type));
  // The dump comes before the transfer, so for a phase that reads from the device it shows the
  // buffer's earlier contents.
  DbgDump(1, buffer, size);
  item->pIoObject->DoIoPass(type, buffer, size, kPassTimeout);
}

}  // namespace

// Begins a calibration sequence by asking the device how many passes it needs and loading the
// counter that QVDoCalibrationData runs down. What is left of an earlier sequence, its lock and
// its start flag, is cleared first.
extern "C" long QVResetCalibrationData(DWORD, HDevice *pHDevice, DWORD *pPasses) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVResetCalibrationData -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    // The pointer is checked after the item, so an unknown or busy device is reported ahead of a
    // null pPasses.
    if (item && !pPasses) ret = -VORL_PARAMETER_CHECK_ERROR;
    if (item && ret == 0) {
      QvServiceState &s = item->Service;
      // A new sequence before the old one used its passes: the old bracket ends first.
      if (s.blCalLockTaken) {
        item->pIoObject->IoLockEnd();
        s.blCalLockTaken = 0;
      }
      item->pScanner->blCalibrationFlag = 0;
      BYTE answer[8] = {};
      // This bracket serves the one read; the lock that lasts across calls is taken by the first
      // QVDoCalibrationData.
      IoBracket bracket(item);
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else if (!item->pIoObject->Read(answer, sizeof(answer), kCalPassesType)) {
        ret = DeviceFailure(item);
      } else {
        *pPasses = Be32(answer + 4);
        DbgPrintf(1, "Need do times = %d", int(*pPasses));
        // A count above 0x7FFFFFFF turns negative here, which QVDoCalibrationData treats as no
        // passes left.
        s.lCalPassesLeft = int32_t(*pPasses);
        s.blCalFinished = 0;
      }
    }
    DbgPrintf(1, "<= QVResetCalibrationData ret=%d", int(ret));
    return ret;
  });
}

// Runs one pass of the sequence. With a count of 3, the first call takes the lock, sends the start
// command and reads the status, the second only reads the status, and the third reads it and
// releases the lock.
extern "C" long QVDoCalibrationData(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVDoCalibrationData -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item) {
      QvServiceState &s = item->Service;
      IoObject *io = item->pIoObject;
      CScanner *model = item->pScanner;
      // The lock outlives the call on purpose of the sequence: later passes find it taken and skip
      // this step.
      if (!s.blCalLockTaken) {
        if (!io->IoLockStart()) {
          // A device that could not be opened again leaves no transport status.
          ret = DeviceFailure(item);
          AbandonCalibration(item);
        } else {
          s.blCalLockTaken = 1;
        }
      }
      // The flag stays set after the last pass, so a new sequence needs QVResetCalibrationData to
      // clear it before the start command goes out again.
      if (ret == 0 && !model->blCalibrationFlag) {
        BYTE start[8] = {};
        start[3] = 8;
        if (!io->Send(start, sizeof(start), kCalStartType)) ret = -VORL_CALIBRATION_ERROR;
        else model->blCalibrationFlag = 1;
      }
      BYTE status[8] = {};
      if (ret == 0 && !io->Read(status, sizeof(status), kCalStatusType)) ret = -VORL_CALIBRATION_ERROR;
      // Failures of the send and of the status read meet here. The caller gets the calibration
      // error rather than the transport's code, and the sequence is closed so that its lock does
      // not stay held.
      if (ret == -VORL_CALIBRATION_ERROR) {
        TransportError(item);
        AbandonCalibration(item);
      } else if (ret == 0) {
        // Busy is a normal outcome: ret stays 0 and the pass is counted just as for a finished
        // one.
        if (status[4]) {
          DbgPrintf(1, "Calibration -- busy...");
          s.blCalFinished = 0;
        } else {
          DbgPrintf(1, "Calibration -- finish");
          s.blCalFinished = 1;
        }
        if (s.lCalPassesLeft > 0) --s.lCalPassesLeft;
        // The count, not blCalFinished, ends the hold, so a busy status on the last pass releases
        // the lock too.
        if (s.lCalPassesLeft <= 0 && s.blCalLockTaken) {
          io->IoLockEnd();
          s.blCalLockTaken = 0;
        }
      }
    }
    DbgPrintf(1, "<= QVDoCalibrationData ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVSendRawDataControl(DWORD, HDevice *pHDevice, RAWDATACONTROL_VER200 *pControl) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSendRawDataControl -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    // Allowed during a job, since the record is only stored and the transport is not used.
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret, false);
    if (item) {
      if (!pControl) {
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else if (pControl->Version != QV_RECORD_VERSION) {
        DbgPrintf(1, "Not support version = %d", int(pControl->Version));
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else {
        // QVShadingCalibration later takes bytes 4 to 11, 20 and 21 from this copy, and
        // QVReadFlashRAMInfo takes the format from byte 20.
        memcpy(item->Service.abyRawDataControl, pControl, sizeof(item->Service.abyRawDataControl));
      }
    }
    DbgPrintf(1, "<= QVSendRawDataControl ret=%d", int(ret));
    return ret;
  });
}

// Builds a control request from the record that QVSendRawDataControl stored, so that call should
// come first. Only the caller's value and the fixed fields come from elsewhere.
extern "C" long QVShadingCalibration(DWORD, HDevice *pHDevice, BYTE value) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> ShadingCalibration -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item) {
      QvServiceState &s = item->Service;
      const BYTE *control = s.abyRawDataControl;
      CONTROLRAWDATA_VER200 request;
      memset(&request, 0, sizeof(request));
      request.Version = QV_RECORD_VERSION;
      request.Size = 20;
      memcpy(request.Request, control + 4, 8);  // u16 at 4 and bytes 6-11
      request.Request[8] = control[20];
      request.Request[9] = value;
      request.Request[10] = 1;
      const BYTE pass = control[21];
      // Codes other than 0, 1 and 5 are replaced by 1: 5 goes out as 5, but 3 goes out as 1.
      request.Request[11] = pass == 0 || pass == 1 || pass == 5 ? pass : 1;
      CONTROLRAWDATARESULT_VER200 answer;
      ret = SendControlRawData(item, request, &answer);
      // SendControlRawData has already stored this as the last control answer. The separate
      // shading copy is not touched by a later QVSendControlRawData, so the flash size and the
      // colour-pack flag keep their values.
      if (ret == 0) memcpy(s.abyShadingAnswer, &answer, sizeof(s.abyShadingAnswer));
    }
    DbgPrintf(1, "<= ShadingCalibration ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVSendControlRawData(DWORD, HDevice *pHDevice, CONTROLRAWDATA_VER200 *pRequest,
                                     CONTROLRAWDATARESULT_VER200 *pResult) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> SendControlRawData -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item) {
      // The result pointer is required here, although the helper itself would accept null.
      if (!pRequest || !pResult) ret = -VORL_PARAMETER_CHECK_ERROR;
      else ret = SendControlRawData(item, *pRequest, pResult);
    }
    DbgPrintf(1, "<= SendControlRawData ret=%d", int(ret));
    return ret;
  });
}

// Answers from the stored shading answer and raw data control without addressing the device, which
// is why a running job does not refuse it. The size is meaningful once a shading calibration has
// succeeded.
extern "C" long QVReadFlashRAMInfo(DWORD, HDevice *pHDevice, FLASHRAMINFO_VER200 *pInfo) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> ReadFlashRAMInfo -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret, false);
    if (item) {
      if (!pInfo) {
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else {
        const QvServiceState &s = item->Service;
        BYTE info[44] = {};
        Put16(info, QV_RECORD_VERSION);
        Put16(info + 2, 44);
        info[4] = 1;
        info[5] = 4;
        Put32(info + 10, 0xAABBCC);
        DWORD size = Get16(s.abyShadingAnswer + 4);
        const BYTE format = s.abyRawDataControl[20];
        // The format turns the stored count into a size: 2592 gives 2592 / 8 = 324 for formats 0
        // and 1, 2592 * 3 = 7776 for 3 and 4, and stays 2592 otherwise. The shift drops a
        // remainder, so 2593 also gives 324.
        if (format == 0 || format == 1) size >>= 3;
        else if (format == 3 || format == 4) size *= 3;
        Put32(info + 14, size);
        memcpy(pInfo, info, sizeof(info));
      }
    }
    DbgPrintf(1, "<= ReadFlashRAMInfo ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVReadFlashRAMData(DWORD, HDevice *pHDevice, BYTE *buffer, DWORD length) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> ReadFlashRAMData -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item) {
      // A null buffer is accepted when length is 0.
      if (!buffer && length) {
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else {
        // Clearing first leaves zeros, not the caller's old data, wherever the device delivers
        // nothing.
        if (length) memset(buffer, 0, length);
        ret = ReadRawData(item, buffer, length);
        // The item's stored status, when there is one, replaces the helper's result; QVReadRawData
        // returns the helper's result as it is.
        if (ret != 0 && item->lLastStatus != 0) ret = item->lLastStatus;
      }
    }
    DbgPrintf(1, "<= ReadFlashRAMData ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVReadRawData(DWORD, HDevice *pHDevice, BYTE *buffer, DWORD length) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> ReadRawData -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item) {
      if (!buffer && length) ret = -VORL_PARAMETER_CHECK_ERROR;
      else ret = ReadRawData(item, buffer, length);
    }
    DbgPrintf(1, "<= ReadRawData ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVSCSICommand(DWORD, HDevice *pHDevice, SCSICOMMAND_PARAMETER parameter) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVSCSICommand -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item) {
      // One bracket spans the command, data and status phases, which must follow each other in
      // this order.
      IoBracket bracket(item);
      if (!bracket.Ok()) {
        ret = ItemError(item);
      } else {
        PassPhase(item, "Cmd", parameter.pCmd, parameter.CmdSize, parameter.CmdIOType);
        PassPhase(item, "Data", parameter.pData, parameter.DataSize, parameter.DataIOType);
        PassPhase(item, "Status", parameter.pStatus, parameter.StatusSize, parameter.StatusIOType);
      }
    }
    DbgPrintf(1, "<= QVSCSICommand ret=%d", int(ret));
    return ret;
  });
}

extern "C" long QVUSBBypass(DWORD, HDevice *pHDevice, USBBYPASS_PARAMETER parameter, BYTE *data) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVUSBBypass -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item) {
      DbgPrintf(1, " PipeType = %d", int(parameter.PipeType));
      if (!data) {
        ret = -VORL_PARAMETER_CHECK_ERROR;
      } else if (parameter.PipeType == 0) {
        const BYTE *sp = parameter.u.Control.SetupPacket;
        DbgPrintf(1, " SetupPacket = 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X 0x%02X", sp[0], sp[1], sp[2],
                  sp[3], sp[4], sp[5], sp[6], sp[7]);
        DbgPrintf(1, " dwDataSize = %d", int(parameter.u.Control.dwDataSize));
        DbgPrintf(1, " dwTimeOut = %d", int(parameter.u.Control.dwTimeOut));
        item->pIoObject->DoIoPass(2, data, parameter.u.Control.dwDataSize, parameter.u.Control.dwTimeOut);
      } else if (parameter.PipeType == 1 || parameter.PipeType == 2) {
        DbgPrintf(1, " Direct = %d", int(parameter.u.Pipe.Direct));
        DbgPrintf(1, " dwDataSize = %d", int(parameter.u.Pipe.dwDataSize));
        DbgPrintf(1, " dwTimeOut = %d", int(parameter.u.Pipe.dwTimeOut));
        // Pipe type 2 becomes transfer type 5 whatever Direct says. For pipe type 1, Direct
        // chooses 3 when set and 4 when zero.
        const QVUSBIOTYPE type = parameter.PipeType == 2 ? 5 : parameter.u.Pipe.Direct ? 3 : 4;
        item->pIoObject->DoIoPass(type, data, parameter.u.Pipe.dwDataSize, parameter.u.Pipe.dwTimeOut);
      }
    }
    DbgPrintf(1, "<= QVUSBBypass ret=%d", int(ret));
    return ret;
  });
}

// Takes the transport's lock and leaves it held on return, so each successful call needs a
// matching QVIOUnlock.
extern "C" long QVIOLock(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVIOLock -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item && !item->pIoObject->IoLockStart()) {
      ret = TransportError(item);
      // A failed lock can leave no transport status, and a result of 0 would tell the caller that
      // the lock is held.
      if (ret == 0) ret = -VORL_SYSTEM_ERROR;
    }
    DbgPrintf(1, "<= QVIOLock ret=%d", int(ret));
    return ret;
  });
}

// A running job refuses this call like the others, which keeps a caller from ending a lock that
// the job's thread relies on.
extern "C" long QVIOUnlock(DWORD, HDevice *pHDevice) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVIOUnlock -------> HDevice = %d", LoggedHandle(pHDevice));
    long ret = 0;
    CScannerManagerScannerItem *item = ServiceItem(pHDevice, &ret);
    if (item) item->pIoObject->IoLockEnd();
    DbgPrintf(1, "<= QVIOUnlock ret=%d", int(ret));
    return ret;
  });
}
