// JPEG delivery of one page: the page's compressed blocks joined into one
// JFIF stream and handed to the application's callback in blocks.
#pragma once
#include "base/QvDriverRecords.h"

class CScannerManagerScannerItem;

// One call of the application's image callback with the status list built
// from the flags; returns what the callback returned.
long CallImageBack(CScannerManagerScannerItem *item, BYTE *ptr, DWORD size, long lines, long pixels, long status,
                   long message, int eop, int eof, int eos);

// QVStopScan asked the page's delivery to stop.
bool DeliveryStopAsked(CScannerManagerScannerItem *item);

// Delivers the page in the application's JPEG mode; true when the callback
// asked to stop (1 or 2; a 2 has cancelled the job).
bool DeliverJpegPage(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap);
