// Process-wide state of the driver and the frame every QV function shares:
// find the item of a handle, bracket the device work, take the item's error.
#pragma once
#include <atomic>

#include "device/CLLDMemoryManager.h"
#include "device/CScannerManager.h"
#include "api/QvDriverApi.h"
#include "base/QvStatus.h"

class CPixmend;

extern std::atomic<CScannerManager *> pManager;
extern std::atomic<CLLDMemoryManager *> pMemManager;
extern std::atomic<CPixmend *> pPixmend;

// The item of the handle behind the pointer; null without manager or handle.
CScannerManagerScannerItem *FindScannerItem(const HDevice *pHDevice);
// The code of a failed step: the item's error, else a general system error.
long ItemError(CScannerManagerScannerItem *item);
// Copies the transport's status into the item's error word; returns the item's error.
long TransportError(CScannerManagerScannerItem *item);
// A block from the memory manager; null without driver or memory.
void *NewRecord(size_t size);
void DeleteRecord(void *block);
// "usb", "scsi", "dualusb", "tcpip", "virtual" or "???" by link type.
const char *LinkInterfaceName(DWORD link);
// The control identifier of an application identifier.
WORD CtrlIDFromAPID(DWORD APID);

// Device work of one call: IoLockStart when built, IoLockEnd when left (also
// after a failed start). A failed start leaves the transport's status in the item.
class IoBracket {
public:
  explicit IoBracket(CScannerManagerScannerItem *item);
  ~IoBracket();
  IoBracket(const IoBracket &) = delete;
  IoBracket &operator=(const IoBracket &) = delete;
  bool Ok() const { return blOk; }

private:
  CScannerManagerScannerItem *pItem;
  bool blOk;
};

// Device bring-up and take-down (also used by the reset of the general operation).
bool InternalInitializeScanner(CScannerManagerScannerItem *item);
bool InternalTerminateScanner(CScannerManagerScannerItem *item);
// What stopping a job does on a device: ends a running job and resets the
// imprinter's job settings.
long InternalStopJob(DWORD APID, HDevice *pHDevice);
// Cancels and ends a running job of the item, joining its threads; the result
// of the implied page end.
long EndRunningJob(CScannerManagerScannerItem *item);
