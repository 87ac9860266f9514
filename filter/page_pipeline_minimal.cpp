// Page path of the job frame: each page is read through and counted; pages
// are not yet turned into page records.
#include <cstdlib>
#include <vector>

#include "filter_log.h"
#include "job_state.h"
#include "page_pipeline.h"
#include "platform.h"

namespace {
// Longest raster line accepted (bytes).
constexpr unsigned kMaxRasterLine = 16u << 20;
}  // namespace

BOOL SendOnePage(JobInfo* lpJob, DWORD* page, cups_page_header2_t inheader, cups_raster_t* inras,
                 float MaxMediaWidth, float MaxMediaHeight, DWORD DriverFeature,
                 PrinterCapability PrnCapInfo, const char* jobID, BOOL blank,
                 BOOL RemoveBlankPage) {
  if (!blank) {
    unsigned bpl = inheader.cupsBytesPerLine;
    if (bpl == 0 || bpl > kMaxRasterLine) {
      LOG("bad line length %u", bpl);
      return FALSE;
    }
    std::vector<unsigned char> line(bpl);
    for (unsigned y = 0; y < inheader.cupsHeight; ++y) {
      if (cupsRasterReadPixels(inras, line.data(), bpl) != bpl) {
        LOG("GetCUPSPageData fail!");
        return FALSE;
      }
    }
  }
  *page += 1;
  return TRUE;
}

void* JbigThread(void* param) {
  while (!gJbigThreadExit) Sleep(20);
  return nullptr;
}

void InitPageSlots(JobInfo* slots, int count) {
  for (int i = 0; i < count; ++i) {
    slots[i].PageIndex = static_cast<DWORD>(i);
    slots[i].lpbuf = nullptr;
    slots[i].flag = 0;
    slots[i].PageThreadId = 0;
  }
}

void ReleasePageSlots(JobInfo* slots, int count) {
  for (int i = 0; i < count; ++i) {
    free(slots[i].lpbuf);
    slots[i].lpbuf = nullptr;
    slots[i].flag = 0;
  }
}
