// The backend's debug output: DBG(level, format, ...) writes one line to standard error
// when the level set by SANE_DEBUG_NORVEX_QZ58 is at least `level`. Standard output
// belongs to the front-end's image data.
#pragma once

#include <atomic>

extern std::atomic<int> sanei_debug_norvex_qz58;

// Reads SANE_DEBUG_NORVEX_QZ58 (a decimal level; unset or not a number: 0).
void NorvexDebugInit();
void NorvexDebugPrint(const char *format, ...) __attribute__((format(printf, 1, 2)));

#define DBG(level, ...)                                                                 \
  do {                                                                                  \
    if (sanei_debug_norvex_qz58.load(std::memory_order_relaxed) >= (level)) NorvexDebugPrint(__VA_ARGS__); \
  } while (0)
