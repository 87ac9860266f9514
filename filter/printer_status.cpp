// Status thread: toner level and error state for CUPS, the error suspend of
// the page loop, and the cancel requests of the printer and of CUPS.
#include "printer_status.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <memory>

#include <cups/cups.h>

#include "driver_feature.h"
#include "filter_log.h"
#include "job_state.h"
#include "monitor_binding.h"
#include "platform.h"
#include "settings.h"

namespace {

// Bounds the walk over the code list whatever count is reported: -5 becomes 0 and 100000 becomes
// 512.
constexpr int kMaxErrorCodes = 512;

std::atomic<DWORD> gPollWithMonitor{500};
std::atomic<DWORD> gPollWithoutMonitor{10000};
std::atomic<DWORD> gErrorTimeout{60000};

// Set by the signal handler; lock-free atomics are safe to store there.
std::atomic<int> gTermSignal{0};
// Nothing clears this, so a process reports its termination at most once.
std::atomic<bool> gTermReported{false};
static_assert(std::atomic<int>::is_always_lock_free, "flags must be safe in a signal handler");

// CUPS adds the reason to the printer's state on '+' and removes it on '-', so a '-' with no '+'
// before it changes nothing.
void StateLine(char sign) {
  fprintf(stderr, "STATE: %c%s\n", sign, kPrinterErrorReason);
  fflush(stderr);
}

void ZeroRecord(SMCancelJobStruc* record) { memset(record, 0, sizeof *record); }

}  // namespace

// Call this before the status thread starts: the thread takes its timing once on entry and does
// not see later changes. The poll period with a monitor program is not read from the PPD and stays
// at 500 ms.
void ReadStatusSettings(ppd_file_t* ppd) {
  gPollWithoutMonitor = PpdAttrNumber(ppd, "qvStatusPoll", 10000, 100, 600000);
  gErrorTimeout = PpdAttrNumber(ppd, "qvStatusTimeout", 60000, 100, 86400000);
  LOG("status poll %u ms, error time-out %u ms", gPollWithoutMonitor.load(), gErrorTimeout.load());
}

StatusTiming CurrentStatusTiming() {
  StatusTiming t;
  t.pollWithMonitor = gPollWithMonitor;
  t.pollWithoutMonitor = gPollWithoutMonitor;
  t.errorTimeout = gErrorTimeout;
  return t;
}

// Only stores flags, because logging and stdio are not allowed in a signal handler;
// ReportTermination does the printing later.
void term(int signum) {
  (void)signum;
  gCancelJob = 1;
  gTermSignal = 1;
}

void ReportTermination() {
  // The exchange runs only after a signal has come, so earlier calls do not use up the single
  // report.
  if (!gTermSignal || gTermReported.exchange(true)) return;
  LOG("Spool cancel!, id = %d", gJobID.load());
  StateLine('-');
}

// Registers the job id with the monitor. The outcome is only logged: the result is TRUE even with
// no monitor function bound, when rc stays -1.
BOOL StatusMonitorEnable(const char* PrinterName) {
  LOG("in");
  LOG("SuppliesInfo size %d", static_cast<int>(sizeof(SuppliesInfo)));
  LOG("pErrorInfo size %d", static_cast<int>(sizeof(pErrorInfo)));
  LOG("SMCancelJobStruc size %d", static_cast<int>(sizeof(SMCancelJobStruc)));
  auto record = std::make_unique<SMCancelJobStruc>();
  ZeroRecord(record.get());
  record->JobID = gJobID;
  int rc = -1;
  char name[256];
  CopyText(name, sizeof name, PrinterName);
  if (gMonitor.fnReadWriteMemory)
    rc = gMonitor.fnReadWriteMemory(SDK_Write, Write_JobID, name, record.get());
  LOG("Out. rc = %d", rc);
  return TRUE;
}

// Writes to the monitor only for a cancelled job: first the job id, then the cancel mark, both
// from one record. The logged rc is that of the second write, and the result is TRUE in every
// case.
BOOL StatusMonitorDisable(const char* PrinterName) {
  int rc = -1;
  if (gCancelJob) {
    auto record = std::make_unique<SMCancelJobStruc>();
    ZeroRecord(record.get());
    record->CancelReady = 1;
    record->JobID = gJobID;
    LOG("JobID = %d", record->JobID);
    LOG("CancelReady = %d", record->CancelReady);
    char name[256];
    CopyText(name, sizeof name, PrinterName);
    if (gMonitor.fnReadWriteMemory) {
      rc = gMonitor.fnReadWriteMemory(SDK_Write, Write_JobID, name, record.get());
      rc = gMonitor.fnReadWriteMemory(SDK_Write, Write_CancelReady, name, record.get());
    }
  }
  LOG("Out. rc = %d", rc);
  return TRUE;
}

// Asks CUPS for the jobs of all users in any state and looks for the id. Held, running, finished
// and unknown jobs all give FALSE. A failed query returns a negative count, which skips both the
// loop and the free.
BOOL IsJobPending(const char* PrinterName, int JobID) {
  cups_job_t* jobs = nullptr;
  int num = cupsGetJobs2(CUPS_HTTP_DEFAULT, &jobs, PrinterName, 0, CUPS_WHICHJOBS_ALL);
  LOG("num_jobs = %d", num);
  BOOL pending = FALSE;
  for (int i = 0; i < num; ++i) {
    if (jobs[i].id != JobID) continue;
    LOG("JobID = %d", jobs[i].id);
    LOG("PrinterName = %s", jobs[i].dest ? jobs[i].dest : "");
    LOG("job_state = %d", static_cast<int>(jobs[i].state));
    pending = jobs[i].state == IPP_JSTATE_PENDING ? TRUE : FALSE;
    break;
  }
  if (num > 0) cupsFreeJobs(num, jobs);
  return pending;
}

// Compacts in place: kept never passes i, so no unread code is overwritten. Codes 500001, 3,
// 500001, 7 with ErrNum 4 become 3, 7 with ErrNum 2; entries past the new count keep stale values.
int DropIgnoredErrors(pErrorInfo* status) {
  int count = status->ErrNum;
  if (count < 0) count = 0;
  if (count > kMaxErrorCodes) count = kMaxErrorCodes;
  int kept = 0;
  for (int i = 0; i < count; ++i) {
    LOG("code = %d", status->code[i]);
    if (status->code[i] != kIgnoredErrorCode) status->code[kept++] = status->code[i];
  }
  status->ErrNum = kept;
  LOG("ErrNum = %d", kept);
  return kept;
}

void* CheckPrinterStatus(void* param) {
  auto* info = static_cast<StatusThreadInfo*>(param);
  // Time of the last poll without errors, at first the thread's start; the error time-out counts
  // from here.
  DWORD statustick = GetTickCount();
  auto record = std::make_unique<SMCancelJobStruc>();
  ZeroRecord(record.get());
  // A reference into the record, so a monitor read into the record also refreshes p.
  SMPrinterInfo& p = record->PInfo;
  CopyText(p.PrinterName, sizeof p.PrinterName, info->WorkPrinter->PrinterName);
  const StatusTiming timing = CurrentStatusTiming();
  const DWORD DelayTime = info->IsPSMExist ? timing.pollWithMonitor : timing.pollWithoutMonitor;
  const bool abortOnError = (info->DriverFeature & DF_ABORT_ON_ERROR) != 0;
  const DWORD PSM_TIME_OUT = abortOnError ? timing.errorTimeout : 15000;
  int PrinterState = 0;
  LOG("in");
  LOG("PrinterName = %s", info->WorkPrinter->PrinterName);
  LOG("PortName = %s", info->WorkPrinter->PortName);
  LOG("PSM_TIME_OUT = %d", static_cast<int>(PSM_TIME_OUT));
  record->JobID = gJobID;

  for (;;) {
    // A running monitor program supplies the whole record, including the cancel button. The direct
    // query fills only status and supplies, so CancelSignal stays 0 on that path. With neither
    // source usable the thread ends, and the code after the loop lifts the suspend.
    if (gMonitor.fnReadWriteMemory && info->IsPSMExist) {
      gMonitor.fnReadWriteMemory(SDK_Read, Read_None, p.PrinterName, record.get());
    } else if (!gMonitor.fnQueryPrinterStatus || (info->DriverFeature & DF_NO_STATUS_MONITOR)) {
      break;
    } else {
      CopyText(p.Port, sizeof p.Port, info->WorkPrinter->PortName);
      gMonitor.fnQueryPrinterStatus(info->WorkPrinter, &p.status, &p.supplies);
    }
    // The port text can come from the monitor, and strstr and the log need a terminator.
    p.Port[sizeof p.Port - 1] = '\0';
    LOG("port %s.", p.Port);
    LOG("ID %d.", p.modelID);

    if (record->CancelSignal) {
      gCancelJob = 1;
      LOG("press printer Cancel button!");
      break;
    }

    if (p.Port[0]) {
      if (strstr(p.Port, "usb")) {
        LOG("It's usb printer.");
        fprintf(stderr, "ATTR: marker-levels=%d\n",
                static_cast<int>(p.supplies.UsageRemain[USAGE_REMAIN_CARTRIDGE]));
        fflush(stderr);
      }
      const int errors = DropIgnoredErrors(&p.status);
      if (abortOnError) {
        if (!info->IsPSMExist) {
          // PrinterState lets '+' out once per run of errors, while '-' goes out on each poll
          // without errors.
          if (errors > 0 && PrinterState == 0) {
            StateLine('+');
            PrinterState = 1;
          } else if (errors == 0) {
            StateLine('-');
            LOG("no error");
            PrinterState = 0;
          }
        }
        // Only a poll without errors restarts the clock, so error 3 followed directly by error 7
        // shares one time-out.
        if (errors > 0) {
          gErrorSuspend = 1;
        } else {
          gErrorSuspend = 0;
          statustick = GetTickCount();
        }
      }
    }

    // Unsigned subtraction stays right when the tick counter wraps: from 4294967290 to 10 gives
    // 16.
    const DWORD since = GetTickCount() - statustick;
    LOG("statustick = %d", static_cast<int>(since));
    // Checked once a poll, so the cancel can come up to about a poll late: with 10000 ms polls and
    // a 60000 ms time-out, between 60 and 70 seconds.
    if (abortOnError && since > PSM_TIME_OUT) {
      if (!info->IsPSMExist) {
        StateLine('-');
        LOG("Cancel job.");
      }
      gCancelJob = 1;
      break;
    }

    // The close's exit request wakes this wait at once.
    if (StatusThreadExitWithin(DelayTime)) break;
  }

  // Each way out of the loop passes here, since no later poll could release a waiting page loop. A
  // cancel found above is stored before the release, so the page loop can see it when it goes on.
  gErrorSuspend = 0;
  LOG("gCancelJob = %d", gCancelJob.load());
  LOG("out");
  return reinterpret_cast<void*>(1);
}
