// Arbitrary text through the JSON reader and the device-file checks: no input
// may crash, hang or read outside the text.
#include <cstdint>
#include <cstring>
#include <vector>

#include "transport/XrlDeviceFile.h"
#include "mJSONParser.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  std::vector<char> text(data, data + size);
  text.push_back('\0');
  mJSONParser json;
  long offset = 0;
  if (json.Load(text.data(), &offset)) {
    static const char *const kPaths[] = {"VendorName", "a", "a.b", "a[0]", "a[1].b", "list[9]",
                                         "x.y.z", "a[12]"};
    for (const char *path : kPaths) {
      char *value = nullptr;
      int type = 0;
      if (json.GetKeyValue(path, &value, &type) && strlen(value) > size) __builtin_trap();
    }
  } else if (offset < 0 || size_t(offset) > size) {
    __builtin_trap();
  }
  XrlDeviceEntry entry;
  ParseXrlDeviceText(text.data(), size, &entry);
  return 0;
}
