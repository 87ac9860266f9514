// The USB transport (libusb-0.1): lists the devices on the buses, opens the
// scanner interface of one, and carries the exchanges over its control and
// bulk pipes; the button report comes from the interrupt pipe.
#pragma once
#include <vector>

#include "transport/IoObject.h"
#include "transport/LibUsb0Api.h"

struct LibUsbIoHandleStructure {
  struct usb_device *pDevice = nullptr;  // the library's device
  usb_dev_handle *pHandle = nullptr;     // the open device; null: not open
  bool blClaimed = false;                // the interface is claimed
  int nInterface = 0;                    // the scanner interface's number
  BYTE byControlPipe = 0;                // endpoint addresses
  BYTE byBulkInPipe = 0;                 // (the same)
  BYTE byBulkOutPipe = 0;                // (the same)
  BYTE byInterruptInPipe = 0;  // 0: the interface has none
};

// The devices of every bus, in the library's order.
struct LibUsbIOListDeviceHandleStruct {
  struct usb_bus *pBusses = nullptr;         // the library's bus list
  std::vector<struct usb_device *> Devices;  // every device of every bus
};

class CUsbIO : public IoObject {
public:
  explicit CUsbIO(WORD ctrlId = 0) : IoObject(ctrlId) {}
  ~CUsbIO() override;

  // One record per USB device present (the devices accept takes are opened for
  // their names and serial number). The array is released with delete[].
  static void GetDeviceList(QvDrvDeviceInformation **list, unsigned long *count, IoDeviceFilter accept);
  // An opened transport for the record, or null.
  static IoObject *Create(const QvDrvDeviceInformation *info, WORD ctrlId);

  bool InitializeDevice(const QvDrvDeviceInformation *info) override;
  bool TerminateDevice() override;
  bool CheckDevice() override;
  bool GetButtonStatus(BYTE *report) override;

  void LibUsbGetUSBID(WORD *vid, WORD *pid) const;
  static const char *LibUsbGetUSBSpeed() { return "USB"; }
  bool LibUsbInterruptWrite(const BYTE *data, DWORD length);
  bool LibUsbCheckDevice() const { return true; }
  // A reduced exchange: control identifier checked in data and status, status
  // 0 and 2 both success, no sense request and no status set.
  bool DoSimpleIo(BYTE *block, BYTE *buffer, DWORD inSize, DWORD outSize);

protected:
  bool CarrierSend(IoPhase phase, const BYTE *data, DWORD length) override;
  bool CarrierReceive(IoPhase phase, BYTE *data, DWORD length) override;
  const char *IoName() const override { return "CUsbIO"; }

private:
  static bool MakeDeviceList(LibUsbIOListDeviceHandleStruct *list);
  // Finds the scanner interface and its pipes, opens and claims it.
  static bool LibUsbInitializeQvSCSIInterface(LibUsbIoHandleStructure *h);
  static void LibUsbClose(LibUsbIoHandleStructure *h);
  bool BulkWrite(const BYTE *data, DWORD length);
  bool BulkRead(BYTE *data, DWORD length);

  LibUsbIoHandleStructure *pHandle = nullptr;  // the open device; null: none
};
