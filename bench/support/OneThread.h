// Benchmarks time one thread on both sides: libgomp reads OMP_NUM_THREADS
// when it is loaded, so a setenv in main comes too late.
#pragma once
#include <unistd.h>

#include <cstdlib>

namespace benchsupport {

// Starts this program again with OMP_NUM_THREADS=1 (and ImageMagick's thread
// limit 1) unless the caller chose a count. Returns true once the setting is
// in force; false when the restart failed.
inline bool RunOnOneThread(char **argv) {
  if (getenv("OMP_NUM_THREADS")) return true;
  setenv("OMP_NUM_THREADS", "1", 1);
  setenv("MAGICK_THREAD_LIMIT", "1", 0);
  execv("/proc/self/exe", argv);
  return false;
}

}  // namespace benchsupport
