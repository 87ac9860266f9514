// Halftoning of the 8-bit page into the 1-bit page, and fixed-threshold line art.
#pragma once

#include "page_slot.h"
#include "qvtypes.h"

BOOL ApplyHalftone(JobInfo* lpJob);
BOOL GrayToLineart(JobInfo* lpJob, BYTE* lpbuf, int threshold);

// Screen choice, exposed for tests.
struct HalftoneScreen {
  int type;
  const char* name;
  const BYTE* table;
  int size;
  float fixVal;
};
int SelectHalftoneType(const JobInfo* lpJob);
HalftoneScreen HalftoneScreenOf(int type, bool printerA3);
// 256-entry gamma curve for a density index (clamped to 0..9) and table offset.
void BuildGammaTable(int select, float fixVal, BYTE gammatbl[256]);
