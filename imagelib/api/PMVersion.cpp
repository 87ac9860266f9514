// Version text of the library and its comparison.
#include <cctype>
#include <cstring>

#include "api/PMLibrary.h"
#include "api/PMExportFrame.h"

namespace {
const char kVersionLine[] = "Pixmend Version:1, 2, 202, 0";
// sizeof counts the terminating zero, so the minus 1 makes the pointer land on the first digit
// after the colon.
const char *versionNumbers() { return kVersionLine + sizeof("Pixmend Version:") - 1; }
}  // namespace

long GetVersionText(long len, char *buf) {
  if (!buf || len < 1) return 0;
  memset(buf, 0, static_cast<size_t>(len));
  long stored = 0;
  for (const char *p = versionNumbers(); *p && stored < len; ++p) {
    if (*p == ' ') continue;
    buf[stored++] = *p == ',' ? '.' : *p;
  }
  return stored;
}

extern "C" PM_EXPORT long GetPixmendVersion(long len, char *buf) try {
  if (!buf || len < 1) return ERR_BADVALUE;
  return GetVersionText(len, buf);
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}

int CheckLibraryVersion(int a, int b, int c, int d) {
  char text[64];
  GetVersionText(sizeof text - 1, text);
  text[sizeof text - 1] = '\0';
  long numbers[4];
  int count = 0;
  for (const char *p = text; *p && count < 4;) {
    if (!isdigit(static_cast<unsigned char>(*p))) {
      ++p;
      continue;
    }
    long v = 0;
    // Past the cap further digits are skipped but still consumed, so v stays at or below 999999999
    // and fits a 32-bit long.
    for (; isdigit(static_cast<unsigned char>(*p)); ++p)
      if (v < 100000000) v = v * 10 + (*p - '0');
    numbers[count++] = v;
  }
  if (count == 0) return -1;
  const long want[4] = {a, b, c, d};
  for (int i = 0; i < count; ++i)
    if (numbers[i] != want[i]) return numbers[i] > want[i] ? 1 : 0;
  return 1;
}
