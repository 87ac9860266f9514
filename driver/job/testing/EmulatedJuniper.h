// The emulated scanner (test libusb) opened through the driver as the shipped
// model, for the job tests that run whole jobs against it.
#pragma once
#include <cstdio>

#include "api/QvDriverApi.h"
#include "base/QvStatus.h"
#include "device/CScannerManagerScannerItem.h"
#include "device/DeviceDescription.h"
#include "device/QvDriverState.h"
#include "job/ScannerModels.h"

class EmulatedJuniper {
 public:
  // serial: the emulator's device, as its scenario names it.
  EmulatedJuniper(DWORD apid, const char *serial)
      : apid_(apid),
        table_{CDeviceDescription(QV_LINK_USB, "CJuniper", &NewJuniper, QV_USB_VENDOR_ID, QV_USB_PRODUCT_ID),
               CDeviceDescription()} {
    SetDeviceTable(table_);
    char id[96];
    snprintf(id, sizeof(id), "usb:0x%04X:0x%04X:%s", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID), serial);
    ok = QVInitializeDriver(apid_) == 0 && QVInitializeDevice(apid_, id, &h) == 0;
    item = ok ? FindScannerItem(&h) : nullptr;
  }
  ~EmulatedJuniper() {
    if (ok) QVTerminateDevice(apid_, &h);
    QVTerminateDriver(apid_);
    SetDeviceTable(nullptr);
  }
  EmulatedJuniper(const EmulatedJuniper &) = delete;
  EmulatedJuniper &operator=(const EmulatedJuniper &) = delete;

  HDevice h = 0;
  bool ok = false;
  CScannerManagerScannerItem *item = nullptr;

 private:
  static CScanner *NewJuniper() { return new CJuniper(); }
  DWORD apid_;
  CDeviceDescription table_[2];
};
