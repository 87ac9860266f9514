// Border quality: a 3x3 edge filter whose strong responses are printed
// solid over the halftone, so that text and line edges stay crisp.
#pragma once

#include "page_slot.h"
#include "qvtypes.h"

// Values of the page header's cupsInteger[10].
constexpr unsigned kQualityNone = 0;
constexpr unsigned kQualityBorder = 1;
constexpr unsigned kQualityTextEnhance = 2;

// Line-art threshold of the filter response.
constexpr int kBorderThreshold = 80;

// Halftones the 8-bit page into the 1-bit page and merges the edge mask of
// the quality mode; 0 on failure or cancel.
BOOL DoBorderQuality(JobInfo* lpJob);

// Filters the 8-bit buffer (page_width bytes a row, page_height rows of
// lpJob) in place with a square kernel of filterArray (rows of 3 integers).
// Only 8-bit samples and 3x3 kernels are supported. 1 on success, 0 on
// failure or cancel.
WORD ApplyFilter3x3(JobInfo* lpJob, BYTE* lpbuf, WORD bits, const int* filterArray,
                    short filterArrayWidth);
