// Fuzzes the INI reader: the input is the file's text, read with every type.
#include <cstdint>

#include "fuzz/FuzzInputFile.h"
#include "core/PMSettings.h"

// Section and key names are fixed and only the file's text varies; an input that cannot be written
// to a file is skipped.
extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const char *path = fuzz::WriteInputFile(data, size);
  if (!path) return 0;

  static const char *const sections[] = {"Pixmend", "vid_3A5C&pid_2ECD", "", "S"};
  static const char *const keys[] = {"DebugLevel", "ModelSeries", "k", "a=b"};
  for (const char *section : sections) {
    ReadIniFile(path, section, nullptr, nullptr, nullptr, 'i');
    for (const char *key : keys) {
      int32_t i = 0;
      // room goes in by pointer, so it is set again before each read to the size of the buffer
      // beside it: 4, 8, then 16.
      int room = 4;
      ReadIniFile(path, section, key, &i, &room, 'i');
      uint64_t x = 0;
      room = 8;
      ReadIniFile(path, section, key, &x, &room, 'x');
      char text[16];
      room = sizeof text;
      ReadIniFile(path, section, key, text, &room, 's');
    }
  }
  int32_t v = 0;
  int room = 4;
  ReadScannerSettings(path, "vid_3A5C&pid_2ECD", "k", &v, &room, 'i');
  return 0;
}
