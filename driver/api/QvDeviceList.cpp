// The list of served devices handed to the caller.
#include <cstring>
#include <new>

#include "device/DeviceDescription.h"
#include "base/QvDbg.h"
#include "api/QvDriver.h"
#include "api/QvExport.h"
#include "job/QvModelFactory.h"

const char *LinkInterfaceName(DWORD link) {
  switch (link) {
  case QV_LINK_USB:
    return "usb";
  case QV_LINK_SCSI:
  case QV_LINK_SCSI_1394:
    return "scsi";
  case QV_LINK_DUAL_USB:
    return "dualusb";
  case QV_LINK_TCPIP:
    return "tcpip";
  case QV_LINK_VIRTUAL:
    return "virtual";
  default:
    return "???";
  }
}

namespace {

// Copies a text of a device record into a node buffer of the given size.
void CopyText(char *out, size_t outSize, const char *text, size_t width) {
  if (!out) return;
  // strnlen stops at width, so a text that fills its field without a terminator is not read past
  // the end.
  size_t n = strnlen(text, width);
  // A 40-character text for a 32-byte buffer is cut to 31 characters plus the terminator. outSize
  // must be at least 1, since 0 - 1 would wrap to a huge length.
  if (n >= outSize) n = outSize - 1;
  memcpy(out, text, n);
  out[n] = '\0';
}

}  // namespace

bool CScannerManager::GetDeviceInformationArray(DEVLIST **ppList, unsigned long *pCount) {
  const bool callerList = *ppList != nullptr;
  DEVLIST *list = *ppList;
  DEVNODE *nodes = nullptr;
  const char *failure = nullptr;
  const size_t kTextSizes[5] = {QV_DEVNODE_NAME_SIZE, QV_DEVNODE_VENDOR_SIZE, QV_DEVNODE_MODEL_SIZE,
                                QV_DEVNODE_SERIAL_SIZE, QV_DEVNODE_INTERFACE_SIZE};

  if (!callerList) {
    list = static_cast<DEVLIST *>(NewRecord(sizeof(DEVLIST)));
    if (!list) {
      failure = "device list";
    } else {
      list->Version = QV_RECORD_VERSION;
      list->pNode = nullptr;
      if (dwItemCount) {
        // The nodes share one block, so pNext points within it and a single DeleteRecord releases
        // them together.
        nodes = static_cast<DEVNODE *>(NewRecord(sizeof(DEVNODE) * dwItemCount));
        if (!nodes) {
          failure = "device nodes";
        } else {
          // If a text allocation fails midway, the texts not yet reached are null in the cleanup
          // rather than stray values.
          memset(nodes, 0, sizeof(DEVNODE) * dwItemCount);
          for (DWORD i = 0; i < dwItemCount && !failure; ++i) {
            char **texts[5] = {&nodes[i].DeviceName, &nodes[i].VendorName, &nodes[i].ModelName,
                               &nodes[i].SerialNumber, &nodes[i].Interface};
            for (int t = 0; t < 5 && !failure; ++t) {
              *texts[t] = static_cast<char *>(NewRecord(kTextSizes[t]));
              if (!*texts[t]) failure = "device node text";
            }
            nodes[i].pNext = i + 1 < dwItemCount ? &nodes[i + 1] : nullptr;
          }
          list->pNode = nodes;
        }
      }
    }
  } else {
    list->Version = QV_RECORD_VERSION;
  }

  if (failure) {
    DbgPrintf(1, "memory allocation failed : %s", failure);
    if (nodes) {
      for (DWORD i = 0; i < dwItemCount; ++i) {
        DeleteRecord(nodes[i].DeviceName);
        DeleteRecord(nodes[i].VendorName);
        DeleteRecord(nodes[i].ModelName);
        DeleteRecord(nodes[i].SerialNumber);
        DeleteRecord(nodes[i].Interface);
      }
      DeleteRecord(nodes);
    }
    DeleteRecord(list);
    *pCount = 0;
    return false;
  }

  DEVNODE *node = list->pNode;
  DWORD index = 0;
  // The walk ends at the shorter of the two chains. With 3 scanners and a caller's list of 2
  // nodes, the first 2 are filled and the count is 2.
  for (CScannerManagerScannerItem *item = pFirstItem; item && node; item = item->pNextItem) {
    QvDrvDeviceInformation &info = item->DeviceInfo;
    CDeviceDescription::FillDeviceName(&info);
    CopyText(node->DeviceName, QV_DEVNODE_NAME_SIZE, info.szDeviceName, sizeof(info.szDeviceName));
    CopyText(node->VendorName, QV_DEVNODE_VENDOR_SIZE, info.szVendorName, sizeof(info.szVendorName));
    CopyText(node->ModelName, QV_DEVNODE_MODEL_SIZE, info.szModelName, sizeof(info.szModelName));
    CopyText(node->SerialNumber, QV_DEVNODE_SERIAL_SIZE, info.szSerialNumber,
             sizeof(info.szSerialNumber));
    const char *iface = LinkInterfaceName(info.LinkType);
    CopyText(node->Interface, QV_DEVNODE_INTERFACE_SIZE, iface, strlen(iface));
    node->VID = info.Block.Usb.wVID;
    node->PID = info.Block.Usb.wPID;
    node->Address = nullptr;
    ++index;
    DbgPrintf(1, "******* Node %d", int(index));
    DbgPrintf(1, " DeviceName = %s", node->DeviceName ? node->DeviceName : "");
    DbgPrintf(1, " VendorName = %s", node->VendorName ? node->VendorName : "");
    DbgPrintf(1, " ModelName = %s", node->ModelName ? node->ModelName : "");
    DbgPrintf(1, " SerialNumber = %s", node->SerialNumber ? node->SerialNumber : "");
    DbgPrintf(1, " Interface = %s", node->Interface ? node->Interface : "");
    DbgPrintf(1, " VID = 0x%04X", unsigned(node->VID));
    DbgPrintf(1, " PID = 0x%04X", unsigned(node->PID));
    DbgPrintf(1, " Address = %s", "(null)");
    // Cuts the chain after the last scanner: with 2 scanners and 5 caller nodes it ends at the
    // second, and the caller needs its own pointer to reach the rest. With no scanners the loop
    // does not run, and the count of 0 is what tells.
    if (!item->pNextItem) node->pNext = nullptr;
    node = node->pNext;
  }
  *pCount = index;
  // Set only on success, so after a failed allocation the caller's pointer is still null.
  if (!callerList) *ppList = list;
  DbgPrintf(1, "TotalDevice = %d", int(index));
  return true;
}

extern "C" long QVGetDeviceList(DWORD, DEVLIST **ppList, unsigned long *pCount) {
  return QvExport([&]() -> long {
    DbgPrintf(1, "=> QVGetDeviceList ");
    long ret = 0;
    if (!ppList || !pCount) {
      ret = -VORL_PARAMETER_CHECK_ERROR;
    } else {
      CScannerManager *m = pManager.load();
      CScannerManager *temporary = nullptr;
      if (!m) {
        // Not started: the list needs a started driver's records when the driver
        // allocates it; a caller's list is filled from a manager of this call.
        if (!*ppList) {
          *pCount = 0;
        } else {
          // The factories are registered before the manager is constructed, the same order as in
          // QVInitializeDriver.
          RegisterModelFactories();
          temporary = new (std::nothrow) CScannerManager();
          m = temporary;
          if (!m) *pCount = 0;
        }
      }
      if (m && !m->GetDeviceInformationArray(ppList, pCount)) {
        *pCount = 0;
        ret = -VORL_ALLOCATE_MEMORY_FAILED;
      }
      // The nodes hold copies of the texts, so the temporary manager can go. With a started driver
      // the pointer is null and delete does nothing.
      delete temporary;
    }
    DbgPrintf(1, "<= QVGetDeviceList ret=%d", int(ret));
    return ret;
  });
}
