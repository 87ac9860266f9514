// Fuzzes the INI reader: the input is the file's text, read with every type.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "frame/PMSettings.h"

namespace {
// One temporary file serves the whole process: created on the first input, rewritten for each
// later one and unlinked at exit.
std::string g_path;
void removeFile() { unlink(g_path.c_str()); }
}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (g_path.empty()) {
    char tmpl[] = "/tmp/pm_ini_fuzzXXXXXX";
    int fd = mkstemp(tmpl);
    if (fd < 0) return 0;
    close(fd);
    g_path = tmpl;
    atexit(removeFile);
  }
  // Mode "wb" truncates, so a short input is not followed by the tail of a longer earlier one.
  FILE *f = fopen(g_path.c_str(), "wb");
  if (!f) return 0;
  fwrite(data, 1, size, f);
  fclose(f);

  static const char *const sections[] = {"Pixmend", "vid_3A5C&pid_2ECD", "", "S"};
  // The key "a=b" contains the separator itself.
  static const char *const keys[] = {"DebugLevel", "ModelSeries", "k", "a=b"};
  for (const char *section : sections) {
    ReadIniFile(g_path.c_str(), section, nullptr, nullptr, nullptr, 'i');
    for (const char *key : keys) {
      int32_t i = 0;
      // room is passed by address, so it is set again before each read to match the buffer that
      // follows.
      int room = 4;
      ReadIniFile(g_path.c_str(), section, key, &i, &room, 'i');
      uint64_t x = 0;
      room = 8;
      ReadIniFile(g_path.c_str(), section, key, &x, &room, 'x');
      char text[16];
      room = sizeof text;
      ReadIniFile(g_path.c_str(), section, key, text, &room, 's');
    }
  }
  int32_t v = 0;
  int room = 4;
  ReadScannerSettings(g_path.c_str(), "vid_3A5C&pid_2ECD", "k", &v, &room, 'i');
  return 0;
}
