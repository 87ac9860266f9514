/*
 * Carries pages from the raster to the printer through a ring of slots. SendOnePage reads a page
 * into its slot and starts a thread that runs the image steps, while JbigThread takes the slots in
 * page order, writes each record to the port or the spool and frees the slot. The slot's flag,
 * guarded by gRingLock, says who owns it: in use once claimed, processed once the steps have
 * ended, zero when free. InitPageSlots comes first; WaitForPagesWritten must precede
 * StopPagePipeline, because the output loop leaves remaining pages unwritten once told to stop;
 * ReleasePageSlots comes last.
 */
#include "page_pipeline.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "border_quality.h"
#include "filter_log.h"
#include "halftone.h"
#include "job_state.h"
#include "page_color.h"
#include "page_compress.h"
#include "page_geometry.h"
#include "page_header.h"
#include "page_memory.h"
#include "page_read.h"
#include "paper.h"
#include "platform.h"
#include "port_output.h"
#include "spool.h"
#include "job_stream.h"
#include "stopwatch.h"
#include "toner_save.h"

namespace {

// Slot hand-over: flag and lpbuf change under this lock; waiters are woken
// by the condition and re-check at least every poll period.
std::mutex gRingLock;
// One condition serves waits for a free slot, a processed page and the stop flag, so wakers use
// notify_all: a single wake-up could reach the wrong waiter.
std::condition_variable gRingChanged;
constexpr auto kPollPeriod = std::chrono::milliseconds(300);

// Also the length of the ring in use: reader and writer both find a page's slot by page % bound.
// It must therefore stay the same during a job and not exceed the slot array. Zero or a negative
// setting gives 1, which keeps the modulo defined.
int ThreadBound() {
  const int n = gMAX_THREAD;
  return n < 1 ? 1 : n;
}

// The page steps give up when the job is cancelled; that is no failure.
void PageFailed(const JobInfo* j, const char* reason) { FailPageStep(j->PageIndex + 1, reason); }

// The slot's page thread must have been joined or never started, since it uses the buffer without
// the lock. Setting flag to 0 also drops SLOT_PASS1_DONE, so nothing carries over to the next
// page.
void FreeSlot(JobInfo* slot) {
  {
    std::lock_guard<std::mutex> lock(gRingLock);
    FreePageBuffer(slot);
    slot->recordReady = false;
    slot->flag = 0;
  }
  gRingChanged.notify_all();
}

void JoinPageThread(JobInfo* slot) {
  // Makes repeated calls harmless: a page processed without a thread has none to join, and joining
  // the same thread twice is undefined.
  if (!slot->threadRunning) return;
  pthread_join(slot->PageThreadId, nullptr);
  slot->threadRunning = false;
  slot->PageThreadId = 0;
}

// Rotates each plane of the 1-bit page by a quarter turn clockwise.
bool Rotate90(JobInfo* j) {
  const size_t planes = IsTwoPlane(j) ? 2 : 1;
  const size_t oldW = j->page_width, planeH = j->page_height / planes;
  // For two planes of 1024 x 512 (page_height 1024), a turned row takes (512 + 7) / 8 = 64 bytes
  // and a plane 1024 * 64 = 65536. The page ends up 512 wide and 2048 high, again with both planes
  // stacked.
  const size_t dstStride = (planeH + 7) / 8;
  const size_t plane = oldW * dstStride;
  BYTE* dst = PageCalloc(page_step::kRotation, plane * planes);
  if (!dst) return false;
  const size_t srcPlane = static_cast<size_t>(j->linebyte) * planeH;
  for (size_t k = 0; k < planes; ++k)
    MISC_1BPP90(j->lpbuf + k * srcPlane, dst + k * plane, j->linebyte, static_cast<long>(dstStride),
                static_cast<long>(oldW), static_cast<long>(planeH));
  // The buffer is swapped only after the loop, which still reads every plane from the old one.
  SetPageBuffer(j, dst, plane * planes);
  j->linebyte = static_cast<DWORD>(dstStride);
  j->page_width = static_cast<DWORD>(planeH);
  j->page_height = static_cast<DWORD>(oldW * planes);
  j->pagesize = static_cast<DWORD>(plane * planes);
  return true;
}

// Runs without the ring lock, as the slot belongs to this page until it is marked processed. A
// failing step reports itself and returns, leaving no finished record; JbigThread then sends
// nothing for the page.
void RunPageSteps(JobInfo* j) {
  const cups_page_header2_t& h = j->inheader;
  const bool twoPlane = IsTwoPlane(j);
  LOG("image process thread page %u start", j->PageIndex);
  DisplayPageInfo(&h);
  LOG("cupsBitsPerPixel %u", h.cupsBitsPerPixel);
  LOG("BorderProc = %d", (j->DriverFeature & DF_BORDER_FILTER) ? 1 : 0);
  // K pages were turned into luminance while being read.

  if (j->flag & SLOT_PASS1_DONE) {
    // Only crop, scaling and placement are skipped; halftoning and everything after it still run.
    LOG("pass 1 those process!");
  } else {
    if (!ImageCrop(j)) {
      LOG("ImageCrop fail!");
      PageFailed(j, "Page crop failed");
      return;
    }
    if (!DoScaling(j)) {
      LOG("DoScaling fail!");
      PageFailed(j, "Page scaling failed");
      return;
    }
    if (!DoWholePage(j)) {
      LOG("DoWholePage fail!");
      PageFailed(j, "Page placement failed");
      return;
    }
  }

  // The border filter takes the place of ApplyHalftone. Either way the steps below expect packed
  // 1-bit rows.
  if (j->DriverFeature & DF_BORDER_FILTER) {
    if (!DoBorderQuality(j)) {
      LOG("DoBorderQuality fail!");
      PageFailed(j, "Page processing failed");
      return;
    }
  } else if (!ApplyHalftone(j)) {
    LOG("ApplyHalftone fail!");
    PageFailed(j, "Page processing failed");
    return;
  }
  DoNegative(j, 0);

  LOG("Tumble = %u", h.Tumble);
  // PageIndex counts from 0, so an odd index is a back side: the second page has index 1. With
  // Tumble set, the back side stays as it is.
  if ((j->DriverFeature & DF_CHIP_VARIANT) && !(j->Feature[0] & CAP0_IMPR) && (j->PageIndex & 1) &&
      IsDuplex(h) && !h.Tumble) {
    const size_t planes = twoPlane ? 2 : 1;
    const size_t planeH = j->page_height / planes, rowBytes = j->page_width / 8;
    // Each plane is turned on its own; turning the whole buffer at once would also swap the two
    // planes.
    for (size_t k = 0; k < planes; ++k)
      Transpose_1BPP180(j->lpbuf + k * rowBytes * planeH, static_cast<long>(rowBytes),
                        static_cast<long>(planeH));
  }
  if (h.cupsInteger[2]) DoMirror(j);
  if (h.cupsInteger[1]) DoNegative(j, twoPlane);
  // Comes after the mirror, because mirroring a page already turned would flip it along the other
  // edge of the paper.
  if (j->Rotate90 && !Rotate90(j)) {
    LOG("rotate 90 fail!");
    PageFailed(j, "Page processing failed");
    return;
  }
  if ((j->Feature[0] & CAP0_TWO_BIT_600) && h.cupsInteger[8] == 2) {
    // Comes after the quarter turn, which moves single bits and would tear two-bit pixels apart. A
    // row of 1024 pixels grows from 128 to 256 bytes, and page_width becomes 2048.
    BYTE* wide = Prnt_AdjustData(j->lpbuf, static_cast<long>(j->linebyte) * j->page_height);
    if (!wide) {
      LOG("Prnt_AdjustData fail!");
      PageFailed(j, "Page processing failed");
      return;
    }
    const size_t size = static_cast<size_t>(j->linebyte) * j->page_height * 2;
    SetPageBuffer(j, wide, size);
    j->page_width *= 2;
    j->linebyte = j->page_width / 8;
    j->pagesize = j->linebyte * j->page_height;
    LOG("page_width = %u", j->page_width);
    LOG("linebyte = %u", j->linebyte);
  }
  // Two-plane pages leave here uncompressed; JbigThread compresses them when their turn comes.
  if (!twoPlane && !ImageCompress(j)) PageFailed(j, "A page could not be compressed");
}

}  // namespace

void* ImageProcThread(void* param) {
  auto* slot = static_cast<JobInfo*>(param);
  RunPageSteps(slot);
  {
    // Set even when a step failed or the job was cancelled: the output thread waits for this mark
    // and would otherwise never get past the page.
    std::lock_guard<std::mutex> lock(gRingLock);
    slot->flag |= SLOT_PROCESSED;
  }
  gRingChanged.notify_all();
  LOG("exit image process thread page %u", slot->PageIndex);
  return reinterpret_cast<void*>(1);
}

// Returns TRUE for a page handed on and for a blank one left out, FALSE when the pipeline has
// stopped or the page could not be read. Only a page handed on advances *page, so it counts pages
// in the output, not in the raster.
BOOL SendOnePage(JobInfo* lpJob, DWORD* page, cups_page_header2_t inheader, cups_raster_t* inras,
                 float MaxMediaWidth, float MaxMediaHeight, DWORD DriverFeature,
                 PrinterCapability PrnCapInfo, const char* jobID, BOOL blank, BOOL RemoveBlankPage) {
  LOG("In, RemoveBlankPage = %d", RemoveBlankPage);
  const bool a3 = DriverFeature & DF_A3;
  const int code = a3 ? GetPaperSizeCode(&inheader, 1) : GetPaperSizeCode(&ginheader_bak, 0);
  const int bound = ThreadBound();
  // With a bound of 4, page 5 uses slot 1 and so waits below until page 1 has been written and its
  // slot freed.
  JobInfo* slot = &lpJob[*page % static_cast<DWORD>(bound)];
  LOG("start page %u / index %u!", *page, *page % static_cast<DWORD>(bound));
  {
    std::unique_lock<std::mutex> lock(gRingLock);
    while (slot->flag & (SLOT_IN_USE | SLOT_PROCESSED)) {
      LOG("wait buffer index %u!", *page % static_cast<DWORD>(bound));
      LOG("flag = %u!", static_cast<unsigned>(slot->flag));
      if (gJbigThreadExit) return FALSE;  // nobody left to free the slot
      gRingChanged.wait_for(lock, kPollPeriod);
    }
    LOG("using buffer index %u!", *page % static_cast<DWORD>(bound));
    LOG("end search buffer index %u!", *page % static_cast<DWORD>(bound));
    CopyText(slot->jobID, sizeof slot->jobID, jobID);
    slot->PageIndex = *page;
    slot->inras = inras;
    slot->inheader = inheader;
    slot->MaxMediaWidth = MaxMediaWidth;
    slot->MaxMediaHeight = MaxMediaHeight;
    LOG("MaxMediaWidth = %f", MaxMediaWidth);
    LOG("MaxMediaHeight = %f", MaxMediaHeight);
    slot->flag |= SLOT_IN_USE;
    slot->DriverFeature = DriverFeature;
    // Bit 0x80 of the paper code asks for the quarter turn done at the end of the page steps.
    slot->Rotate90 = (code & 0x80) ? 1 : 0;
    slot->Feature[0] = PrnCapInfo.Feature[0];
    slot->Feature[1] = PrnCapInfo.Feature[1];
    slot->SCALE1200 = (PrnCapInfo.Feature[1] & CAP1_1200) ? 0 : 1;
    slot->outLen = slot->CompressSize = slot->blackDots = 0;
    slot->recordReady = false;
  }

  // Done without the lock so that other pages can move on. The slot is in use but not processed,
  // so the output thread leaves it alone.
  LOG("GetCUPSPageData start");
  DWORD BlackDot = 0;
  if (!GetCUPSPageDataEx(slot, blank, &BlackDot)) {
    LOG("GetCUPSPageData fail!");
    // A raster cut short lets the pages already handed on go out (they are
    // whole); memory that ran out fails the job at once.
    const char* step = TakeFailedPageAllocation();
    if (!gCancelJob) {
      if (step) SetPageMemoryFailure(step, *page + 1);
      else SetReadFailure(PageReadFailure());
    }
    FreeSlot(slot);
    return FALSE;
  }
  // The test keeps the unsigned difference from wrapping: width 1024 for a raster of 1000 gives
  // 24, and a page narrower than its raster gives 0.
  slot->linebyteLeft = slot->page_width > inheader.cupsWidth ? slot->page_width - inheader.cupsWidth : 0;

  if (!blank && IsDuplex(inheader) && RemoveBlankPage) {
    LOG("Black dot = %u", BlackDot);
    LOG("page = %u", *page);
    // *page stays as it was, so the next page takes over this index and slot and the output thread
    // sees no gap.
    if (BlackDot == 0) {
      FreeSlot(slot);
      LOG("skip blank page");
      return TRUE;
    }
  }

  bool started = false;
  {
    // The page thread marks itself processed under this lock, so the output
    // thread never sees that mark before the thread id is stored.
    std::lock_guard<std::mutex> lock(gRingLock);
    pthread_t tid;
    if (pthread_create(&tid, nullptr, ImageProcThread, slot) == 0) {
      slot->PageThreadId = tid;
      slot->threadRunning = true;
      started = true;
    }
  }
  // Runs the same steps and sets the same mark. threadRunning stays false, so nobody tries to join
  // a thread that does not exist.
  if (!started) ImageProcThread(slot);  // no thread to spare: process here
  LOG("pthread_create, page thread id = %lu", static_cast<unsigned long>(slot->PageThreadId));
  LOG("page = %u", *page);
  *page += 1;
  LOG("page = %u", *page);
  LOG("getTotalSystemMemory = %llu", static_cast<unsigned long long>(getTotalSystemMemory()));
  LogTime(jobID, "page done");
  return TRUE;
}

// Pages may finish in any order, but CurrentPage fixes the order in which they are written: a
// later page that is ready waits in its slot for the earlier ones.
void* JbigThread(void* param) {
  auto* slots = static_cast<JobInfo*>(param);
  Stopwatch clock;
  {
    // The main thread may already be filling the first slot.
    std::lock_guard<std::mutex> lock(gRingLock);
    for (int i = 0; i < kPageSlots; ++i) {
      LOG("[%d]flag = %0x", i, static_cast<unsigned>(slots[i].flag));
      LOG("[%d]PageIndex = %u", i, slots[i].PageIndex);
    }
  }
  DWORD CurrentPage = 0;
  while (!gJbigThreadExit) {
    JobInfo* slot = &slots[CurrentPage % static_cast<DWORD>(ThreadBound())];
    {
      std::unique_lock<std::mutex> lock(gRingLock);
      // lpbuf is looked at only once the page thread has finished with it; a
      // processed page without a record fails the job below.
      if (!(slot->flag & SLOT_PROCESSED)) {
        // Whatever ended the wait, the loop starts over, so the stop flag and the slot's mark are
        // both tested again.
        gRingChanged.wait_for(lock, kPollPeriod);
        continue;
      }
    }
    LOG("check buffer index = %u, CurrentPage = %u", CurrentPage % static_cast<DWORD>(ThreadBound()),
        CurrentPage);
    // The mark is set shortly before the page thread ends. Joining it here makes sure it has let
    // go of the slot before the slot is freed and given to another page.
    JoinPageThread(slot);
    // After a cancel or a failure nothing more is written, but slots are still freed below, so a
    // reader waiting for one is not held up.
    if (!gCancelJob && !JobFailure()) {
      // The result is not needed here, since recordReady tells below whether it worked.
      if (IsTwoPlane(slot) && !slot->recordReady) ImageCompress(slot);
      // A page without its record is never sent, not even its header.
      if (!slot->recordReady) {
        PageFailed(slot, "A page could not be compressed");
      } else {
        // outLen leaves out the prefix at the start of the buffer, so its length is added to cover
        // the whole record.
        const size_t outsize = static_cast<size_t>(slot->outLen) + kPageRecordPrefix;
        LOG("page data outsize = %zu", outsize);
        // The header goes into the buffer itself, from its third byte on, so that header and page
        // data leave in a single write.
        PJL_WritePageHeader(slot, reinterpret_cast<char*>(slot->lpbuf + 2), slot->CompressSize,
                            slot->blackDots);
        if (gSaveToFile) {
          // A page missing from the spool would be missing from the job.
          if (!SpoolAppend(slot->lpbuf, static_cast<DWORD>(outsize)))
            PageFailed(slot, "Unable to write the spool file");
        } else {
          WritePort(slot->lpbuf, 1, outsize, PrinterOutput());
          count_bytes += outsize;
          gOutputSize += outsize;
          LOG("count_bytes = %llu", static_cast<unsigned long long>(count_bytes.load()));
          LOG("gOutputSize = %llu", static_cast<unsigned long long>(gOutputSize.load()));
        }
      }
    }
    LOG("free index %u memory", CurrentPage % static_cast<DWORD>(ThreadBound()));
    FreeSlot(slot);
    ++CurrentPage;
  }
  FlushPrinterOutput(PrinterOutput());
  LOG("exit jbig thread, using %f sec", clock.Seconds());
  LOG("exit print out %u pages", CurrentPage);
  return nullptr;
}

// Waiting for the last page is enough, because slots are freed in page order. With 5 pages and a
// bound of 4, that is page index 4 in slot 0. No new page may be started meanwhile.
void WaitForPagesWritten(JobInfo* slots, DWORD pages) {
  LOG("start wait image thread");
  if (pages == 0) return;
  const DWORD page = pages - 1;
  const DWORD index = page % static_cast<DWORD>(ThreadBound());
  JobInfo& slot = slots[index];
  std::unique_lock<std::mutex> lock(gRingLock);
  // Only the flag is looked at: the page thread swaps lpbuf without the lock.
  while ((slot.flag & (SLOT_IN_USE | SLOT_PROCESSED)) != 0) {
    LOG("page %u status %0x", index, static_cast<unsigned>(slot.flag));
    LOG("image process page %u not yet...", page);
    if (gJbigThreadExit) break;  // the output thread has stopped
    gRingChanged.wait_for(lock, kPollPeriod);
  }
}

void StopPagePipeline() {
  {
    // Setting the flag under the lock keeps a waiter that has just tested it there from missing
    // the wake-up. JbigThread tests it outside the lock and notices within one poll period at the
    // latest.
    std::lock_guard<std::mutex> lock(gRingLock);
    gJbigThreadExit = 1;
  }
  gRingChanged.notify_all();
}

// Takes no lock and drops any buffer pointer without freeing it, so it must run before the threads
// start and on slots that own no buffer.
void InitPageSlots(JobInfo* slots, int count) {
  for (int i = 0; i < count; ++i) {
    slots[i].PageIndex = static_cast<DWORD>(i);
    slots[i].lpbuf = nullptr;
    slots[i].lpbufSize = 0;
    slots[i].flag = 0;
    slots[i].PageThreadId = 0;
    slots[i].threadRunning = false;
    slots[i].recordReady = false;
  }
}

// For use once the output thread has ended, as both would otherwise join and free the same slots.
// Each page thread is joined before its buffer goes, and the pool is drained last, when no slot
// holds a buffer.
void ReleasePageSlots(JobInfo* slots, int count) {
  for (int i = 0; i < count; ++i) {
    JoinPageThread(&slots[i]);
    FreeSlot(&slots[i]);
  }
  DrainPageBufferPool();
}
