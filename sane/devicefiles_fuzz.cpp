// Arbitrary lines through the device-list reader and arbitrary text through the
// scan-link reader: every field stays terminated inside its 128 bytes, whatever the
// text holds, and the verdict and its reason agree.
#include <cstdint>
#include <cstring>
#include <string>

#include "NorvexDeviceList.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string text(reinterpret_cast<const char *>(data), size);
  size_t start = 0;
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
    start = end + 1;
  }
  // The whole text as the scan-link reader takes it.
  XRL_Device_Info xrl{};
  std::string refusal;
  const bool offered = XrlInfoFromText(text, &xrl, &refusal);
  if (offered != refusal.empty() || XrlRefusal(text) != refusal) __builtin_trap();
  if (offered && (strnlen(xrl.xrlDevModelName, kNameInfoSize) == kNameInfoSize ||
                  strnlen(xrl.xrlDevVendorName, kNameInfoSize) == kNameInfoSize ||
                  strnlen(xrl.xrlDevSerialNumber, kNameInfoSize) == kNameInfoSize || !xrl.xrlDevSerialNumber[0]))
    __builtin_trap();
  return 0;
}
