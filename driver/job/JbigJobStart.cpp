/*
 * Passes simplex jobs and duplex jobs with either per-side flag set; logs the mode of any other.
 */
#include "job/JbigJobStart.h"

#include "device/CScannerManagerScannerItem.h"
#include "base/QvDbg.h"

bool JbigDuplexServed(const CScannerManagerScannerItem *item) {
  if (!item->blDuplex || item->blEOFDuplexMode || item->blGL310DuplexMode) return true;
  DbgPrintf(1, "StartJob: JBIG pages in duplex transfer mode %d not served", int(item->dwDuplexTransferMode));
  return false;
}
