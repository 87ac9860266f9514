// Settings files (INI text) and the library's own location.
#pragma once
#include <cstddef>
#include <cstdint>
#include <cstdio>

#include "core/Pixmend.h"

// Settings and the data files beside them are read only from regular files up to these
// sizes: a settings file is a few kilobytes, the data files (tables, networks) larger.
constexpr uint64_t kSettingsFileMaxBytes = 1024 * 1024;
constexpr uint64_t kSettingsDataFileMaxBytes = 64 * 1024 * 1024;

#define PM_INI_DEFAULT_NAME "Pixmend.ini"
#define PM_INI_MAIN_SECTION "Pixmend"

// One setting of an INI file. type: 'd'/'i' int32 (*ioSize = 4), 'x'/'X' 64-bit
// (*ioSize must be 8), 's' text (*ioSize: room in, length out; always terminated).
// 0 found, SS_ILLEGALPARAM (-1009) missing, ERR_BADVALUE bad arguments or type,
// ERR_NOTAVAILABLE no file. A NULL key only tests that the section exists.
long ReadIniFile(const char *fileName, const char *section, const char *key, void *out, int *ioSize, char type);

// Per-device section, then the section its ModelSeries names, then section "Pixmend".
long ReadScannerSettings(const char *fileName, const char *deviceSection, const char *key, void *out,
                         int *ioSize, char type);

// Integer keys of one device's sections in Pixmend.ini; a missing key leaves the
// held value as it is.
struct PMSettingsReader {
  const char *section;                  // the device's section; null: "Pixmend" only
  bool get(const char *key, int32_t *v) const {
    int size = sizeof *v;
    return ReadScannerSettings(PM_INI_DEFAULT_NAME, section, key, v, &size, 'i') == 0;
  }
  void flag(const char *key, int *out) const {
    int32_t v;
    if (get(key, &v)) *out = v != 0 ? 1 : 0;
  }
  void value(const char *key, long *out) const {
    int32_t v;
    if (get(key, &v)) *out = v;
  }
  void value(const char *key, int *out) const {
    int32_t v;
    if (get(key, &v)) *out = v;
  }
};

// Folder of Pixmend.ini (SetPixmendINIPath); NULL or "" resets to the default.
void PMSetIniFolder(const char *folder);

// A data file that lives beside Pixmend.ini: opened from the INI folder set by the
// caller, else from the library's directory (never the working directory), under
// the same trust checks as the settings. NULL when no trusted file is found.
FILE *PMOpenSettingsDataFile(const char *name);

// Directory of the loaded library with a trailing "/"; its length, 0 when unknown.
int GetCurrentPath(int size, char *buf);

// "0x" + 1-8 hex digits or 1-10 decimal digits up to 4294967295; anything else 0.
uint32_t ParseUnsignedNumber(const char *text);

// Device values are not stored on this platform: zero-fills size bytes, returns 0.
long ReadDeviceValue(const char *device, const char *key, void *out, int reserved, unsigned size);

// The Model text of a record as a terminated string (it need not end in a zero byte).
void PMModelText(const NIDATA *ni, char *out, size_t size);
