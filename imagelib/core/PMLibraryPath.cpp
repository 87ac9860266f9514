// Where the library file lives: found once through the dynamic loader and kept.
#include <cstring>
#include <string>

#include "OwnFileFolder.h"
#include "core/PMSettings.h"

int GetCurrentPath(int size, char *buf) {
  if (!buf || size <= 0) return 0;
  buf[0] = '\0';
  const std::string dir = KeptOwnFileFolder();  // with trailing "/"
  if (dir.empty()) return 0;
  const size_t n = dir.size() < static_cast<size_t>(size) - 1 ? dir.size() : size - 1;
  memcpy(buf, dir.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}
