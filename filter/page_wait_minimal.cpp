// End-of-raster wait of the page path: polls the flag word of the last
// page's slot until the output thread has written and freed it.
#include "filter_log.h"
#include "job_state.h"
#include "page_pipeline.h"
#include "platform.h"

void WaitForPagesWritten(JobInfo* slots, DWORD pages) {
  LOG("start wait image thread");
  if (pages == 0) return;
  DWORD bound = gMAX_THREAD < 1 ? 1 : static_cast<DWORD>(gMAX_THREAD.load());
  JobInfo& slot = slots[(pages - 1) % bound];
  DWORD flag;
  while (!gJbigThreadExit && ((flag = slot.flag) & (SLOT_IN_USE | SLOT_PROCESSED)) != 0) {
    LOG("page %d status %0x", static_cast<int>((pages - 1) % bound), static_cast<unsigned>(flag));
    LOG("image process page %d not yet...", static_cast<int>(pages - 1));
    Sleep(300);
  }
}
