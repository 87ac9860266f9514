// The threshold of the older decision, changed only through ChangeThreshold.
#include "blankpage/BPModule.h"
#include "core/PMDebug.h"

// Holds the process-wide threshold, which blank_page loads once for each page it measures, so a
// change never reaches a measure already under way.
std::atomic<double> DefThreshold{0.01};

extern "C" void ChangeThreshold(double value) {
  constexpr const char *kPrefix = "   ";
  uint64_t t0 = 0, t1 = 0;
  MGetTickCount(&t0);
  MDBG(2, "", kPrefix, "=>[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "ChangeThreshold");
  MDBG(2, "", kPrefix, "[%s:%d] value=%f\n", PM_SOURCE_FILE, __LINE__, value);
  // Stored as given, without a range check; zero and negative values are accepted too.
  DefThreshold.store(value);
  MDBG(2, "", kPrefix, "<=[%s:%d] %s out(DefThreshold=%f)\n", PM_SOURCE_FILE, __LINE__, "ChangeThreshold",
       DefThreshold.load());
  MGetTickCount(&t1);
  MDBG(0x80000000, "", kPrefix, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(t1 - t0));
}
