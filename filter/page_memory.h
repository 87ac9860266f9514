// Allocations of the page path. Each names its step: a failed one is kept on
// its thread, so that the job's error line can say which step of which page
// ran out of memory; the tests' fault-injection program can refuse the
// allocations of one step.
#pragma once

#include <cstddef>

#include "qvtypes.h"

// Step names of the page path's allocations.
namespace page_step {
constexpr const char* kRasterPage = "raster-page";
constexpr const char* kRedSeparation = "red-separation";
constexpr const char* kGray = "gray";
constexpr const char* kCrop = "crop";
constexpr const char* kScaling = "scaling";
constexpr const char* kPlacement = "placement";
constexpr const char* kHalftone = "halftone";
constexpr const char* kBorderFilter = "border-filter";
constexpr const char* kRotation = "rotation";
constexpr const char* kTwoBit = "two-bit";
constexpr const char* kPageRecord = "page-record";
constexpr const char* kJbigCoder = "jbig-coder";
constexpr const char* kCipher = "cipher";
constexpr const char* kSpoolRecord = "spool-record";
constexpr const char* kSpoolDecode = "spool-decode";
}  // namespace page_step

// malloc, calloc and realloc of a step; null (and the step kept) when refused.
BYTE* PageMalloc(const char* step, size_t size);
BYTE* PageCalloc(const char* step, size_t size);
BYTE* PageRealloc(const char* step, void* p, size_t size);

// True when an allocation of step may go ahead; false keeps the step as the
// thread's failed allocation. For allocations made elsewhere (the JBIG coder):
// neither this nor the next throws.
bool PageAllocationAllowed(const char* step, size_t size) noexcept;
// Keeps step as the thread's failed allocation (an allocation made elsewhere failed).
void NotePageAllocationFailed(const char* step, size_t size) noexcept;

// The step whose allocation failed last on this thread, and forgets it; null when none.
const char* TakeFailedPageAllocation();

// A step of page (1-based) failed on this thread: the job fails with the
// memory that ran out here, else with reason. A cancelled job has not failed.
void FailPageStep(DWORD page, const char* reason);

// Test seam: asked before each allocation of the page path; true refuses it.
// Only the fault-injection program of the tests sets one.
using PageAllocationRefuser = bool (*)(const char* step, size_t size);
void SetPageAllocationRefuserForTest(PageAllocationRefuser refuse);
