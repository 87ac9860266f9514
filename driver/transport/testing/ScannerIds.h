// The device manager's filter as the transport tests see it: a device is
// served when it carries the scanners' USB identifiers.
#pragma once
#include "transport/IoObject.h"

namespace qvtest {

inline bool AcceptScannerIds(const QvDrvDeviceInformation *record) {
  return record->Block.Usb.wVID == QV_USB_VENDOR_ID && record->Block.Usb.wPID == QV_USB_PRODUCT_ID;
}

}  // namespace qvtest
