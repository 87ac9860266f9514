// Helpers of the page path over the page slot (job_info.h).
#pragma once

#include <cstddef>
#include <cstdint>

#include "driver_feature.h"
#include "job_info.h"
#include "qvtypes.h"

// True when the page holds a black plane followed by a red plane.
inline bool IsTwoPlane(const JobInfo* j) { return j->inheader.cupsInteger[4] == 1; }

// Page buffers of the size of whole pages come from a small pool of buffers
// that earlier pages gave back, else from the page allocator under step
// (page_memory.h). *got is the size of the block handed out.
BYTE* AllocPageBuffer(const char* step, size_t size, size_t* got);
void ReleasePageBuffer(BYTE* p, size_t size);
void DrainPageBufferPool();

// Replaces the page buffer (gives the old one back); size is the new allocation.
void SetPageBuffer(JobInfo* lpJob, BYTE* buf, size_t size);
void FreePageBuffer(JobInfo* lpJob);

// Largest page buffer the filter accepts (per page, all planes).
constexpr uint64_t kMaxPageBytes = 3ull << 30;
