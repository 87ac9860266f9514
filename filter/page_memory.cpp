// The page path's allocations: each under its step's name, the failed step
// kept on its thread for the job's error line, and the tests' refusal seam.
#include "page_memory.h"

#include <atomic>
#include <cstdlib>

#include "filter_log.h"
#include "job_state.h"

namespace {

std::atomic<PageAllocationRefuser> gRefuser{nullptr};
// Holds the caller's pointer, not a copy, so a step name must outlive the call, as the page_step
// constants do.
thread_local const char* tFailedStep = nullptr;

bool Refused(const char* step, size_t size) {
  const PageAllocationRefuser refuse = gRefuser.load();
  return refuse && refuse(step, size);
}

// Refused and genuinely failed allocations both end here, so each leaves the same trace.
BYTE* Checked(const char* step, size_t size, void* p) {
  if (!p) NotePageAllocationFailed(step, size);
  return static_cast<BYTE*>(p);
}

}  // namespace

void NotePageAllocationFailed(const char* step, size_t size) noexcept {
  tFailedStep = step;
  LOG("no memory for %s: %zu bytes", step, size);
}

bool PageAllocationAllowed(const char* step, size_t size) noexcept {
  if (!Refused(step, size)) return true;
  NotePageAllocationFailed(step, size);
  return false;
}

BYTE* PageMalloc(const char* step, size_t size) {
  if (Refused(step, size)) return Checked(step, size, nullptr);
  // Zero bytes are asked for as one, because malloc(0) may return null and would then count as a
  // failure.
  return Checked(step, size, malloc(size ? size : 1));
}

BYTE* PageCalloc(const char* step, size_t size) {
  if (Refused(step, size)) return Checked(step, size, nullptr);
  return Checked(step, size, calloc(size ? size : 1, 1));
}

BYTE* PageRealloc(const char* step, void* p, size_t size) {
  if (Refused(step, size)) return Checked(step, size, nullptr);
  // When this returns null, the old block p is untouched and still the caller's to free.
  return Checked(step, size, realloc(p, size ? size : 1));
}

const char* TakeFailedPageAllocation() {
  const char* step = tFailedStep;
  tFailedStep = nullptr;
  return step;
}

void FailPageStep(DWORD page, const char* reason) {
  // Taken before the cancel test, so that a cancelled job leaves no old step on the thread to be
  // blamed for a later failure.
  const char* step = TakeFailedPageAllocation();
  if (gCancelJob) return;
  if (step) SetPageMemoryFailure(step, page);
  else SetJobFailure(reason);
}

void SetPageAllocationRefuserForTest(PageAllocationRefuser refuse) { gRefuser = refuse; }
