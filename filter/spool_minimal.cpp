// Without a spool file the job streams: duplex pages go out in page order and
// the printer makes the copies.
#include "spool.h"

BOOL SpoolOpen() { return FALSE; }

BOOL PJL_FlushPage(DWORD* finishpage, int bDuplex, DWORD DriverFeature, BYTE* PrinterFeature) {
  return TRUE;
}

void SpoolReplayCopies(DWORD nCopies, BOOL bDriverDoCollate, int bDuplex, DWORD DriverFeature,
                       BYTE* PrinterFeature) {}

void SpoolClose() {}
