/*
 * Turns an environment variable into the threshold that DBG tests, and writes each message that
 * passes to standard error as a single prefixed line ending in a newline.
 */
#include "NorvexDebug.h"

#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>

std::atomic<int> sanei_debug_norvex_qz58{0};

void NorvexDebugInit() {
  const char *value = getenv("SANE_DEBUG_NORVEX_QZ58");
  int level = 0;
  if (value && *value) {
    char *end = nullptr;
    long n = strtol(value, &end, 10);
    if (end != value) level = n < 0 ? 0 : (n > 0x7FFFFFFF ? 0x7FFFFFFF : int(n));
  }
  sanei_debug_norvex_qz58.store(level, std::memory_order_relaxed);
}

void NorvexDebugPrint(const char *format, ...) {
  // One write per line, so lines of the worker threads do not interleave.
  char line[2048];
  int n = snprintf(line, sizeof line, "[norvex_qz58] ");
  va_list ap;
  va_start(ap, format);
  int m = vsnprintf(line + n, sizeof line - size_t(n) - 1, format, ap);
  va_end(ap);
  // vsnprintf returns the length before any cut, so a longer message counts only as far as it
  // fitted; that leaves a byte for the newline.
  size_t len = size_t(n) + (m < 0 ? 0 : size_t(m) < sizeof line - size_t(n) - 1 ? size_t(m) : sizeof line - size_t(n) - 2);
  if (len == 0 || line[len - 1] != '\n') line[len++] = '\n';
  fwrite(line, 1, len, stderr);
}
