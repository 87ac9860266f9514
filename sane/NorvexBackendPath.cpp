#include "NorvexBackendPath.h"

#include <cstring>
#include <mutex>
#include <string>

#include "OwnFileFolder.h"

namespace {
std::mutex g_pathMutex;
std::string g_backendDir;  // with trailing "/", empty until found
}  // namespace

long GetBackendCurrentPath(unsigned int size, char *path) {
  if (!path || size == 0) return 0;
  path[0] = '\0';
  std::lock_guard<std::mutex> lock(g_pathMutex);
  if (g_backendDir.empty()) g_backendDir = OwnFileFolder();
  if (g_backendDir.empty()) return 0;
  // A cut folder name would send library searches elsewhere: report none instead.
  if (g_backendDir.size() >= size) return 0;
  memcpy(path, g_backendDir.c_str(), g_backendDir.size() + 1);
  return long(g_backendDir.size());
}
