/*
 * Holds the process-wide pointers; the lookup loads the manager once, so check and call see the
 * same object.
 */
#include "device/QvDriverState.h"

std::atomic<CScannerManager *> pManager{nullptr};
std::atomic<CLLDMemoryManager *> pMemManager{nullptr};
std::atomic<CPixmend *> pPixmend{nullptr};

CScannerManagerScannerItem *FindScannerItem(const HDevice *pHDevice) {
  CScannerManager *m = pManager.load();
  if (!m || !pHDevice) return nullptr;
  return m->GetTargetScannerItem(*pHDevice);
}
