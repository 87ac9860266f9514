#include "NorvexBackendPath.h"

#include <cstring>
#include <string>

#include "OwnFileFolder.h"

long GetBackendCurrentPath(unsigned int size, char *path) {
  if (!path || size == 0) return 0;
  path[0] = '\0';
  const std::string dir = KeptOwnFileFolder();  // with trailing "/"
  if (dir.empty()) return 0;
  // A cut folder name would send library searches elsewhere: report none instead.
  if (dir.size() >= size) return 0;
  memcpy(path, dir.c_str(), dir.size() + 1);
  return long(dir.size());
}
