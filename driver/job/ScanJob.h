// The scan job engine's steps that the driver entries call: the job start,
// page start and end, job end, and the bodies of the job's threads. Each
// step takes the device's item and returns 1 for success, 0 with the reason
// in the item's lLastStatus.
#pragma once
#include <cstddef>

#include "base/QvTypes.h"

// Scan methods that take the paper from the feeder.
inline bool IsFeederMethod(DWORD method) { return method == 1 || method == 4 || method == 5; }

// Transfer sizes kept at the start of a job's work buffers: pIOBuffer[1] of the
// side splitters, pImageBuffer of the image processing.
constexpr size_t kIOBufferTransferSizes = 4;
constexpr size_t kImageBufferTransferSizes = 8;

class CScannerManagerScannerItem;

int StartJob(CScannerManagerScannerItem *item);
int StartPage(CScannerManagerScannerItem *item);
int EndPage(CScannerManagerScannerItem *item);
int EndJob(CScannerManagerScannerItem *item);

// Thread bodies; the argument is the item.
void *IOThread(void *item);
void *APReadThread(void *item);
void *DeDuplexThread(void *item);
void *DeIRUVThread(void *item);

// Asks the running job to stop (driver entry side): sets blCancel, breaks a
// waiting device transfer and wakes the page-mode wait; waits for nothing.
void DoCancel(CScannerManagerScannerItem *item);

// The job's cancel flag, read under csCancel.
bool JobCancelled(CScannerManagerScannerItem *item);

// Driver threads leave asynchronous signals to the application's threads.
void BlockJobThreadSignals();

// The thread plan of the job's flags, and whether this driver builds its threads.
DWORD JobThreadPlan(CScannerManagerScannerItem *item, bool frontChain);
bool JobPlanSupported(DWORD plan);
