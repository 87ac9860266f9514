// The JBIG side of a job's start: which duplex arrangements can carry pages
// the device codes whole.
#pragma once

class CScannerManagerScannerItem;

// A coded side has its own length: only a duplex arrangement that sends each
// side in its own packets (modes 6 and 7) carries it. Both channels read with
// one count (mode 0) or cut into equal blocks of one stream (modes 1-3) give
// the rear page the front's length. True when the job's arrangement serves JBIG.
bool JbigDuplexServed(const CScannerManagerScannerItem *item);
