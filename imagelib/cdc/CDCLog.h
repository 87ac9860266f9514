// Log levels and the release helper of the engine.
#pragma once
#include "core/PMDebug.h"
#include "core/PMMemory.h"
#include "core/PMTeam.h"

#define CDC_LOG_ERROR 0x80000001u
#define CDC_LOG_ENTRY 0x80000002u
#define CDC_LOG_LIBRARY 0x80000003u
#define CDC_LOG_STEP 0x80000004u
#define CDC_LOG_DETAIL 0x80000005u
#define CDC_LOG_MEMORY 0x80000009u

#define CDCLOG(level, fmt, ...) PMLOG(level, fmt "\n", ##__VA_ARGS__)

// Releases a working buffer from cdcAllocateRetry, logs it under its name and
// clears the pointer.
#define CDC_FREE(p)                                                       \
  do {                                                                    \
    if (p) {                                                              \
      CDCLOG(CDC_LOG_MEMORY, "In: Free memory-" #p "=%p", (void *)(p));   \
      FreeMemoryInternal((void *)(p));                                    \
      (p) = nullptr;                                                      \
    }                                                                     \
  } while (0)

// Sizes are computed in 64 bits; a size the allocator cannot take counts as
// an allocation failure.
inline bool cdcFits32(uint64_t size) { return size > 0 && size <= 0xFFFFFFFFull; }

// Below this many samples a loop or a set of sections runs on the caller's
// thread: waking the team costs more than the work (the library's one grain).
constexpr int64_t kCDCParallelWork = kPMTeamGrain;
