// Where the library file lives: found once through the dynamic loader and kept.
#include <cstring>
#include <mutex>
#include <string>

#include "OwnFileFolder.h"
#include "core/PMSettings.h"

namespace {
std::mutex g_pathMutex;
std::string g_libraryDir;  // with trailing "/", empty until found
}  // namespace

int GetCurrentPath(int size, char *buf) {
  if (!buf || size <= 0) return 0;
  buf[0] = '\0';
  std::lock_guard<std::mutex> lock(g_pathMutex);
  if (g_libraryDir.empty()) g_libraryDir = OwnFileFolder();
  if (g_libraryDir.empty()) return 0;
  const size_t n = g_libraryDir.size() < static_cast<size_t>(size) - 1 ? g_libraryDir.size() : size - 1;
  memcpy(buf, g_libraryDir.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}
