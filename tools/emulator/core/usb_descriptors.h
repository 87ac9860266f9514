// USB descriptors of the emulated scanner, shared by the link and the libusb stand-ins.
#pragma once
#include <string>

#include "bytes.h"
#include "scenario.h"

namespace qvemu {

constexpr uint8_t kEpBulkIn = 0x81;
constexpr uint8_t kEpBulkOut = 0x02;
constexpr uint8_t kEpInterruptIn = 0x83;

Bytes device_descriptor(const Scenario& s);
// The whole configuration: configuration, interface and endpoint descriptors.
Bytes config_descriptor(const Scenario& s);
// String descriptor text: 1 manufacturer, 2 product, 3 serial number; empty for any other index.
std::string string_text(const Scenario& s, int index);

}  // namespace qvemu
