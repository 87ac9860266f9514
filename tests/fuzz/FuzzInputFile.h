// For fuzz targets whose reader takes a file name: writes each input over one
// private temporary file (mkstemp, removed at exit) and returns its path.
#pragma once
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace fuzz {

inline std::string &InputPath() {
  static std::string path;
  return path;
}

inline void RemoveInputFile() { unlink(InputPath().c_str()); }

// nullptr when the file cannot be made or written.
inline const char *WriteInputFile(const uint8_t *data, size_t size) {
  std::string &path = InputPath();
  if (path.empty()) {
    char tmpl[] = "/tmp/qv_fuzz_inputXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return nullptr;
    close(fd);
    path = tmpl;
    atexit(RemoveInputFile);
  }
  FILE *f = fopen(path.c_str(), "wb");
  if (!f) return nullptr;
  const bool ok = fwrite(data, 1, size, f) == size;
  return (fclose(f) == 0 && ok) ? path.c_str() : nullptr;
}

}  // namespace fuzz
