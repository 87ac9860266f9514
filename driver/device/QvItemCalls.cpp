/*
 * Settles which code a call on an item reports and brackets its device work between the
 * transport's lock start and end. A non-zero lLastStatus wins over a message or a general error.
 */
#include "device/QvItemCalls.h"

#include <cstdlib>

#include "base/QvStatus.h"
#include "transport/IoObject.h"

bool GetLastStatusCode(CScannerManagerScannerItem *item, bool *ok, long *code) {
  if (item->lLastStatus != 0) {
    *code = item->lLastStatus;
    if (ok) *ok = false;
  } else {
    *code = item->lLastMessage;
    if (ok) *ok = true;
  }
  return true;
}

long ItemError(CScannerManagerScannerItem *item) {
  // Only for a failed step: a message (or nothing) left by an earlier call
  // must not stand for this failure.
  return item->lLastStatus != 0 ? long(item->lLastStatus) : -VORL_SYSTEM_ERROR;
}

long TransportError(CScannerManagerScannerItem *item) {
  // A transport status of 0 clears the item's word, so ItemError then falls back to
  // -VORL_SYSTEM_ERROR.
  item->lLastStatus = int32_t(item->pIoObject->GetLastStatus());
  return ItemError(item);
}

IoBracket::IoBracket(CScannerManagerScannerItem *item) : pItem(item) {
  blOk = item->pIoObject->IoLockStart();
  if (!blOk) item->lLastStatus = int32_t(item->pIoObject->GetLastStatus());
}

IoBracket::~IoBracket() { pItem->pIoObject->IoLockEnd(); }

void DoClearBackground(CScannerManagerScannerItem *item) {
  // free accepts null, and the pointer is nulled next, so clearing twice is harmless.
  free(item->pBackgroundBuffer);
  item->pBackgroundBuffer = nullptr;
  item->dwBackgroundSize = 0;
  item->dwBackgroundWidth = 0;
  for (int32_t &v : item->lBackgroundValue) v = -1;
  item->blGammaChanged = 1;
}
