// Hand-over from the job loop to the page path: the main thread gives each
// raster page to SendOnePage; the output thread JbigThread writes finished
// pages in page order through WritePort and PJL_WritePageHeader.
#pragma once

#include <cups/raster.h>

#include "job_info.h"
#include "qvtypes.h"
#include "velmon.h"

// Reads one page (or makes a white one when blank) into its slot and starts
// its processing. FALSE when the page could not be read (ReadFailure() says
// why) or the output has stopped; *page counts the pages handed on.
BOOL SendOnePage(JobInfo* lpJob, DWORD* page, cups_page_header2_t inheader, cups_raster_t* inras,
                 float MaxMediaWidth, float MaxMediaHeight, DWORD DriverFeature,
                 PrinterCapability PrnCapInfo, const char* jobID, BOOL blank,
                 BOOL RemoveBlankPage);

// Output thread over the slot array; runs until gJbigThreadExit is set.
void* JbigThread(void* param);

// Sets gJbigThreadExit and wakes the output thread.
void StopPagePipeline();

// Slots for a job: PageIndex = slot number, no buffer, flag 0.
void InitPageSlots(JobInfo* slots, int count);
// End of the raster: waits until the last of `pages` handed on has been
// written (or the output thread has stopped).
void WaitForPagesWritten(JobInfo* slots, DWORD pages);
// Frees what the slots still hold; called after the output thread has ended.
void ReleasePageSlots(JobInfo* slots, int count);
