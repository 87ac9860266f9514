#include "NorvexBackendPath.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

namespace {
std::mutex g_pathMutex;
std::string g_backendDir;  // with trailing "/", empty until found
}  // namespace

long GetBackendCurrentPath(unsigned int size, char *path) {
  if (!path || size == 0) return 0;
  path[0] = '\0';
  std::lock_guard<std::mutex> lock(g_pathMutex);
  if (g_backendDir.empty()) {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&GetBackendCurrentPath), &info) || !info.dli_fname) return 0;
    char real[PATH_MAX];
    std::string file;
    if (realpath(info.dli_fname, real))
      file = real;
    else if (info.dli_fname[0] == '/')
      file = info.dli_fname;
    else
      return 0;
    const size_t slash = file.rfind('/');
    if (slash == std::string::npos) return 0;
    g_backendDir = file.substr(0, slash + 1);
  }
  // A cut folder name would send library searches elsewhere: report none instead.
  if (g_backendDir.size() >= size) return 0;
  memcpy(path, g_backendDir.c_str(), g_backendDir.size() + 1);
  return long(g_backendDir.size());
}
