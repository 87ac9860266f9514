// Printer status, job registration with the monitor and job cancel.
#pragma once

#include "qvtypes.h"
#include "velmon.h"

struct StatusThreadInfo {
  PrinterAttribute* WorkPrinter;
  int IsPSMExist;
  DWORD DriverFeature;
};

void term(int signum);
BOOL StatusMonitorEnable(const char* PrinterName);
BOOL StatusMonitorDisable(const char* PrinterName);
BOOL IsJobPending(const char* PrinterName, int JobID);
// Status thread body; param is a StatusThreadInfo.
void* CheckPrinterStatus(void* param);
