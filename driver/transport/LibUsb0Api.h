// The libusb-0.1 calls the USB transport makes, gathered in one table so that
// tests can put a stand-in device behind them.
#pragma once
#include <usb.h>

struct LibUsb0Api {
  void (*init)();
  int (*find_busses)();
  int (*find_devices)();
  struct usb_bus *(*get_busses)();
  usb_dev_handle *(*open)(struct usb_device *dev);
  int (*close)(usb_dev_handle *dev);
  int (*set_configuration)(usb_dev_handle *dev, int configuration);
  int (*claim_interface)(usb_dev_handle *dev, int interface);
  int (*release_interface)(usb_dev_handle *dev, int interface);
  int (*get_string_simple)(usb_dev_handle *dev, int index, char *buf, size_t buflen);
  int (*control_msg)(usb_dev_handle *dev, int requesttype, int request, int value, int index,
                     char *bytes, int size, int timeout);
  int (*bulk_write)(usb_dev_handle *dev, int ep, const char *bytes, int size, int timeout);
  int (*bulk_read)(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout);
  int (*interrupt_write)(usb_dev_handle *dev, int ep, const char *bytes, int size, int timeout);
  int (*interrupt_read)(usb_dev_handle *dev, int ep, char *bytes, int size, int timeout);
};

// The table in use: the library's functions unless a test replaced them.
const LibUsb0Api &QvLibUsb();
// Tests only: null restores the library's functions.
void QvSetLibUsbForTest(const LibUsb0Api *api);
