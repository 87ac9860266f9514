/*
 * Opens debug files in three layers: the quiet call gives a descriptor or a reason, the next logs
 * that reason, the last wraps the descriptor in a stream.
 */
#include "core/PMDebugFile.h"

#include <unistd.h>

#include <string>

#include "core/PMDebug.h"

int PMOpenDebugFileQuietly(const char *path, WriteStart start, std::string *reason) {
  if (!path || !*path) {
    *reason = "it is no file name";
    return -1;
  }
  return OpenPrivateFileInFolder(path, geteuid(), start, reason);
}

int PMOpenDebugFile(const char *path, WriteStart start) {
  std::string reason;
  const int fd = PMOpenDebugFileQuietly(path, start, &reason);
  // The logger opens its own file through the quiet call, so this line cannot recurse.
  if (fd < 0)
    MDBG(1, "", "", "[%s:%d] %s Debug file \"%s\" is refused: %s\n", PM_SOURCE_FILE, __LINE__, __func__,
         path ? path : "", reason.c_str());
  return fd;
}

FILE *PMOpenDebugStream(const char *path, WriteStart start, const char *mode) {
  const int fd = PMOpenDebugFile(path, start);
  if (fd < 0) return nullptr;
  FILE *f = fdopen(fd, mode);
  // fdopen takes over the descriptor only when it succeeds.
  if (!f) close(fd);
  return f;
}
