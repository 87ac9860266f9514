// Run-time binding of the status-monitor library. Every function pointer may
// be null: callers test it before each call.
#pragma once

#include "qvtypes.h"
#include "velmon.h"

struct StatusMonitorApi {
  void* handle = nullptr;
  PFN_GetPrinterList_s fnGetPrinterList_s = nullptr;
  PFN_SendPrinterControl fnSendPrinterControl = nullptr;
  PFN_QueryPrinterStatus fnQueryPrinterStatus = nullptr;
  PFN_WriteCancelPrinterJob fnWriteCancelPrinterJob = nullptr;
  PFN_ReadWriteMemory fnReadWriteMemory = nullptr;
  PFN_IsPSMRunning fnIsPSMRunning = nullptr;
  PFN_ReadWriteMemoryEx fnReadWriteMemoryEx = nullptr;
  PFN_WeakupNetPrinter fnWeakupNetPrinter = nullptr;
};

extern StatusMonitorApi gMonitor;

// Loads "Velmon.so" from its fixed places and from the folder Toolfd, binds
// its functions and reads the printer list. *SelectPrnter is the index of the
// last record named PrinterName, or -1.
BOOL LoadStatusMonitor(PrinterAttribute* myPrinters, int* printerNumber, int* SelectPrnter,
                       const char* PrinterName, const char* Toolfd);
void UnloadStatusMonitor();

// The printer record the monitor calls get: the selected list entry, or,
// when the queue is not in the list, a record of the queue name and its
// device URI.
void SelectedPrinter(const PrinterAttribute* myPrinters, int printerNumber, int SelectPrnter,
                     const char* PrinterName, const char* PortName, PrinterAttribute* out);
