// The device manager: enumerates the devices of every transport, keeps one
// item per device the device table serves, issues the numeric handles the
// caller passes to every QV function and maps them back. Its process-wide
// control identifier travels in bytes 1 and 2 of every device command; each
// transport object copies it when built.
#pragma once
#include <atomic>

#include "device/CScannerManagerScannerItem.h"
#include "transport/IoObjectTable.h"
#include "base/QvDriverRecords.h"

class CScanner;

// The transport table in use (IoObjects unless replaced), ended by an entry
// without device-list function. SetTransportTable replaces it (null restores
// IoObjects) and returns the earlier one.
const IoObjectEntry *GetTransportTable();
const IoObjectEntry *SetTransportTable(const IoObjectEntry *table);

struct QvDrvDeviceHandleMapNode {
  char szName[256];                  // the device's name, NUL-terminated
  char szAlias[256];                 // a second name an id may match (left empty by the refresh)
  DWORD hDevice;                     // the handle issued, 1..kHandleSlots - 1
  CScannerManagerScannerItem *pItem;  // the device's item
  QvDrvDeviceHandleMapNode *pNext;   // next node; null: last
};

class CScannerManager {
public:
  static constexpr DWORD kHandleSlots = 128;  // device handles, a count (handle 0 is never issued)

  CScannerManager();
  ~CScannerManager();
  CScannerManager(const CScannerManager &) = delete;
  CScannerManager &operator=(const CScannerManager &) = delete;

  static WORD GetCtrlID() { return CtrlID.load(std::memory_order_relaxed); }
  static void SetCtrlID(WORD id) { CtrlID.store(id, std::memory_order_relaxed); }

  void LockListOperate();
  void UnlockListOperate();
  void RefreshItemList();
  CScannerManagerScannerItem *GetTargetScannerItem(unsigned long handle) const;
  bool FindDeviceHandle(const char *id, unsigned long *handle) const;
  bool FillDeviceName(IoObject *transport, CScanner *model, char *name) const;
  bool GetDeviceInformationArray(DEVLIST **ppList, unsigned long *pCount);

  DWORD GetItemCount() const { return dwItemCount; }
  // Why the last refresh found no device where a transport knows of one (a busy
  // scanner, a link that does not connect): a negative driver status, or 0.
  long GetListingFailure() const { return lListingFailure; }
  CScannerManagerScannerItem *GetFirstItem() const { return pFirstItem; }
  const QvDrvDeviceHandleMapNode *GetHandleMap() const { return pHandleMap; }

  static void InternalInitializeItem(CScannerManagerScannerItem *item);
  static void InternalDeleteItem(CScannerManagerScannerItem *item);

private:
  CScannerManagerScannerItem *AddItem(IoObject *transport, CScanner *model,
                                      const QvDrvDeviceInformation *record);
  void DeleteAllItem();
  void AddInDeviceHandleMap(const QvDrvDeviceHandleMapNode &node);
  void DeleteDeviceHandleMap();

  static std::atomic<WORD> CtrlID;  // the application's controller id, sent first in each window

  mutex_Info mtxList;                                // guards the item list and the handle map
  DWORD dwItemCount = 0;                             // items in the list, a count
  long lListingFailure = 0;                          // see GetListingFailure
  CScannerManagerScannerItem *pFirstItem = nullptr;  // the item list (linked by pNextItem)
  CScannerManagerScannerItem *pLastItem = nullptr;   // its last item
  QvDrvDeviceHandleMapNode *pHandleMap = nullptr;    // the handle map, a linked list
  DWORD dwHandleSlot[kHandleSlots] = {};             // flag per handle: issued (slot 0 never)
};
