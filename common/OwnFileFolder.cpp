/*
 * Asks dladdr which loaded module contains this code, resolves that path with realpath, and keeps
 * everything up to the last slash; the second function holds a non-empty result in a static string
 * guarded by a mutex.
 */
#include "OwnFileFolder.h"

#include <dlfcn.h>

#include <climits>
#include <cstdlib>
#include <mutex>

std::string OwnFileFolder() {
  Dl_info info;
  if (!dladdr(reinterpret_cast<void *>(&OwnFileFolder), &info) || !info.dli_fname) return "";
  char real[PATH_MAX];
  std::string file;
  if (realpath(info.dli_fname, real))
    file = real;
  else if (info.dli_fname[0] == '/')
    file = info.dli_fname;
  else
    return "";
  const size_t slash = file.rfind('/');
  return slash == std::string::npos ? "" : file.substr(0, slash + 1);
}

std::string KeptOwnFileFolder() {
  static std::mutex mutex;
  static std::string folder;  // empty until found
  std::lock_guard<std::mutex> lock(mutex);
  if (folder.empty()) folder = OwnFileFolder();
  return folder;
}
