/*
 * Builds the list of usable scanners by asking each transport for its devices, matching them
 * against the device descriptions, and pairing a transport object with a scanner model in one
 * item. Each item then gets a small numeric handle through a linked map, which the lookups walk. A
 * refresh throws away all items and handles before it lists again, so pointers and handles taken
 * earlier do not outlive it. The methods here do not take the list mutex themselves; callers
 * bracket them with LockListOperate and UnlockListOperate.
 */
#include "device/CScannerManager.h"

#include <atomic>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <new>
#include <strings.h>

#include "device/CImprinter.h"
#include "device/DeviceDescription.h"
#include "base/QvDbg.h"
#include "device/QvHostImage.h"
#include "core/PMLuma.h"

std::atomic<WORD> CScannerManager::CtrlID{0};

namespace {

std::atomic<const IoObjectEntry *> gTransportTable{IoObjects};

// A listing's link hold, released also when a refresh is left by an exception.
class LinkHold {
public:
  explicit LinkHold(IoHoldLinksFunc f) : hold(f) {
    if (hold) hold(true);
  }
  ~LinkHold() {
    if (hold) hold(false);
  }
  LinkHold(const LinkHold &) = delete;
  LinkHold &operator=(const LinkHold &) = delete;

private:
  IoHoldLinksFunc hold;  // the transport's hold switch; null: none
};

}  // namespace

const IoObjectEntry *GetTransportTable() { return gTransportTable.load(); }

// The swap is atomic, and the returned table lets a caller put the earlier one back. It takes
// effect at the next refresh; items already listed stay.
const IoObjectEntry *SetTransportTable(const IoObjectEntry *table) {
  return gTransportTable.exchange(table ? table : IoObjects);
}

// The mutex is created first, then the list is filled at once, so a new manager is ready for
// lookups.
CScannerManager::CScannerManager() {
  InitialInvalidQvMutex(&mtxList);
  CreateQvMutex(&mtxList);
  RefreshItemList();
}

CScannerManager::~CScannerManager() {
  DeleteAllItem();
  DestroyQvMutex(&mtxList);
}

void CScannerManager::LockListOperate() { LockQvMutex(&mtxList); }

void CScannerManager::UnlockListOperate() { UnlockQvMutex(&mtxList); }

// Walks the transport table up to the entry without a list function. A device that has no
// description, transport, model or memory for its item is skipped, and the listing goes on with
// the next one.
void CScannerManager::RefreshItemList() {
  DeleteAllItem();
  lListingFailure = 0;
  for (const IoObjectEntry *t = GetTransportTable(); t->pfnGetDeviceList; ++t) {
    QvDrvDeviceInformation *records = nullptr;
    unsigned long count = 0;
    // The listing's link may carry straight on as the device's own link: one
    // connection, and one settling pause, fewer per refresh.
    LinkHold hold(t->pfnHoldLinks);
    // Read after the creates too: a create may fail where its listing did not.
    struct FailureNote {
      const IoObjectEntry *t;  // the transport listed
      long *failure;           // the manager's listing failure, set when still 0
      ~FailureNote() {
        if (t->pfnListingFailure && *failure == 0) *failure = t->pfnListingFailure();
      }
    } note{t, &lListingFailure};
    // Destruction runs in reverse order of declaration, so on leaving this pass, also by continue,
    // the note reads the transport's failure while the links are still held. The first failure
    // that is not 0 is kept.
    t->pfnGetDeviceList(&records, &count, MatchDefaultDeviceArray);
    // Takes ownership of the array the transport returned, so it is freed on each way out of the
    // pass.
    const std::unique_ptr<QvDrvDeviceInformation[]> list(records);
    if (!list) continue;
    for (unsigned long i = 0; i < count; ++i) {
      QvDrvDeviceInformation *record = &list[i];
      const CDeviceDescription *d = FindDeviceDescription(record);
      if (!d) continue;
      // The smart pointer closes the transport if the model cannot be made or the item cannot be
      // added; the model is a plain pointer and needs the explicit delete below.
      std::unique_ptr<IoObject> transport(t->pfnCreate ? t->pfnCreate(record, GetCtrlID()) : nullptr);
      ScannerFactory factory = d->GetFactory();
      CScanner *model = factory ? factory() : nullptr;
      CScannerManagerScannerItem *item = transport && model ? AddItem(transport.get(), model, record) : nullptr;
      if (!item) {
        DeleteModelScanner(model);
        continue;
      }
      // Must come after AddItem succeeded: from here DeleteAllItem deletes the transport, and
      // keeping it here too would delete it twice.
      transport.release();  // the item owns it
      QvDrvDeviceHandleMapNode node;
      memset(&node, 0, sizeof(node));
      node.pItem = item;
      // The name is looked up through the item list, so the item has to be in it already.
      FillDeviceName(item->pIoObject, model, node.szName);
      AddInDeviceHandleMap(node);
    }
  }
}

// Prepares raw memory, not a constructed object: everything is zeroed, then the defaults that are
// not 0 are set. It must run once per item before use, since running it again would overwrite live
// mutexes and pointers.
void CScannerManager::InternalInitializeItem(CScannerManagerScannerItem *item) {
  memset(static_cast<void *>(item), 0, sizeof(*item));
  // Default JPEG quantisation and Huffman tables, so the item has a usable set before a caller
  // supplies its own.
  memcpy(item->bDQT_Y, kDefaultDQT_Y, sizeof(item->bDQT_Y));
  memcpy(item->bDQT_C, kDefaultDQT_C, sizeof(item->bDQT_C));
  item->HuffYAC = kDefaultHuffYAC;
  item->HuffYDC = kDefaultHuffYDC;
  item->HuffCAC = kDefaultHuffCAC;
  item->HuffCDC = kDefaultHuffCDC;
  item->dColorWeight[0] = kLumaBt601Float.r;
  item->dColorWeight[1] = kLumaBt601Float.g;
  item->dColorWeight[2] = kLumaBt601Float.b;
  for (int i = 0; i < 4; ++i) {
    item->byLevel[i] = 220;
    item->lBackgroundValue[i] = -1;
  }
  InitialInvalidQvMutex(&item->mtxJobEvent);
  CreateQvMutex(&item->mtxJobEvent);
  InitialInvalidQvCondition(&item->condJobEvent);
  CreateQvCondition(&item->condJobEvent);
  InitialInvalidQvCriticalSection(&item->csCancel);
  CreateQvCriticalSection(&item->csCancel);
  InitialInvalidQvMutex(&item->mtxPageEvent);
  CreateQvMutex(&item->mtxPageEvent);
  InitialInvalidQvCondition(&item->condPageEvent);
  CreateQvCondition(&item->condPageEvent);
  InitialInvalidQvMutex(&item->mtxBackground);
  CreateQvMutex(&item->mtxBackground);
  InitialInvalidQvCondition(&item->condBackground);
  CreateQvCondition(&item->condBackground);
}

// Releases what the item holds inside: the locks, gamma table, background and send data. The
// imprinter, transport, model and the item's own memory are left to DeleteAllItem.
void CScannerManager::InternalDeleteItem(CScannerManagerScannerItem *item) {
  DestroyQvMutex(&item->mtxJobEvent);
  DestroyQvCondition(&item->condJobEvent);
  DestroyQvCriticalSection(&item->csCancel);
  DestroyQvMutex(&item->mtxPageEvent);
  DestroyQvCondition(&item->condPageEvent);
  DestroyQvMutex(&item->mtxBackground);
  DestroyQvCondition(&item->condBackground);
  free(item->pGammaTable);
  item->pGammaTable = nullptr;
  DoClearBackground(item);
  ClearSendData(item);
}

// Returns null only when memory runs out, and then the caller still owns transport and model. On
// success the item is appended, so the list keeps the order in which devices were found.
CScannerManagerScannerItem *CScannerManager::AddItem(IoObject *transport, CScanner *model,
                                                     const QvDrvDeviceInformation *record) {
  auto *item = static_cast<CScannerManagerScannerItem *>(malloc(sizeof(CScannerManagerScannerItem)));
  if (!item) return nullptr;
  InternalInitializeItem(item);
  memcpy(&item->DeviceInfo, record, sizeof(item->DeviceInfo));
  item->pIoObject = transport;
  item->pScanner = model;
  item->pNextItem = nullptr;
  if (pLastItem)
    pLastItem->pNextItem = item;
  else
    pFirstItem = item;
  pLastItem = item;
  ++dwItemCount;
  return item;
}

void CScannerManager::DeleteAllItem() {
  CScannerManagerScannerItem *item = pFirstItem;
  while (item) {
    CScannerManagerScannerItem *next = item->pNextItem;
    InternalDeleteItem(item);
    // The imprinter keeps a plain pointer to the transport, so it goes before the transport does.
    delete item->pImprinter;
    delete item->pIoObject;  // closes the device
    DeleteModelScanner(item->pScanner);
    // The item came from malloc, so it is released with free and not delete.
    free(item);
    item = next;
  }
  pFirstItem = pLastItem = nullptr;
  dwItemCount = 0;
  // The map nodes point at the items just freed and have to go with them.
  if (pHandleMap) DeleteDeviceHandleMap();
}

// name must have room for 256 bytes. It is cleared first and at most 255 bytes are copied, so it
// always ends in a NUL; for an unknown pair it stays empty and the result is false.
bool CScannerManager::FillDeviceName(IoObject *transport, CScanner *model, char *name) const {
  memset(name, 0, 256);
  for (CScannerManagerScannerItem *item = pFirstItem; item; item = item->pNextItem) {
    if (item->pIoObject != transport || item->pScanner != model) continue;
    // The name is made in a copy, which leaves the item's stored device record unchanged.
    QvDrvDeviceInformation copy = item->DeviceInfo;
    CDeviceDescription::FillDeviceName(&copy);
    memcpy(name, copy.szDeviceName, 255);
    return true;
  }
  return false;
}

void CScannerManager::AddInDeviceHandleMap(const QvDrvDeviceHandleMapNode &from) {
  auto *node = new (std::nothrow) QvDrvDeviceHandleMapNode;
  if (!node) return;
  memset(node, 0, sizeof(*node));
  // One byte less than the field is copied into the zeroed node, so both names stay terminated.
  memcpy(node->szName, from.szName, sizeof(node->szName) - 1);
  memcpy(node->szAlias, from.szAlias, sizeof(node->szAlias) - 1);
  node->pItem = from.pItem;
  DWORD handle = 0;
  // Takes the lowest free handle from 1 to 127; 0 is kept to mean none left. After a refresh the
  // first device gets 1, the second 2, and so on.
  for (DWORD h = 1; h < kHandleSlots; ++h) {
    if (dwHandleSlot[h] == 0) {
      handle = h;
      break;
    }
  }
  if (handle == 0) {
    // Every handle is issued: the device stays without one.
    DbgPrintf(1, "No free device handle for %s", node->szName);
    // The item itself stays in the list and is still counted, but cannot be reached by handle.
    delete node;
    return;
  }
  dwHandleSlot[handle] = 1;
  node->hDevice = handle;
  // Appends at the end by following the link pointers, which needs no special case for an empty
  // map. Map order thus matches the order of discovery.
  QvDrvDeviceHandleMapNode **tail = &pHandleMap;
  while (*tail) tail = &(*tail)->pNext;
  *tail = node;
}

void CScannerManager::DeleteDeviceHandleMap() {
  while (pHandleMap) {
    QvDrvDeviceHandleMapNode *next = pHandleMap->pNext;
    delete pHandleMap;
    pHandleMap = next;
  }
  // Frees all the numbers, so numbering starts at 1 again. A number kept from before a refresh may
  // then name another device.
  memset(dwHandleSlot, 0, sizeof(dwHandleSlot));
}

// Returns null for a handle that is not in the map, which includes 0.
CScannerManagerScannerItem *CScannerManager::GetTargetScannerItem(unsigned long handle) const {
  for (const QvDrvDeviceHandleMapNode *n = pHandleMap; n; n = n->pNext)
    if (n->hDevice == handle) return n->pItem;
  return nullptr;
}

// A null id picks the first device in the map. Names are compared without regard to case, and
// *handle is left untouched when nothing matches.
bool CScannerManager::FindDeviceHandle(const char *id, unsigned long *handle) const {
  bool found = false;
  for (const QvDrvDeviceHandleMapNode *n = pHandleMap; n; n = n->pNext) {
    if (!id || strcasecmp(n->szName, id) == 0 || strcasecmp(n->szAlias, id) == 0) {
      *handle = n->hDevice;
      found = true;
      break;
    }
  }
  DbgPrintf(1, "FindDeviceHandle ret=%d", found ? 1 : 0);
  return found;
}
