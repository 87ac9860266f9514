// What every call on a device item shares: its error words and the bracket
// of its device work.
#pragma once
#include "device/CScannerManagerScannerItem.h"

// The code of a failed step: the item's error, else a general system error.
long ItemError(CScannerManagerScannerItem *item);
// Copies the transport's status into the item's error word; returns the item's error.
long TransportError(CScannerManagerScannerItem *item);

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
  CScannerManagerScannerItem *pItem;  // the device's item
  bool blOk;                          // flag: IoLockStart succeeded
};
