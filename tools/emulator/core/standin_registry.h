// The emulated devices a libusb stand-in presents, built once per process from
// QV_EMU_SCENARIO (scenario files separated by ':'); without it, one default scanner.
// QV_EMU_LOG names the command log of devices whose scenario names none (".N" is
// appended for the second device on).
#pragma once
#include <memory>
#include <chrono>
#include <mutex>
#include <vector>

#include "device.h"

namespace qvemu {

struct EmuDevice {
  std::unique_ptr<Device> dev;
  std::mutex mu;        // one transfer at a time
  Bytes device_desc;
  Bytes config_desc;
  uint8_t bus = 1;
  uint8_t address = 0;
  int configuration = 1;
  bool claimed = false;
  // A stall in progress: reads time out until then, the data kept (a cancel can break in).
  bool stalled = false;
  std::chrono::steady_clock::time_point stall_until;
};

std::vector<EmuDevice*>& standin_devices();

}  // namespace qvemu
