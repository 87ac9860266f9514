/*
 * Builds a scenario's USB device descriptor, its configuration descriptor and the texts for string
 * indexes 1 to 3, which the device descriptor refers to.
 */
#include "usb_descriptors.h"

namespace qvemu {

Bytes device_descriptor(const Scenario& s) {
  return Bytes{18,  1, 0x00, 0x02, 0, 0, 0, 64, uint8_t(s.usb_vendor), uint8_t(s.usb_vendor >> 8),
               uint8_t(s.usb_product), uint8_t(s.usb_product >> 8), 0x00, 0x01, 1, 2, 3, 1};
}

Bytes config_descriptor(const Scenario& s) {
  uint8_t interfaces = s.printer_only ? 1 : s.printer_interface ? 2 : 1;
  Bytes b{9, 2, 0, 0, interfaces, uint8_t(s.usb_unconfigured ? 0 : 1), 0, 0xC0, 50};
  uint8_t number = 0;
  if (s.printer_interface) {
    // Taking number++ here gives the printer interface 0 and moves the scanner interface to 1.
    Bytes p{9, 4, number++, 0, 2, 7, 1, 2, 0, 7, 5, 0x84, 2, 0x00, 0x02, 0, 7, 5, 0x05, 2, 0x00, 0x02, 0};
    b.insert(b.end(), p.begin(), p.end());
  }
  if (s.printer_only) {
    b[2] = uint8_t(b.size());
    return b;
  }
  Bytes sc{9, 4, number, 0, 3, 0xFF, 0, 0, 0,
           7, 5, kEpBulkIn, 2, 0x00, 0x02, 0,
           7, 5, kEpBulkOut, 2, 0x00, 0x02, 0,
           7, 5, kEpInterruptIn, 3, 8, 0, 10};
  b.insert(b.end(), sc.begin(), sc.end());
  // The total length, low byte first, is known only now: 9 + 30 = 39 bytes for the scanner alone,
  // 62 with the 23 printer bytes.
  b[2] = uint8_t(b.size());
  b[3] = uint8_t(b.size() >> 8);
  return b;
}

std::string string_text(const Scenario& s, int index) {
  switch (index) {
    case 1: return s.vendor;
    case 2: return s.model;
    case 3: return s.serial;
    default: return std::string();
  }
}

}  // namespace qvemu
