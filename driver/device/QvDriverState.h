// The driver's process-wide objects while it is started: the device manager,
// the memory manager of the records it hands out, the image-library adapter.
#pragma once
#include <atomic>

#include "device/CLLDMemoryManager.h"
#include "device/CScannerManager.h"

class CPixmend;

extern std::atomic<CScannerManager *> pManager;
extern std::atomic<CLLDMemoryManager *> pMemManager;
extern std::atomic<CPixmend *> pPixmend;

// The item of the handle behind the pointer; null without manager or handle.
CScannerManagerScannerItem *FindScannerItem(const HDevice *pHDevice);
