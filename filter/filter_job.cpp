/*
 * Runs one print job: reads the raster page by page, hands the pages to an output thread and
 * writes the start and close blocks around them. RunFilter drives it in a fixed order: setup,
 * threads, ReadPages, then FinishPages only if reading ended normally, and CloseJob in either
 * case. A FilterJob holds the main thread's state, while the cancel, suspend and failure states
 * are global because the other threads and the signal handler work with them too. A read failure
 * still lets the earlier pages go out; a job failure ends the work at once.
 */
#include "filter_job.h"

#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <cups/cups.h>

#include "accounting.h"
#include "driver_feature.h"
#include "filter_log.h"
#include "job_info.h"
#include "job_state.h"
#include "job_stream.h"
#include "monitor_binding.h"
#include "page_cipher_settings.h"
#include "page_header.h"
#include "page_pipeline.h"
#include "paper.h"
#include "platform.h"
#include "port_output.h"
#include "printer_status.h"
#include "raster_source.h"
#include "settings.h"
#include "spool.h"

namespace {

// State of the job kept by the main thread.
struct FilterJob {
  char jobID[260] = {};
  int rasterFd = 0;
  // Set only when RunFilter opened the file itself; CloseJob then closes rasterFd, while standard
  // input stays open.
  bool ownRasterFd = false;
  RasterSource source;
  cups_raster_t* raster = nullptr;
  ppd_file_t* ppd = nullptr;
  PpdSettings ppdSettings;
  MediaLimits limits;
  DWORD DriverFeature = 0;
  JobOptions options;
  // Shared with the output thread, so the slots may be released only after that thread has been
  // joined.
  std::unique_ptr<JobInfo[]> slots;
  std::unique_ptr<PrinterAttribute[]> printers;
  int printerNumber = 0;
  int SelectPrnter = -1;
  // statusInfo keeps the address of this member, so the job must stay in place until the status
  // thread is joined.
  PrinterAttribute workPrinter = {};
  int IgnorePSM = PSM_USED;
  int IsPSM_Exist = 0;
  char PrinterPortName[128] = {};
  char AccountName[128] = {};
  char AccountPwd[128] = {};
  PrinterCapability capability = {};
  // Pages handed to SendOnePage, which gets the address of this counter; the parity decides on
  // blank backs and flushes, so it has to include inserted blank pages.
  DWORD page = 0;
  DWORD FlushPage = 0;
  // Counts raster pages only; the blank pages added for duplex do not raise it.
  DWORD CUPSpages = 0;
  BOOL bDuplex = FALSE;
  BOOL bDriverDoCollate = FALSE;
  unsigned nCopies = 1;
  // True while the current page follows a blank inserted just before it; passed to SendOnePage as
  // removeBlank.
  BOOL AddBlankPageDone = FALSE;
  // Set once the start block is written. ReadPages takes "first page" from it, and CloseJob
  // reports an error if it was never set.
  bool jobStarted = false;
  bool copiesCapReported = false;
  pthread_t outputThread{};
  bool outputRunning = false;
  pthread_t statusThread{};
  bool statusRunning = false;
  StatusThreadInfo statusInfo{};
};

// Used for the output thread only; the status thread calls pthread_create directly, so a test can
// refuse the one without touching the other.
ThreadCreator gCreateThread = pthread_create;

// The zeroed sa_flags leave SA_RESTART off, so a blocking system call interrupted by SIGTERM can
// return with EINTR instead of going on unnoticed.
void InstallTermHandler() {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = term;
  sigemptyset(&sa.sa_mask);
  sigaction(SIGTERM, &sa, nullptr);
}

// Tells the pipeline to stop before joining, since the join would otherwise wait on a thread that
// was never asked to end. May be called twice: FinishPages and CloseJob both do so, and
// outputRunning keeps the second call from joining again.
void StopOutputThread(FilterJob& job) {
  StopPagePipeline();
  LOG("end wait thread, gJbigThreadExit = %d", gJbigThreadExit.load());
  if (job.outputRunning) {
    pthread_join(job.outputThread, nullptr);
    job.outputRunning = false;
    LOG("jbig thread stop");
  }
}

// The exit request may have been made earlier, as in FinishPages, so that the thread can wind down
// while the last pages are written; the join happens only here.
void StopStatusThread(FilterJob& job) {
  RequestStatusThreadExit();
  if (job.statusRunning) {
    pthread_join(job.statusThread, nullptr);
    job.statusRunning = false;
    LOG("status thread stop");
  }
}

// Matches lower-case "usb" anywhere in the port name, not only at its start.
bool PortIsUsb(const char* port) { return strstr(port, "usb") != nullptr; }

// Does nothing for USB ports or when the monitor library lacks the function. The library gets a
// copy of the port name, so it cannot change workPrinter, which the status thread also uses.
void WakeNetPrinter(FilterJob& job) {
  if (!gMonitor.fnWeakupNetPrinter || PortIsUsb(job.workPrinter.PortName)) return;
  char port[sizeof job.workPrinter.PortName];
  CopyText(port, sizeof port, job.workPrinter.PortName);
  int rc = gMonitor.fnWeakupNetPrinter(port);
  if (rc != 0) LOG("fnWeakupNetPrinter failed. rc = %d", rc);
  else LOG("fnWeakupNetPrinter success. rc = %d", rc);
}

// CUPS takes "ATTR:" lines on a filter's stderr as printer attributes. The values are constants,
// the level of 75 included; nothing is asked of the printer here.
void WriteMarkerLines() {
  fprintf(stderr, "ATTR: marker-types=toner\n");
  fprintf(stderr, "ATTR: marker-names=toner\n");
  fprintf(stderr, "ATTR: marker-colors=#000000\n");
  fprintf(stderr, "ATTR: marker-high-levels=100\n");
  fprintf(stderr, "ATTR: marker-levels=%d\n", 75);
  fprintf(stderr, "ATTR: marker-low-levels=0\n");
  fprintf(stderr, "ATTR: marker-message='Printer Info'\n");
  fflush(stderr);
}

// Lets the log show whether a value was given without showing the value; null and empty both give
// an empty text.
const char* Secret(const char* value) { return value && *value ? kHiddenSecret : ""; }

// PageSize is in points, so two pages that differ only in resolution count as the same size.
bool SameSize(const cups_page_header2_t& a, const cups_page_header2_t& b) {
  return a.PageSize[0] == b.PageSize[0] && a.PageSize[1] == b.PageSize[1];
}

BOOL SendPage(FilterJob& job, const cups_page_header2_t& header, BOOL blank, BOOL removeBlank) {
  return SendOnePage(job.slots.get(), &job.page, header, job.raster, job.limits.MaxMediaWidth,
                     job.limits.MaxMediaHeight, job.DriverFeature, job.capability, job.jobID,
                     blank, removeBlank);
}

// Setup before the first page: PPD, options, device, threads, monitor, capability.
bool SetUpJob(FilterJob& job, char** argv) {
  // The only step whose failure ends the setup. Nothing else has been acquired by then, so
  // RunFilter has just its own descriptor to close.
  job.raster = OpenRasterSource(&job.source, job.rasterFd);
  if (!job.raster) {
    fprintf(stderr, "ERROR: Unable to read raster data\n");
    LOG("cupsRasterOpen fail");
    return false;
  }
  const char* ppdPath = getenv("PPD");
  // A missing or unreadable PPD is not fatal: the readers below are called with null and the job
  // goes on.
  job.ppd = ppdPath && *ppdPath ? ppdOpenFile(ppdPath) : nullptr;
  if (!job.ppd) LOG("ppdOpenFile fail");
  BuildPaperList(job.ppd);
  ReadPpdSettings(job.ppd, &job.ppdSettings);
  ReadPageCipherSettings(job.ppd);
  ReadStatusSettings(job.ppd);
  ReadAccountingSettings(job.ppd);
  job.DriverFeature = job.ppdSettings.DriverFeature;
  job.limits.MaxMediaWidth = job.ppdSettings.MaxMediaWidth;
  job.limits.MaxMediaHeight = job.ppdSettings.MaxMediaHeight;

  ReadJobOptions(argv[5], job.ppd, &job.options);
  return true;
}

void StartThreads(FilterJob& job, char** argv) {
  if (gCreateThread(&job.outputThread, nullptr, JbigThread, job.slots.get()) == 0) {
    job.outputRunning = true;
  } else {
    // Nobody would free the page slots: no page may be handed on.
    LOG("output thread not started");
    // The rest of the setup still runs; ReadPages sees the failure at its first header and leaves
    // before any page is sent.
    SetJobFailure("Unable to start the output thread");
    StopPagePipeline();
  }
  LOG("gJobID = %d", gJobID.load());

  job.printers.reset(new PrinterAttribute[VELMON_MAX_PRINTERS]());
  LoadStatusMonitor(job.printers.get(), &job.printerNumber, &job.SelectPrnter, argv[0],
                    job.ppdSettings.Toolfd);
  LOG("SelectPrnter = %d", job.SelectPrnter);
  SelectedPrinter(job.printers.get(), job.printerNumber, job.SelectPrnter, argv[0],
                  job.PrinterPortName, &job.workPrinter);
  WakeNetPrinter(job);

  // A monitor function that was not loaded is null, and the answer then counts as "not running".
  job.IsPSM_Exist = gMonitor.fnIsPSMRunning ? gMonitor.fnIsPSMRunning() : 0;
  LOG("IsPSM_Exist = %d", job.IsPSM_Exist);
  if (job.IgnorePSM == PSM_USED) StatusMonitorEnable(argv[0]);

  int rc = QueryCapability(&job.workPrinter, job.IgnorePSM, job.DriverFeature, &job.capability);
  SettleCapability(rc, CapabilityCachePath(argv[0], job.IgnorePSM), job.IgnorePSM,
                   job.DriverFeature, &job.capability);

  WriteMarkerLines();

  // The first page waits for a poll without errors; set before the thread
  // starts so that its first clear is never lost.
  if (job.DriverFeature & DF_ABORT_ON_ERROR) gErrorSuspend = 1;
  job.statusInfo = {&job.workPrinter, job.IsPSM_Exist, job.DriverFeature};
  // If the thread does not start, nothing would ever clear gErrorSuspend, and ReadPages would wait
  // before the first page until a cancel; hence the reset in the else branch.
  if (pthread_create(&job.statusThread, nullptr, CheckPrinterStatus, &job.statusInfo) == 0)
    job.statusRunning = true;
  else
    gErrorSuspend = 0;
}

// EndOfRaster lets FinishPages send out what was read; CloseNow goes straight to CloseJob, without
// a blank back side or spooled copies.
enum class LoopEnd { EndOfRaster, CloseNow };

// Damage in the raster ends the reading there: the pages before it are whole
// and go out as a document that ended there would (CloseJob fails the job).
LoopEnd ReadPages(FilterJob& job, char** argv, bool jobWasPending) {
  cups_page_header2_t inheader;
  for (;;) {
    const HeaderRead next = ReadPageHeader(job.raster, &job.source, &inheader);
    if (next == HeaderRead::End) break;
    if (next == HeaderRead::Damaged) {
      LOG("page header %u does not parse", static_cast<unsigned>(job.CUPSpages + 1));
      SetReadFailure("Damaged raster page header");
      break;
    }
    // Checked for each page, because the failure may have been set by another thread since the
    // last one.
    if (JobFailure()) return LoopEnd::CloseNow;
    // Kept before NormalizePageHeader, which may lower NumCopies; the warning needs both numbers
    // and is written once per job.
    const unsigned askedCopies = inheader.NumCopies;
    if (NormalizePageHeader(&inheader) && !job.copiesCapReported) {
      job.copiesCapReported = true;
      LOG("copies %u capped to %u", askedCopies, kMaxCopies);
      fprintf(stderr, "WARNING: %u copies asked for, %u printed\n", askedCopies, kMaxCopies);
    }
    LOG("Start Page = %d / Copies = %d", static_cast<int>(job.page),
        static_cast<int>(inheader.NumCopies));
    // Comes before the sizes are used for any scaling or memory estimate.
    if (!CheckPageHeader(inheader)) {
      SetReadFailure("Bad raster page header");
      break;
    }
    // Holds the page back while the printer reports an error. A cancel ends the wait too, or
    // SIGTERM could not stop a suspended job.
    while (gErrorSuspend && !gCancelJob) {
      Sleep(1000);
      LOG("gErrorSuspend = %d", gErrorSuspend.load());
    }
    const bool first = !job.jobStarted;
    ComputePageRatio(&inheader, &ginheader_bak, first ? TRUE : FALSE, job.DriverFeature,
                     &job.limits);

    const bool a3 = (job.DriverFeature & DF_A3) != 0;
    // A sheet cannot change size between front and back. If page 1 is A4 and page 2 is A3,
    // job.page is 1 here, so a blank with the A4 header fills the back and the A3 page starts a
    // new sheet.
    if (a3 && gSaveToFile && job.bDuplex && (job.page % 2) == 1 &&
        !SameSize(inheader, ginheader_bak)) {
      LOG("Add blank page %d", static_cast<int>(job.page));
      if (!SendPage(job, ginheader_bak, TRUE, FALSE)) return LoopEnd::CloseNow;
      LOG("page = %d", static_cast<int>(job.page));
      job.AddBlankPageDone = TRUE;
    } else {
      job.AddBlankPageDone = FALSE;
    }

    // Asked before StartJob because the account name and password are written into the start
    // block.
    if (first && inheader.cupsInteger[12] != 0) {
      AccountingDlg(job.workPrinter.PrinterName, static_cast<int>(inheader.cupsInteger[12]),
                    job.AccountName, job.AccountPwd);
      LOG("AccountName %s!", job.AccountName);
      LOG("AccountPwd %s!", Secret(job.AccountPwd));
    }

    LOG("Orientation %d!", static_cast<int>(inheader.Orientation));
    // With DF_A3 this follows every page, so the size check above compares neighbours; otherwise
    // it keeps the first page's header for the whole job.
    if (a3 || first) ginheader_bak = inheader;

    if ((job.DriverFeature & DF_ABORT_ON_ERROR) && gCancelJob) return LoopEnd::CloseNow;

    // Set or cleared anew for each page, so one page's quality mode does not carry over to the
    // next.
    if (inheader.cupsInteger[10] != 0) job.DriverFeature |= DF_BORDER_FILTER;
    else job.DriverFeature &= ~DF_BORDER_FILTER;
    LOG("DriverFeature %0x", job.DriverFeature);

    if (first) {
      count_bytes += StartJob(&inheader, argv, &job.bDriverDoCollate, 0, job.ppd,
                              job.options.bCollate, job.options.numUP, &job.nCopies,
                              job.capability.Feature, job.DriverFeature,
                              job.ppdSettings.DriverVersion, job.AccountName, job.AccountPwd,
                              job.PrinterPortName);
      // Taken after the start block: accounting may have changed the duplex choice.
      job.bDuplex = IsDuplex(inheader) ? TRUE : FALSE;
      job.jobStarted = true;
    }

    // Returns EndOfRaster although the job is cancelled: FinishPages then waits for the pages
    // already handed on and stops the output thread before it notices the cancel itself.
    if (gCancelJob) {
      ReportTermination();
      LOG("stop print!");
      return LoopEnd::EndOfRaster;
    }

    if (job.DriverFeature & DF_DISCONNECT_DETECT) {
      LOG("disconnection support");
      LOG("disconnection, page = %d", static_cast<int>(job.page));
      LOG("disconnection, JobPending = %d", jobWasPending ? 1 : 0);
      // Asked only after an even, non-zero number of pages, and not if the job was already pending
      // when the filter started, since the answer would then tell nothing new.
      if (job.page != 0 && job.page % 2 == 0 && !jobWasPending &&
          IsJobPending(argv[0], gJobID)) {
        LOG("disconnection, stop print!");
        gCancelJob = 1;
        return LoopEnd::EndOfRaster;
      }
    }

    if (!SendPage(job, inheader, FALSE, job.AddBlankPageDone)) {
      // Broken data within a page is treated like a damaged header: the earlier pages still go
      // out. A job failure takes precedence and closes at once.
      if (ReadFailure() && !JobFailure()) break;
      return LoopEnd::CloseNow;
    }
    LOG("page = %d", static_cast<int>(job.page));

    if (gSaveToFile) {
      // In duplex a flush waits for both sides: after pages 2, 4 and so on. Simplex flushes after
      // each page.
      if (job.bDuplex) {
        if (job.page % 2 == 0)
          PJL_FlushPage(&job.FlushPage, job.bDuplex, job.DriverFeature, job.capability.Feature);
      } else {
        PJL_FlushPage(&job.FlushPage, 0, job.DriverFeature, job.capability.Feature);
      }
    }
    job.CUPSpages += 1;
    LOG("CUPSpages = %d", static_cast<int>(job.CUPSpages));
  }
  return LoopEnd::EndOfRaster;
}

// End of the raster: blank back side, last pages out, spool flush and copies.
LoopEnd FinishPages(FilterJob& job) {
  LOG("end read CUPS data");
  RequestStatusThreadExit();
  // A duplex job needs an even page count: after 3 pages a blank fourth completes the last sheet.
  if (gSaveToFile && job.page % 2 == 1 && job.bDuplex) {
    if (!SendPage(job, ginheader_bak, TRUE, FALSE)) return LoopEnd::CloseNow;
  }
  // Must come before StopOutputThread, which stops the pipeline that these pages still have to
  // pass through.
  WaitForPagesWritten(job.slots.get(), job.page);
  LOG("end wait thread (new)");
  LOG("page = %d", static_cast<int>(job.page));
  StopOutputThread(job);
  if (gCancelJob) {
    LOG("gCancelJob = %d", gCancelJob.load());
    return LoopEnd::CloseNow;
  }
  if (JobFailure()) return LoopEnd::CloseNow;
  // The blank back side above was sent after the last flush in ReadPages, so the flush is asked
  // for again; job.FlushPage carries the progress from one call to the next.
  if (gSaveToFile) {
    if (job.bDuplex) {
      if (job.page % 2 == 0)
        PJL_FlushPage(&job.FlushPage, job.bDuplex, job.DriverFeature, job.capability.Feature);
    } else {
      PJL_FlushPage(&job.FlushPage, 0, job.DriverFeature, job.capability.Feature);
    }
    // With no page sent there is nothing in the spool to repeat.
    if (job.page > 0)
      SpoolReplayCopies(job.nCopies, job.bDriverDoCollate, job.bDuplex, job.DriverFeature,
                        job.capability.Feature);
  }
  return LoopEnd::EndOfRaster;
}

// Runs after every job that got through the setup, whether it finished, failed or was cancelled,
// so each step must cope with work FinishPages has already done.
int CloseJob(FilterJob& job, char** argv, DWORD startTick) {
  ReportTermination();
  // No page may follow the close block.
  StopOutputThread(job);
  RequestStatusThreadExit();
  // Read once, so that a SIGTERM arriving during the close cannot make the later steps disagree
  // with the close block.
  const int cancelled = gCancelJob ? 1 : 0;
  // Only now does a read failure become a job failure, after the whole pages have gone out. A
  // cancelled job is not failed for it.
  if (!cancelled && ReadFailure()) SetJobFailure(ReadFailure());
  if (!cancelled && !job.jobStarted && !JobFailure())
    SetJobFailure("No page could be read from the raster data");
  PJL_WriteCloseJobCmd(&ginheader_bak, cancelled);
  // The close block may be the write that fails.
  FlushPrinterOutput(PrinterOutput());
  // Taken after the flush, so an error in the last write still reaches the message and the exit
  // status.
  const char* failure = JobFailure();
  if (failure) {
    LOG("job failed: %s", failure);
    fprintf(stderr, "ERROR: %s\n", failure);
    fflush(stderr);
  }
  // Has to precede UnloadStatusMonitor and the end of the job object, as the thread works with
  // workPrinter through statusInfo.
  StopStatusThread(job);
  FreeJobOptions(&job.options);
  LOG("cupsFreeOptions");
  cupsRasterClose(job.raster);
  job.raster = nullptr;
  LOG("cupsRasterClose");
  LOG("count_bytes = %d", static_cast<int>(count_bytes.load()));
  if (job.ownRasterFd) close(job.rasterFd);
  if (cancelled) LOG("%s", "发生错误或取消作业");
  LOG("临时文件清除，覆盖1");
  SpoolClose();
  // Needs the monitor library, so it comes before UnloadStatusMonitor.
  WakeNetPrinter(job);
  LOG("临时文件清除，覆盖0");
  if (job.ppd) ppdClose(job.ppd);
  job.ppd = nullptr;
  ReleasePageSlots(job.slots.get(), kPageSlots);
  if (cancelled) Sleep(5000);
  // Counterpart of StatusMonitorEnable in StartThreads, under the same condition.
  if (job.IgnorePSM == PSM_USED) StatusMonitorDisable(argv[0]);
  UnloadStatusMonitor();
  CloseSaveCopy();
  DWORD elapsed = GetTickCount() - startTick;
  double seconds = elapsed / 1000.0;
  LOG("exit job, using %f sec", seconds);
  // For example, 10 pages in 30 seconds give 20 PPM; a run of zero length gives 0 instead of a
  // division by zero.
  LOG("%f PPM", seconds > 0 ? job.page * 60 / seconds : 0.0);
  LogTime(job.jobID, "filter out");
  return failure ? kExitFailure : kExitDone;
}

}  // namespace

// The line length must match exactly, without padding: 4961 pixels of 1 bit need (4961 + 7) / 8 =
// 621 bytes. The width and depth limits are tested first, and the product is taken in 64 bits.
BOOL CheckPageHeader(const cups_page_header2_t& h) {
  const unsigned bpp = h.cupsBitsPerPixel;
  const bool ok = h.cupsWidth > 0 && h.cupsWidth <= kMaxPagePixels && h.cupsHeight > 0 &&
                  h.cupsHeight <= kMaxPagePixels && bpp > 0 && bpp <= 64 &&
                  h.cupsBytesPerLine == (static_cast<uint64_t>(h.cupsWidth) * bpp + 7) / 8 &&
                  h.HWResolution[0] > 0 && h.HWResolution[1] > 0;
  if (!ok)
    LOG("bad page header: width %u height %u bits %u line %u", h.cupsWidth, h.cupsHeight, bpp,
        h.cupsBytesPerLine);
  return ok ? TRUE : FALSE;
}

// Allows half the memory for pages, at 11 bytes a pixel in colour mode 1 and 2 otherwise. A 4960 x
// 7016 page in another mode takes 69,598,720 bytes, so 1 GiB gives 536,870,912 / 69,598,720 = 7,
// cut to kMaxPageThreads; in mode 1 the result is 1.
int PageThreadBound(const cups_page_header2_t* inheader, uint64_t availableMemory) {
  // Widened before multiplying: 100000 x 100000 pixels would overflow 32 bits.
  uint64_t referSize = static_cast<uint64_t>(inheader->cupsWidth) * inheader->cupsHeight *
                       (inheader->cupsInteger[4] == 1 ? 11u : 2u);
  LOG("referSize = %llu", static_cast<unsigned long long>(referSize));
  LOG("getTotalSystemMemory = %llu", static_cast<unsigned long long>(availableMemory));
  if (referSize == 0) return kMaxPageThreads;
  uint64_t n = availableMemory / 2 / referSize;
  if (n > static_cast<uint64_t>(kMaxPageThreads)) n = kMaxPageThreads;
  // Even a page too big for the estimate gets one thread, or nothing would be printed.
  if (n < 1) n = 1;
  LOG("gMAX_THREAD = %d", static_cast<int>(n));
  return static_cast<int>(n);
}

DWORD StartJob(cups_page_header2_t* inheader, char** argv, BOOL* bDriverDoCollate, DWORD flag,
               ppd_file_t* ppd, BOOL bCollate, int numUP, unsigned* nCopies, BYTE* feature,
               DWORD DriverFeature, const char* DriverVersion, const char* AccountName,
               const char* AccountPwd, const char* PrinterPortName) {
  char PrinterLocation[260] = {};
  cups_dest_t* dests = nullptr;
  int num = cupsGetDests(&dests);
  LOG("num_dests = %d", num);
  for (int i = 0; i < num; ++i) LOG("[%d]%s", i, dests[i].name);
  if (cups_dest_t* dest = cupsGetDest(argv[0], nullptr, num, dests)) {
    // loc points into the destination list, so it is copied before cupsFreeDests.
    const char* loc = cupsGetOption("printer-location", dest->num_options, dest->options);
    if (loc && *loc) {
      CopyText(PrinterLocation, sizeof PrinterLocation, loc);
      LOG("location = %s", PrinterLocation);
    }
  }
  cupsFreeDests(num, dests);

  char szJsonFile[128] = {};
  // The name stored in szJsonFile goes into the start block; the file itself is removed only after
  // that block is written.
  if (DriverFeature & DF_ACCOUNTING_TOOL) RunAccountingTool(argv[3], argv[1], szJsonFile, sizeof szJsonFile);

  OpenSaveCopy(kSaveCopyFolder, argv[1]);

  // Collated copies are made here whether the job options or the page header
  // ask for them. Without a spool file the printer makes the copies instead:
  // uncollated, but none is lost.
  const bool collate = bCollate == TRUE || inheader->Collate != CUPS_FALSE;
  *bDriverDoCollate = (collate && inheader->NumCopies > 1) ? TRUE : FALSE;
  if (*bDriverDoCollate && !SpoolOpen()) {
    LOG("no spool file: the printer makes the %u copies", inheader->NumCopies);
    *bDriverDoCollate = FALSE;
  }
  LOG("bDriverDoCollate = %d", *bDriverDoCollate);
  *nCopies = inheader->NumCopies;

  StartJobText text{argv[0], argv[2], argv[3], szJsonFile, PrinterLocation, DriverVersion,
                    AccountName, AccountPwd, PrinterPortName};
  PJL_WriteStartJobCmd(inheader, numUP, text, *bDriverDoCollate, feature, DriverFeature);
  RemoveAccountingJobFile();

  if (IsDuplex(*inheader) || *bDriverDoCollate) SpoolOpen();

  DWORD jclLength = 0;
  if (ppd && ppd->jcl_begin && *ppd->jcl_begin) {
    size_t len = strlen(ppd->jcl_begin);
    LOG("jcl_begin = %s, len = %d", ppd->jcl_begin, static_cast<int>(len));
    static const char esc = 0x1B;
    WritePrinterOnly(&esc, 1, PrinterOutput());
    // The ESC before it is not part of the returned length: a jcl_begin of 20 bytes returns 20.
    WritePort(ppd->jcl_begin, 1, len, PrinterOutput());
    jclLength = static_cast<DWORD>(len);
  }

  // Settled once, from the first page's header; later pages of another size do not change it.
  gMAX_THREAD = PageThreadBound(inheader, getTotalSystemMemory());
  return jclLength;
}

void SetThreadCreatorForTest(ThreadCreator create) {
  gCreateThread = create ? create : pthread_create;
}

int RunFilter(int argc, char** argv) {
  // A wrong call gets its usage line before anything else is written.
  if (argc < 6 || argc > 7) {
    fprintf(stderr, "%s\n", kUsageText);
    return kExitFailure;
  }
  DWORD startTick = GetTickCount();
  getFilePath();
  InstallTermHandler();
  LOG("getpid id = %d, filter2", static_cast<int>(getpid()));
  FilterJob job;
  // Without a seventh argument the raster comes from standard input, descriptor 0.
  if (argc == 7) {
    job.rasterFd = open(argv[6], O_RDONLY | O_CLOEXEC);
    if (job.rasterFd < 0) {
      perror("ERROR: Unable to open print file");
      return kExitFailure;
    }
    job.ownRasterFd = true;
  }

  ResetJobState();
  ResetPrinterOutput();
  gJobID = atoi(argv[1]);
  CopyText(job.jobID, sizeof job.jobID, argv[1]);
  LOG("argc = %d, %ld", argc, static_cast<long>(gJobID));
  for (int i = 0; i < argc; ++i) {
    // The options text may hold secrets, so it is logged only as OptionsForLog returns it.
    if (i == 5) LOG("argv[%d] = %s", i, OptionsForLog(argv[i]).c_str());
    else LOG("argv[%d] = %s", i, argv[i]);
  }
  LogTime(job.jobID, "filter in");

  if (!SetUpJob(job, argv)) {
    if (job.ownRasterFd) close(job.rasterFd);
    return kExitFailure;
  }

  // Taken before any page is sent, as the state that the disconnect check in ReadPages is measured
  // against.
  bool jobWasPending = IsJobPending(argv[0], gJobID) != FALSE;
  job.slots.reset(new JobInfo[kPageSlots]());
  InitPageSlots(job.slots.get(), kPageSlots);
  LogTime(job.jobID, "check printer list");

  // Fills in the port name and IgnorePSM, both of which StartThreads relies on.
  CheckDevice(argv[0], job.DriverFeature, job.PrinterPortName, sizeof job.PrinterPortName,
              &job.IgnorePSM);
  StartThreads(job, argv);

  LogTime(job.jobID, "start page data");
  if (ReadPages(job, argv, jobWasPending) == LoopEnd::EndOfRaster) FinishPages(job);
  return CloseJob(job, argv, startTick);
}
