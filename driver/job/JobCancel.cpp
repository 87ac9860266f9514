// The job's cancel: the driver's cancel entry and the job's own threads (a
// caller's read callback that answers "cancel") both stop the job this way.
#include "base/QvDbg.h"
#include "device/CScannerManagerScannerItem.h"
#include "job/ScanJob.h"
#include "transport/IoObject.h"

void DoCancel(CScannerManagerScannerItem *item) {
  DbgPrintf(1, "=> DoCancel");
  EnterQvCriticalSection(&item->csCancel);
  // The device thread sees the flag before its next transfer block; an image
  // read it waits in is broken (never a release or another command: over the
  // link a broken transfer costs the connection, and a command whose answer
  // is lost would be made twice).
  if (item->dwJobPageCount != 0) {
    item->blCancel = 1;
    if (item->blReadBreakable && item->pIoObject) item->pIoObject->CancelIo();
  }
  LeaveQvCriticalSection(&item->csCancel);
  LockQvMutex(&item->mtxPageEvent);
  if (item->blPageWaitArmed) DbgPrintf(1, " Page mode set event to let IOThread continue scan.");
  BroadcastQvCondition(&item->condPageEvent);
  UnlockQvMutex(&item->mtxPageEvent);
  DbgPrintf(1, "<= DoCancel ");
}
