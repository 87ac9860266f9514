// Where the library file lives: found once through the dynamic loader and kept.
#include <dlfcn.h>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>

#include "core/PMSettings.h"

namespace {
std::mutex g_pathMutex;
std::string g_libraryDir;  // with trailing "/", empty until found
}  // namespace

int GetCurrentPath(int size, char *buf) {
  if (!buf || size <= 0) return 0;
  buf[0] = '\0';
  std::lock_guard<std::mutex> lock(g_pathMutex);
  if (g_libraryDir.empty()) {
    Dl_info info;
    if (!dladdr(reinterpret_cast<void *>(&GetCurrentPath), &info) || !info.dli_fname) return 0;
    char real[PATH_MAX];
    std::string file;
    if (realpath(info.dli_fname, real))
      file = real;
    else if (info.dli_fname[0] == '/')
      file = info.dli_fname;
    else
      return 0;
    size_t slash = file.rfind('/');
    if (slash == std::string::npos) return 0;
    g_libraryDir = file.substr(0, slash + 1);
  }
  const size_t n = g_libraryDir.size() < static_cast<size_t>(size) - 1 ? g_libraryDir.size() : size - 1;
  memcpy(buf, g_libraryDir.data(), n);
  buf[n] = '\0';
  return static_cast<int>(n);
}
