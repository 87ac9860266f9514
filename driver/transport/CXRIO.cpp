/*
 * Carries the scanner's commands and data through a CXRClient that talks to a service over a
 * message queue and shared memory. GetDeviceList turns the device file's entry into a record, and
 * Create builds an object from such a record. InitializeDevice has to set up the client before
 * anything can be transferred; until then the carrier methods and GetButtonStatus return false.
 */
#include "transport/CXRIO.h"

#include <cstdio>
#include <cstring>
#include <new>

#include "base/QvDbg.h"
#include "base/QvStatus.h"
#include "transport/XrlDeviceFile.h"

// The call names its class because virtual dispatch no longer reaches derived classes in a
// destructor. The client is released only after the base class has shut down.
CXRIO::~CXRIO() {
  CXRIO::TerminateDevice();
  pClient.reset();
}

IoObject *CXRIO::Create(const QvDrvDeviceInformation *info, WORD ctrlId) {
  CXRIO *io = new (std::nothrow) CXRIO("", ctrlId);
  if (io && !io->InitializeDevice(info)) {
    delete io;
    io = nullptr;
  }
  return io;
}

void CXRIO::GetDeviceList(QvDrvDeviceInformation **list, unsigned long *count, IoDeviceFilter accept) {
  *list = nullptr;
  *count = 0;
  XrlDeviceEntry entry;
  if (!ReadXrlDeviceFile(&entry)) return;
  // Allocated as an array of one, since the caller releases the list with delete[].
  QvDrvDeviceInformation *record = new (std::nothrow) QvDrvDeviceInformation[1];
  if (!record) return;
  FillXrlDeviceRecord(entry, record);
  if (!accept(record)) {
    delete[] record;
    return;
  }
  // The service's lock for this device; the record has no field for it.
  char lockName[256];
  snprintf(lockName, sizeof(lockName), "/private/tmp/.lockfile_%04X%04X%s", entry.wVID, entry.wPID,
           entry.szSerialNo);
  DbgPrintf(1, " device info LockName = %s", lockName);
  *list = record;
  *count = 1;
}

bool CXRIO::InitializeDevice(const QvDrvDeviceInformation *info) {
  DbgPrintf(1, "=>CXRIO::InitializeDevice");
  bool ret = false;
  // The client is made once and reused by later calls. If its queue or shared memory cannot be set
  // up it is discarded, so the next call starts from nothing.
  if (!pClient) {
    pClient.reset(new (std::nothrow) CXRClient(szSuffix));
    if (pClient && pClient->InitMsgQueue() && pClient->InitSharedMemory()) {
      pClient->SetCancelFlag(IoCancelFlag());
    } else {
      pClient.reset();
    }
  }
  if (pClient) ret = IoObject::InitializeDevice(info);
  if (!ret) SetLastStatus(-VORL_SYSTEM_ERROR);
  DbgPrintf(1, "<=CXRIO::InitializeDevice = %d", ret);
  return ret;
}

bool CXRIO::TerminateDevice() {
  DbgPrintf(1, "=>CXRIO::TerminateDevice");
  DbgPrintf(1, "<=CXRIO::TerminateDevice");
  return IoObject::TerminateDevice();
}

bool CXRIO::CarrierSend(IoPhase phase, const BYTE *data, DWORD length) {
  if (!pClient) return false;
  BYTE *buffer = const_cast<BYTE *>(data);  // sends only read from it
  return pClient->Io(phase == IoPhase::Command ? XRMSG_CONTROL_OUT : XRMSG_BULK_OUT, buffer, length);
}

bool CXRIO::CarrierReceive(IoPhase, BYTE *data, DWORD length) {
  return pClient && pClient->Io(XRMSG_BULK_IN, data, length);
}

bool CXRIO::GetButtonStatus(BYTE *report) {
  BYTE buffer[8] = {};
  // The buffer is one byte longer than the report handed on. A null report still performs the read
  // and returns its result.
  if (!pClient || !pClient->InterruptIn(true, 1, buffer, sizeof(buffer))) {
    SetLastStatus(-VORL_SYSTEM_ERROR);
    return false;
  }
  // The report is 7 bytes (press state, five buttons, function number).
  if (report) memcpy(report, buffer, 7);
  return true;
}
