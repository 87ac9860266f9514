// Arbitrary lines through the device-list and scan-link readers: every field stays
// terminated inside its 128 bytes, whatever the line holds.
#include <cstdint>
#include <cstring>
#include <string>

#include "NorvexDeviceList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
  XRL_Device_Info xrl{};
  while (start <= text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(start, end - start);
    Device_NameInfo info{};
    UINT vid = 0, pid = 0;
    if (ParseDeviceListLine(line.c_str(), &info, &vid, &pid)) {
      if (strnlen(info.devModelName, kNameInfoSize) == kNameInfoSize || !info.devModelName[0]) __builtin_trap();
      if (strnlen(info.devType, kNameInfoSize) == kNameInfoSize) __builtin_trap();
      if (strnlen(info.devDisplayName, kNameInfoSize) == kNameInfoSize) __builtin_trap();
    }
    ParseXrlLine(line.c_str(), &xrl);
    start = end + 1;
  }
  if (strnlen(xrl.xrlDevModelName, kNameInfoSize) == kNameInfoSize ||
      strnlen(xrl.xrlDevVendorName, kNameInfoSize) == kNameInfoSize ||
      strnlen(xrl.xrlDevSerialNumber, kNameInfoSize) == kNameInfoSize)
    __builtin_trap();
  // The whole text as the scan-link reader takes it, and the refusal check on it.
  XRL_Device_Info whole{};
  ParseXrlLine(text.c_str(), &whole);
  if (strnlen(whole.xrlDevSerialNumber, kNameInfoSize) == kNameInfoSize) __builtin_trap();
  (void)XrlRefusal(text);
  return 0;
}
