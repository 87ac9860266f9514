// Colour pages to gray, red colour separation and page inversion.
#pragma once

#include "page_slot.h"
#include "qvtypes.h"

BOOL Page_24BitProcessRedColor(JobInfo* lpJob);
BOOL ImageToGray(JobInfo* lpJob);
void DoNegative(JobInfo* lpJob, int InvertHalfImage);
void ReverseBuf(BYTE* lpbuf, long len);
