// JPEG delivery of one page: the page's compressed blocks joined into one
// JFIF stream and handed to the application's callback in blocks.
#pragma once
#include "base/QvDriverRecords.h"

class CScannerManagerScannerItem;

// What one call of the application's image callback hands over; a call names
// only what it sets.
struct ImageBackCall {
  BYTE *ptr = nullptr;  // the block (null: none)
  DWORD size = 0;       // bytes of the block
  long lines = 0;       // lines the block holds (kImageBackUnknown: not known yet)
  long pixels = 0;      // pixels a line (kImageBackUnknown: not known yet)
  long status = 0;      // driver status code put first in the list (0: none)
  long message = 0;     // message code put in the list (0: none)
  int eop = 0;          // 1: the page ends with this call
  int eof = 0;          // 1: the feed ends with this call
  int eos = 0;          // 1: the scan ends with this call
};
constexpr long kImageBackUnknown = -1;  // lines or pixels not known with this block

// One call of the application's image callback with the status list built
// from the flags; returns what the callback returned.
long CallImageBack(CScannerManagerScannerItem *item, const ImageBackCall &call);

// QVStopScan asked the page's delivery to stop.
bool DeliveryStopAsked(CScannerManagerScannerItem *item);

// Delivers the page in the application's JPEG mode; true when the callback
// asked to stop (1 or 2; a 2 has cancelled the job).
bool DeliverJpegPage(CScannerManagerScannerItem *item, const SCANPARAMETER_VER200 &ap);
