/*
 * Holds the state that the threads of one job share, lets the status thread be woken early from
 * its sleep, and records why the job or the reading of its raster failed. Each failure pointer
 * goes from null to a reason by compare-and-exchange, so a later reason is dropped until the next
 * reset. ResetJobState clears flags, counters and reasons for a new job but leaves gJobID alone.
 */
#include "job_state.h"

#include <chrono>
#include <condition_variable>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <mutex>

std::atomic<int> gJobID{0};
std::atomic<int> gCancelJob{0};
std::atomic<int> gErrorSuspend{0};
std::atomic<int> gStatusThreadExit{0};
std::atomic<int> gJbigThreadExit{0};
std::atomic<int> gSaveToFile{0};
std::atomic<int> gMAX_THREAD{1};
std::atomic<uint64_t> count_bytes{0};
std::atomic<uint64_t> gOutputSize{0};
cups_page_header2_t ginheader_bak;

namespace {
std::atomic<const char*> gJobFailure{nullptr};
std::atomic<const char*> gReadFailure{nullptr};
// The text of a failure made at run time: written once per job, by the thread
// that claimed it, before it is published through gJobFailure.
std::atomic<bool> gFailureTextClaimed{false};
char gFailureText[160];
// Guards the wake-up of the status thread; the flag itself stays atomic for its readers.
std::mutex gStatusStopLock;
std::condition_variable gStatusStopChanged;
}  // namespace

void RequestStatusThreadExit() {
  {
    // The flag is set under the lock because a change between the sleeper's test and its wait
    // would go unnoticed until the time ran out.
    std::lock_guard<std::mutex> lock(gStatusStopLock);
    gStatusThreadExit = 1;
  }
  gStatusStopChanged.notify_all();
}

bool StatusThreadExitWithin(DWORD ms) {
  std::unique_lock<std::mutex> lock(gStatusStopLock);
  // The predicate is tested before sleeping, so an earlier request returns at once, and a spurious
  // wake-up goes back to waiting.
  return gStatusStopChanged.wait_for(lock, std::chrono::milliseconds(ms), [] { return gStatusThreadExit != 0; });
}

void SetJobFailure(const char* reason) {
  const char* none = nullptr;
  // A null reason becomes a default text, since storing null would leave the job looking as if it
  // had not failed.
  gJobFailure.compare_exchange_strong(none, reason ? reason : "Job failed");
}

const char* JobFailure() { return gJobFailure.load(); }

void SetJobFailureText(const char* fallback, const char* format, ...) {
  if (gJobFailure.load()) return;
  bool unclaimed = false;
  // Only the winner of the claim writes gFailureText. A second caller may publish its fallback
  // while the first is still formatting, and the fallback then stays the reason.
  if (!gFailureTextClaimed.compare_exchange_strong(unclaimed, true)) {
    SetJobFailure(fallback);
    return;
  }
  va_list ap;
  va_start(ap, format);
  vsnprintf(gFailureText, sizeof gFailureText, format, ap);
  va_end(ap);
  const char* none = nullptr;
  gJobFailure.compare_exchange_strong(none, gFailureText);
}

void SetPageMemoryFailure(const char* step, DWORD page) {
  SetJobFailureText("Not enough memory for a page", "Not enough memory for page %u (%s)", page,
                    step ? step : "page");
}

void SetReadFailure(const char* reason) {
  const char* none = nullptr;
  gReadFailure.compare_exchange_strong(none, reason ? reason : "Raster could not be read");
}

const char* ReadFailure() { return gReadFailure.load(); }

void ResetJobState() {
  gCancelJob = 0;
  gErrorSuspend = 0;
  gStatusThreadExit = 0;
  gJbigThreadExit = 0;
  gSaveToFile = 0;
  gMAX_THREAD = 1;
  count_bytes = 0;
  gOutputSize = 0;
  // This header is not atomic, so no other thread may be using it during the reset.
  std::memset(&ginheader_bak, 0, sizeof ginheader_bak);
  gJobFailure = nullptr;
  gReadFailure = nullptr;
  gFailureTextClaimed = false;
}
