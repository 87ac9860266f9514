// The scanner's background plate: read once per set of scan parameters by
// the device thread, brought to the application's format and kept in the
// item, where the padding values of a page's end come from.
#pragma once
#include "base/QvTypes.h"

class CScannerManagerScannerItem;

// Reads the plate (data type 155) in the layout of the job's duplex mode when
// the stored one does not fit the job; a failed read leaves a zero plate that
// is read again next time. True.
bool GetBackgroundToBuffer(CScannerManagerScannerItem *item);

// Models that scan the plate themselves: nothing to do. True.
bool ScanBackgroundToBuffer(CScannerManagerScannerItem *item);

// The plate's hand-over between threads. The job start clears both flags; the
// device thread marks the plate ready after each read (and when it ends, so
// no request waits for a thread that is gone).
void ResetBackgroundEvent(CScannerManagerScannerItem *item);
void SignalBackgroundReady(CScannerManagerScannerItem *item);
// Waits until the plate is ready, the job is cancelled or timeoutMs pass.
// True when the plate is ready.
bool WaitBackgroundReady(CScannerManagerScannerItem *item, unsigned long timeoutMs);

// Splits one read holding both sides in alternating blocks of `chunk` bytes
// (front first) into the two sides of `side` bytes each.
void SplitPlateBlocks(const BYTE *in, uint64_t side, uint64_t chunk, BYTE *front, BYTE *rear);
