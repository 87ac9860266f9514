// Printer status, job registration with the monitor and job cancel.
#pragma once

#include <cups/ppd.h>

#include "qvtypes.h"
#include "velmon.h"

struct StatusThreadInfo {
  PrinterAttribute* WorkPrinter;
  int IsPSMExist;
  DWORD DriverFeature;
};

// Printer-state-reason keyword of a printer error, for the "STATE:" lines.
constexpr const char* kPrinterErrorReason = "other-error";
// Error code of the monitor that never counts as a printer error.
constexpr int kIgnoredErrorCode = 500001;

// Poll periods and the error time-out; the PPD may shorten them (tests).
struct StatusTiming {
  DWORD pollWithMonitor = 500;
  DWORD pollWithoutMonitor = 10000;
  DWORD errorTimeout = 60000;
};
void ReadStatusSettings(ppd_file_t* ppd);
StatusTiming CurrentStatusTiming();

// Termination signal handler: only marks the job cancelled.
void term(int signum);
// Main thread: reports a termination signal once (log and "STATE:" line).
void ReportTermination();

BOOL StatusMonitorEnable(const char* PrinterName);
BOOL StatusMonitorDisable(const char* PrinterName);
BOOL IsJobPending(const char* PrinterName, int JobID);
// Status thread body; param is a StatusThreadInfo.
void* CheckPrinterStatus(void* param);

// Removes the ignored code from the error list (order kept); returns the new count.
int DropIgnoredErrors(pErrorInfo* status);
