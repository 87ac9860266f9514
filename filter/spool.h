// Spool file for duplex pairs and collated copies made by the filter.
#pragma once

#include "qvtypes.h"

// Opens the spool file for the job; sets gSaveToFile when it is in use.
BOOL SpoolOpen();
// Writes the spooled page records not yet sent; *finishpage counts them.
BOOL PJL_FlushPage(DWORD* finishpage, int bDuplex, DWORD DriverFeature, BYTE* PrinterFeature);
// Writes the whole spool again for every further collated copy.
void SpoolReplayCopies(DWORD nCopies, BOOL bDriverDoCollate, int bDuplex, DWORD DriverFeature,
                       BYTE* PrinterFeature);
// Closes, overwrites and removes the spool file.
void SpoolClose();
