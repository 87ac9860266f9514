// Reading a raster page into the page buffer, and the margin crop.
#pragma once

#include "page_slot.h"
#include "qvtypes.h"

BOOL GetCUPSPageDataEx(JobInfo* lpJob, BOOL blank, DWORD* BlackDot);
// Why the last GetCUPSPageDataEx of this thread gave FALSE.
const char* PageReadFailure();
// The margin crop; FALSE when its buffer could not be had.
BOOL ImageCrop(JobInfo* lpJob);
