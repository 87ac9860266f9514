// Module values handed in by the Halvern side of the blank-page exports.
#include "blankpage/BPModule.h"
#include "core/PMDebug.h"

// Starts at 255, the value for which bpG4SizeStage skips its crop step. Atomic, so a store here
// and a load in a decision on another thread do not race.
std::atomic<int32_t> BackgroundValue{255};
std::atomic<uint64_t> RefG4Size{0};

namespace {
}

extern "C" void BackgroundColor(int value) {
  // An installed double replaces the whole call: nothing is stored or logged here.
  if (const auto d = BackgroundColorDouble().get()) return d(value);
  uint64_t t0 = 0, t1 = 0;
  MGetTickCount(&t0);
  MDBG(2, "", kBPLogIndentEntry, "=>[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "BackgroundColor");
  MDBG(5, "", kBPLogIndentEntry, "[%s:%d] background_value=%d\n", PM_SOURCE_FILE, __LINE__, value);
  // The value is stored as given, with no range check.
  BackgroundValue.store(value);
  MDBG(2, "", kBPLogIndentEntry, "<=[%s:%d] %s out\n", PM_SOURCE_FILE, __LINE__, "BackgroundColor");
  MGetTickCount(&t1);
  MDBG(0x80000000, "", kBPLogIndentEntry, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(t1 - t0));
}

extern "C" void DoG4Processing(uint64_t size) {
  if (const auto d = DoG4ProcessingDouble().get()) return d(size);
  uint64_t t0 = 0, t1 = 0;
  MGetTickCount(&t0);
  MDBG(2, "", kBPLogIndentEntry, "=>[%s:%d] %s in\n", PM_SOURCE_FILE, __LINE__, "DoG4Processing");
  // The log line narrows the size to int, while the store below keeps all 64 bits.
  MDBG(5, "", kBPLogIndentEntry, "[%s:%d] G4Size=%d\n", PM_SOURCE_FILE, __LINE__, static_cast<int>(size));
  RefG4Size.store(size);
  MDBG(2, "", kBPLogIndentEntry, "<=[%s:%d] %s out\n", PM_SOURCE_FILE, __LINE__, "DoG4Processing");
  MGetTickCount(&t1);
  MDBG(0x80000000, "", kBPLogIndentEntry, "[%s:%d] Time= %ld ms \n", PM_SOURCE_FILE, __LINE__, static_cast<long>(t1 - t0));
}
