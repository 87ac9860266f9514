// The frame every QV function shares: the driver's process-wide objects, the
// item of a handle, the bracket of the device work, the item's error, the
// records handed out; and the device bring-up, close and job stop below them.
#pragma once
#include "api/QvDriverApi.h"
#include "base/QvStatus.h"
#include "device/QvDriverState.h"
#include "device/QvItemCalls.h"

// A block from the memory manager; null without driver or memory.
void *NewRecord(size_t size);
void DeleteRecord(void *block);
// "usb", "scsi", "dualusb", "tcpip", "virtual" or "???" by link type.
const char *LinkInterfaceName(DWORD link);
// The control identifier of an application identifier.
WORD CtrlIDFromAPID(DWORD APID);
// The handle number that the log lines show; 0 without a handle.
inline int LoggedHandle(const HDevice *pHDevice) { return pHDevice ? int(*pHDevice) : 0; }

// Device bring-up and take-down (also used by the reset of the general operation).
bool InternalInitializeScanner(CScannerManagerScannerItem *item);
bool InternalTerminateScanner(CScannerManagerScannerItem *item);
// Resets an opened device (level 0: job stop, device down and up again);
// false with the reason in the item.
bool InternalResetDevice(DWORD APID, HDevice *pHDevice, CScannerManagerScannerItem *item);
// Closes a device: ends its job and takes the device down; 0 or the item's
// error. QVTerminateDevice and the driver's stop both close devices with it.
long InternalCloseDevice(CScannerManagerScannerItem *item);
// What stopping a job does on a device: ends a running job and resets the
// imprinter's job settings.
long InternalStopJob(DWORD APID, HDevice *pHDevice);
// The page start and end of QVStartScan and QVStopScan (the read-back uses them too).
// lend: the page's destination the application lent, or null.
long InternalStartScan(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long blockSize,
                       const QV_PAGE_DESTINATION *lend = nullptr);
long InternalStopScanOfHandle(HDevice *pHDevice, long ctrl);
// Cancels and ends a running job of the item, joining its threads; the result
// of the implied page end.
long EndRunningJob(CScannerManagerScannerItem *item);
