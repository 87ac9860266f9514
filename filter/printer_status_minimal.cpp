// Job registration and cancel report through the monitor; the status thread
// of this frame only lifts the error suspend.
#include <cstring>
#include <memory>

#include "filter_log.h"
#include "job_state.h"
#include "monitor_binding.h"
#include "platform.h"
#include "printer_status.h"

// A signal handler may not log, so this only stores the flag. printer_status.cpp defines the same
// function, so a program links one of the two files.
void term(int signum) { gCancelJob = 1; }

// Hands the monitor the job id; a failure shows only in the logged rc, never in the result.
BOOL StatusMonitorEnable(const char* PrinterName) {
  LOG("in");
  auto record = std::make_unique<SMCancelJobStruc>();
  memset(record.get(), 0, sizeof *record);
  record->JobID = gJobID;
  int rc = -1;
  char name[256];
  CopyText(name, sizeof name, PrinterName);
  if (gMonitor.fnReadWriteMemory)
    rc = gMonitor.fnReadWriteMemory(SDK_Write, Write_JobID, name, record.get());
  LOG("Out. rc = %d", rc);
  return TRUE;
}

// Without a cancel nothing is written and rc is logged as -1.
BOOL StatusMonitorDisable(const char* PrinterName) {
  int rc = -1;
  if (gCancelJob) {
    auto record = std::make_unique<SMCancelJobStruc>();
    memset(record.get(), 0, sizeof *record);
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

// Asks no print server, so even a waiting job gives FALSE.
BOOL IsJobPending(const char* PrinterName, int JobID) { return FALSE; }

// Does not poll or read param: it clears the suspend so that pages can go on, then ends at once.
void* CheckPrinterStatus(void* param) {
  gErrorSuspend = 0;
  LOG("out");
  return nullptr;
}
