/*
 * Builds the scanner list for front-ends, as two parallel null-terminated arrays, from the USB bus
 * and the scan-link file. Either kind of scanner needs an entry for its ids in the configured
 * device list. For the scan-link scanner the model's driver is also loaded and started briefly to
 * compare serial numbers; while this process has a device open, the open device's identity or the
 * last successful check answers instead. UpdateScannerList holds g_StartupLock and frees the old
 * lists first, so pointers from an earlier list are dead afterwards.
 */
#include "NorvexDeviceList.h"

#include <dlfcn.h>
#include <libusb.h>
#include <strings.h>

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>

#include "XrlDeviceText.h"
#include "NorvexBinding.h"
#include "NorvexConfig.h"
#include "NorvexDebug.h"
#include "NorvexGlobals.h"
#include "NorvexStatus.h"

namespace {

constexpr char kScanLinkNodePrefix[] = "virtual:";  // how the driver names scan-link scanners

// The last scan-link scanner whose serial number checked out, so that a device list
// made while a device is open can name it without touching the driver.
struct NetworkCheck {
  bool valid = false;     // a check is recorded
  UINT vid = 0, pid = 0;  // its USB vendor and product ids
  std::string serial;     // its serial number
};
NetworkCheck g_lastNetworkCheck;  // g_StartupLock

// A null source counts as empty text. Text that does not fit is cut, and the copy is still
// terminated.
void copyText(char *dst, size_t size, const char *src) {
  snprintf(dst, size, "%s", src ? src : "");
}

// The strings are this file's own strdup copies and are const only through the SANE type, hence
// the casts. A partly filled record is fine too, because free ignores null.
void freeDevice(SANE_Device *d) {
  if (!d) return;
  free(const_cast<char *>(d->name));
  free(const_cast<char *>(d->vendor));
  free(const_cast<char *>(d->model));
  free(const_cast<char *>(d->type));
  free(d);
}

void freeDeviceEx(SANE_Device_Ex *d) {
  if (!d) return;
  free(d->name);
  free(d->vendor);
  free(d->model);
  free(d->type);
  free(d->display_model);
  free(d);
}

// Grows both lists by one entry and appends the device; false when memory runs out
// (the lists then stay as they were).
bool appendDevice(const Device_NameInfo &n) {
  // The zeros from calloc matter: when a later strdup fails, the fields not yet filled are null
  // and the record can still be freed.
  auto *dev = static_cast<SANE_Device *>(calloc(1, sizeof(SANE_Device)));
  auto *ex = static_cast<SANE_Device_Ex *>(calloc(1, sizeof(SANE_Device_Ex)));
  bool ok = dev && ex;
  if (ok) {
    dev->name = strdup(n.devName);
    dev->vendor = strdup(n.devVendor);
    // The plain list shows the display name as its model; the extended list keeps the model name
    // and the display name apart.
    dev->model = strdup(n.devDisplayName);
    dev->type = strdup(n.devType);
    ex->name = strdup(n.devName);
    ex->vendor = strdup(n.devVendor);
    ex->model = strdup(n.devModelName);
    ex->type = strdup(n.devType);
    ex->display_model = strdup(n.devDisplayName);
    ok = dev->name && dev->vendor && dev->model && dev->type && ex->name && ex->vendor && ex->model && ex->type &&
         ex->display_model;
  }
  SANE_Device **list = nullptr;
  SANE_Device_Ex **listEx = nullptr;
  if (ok) {
    // Two slots beyond the count: one for the new entry, one for the terminating null. With 3
    // devices listed, 5 slots are asked for: 0 to 3 for devices, 4 for the null.
    list = static_cast<SANE_Device **>(realloc(g_pDeviceList, (g_NumOfDevices + 2) * sizeof(SANE_Device *)));
    // Stored at once, because a successful realloc has already given up the old block. If the
    // second realloc then fails, the global must not keep the old address.
    if (list) g_pDeviceList = list;
    listEx = static_cast<SANE_Device_Ex **>(realloc(g_pDeviceListEx, (g_NumOfDevices + 2) * sizeof(SANE_Device_Ex *)));
    if (listEx) g_pDeviceListEx = listEx;
    ok = list && listEx;
  }
  if (!ok) {
    freeDevice(dev);
    freeDeviceEx(ex);
    // On the first device a fresh block from realloc holds no terminator yet, so it is written
    // here even though nothing was added.
    if (g_pDeviceList) g_pDeviceList[g_NumOfDevices] = nullptr;
    if (g_pDeviceListEx) g_pDeviceListEx[g_NumOfDevices] = nullptr;
    return false;
  }
  g_pDeviceList[g_NumOfDevices] = dev;
  g_pDeviceListEx[g_NumOfDevices] = ex;
  ++g_NumOfDevices;
  g_pDeviceList[g_NumOfDevices] = nullptr;
  g_pDeviceListEx[g_NumOfDevices] = nullptr;
  return true;
}

// An empty list still holds its terminating null for the front-end.
bool ensureEmptyList() {
  if (!g_pDeviceList) g_pDeviceList = static_cast<SANE_Device **>(calloc(1, sizeof(SANE_Device *)));
  if (!g_pDeviceListEx) g_pDeviceListEx = static_cast<SANE_Device_Ex **>(calloc(1, sizeof(SANE_Device_Ex *)));
  return g_pDeviceList && g_pDeviceListEx;
}

// Lists the attached USB devices whose ids the device list knows. A libusb that does not start
// counts as no USB scanners and still gives GOOD; running out of memory gives NO_MEM and drops the
// entries added so far.
SANE_Status usbPass() {
  libusb_context *ctx = nullptr;
  int rc = libusb_init(&ctx);
  if (rc != 0) {
    DBG(1, "libusb_init failed: %d", rc);
    return SANE_STATUS_GOOD;
  }
  libusb_device **devices = nullptr;
  const ssize_t count = libusb_get_device_list(ctx, &devices);
  DBG(3, "cnt of libusb_get_device_list : %zd", count);
  SANE_Status status = SANE_STATUS_GOOD;
  // On failure libusb returns a negative count, and the loop then does not run.
  for (ssize_t i = 0; i < count && devices; ++i) {
    libusb_device_descriptor desc;
    if (libusb_get_device_descriptor(devices[i], &desc) != 0) continue;
    Device_NameInfo info;
    memset(&info, 0, sizeof info);
    if (!GetConnectedScannerName(&info, desc.idVendor, desc.idProduct)) continue;
    // The name carries the bus number and device address, padded to three digits: bus 1, address
    // 12 gives libusb:001:012. The address can change when the scanner is plugged in again.
    snprintf(info.devName, sizeof info.devName, "libusb:%.3d:%.3d", int(libusb_get_bus_number(devices[i])),
             int(libusb_get_device_address(devices[i])));
    copyText(info.devVendor, sizeof info.devVendor, UsbVendorName(desc.idVendor).c_str());
    if (!appendDevice(info)) {
      FreeDeviceLists();
      status = SANE_STATUS_NO_MEM;
      break;
    }
  }
  // The 1 also drops the list's reference on each device, which has to happen before libusb_exit
  // ends the context.
  if (devices) libusb_free_device_list(devices, 1);
  libusb_exit(ctx);
  return status;
}

// The serial field may be filled to its last byte without a terminator, so its length is bounded
// by size. Lengths must agree as well as bytes: AB12 does not match AB123.
bool serialMatches(const BYTE *sn, size_t size, const char *expected) {
  const size_t len = strnlen(reinterpret_cast<const char *>(sn), size);
  DBG(3, "SN(NVMDATA): [ %.*s ]", int(len), reinterpret_cast<const char *>(sn));
  return len == strlen(expected) && memcmp(sn, expected, len) == 0;
}

// The name QVInitializeDevice takes for the scanner of the scan-link file: the node of the
// driver's list with the file's serial number; when the driver lists no scan-link scanner,
// the name the driver gives one, which it then answers as not found, busy or out of reach;
// "" (the driver's first device) when the driver cannot list. False when the driver lists
// a scan-link scanner with another serial number.
bool pickNetworkNode(const QvDriverFns &qv, const XRL_Device_Info &xrl, std::string *id) {
  id->clear();
  if (!qv.QVGetDeviceList) return true;
  DEVLIST *list = nullptr;
  unsigned long count = 0;
  const long ret = qv.QVGetDeviceList(APID, &list, &count);
  DBG(3, "QVGetDeviceList(), lRet = %ld, count = %lu", ret, count);
  // A failed listing is not a mismatch. The id stays empty, the caller opens the driver's first
  // device, and the serial number is still compared there.
  if (ret != 0) return true;
  // Given back on every way out: the name's copy below may fail to allocate.
  struct ListRelease {
    const QvDriverFns &qv;  // the driver's functions
    DEVLIST *list;          // the driver's list, given back with QVMemFree
    ~ListRelease() {
      if (list && qv.QVMemFree) qv.QVMemFree(APID, list);
    }
  } release{qv, list};
  const size_t prefix = strlen(kScanLinkNodePrefix);
  bool otherLink = false;
  unsigned long seen = 0;
  // The walk ends at the null link or after count nodes, whichever comes first.
  for (DEVNODE *n = list ? list->pNode : nullptr; n && seen < count; n = n->pNext, ++seen) {
    if (!n->DeviceName) continue;
    // The serial number alone decides here: a node that carries it is taken even if its name lacks
    // the scan-link prefix.
    if (n->SerialNumber && strncmp(n->SerialNumber, xrl.xrlDevSerialNumber, QV_DEVNODE_SERIAL_SIZE) == 0) {
      *id = std::string(n->DeviceName, strnlen(n->DeviceName, QV_DEVNODE_NAME_SIZE));
      return true;
    }
    // Only remembered, not acted on yet, since a later node may still carry the wanted serial
    // number.
    otherLink = otherLink || strncasecmp(n->DeviceName, kScanLinkNodePrefix, prefix) == 0;
  }
  DBG(3, "no device of the driver has the serial number [ %s ]", xrl.xrlDevSerialNumber);
  if (otherLink) return false;
  // The prefix takes 8 characters and the two ids with their 0x and colons 14, so 22 of the 32
  // extra bytes are used. The masks below keep each id to four digits.
  char name[sizeof xrl.xrlDevSerialNumber + 32];
  snprintf(name, sizeof name, "%s0x%04X:0x%04X:%s", kScanLinkNodePrefix, xrl.xrlDevVID & 0xFFFF,
           xrl.xrlDevPID & 0xFFFF, xrl.xrlDevSerialNumber);
  *id = name;
  return true;
}

constexpr long kScannerBusy = -2001, kConnectFailed = -2004, kNoScanner = -2019;  // driver results

// Why QVInitializeDevice failed, for the log a user reads.
std::string openFailure(long ret) {
  const char *what = ret == kScannerBusy     ? "the scanner is busy"
                     : ret == kConnectFailed ? "the scan link does not connect"
                     : ret == kNoScanner     ? "the driver lists no such scanner"
                                             : "driver status";
  return std::string(what) + " (" + std::to_string(ret) + "; the driver's log QVDrv.txt says more)";
}

// Opens the device of the started driver by that name and compares its serial number
// with the scan-link file's; *why says what failed, *busy that another program holds it.
bool serialOfNodeMatches(const QvDriverFns &qv, const std::string &id, const XRL_Device_Info &xrl, std::string *why,
                         bool *busy) {
  HDevice handle = 0;
  DBG(3, "=>QVInitializeDevice(), %s", id.empty() ? "(first device)" : id.c_str());
  long ret = qv.QVInitializeDevice(APID, id.empty() ? nullptr : id.c_str(), &handle);
  DBG(3, "<=QVInitializeDevice(), lRet = %ld", ret);
  // Nothing was opened, so there is no device to terminate here; the caller still stops the
  // driver.
  if (ret != 0) {
    *why = "the driver cannot open it: " + openFailure(ret);
    *busy = ret == kScannerBusy;
    return false;
  }
  bool match = false;
  void *record = nullptr;
  DBG(3, "=>QVReadNVMData()");
  ret = qv.QVReadNVMData(APID, &handle, &record, 0, nullptr);
  DBG(3, "<=QVReadNVMData(), lRet = %ld", ret);
  if (ret == 0 && record) {
    DBG(3, "SN(XRLINFO): [ %s ]", xrl.xrlDevSerialNumber);
    // The third byte of the record tells its layout and is read before the cast, as the serial
    // number is reached through the struct of that version. An unknown version leaves match false.
    const BYTE version = static_cast<const BYTE *>(record)[2];
    if (version == 100)
      match = serialMatches(static_cast<NVMDATA_VER100 *>(record)->SN, 24, xrl.xrlDevSerialNumber);
    else if (version == 200)
      match = serialMatches(static_cast<NVMDATA_VER200 *>(record)->SN, 24, xrl.xrlDevSerialNumber);
    else
      DBG(3, "unknown NVM record version %d", int(version));
  }
  if (!match) *why = "the scanner's serial number is not \"" + std::string(xrl.xrlDevSerialNumber) + "\"";
  // The record came from the driver and goes back through the driver's own release function,
  // before the device is closed.
  if (record) qv.QVMemFree(APID, record);
  DBG(3, "=>QVTerminateDevice()");
  ret = qv.QVTerminateDevice(APID, &handle);
  DBG(3, "<=QVTerminateDevice(), lRet = %ld", ret);
  return match;
}

// Starts the driver of the model for a moment and compares the scanner's serial number
// with the scan-link file's; *why says what failed, *busy that another program holds it.
bool checkSerialWithQv(void *h, const XRL_Device_Info &xrl, std::string *why, bool *busy) {
  QvDriverFns qv;
  BindQvDriver(h, &qv);
  // Checked before anything is started, so that whatever gets started can also be stopped.
  // QVGetDeviceList is not required, because pickNetworkNode manages without it.
  if (!qv.QVInitializeDriver || !qv.QVTerminateDriver || !qv.QVInitializeDevice || !qv.QVTerminateDevice ||
      !qv.QVReadNVMData || !qv.QVMemFree) {
    *why = "the driver lacks a function of the serial check";
    return false;
  }
  DBG(3, "=>QVInitializeDriver()");
  long ret = qv.QVInitializeDriver(APID);
  DBG(3, "<=QVInitializeDriver(), lRet = %ld", ret);
  if (ret != 0) {
    *why = "the driver does not start (" + std::to_string(ret) + ")";
    return false;
  }
  std::string id;
  bool match = false;
  if (pickNetworkNode(qv, xrl, &id))
    match = serialOfNodeMatches(qv, id, xrl, why, busy);
  else
    *why = "the driver's scan-link scanner has another serial number than \"" + std::string(xrl.xrlDevSerialNumber) +
           "\"";
  // Match and mismatch both come through here: networkScannerChecks unloads the library next and
  // relies on the driver being stopped.
  DBG(3, "=>QVTerminateDriver()");
  ret = qv.QVTerminateDriver(APID);
  DBG(3, "<=QVTerminateDriver(), lRet = %ld", ret);
  return match;
}

// The same check through the older interface. Its InitializeScanner takes no device name, so the
// serial number compared is that of whichever scanner the driver opens. It reports no busy state
// either, so a scanner it cannot open is left out of the list.
bool checkSerialWithLegacy(void *h, const XRL_Device_Info &xrl, std::string *why) {
  LegacyDriverFns lld;
  BindLegacyDriver(h, &lld);
  if (!lld.InitializeDriver || !lld.InitializeScanner || !lld.TerminateDriver || !lld.ReadNVMData) {
    *why = "the driver lacks a function of the serial check";
    return false;
  }
  DBG(3, "=>InitializeDriver()");
  LLD_BOOL ok = lld.InitializeDriver();
  DBG(3, "<=InitializeDriver(), ret = %d", ok);
  if (!ok) {
    *why = "the driver does not start";
    return false;
  }
  DBG(3, "=>InitializeScanner()");
  ok = lld.InitializeScanner();
  DBG(3, "<=InitializeScanner(), ret = %d", ok);
  bool match = false;
  if (ok) {
    NVMDATA nvm;
    memset(&nvm, 0, sizeof nvm);
    DBG(3, "=>ReadNVMData()");
    ok = lld.ReadNVMData(&nvm);
    DBG(3, "<=ReadNVMData(), ret = %d", ok);
    if (ok) {
      DBG(3, "SN(XRLINFO): [ %s ]", xrl.xrlDevSerialNumber);
      match = serialMatches(nvm.SN, sizeof nvm.SN, xrl.xrlDevSerialNumber);
    }
  }
  // ok holds the result of the last driver step, so a failed open and a failed read share one
  // reason, and the serial number is blamed only after it was read.
  if (!match)
    *why = ok ? "the scanner's serial number is not \"" + std::string(xrl.xrlDevSerialNumber) + "\""
              : "the driver cannot open it";
  // Also reached when InitializeScanner failed, since the driver itself was started.
  DBG(3, "=>TerminateDriver()");
  ok = lld.TerminateDriver();
  DBG(3, "<=TerminateDriver(), ret = %d", ok);
  return match;
}

// True when a device of this process is open: the driver must then stay untouched
// (stopping it would stop the open device).
bool deviceOpenInProcess() {
  if (g_pCurrentScanner) return true;
  // A driver that is loaded or started counts as open even when no current scanner is set.
  return g_pInitStatus && (g_pInitStatus->loadLLD_success || g_pInitStatus->init_driver_success);
}

// Decides whether the scan-link scanner is listed; when it returns false, *why holds the reason
// for the log. UpdateScannerList already holds g_StartupLock here, so the order is g_StartupLock
// first, then g_BindingLock; taking them the other way round elsewhere could deadlock.
bool networkScannerChecks(const XRL_Device_Info &xrl, const char *model, std::string *why) {
  if (!xrl.xrlDevSerialNumber[0]) {
    *why = "no \"SerialNo\"";
    return false;
  }
  // Held from the test for an open device until the driver is unloaded, so that no thread taking
  // this lock can bind a driver in between.
  std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
  if (deviceOpenInProcess()) {
    // Vendor id, product id and serial number must all agree; another unit of the same model does
    // not count as the open one.
    const bool open = g_OpenNetworkDevice.isOpen && g_OpenNetworkDevice.vid == xrl.xrlDevVID &&
                      g_OpenNetworkDevice.pid == xrl.xrlDevPID &&
                      strcmp(g_OpenNetworkDevice.serial, xrl.xrlDevSerialNumber) == 0;
    // A recorded check does not age: it counts until a later success replaces it or
    // ResetNetworkCheckCache clears it.
    const bool checked = g_lastNetworkCheck.valid && g_lastNetworkCheck.vid == xrl.xrlDevVID &&
                         g_lastNetworkCheck.pid == xrl.xrlDevPID && g_lastNetworkCheck.serial == xrl.xrlDevSerialNumber;
    DBG(3, "a device is open: scan-link scanner %s", open || checked ? "known" : "not checked");
    if (!open && !checked) *why = "a device of this process is open, so the driver is not asked";
    return open || checked;
  }
  void *h = LoadDriverLibrary(model);
  if (!h) {
    *why = std::string("no driver of the model ") + model + " loads";
    return false;
  }
  bool busy = false;
  // The exported symbol tells which driver generation was loaded. The older check has no busy
  // argument, so busy stays false on that branch.
  const bool match =
      dlsym(h, "QVInitializeDriver") ? checkSerialWithQv(h, xrl, why, &busy) : checkSerialWithLegacy(h, xrl, why);
  // The driver was stopped above, so none of its threads runs in it any more.
  if (dlclose(h) != 0) DBG(1, "dlclose(hDLL<%p>) failed", h);
  // Only a real match is recorded. A failed check leaves the earlier record in place, and a
  // scanner listed below merely because it is busy does not become known through that.
  if (match) {
    g_lastNetworkCheck.valid = true;
    g_lastNetworkCheck.vid = xrl.xrlDevVID;
    g_lastNetworkCheck.pid = xrl.xrlDevPID;
    g_lastNetworkCheck.serial = xrl.xrlDevSerialNumber;
  }
  // Another program scans with it: it is there, only its serial number cannot be read
  // now. Listed all the same (a front-end that lists again must not see it vanish); an
  // open then answers that it is busy.
  if (!match && busy) {
    DBG(1, "the scanner of the scan-link file is busy: listed without its serial number check");
    return true;
  }
  return match;
}

// Adds at most one entry. Whatever goes wrong here is logged and leaves the scanner out, without
// changing the status UpdateScannerList returns.
void networkPass() {
  DBG(3, "=>Read XRL File.");
  XRL_Device_Info xrl;
  memset(&xrl, 0, sizeof xrl);
  const std::string path = XrlDeviceFilePath();
  if (path.empty()) DBG(3, "no scan-link file: HOME is unset, relative or too long");
  // A refused file is logged with its reason by the reader.
  if (path.empty() || !ReadXrlFile(path.c_str(), &xrl)) {
    DBG(3, "<=Read XRL File.");
    return;
  }
  Device_NameInfo entry;
  memset(&entry, 0, sizeof entry);
  // This entry serves as the gate and supplies the model name that selects the driver library. The
  // names shown to the front-end come from the scan-link file instead.
  if (!GetConnectedScannerName(&entry, xrl.xrlDevVID, xrl.xrlDevPID)) {
    DBG(3, "[ %s ] is NOT in the DeviceList.", xrl.xrlDevModelName);
    DBG(1, "the scanner of %s is left out: the device list has no entry %04X %04X", path.c_str(), xrl.xrlDevVID,
        xrl.xrlDevPID);
    DBG(3, "<=Read XRL File.");
    return;
  }
  DBG(3, "[ %s ] is in the DeviceList.", xrl.xrlDevModelName);
  std::string why;
  if (!networkScannerChecks(xrl, entry.devModelName, &why)) {
    DBG(1, "the scanner of %s is left out: %s", path.c_str(), why.c_str());
  } else {
    Device_NameInfo n;
    memset(&n, 0, sizeof n);
    // The name holds the ids but not the serial number: ids 0x1234 and 0x00AB give
    // netscan:1234:00AB.
    snprintf(n.devName, sizeof n.devName, "netscan:%04X:%04X", xrl.xrlDevVID, xrl.xrlDevPID);
    copyText(n.devVendor, sizeof n.devVendor, xrl.xrlDevVendorName);
    copyText(n.devModelName, sizeof n.devModelName, xrl.xrlDevModelName);
    copyText(n.devDisplayName, sizeof n.devDisplayName, xrl.xrlDevModelName);
    copyText(n.devType, sizeof n.devType, "Document Scanner");  // the scan-link file names no type
    // Unlike the USB pass, a lack of memory here keeps the entries already listed.
    if (!appendDevice(n)) DBG(1, "no memory for the scan-link scanner");
  }
  DBG(3, "<=Read XRL File.");
}

}  // namespace

// The entries are freed before the arrays they are reached through. Pointers and count are then
// reset, so a second call does nothing and appendDevice can start over.
void FreeDeviceLists() {
  for (UINT i = 0; i < g_NumOfDevices; ++i) {
    if (g_pDeviceList) freeDevice(g_pDeviceList[i]);
    if (g_pDeviceListEx) freeDeviceEx(g_pDeviceListEx[i]);
  }
  free(g_pDeviceList);
  free(g_pDeviceListEx);
  g_pDeviceList = nullptr;
  g_pDeviceListEx = nullptr;
  g_NumOfDevices = 0;
}

// Takes a line such as "M1" 1234 00AB "Sheet" "Model One": model, two hexadecimal ids, then an
// optional type and display name. The outputs are written only when the line is accepted, and
// devName and devVendor are left as they were.
bool ParseDeviceListLine(const char *line, Device_NameInfo *info, UINT *vid, UINT *pid) {
  if (!line || line[0] != '"') return false;
  char model[kNameInfoSize] = "", type[kNameInfoSize] = "", display[kNameInfoSize] = "";
  unsigned int v = 0, p = 0;
  // Each width of 127 needs an array of at least 128 bytes, so kNameInfoSize must not fall below
  // that.
  const int fields = sscanf(line, "\"%127[^\"]\" %X %X \"%127[^\"]\" \"%127[^\"]\"", model, &v, &p, type, display);
  if (fields < 3) return false;
  // An empty pair of quotes matches no field and ends the scan. With an empty type, fields is 3,
  // so the type becomes Scanner and the display name falls back to the model, even if one follows.
  if (fields < 4 || !type[0]) copyText(type, sizeof type, "Scanner");
  if (fields < 5 || !display[0]) copyText(display, sizeof display, model);
  copyText(info->devModelName, sizeof info->devModelName, model);
  copyText(info->devType, sizeof info->devType, type);
  copyText(info->devDisplayName, sizeof info->devDisplayName, display);
  *vid = v;
  *pid = p;
  return true;
}

// Reads the device list anew on each call, and the first line with both ids wins. Model, type and
// display name are filled in; device name and vendor stay with the caller. An unreadable list
// gives 0, as if the scanner were unknown.
int GetConnectedScannerName(Device_NameInfo *pNameInfo, UINT nVid, UINT nPid) {
  DBG(3, "=>GetConnectedScannerName(), VID = 0x%04X, PID = 0x%04X", nVid, nPid);
  if (!pNameInfo) return 0;
  std::string text;
  if (!NorvexReadConfigFile(kDeviceListFileName, kConfigFileLimit, &text)) {
    DBG(3, "!pFile");
    DBG(3, "<=GetConnectedScannerName(), ret = FALSE");
    return 0;
  }
  int found = 0;
  for (size_t at = 0; !found && at < text.size();) {
    size_t end = text.find('\n', at);
    // The last line may lack its newline. For a text of 4 characters with a newline at 1, the
    // lines are 0 to 1 and 2 to 4; at then becomes 5 and the loop ends.
    if (end == std::string::npos) end = text.size();
    const std::string line = text.substr(at, end - at);
    at = end + 1;
    Device_NameInfo entry;
    memset(&entry, 0, sizeof entry);
    UINT v = 0, p = 0;
    if (!ParseDeviceListLine(line.c_str(), &entry, &v, &p)) continue;
    DBG(256, "%s, %.4X, %.4X, %s, %s", entry.devModelName, v, p, entry.devType, entry.devDisplayName);
    if (v == nVid && p == nPid) {
      memcpy(pNameInfo->devModelName, entry.devModelName, sizeof entry.devModelName);
      memcpy(pNameInfo->devType, entry.devType, sizeof entry.devType);
      memcpy(pNameInfo->devDisplayName, entry.devDisplayName, sizeof entry.devDisplayName);
      found = 1;
    }
  }
  DBG(3, "<=GetConnectedScannerName(), ret = %s", found ? "TRUE" : "FALSE");
  return found;
}

// Looks the vendor up in the system's usb.ids. The maker's own id needs no file, and the maker's
// name is also the answer when no file opens or the id is not found.
std::string UsbVendorName(UINT vid) {
  if (vid == UINT(QV_USB_VENDOR_ID)) return kMakerVendorName;
  static const char *const kFiles[] = {"/usr/share/usb.ids",         "/usr/share/misc/usb.ids",
                                       "/usr/share/hwdata/usb.ids",  "/var/lib/usbutils/usb.ids",
                                       "/usr/share/libosinfo/usb.ids", "/usr/share/libosinfo/db/usb.ids"};
  FILE *f = nullptr;
  // The first file that opens is the one used; the others are not tried even if it lacks the
  // vendor.
  for (const char *path : kFiles)
    if ((f = fopen(path, "re"))) break;
  if (!f) return kMakerVendorName;
  std::string name;
  char line[256];
  while (fgets(line, sizeof line - 1, f)) {
    const char c = line[0];
    // Vendor lines start in the first column with a lower-case hexadecimal digit. This skips
    // comments, the tab-indented device lines and the sections that start with a capital letter.
    if (!isdigit(static_cast<unsigned char>(c)) && !(c >= 'a' && c <= 'f')) continue;
    UINT id = 0;
    for (int i = 0; i < 4; ++i) {
      const char h = line[i];
      const int digit = isdigit(static_cast<unsigned char>(h)) ? h - '0'
                        : (h >= 'a' && h <= 'f')              ? h - 'a' + 10
                        : (h >= 'A' && h <= 'F')              ? h - 'A' + 10
                                                              : 0;
      // Builds the id digit by digit: 12ab gives 1, 18, 298 and then 4779, which is 0x12AB. Any
      // other character counts as 0.
      id = id * 16 + UINT(digit);
      if (!h) break;
    }
    // Four digits and two spaces come before the name, so it starts at index 6 and a usable line
    // has at least 7 characters.
    if (id != vid || strlen(line) < 7) continue;
    name = line + 6;
  }
  fclose(f);
  // fgets keeps the newline at the end of the line, which must not end up in the vendor name.
  name.erase(std::remove(name.begin(), name.end(), '\n'), name.end());
  return name.empty() ? kMakerVendorName : name;
}

namespace {

// The shared reader's lines, in the backend's log.
void logXrlLine(const char *line) { DBG(3, "%s", line); }

void xrlInfoFromEntry(const XrlDeviceEntry &e, XRL_Device_Info *info) {
  memset(info, 0, sizeof *info);
  copyText(info->xrlDevModelName, sizeof info->xrlDevModelName, e.szProductName);
  copyText(info->xrlDevVendorName, sizeof info->xrlDevVendorName, e.szVendorName);
  copyText(info->xrlDevSerialNumber, sizeof info->xrlDevSerialNumber, e.szSerialNo);
  info->xrlDevVID = e.wVID;
  info->xrlDevPID = e.wPID;
}

}  // namespace

// *info is written only when the text is accepted; otherwise it keeps its old content and the
// parser's reason is in *refusal.
bool XrlInfoFromText(const std::string &text, XRL_Device_Info *info, std::string *refusal) {
  XrlDeviceEntry entry;
  if (!ParseXrlDeviceText(text.data(), text.size(), &entry, refusal, logXrlLine)) return false;
  xrlInfoFromEntry(entry, info);
  return true;
}

// Runs the whole parse and drops the entry, so an empty result means the text is accepted.
std::string XrlRefusal(const std::string &text) {
  XRL_Device_Info info;
  std::string refusal;
  return XrlInfoFromText(text, &info, &refusal) ? "" : refusal;
}

// Returns true only when the file was read and accepted, and fills *info only then. refusal may be
// null; otherwise it receives the reader's reason.
bool ReadXrlFile(const char *path, XRL_Device_Info *info, std::string *refusal) {
  DBG(3, "=>GetXRLInfo(), %s", path);
  std::string text, reason;
  XrlDeviceEntry entry;
  const FileRead read = ReadXrlDeviceText(path, &entry, &text, &reason, logXrlLine);
  // A missing file just means that no scan-link scanner is set up, so the reason is cleared and no
  // line is written at level 1, unlike for a refused file.
  if (read == FileRead::kMissing) {
    DBG(3, "!pFile");
    reason.clear();
  } else if (read == FileRead::kRefused) {
    DBG(1, "the scanner of %s is left out: %s", path, reason.c_str());
  } else {
    xrlInfoFromEntry(entry, info);
    DBG(3, "XRLDevModelName : %s", info->xrlDevModelName);
    DBG(3, "XRLDevVendorName : %s", info->xrlDevVendorName);
    DBG(3, "XRLDevSerialNumber : %s", info->xrlDevSerialNumber);
    DBG(3, "XRLDevVID : %04X", info->xrlDevVID);
    DBG(3, "XRLDevPID : %04X", info->xrlDevPID);
  }
  if (refusal) *refusal = reason;
  DBG(3, "<=GetXRLInfo()");
  return read == FileRead::kRead;
}

// After this, while a device is open, a scan-link scanner other than the open one is left out
// until a new check succeeds.
void ResetNetworkCheckCache() {
  std::lock_guard<std::recursive_mutex> lock(g_StartupLock);
  g_lastNetworkCheck = NetworkCheck{};
}

// Rebuilds both lists from scratch. The scan-link pass runs even when the USB pass failed, so the
// lists can hold an entry although the status is NO_MEM.
SANE_Status UpdateScannerList() {
  std::lock_guard<std::recursive_mutex> lock(g_StartupLock);
  DBG(2, "=>UpdateScannerList()");
  FreeDeviceLists();
  SANE_Status status = usbPass();
  networkPass();
  // Comes after both passes, because with no scanner found the arrays are still null and the
  // front-end needs a terminated list.
  if (!ensureEmptyList()) status = SANE_STATUS_NO_MEM;
  DBG(3, "Number of Devices found : %u", g_NumOfDevices);
  for (UINT i = 0; i < g_NumOfDevices; ++i) {
    DBG(3, "Device[ %d ] : %s", int(i), g_pDeviceList[i]->name);
    DBG(3, "Device[ %d ] : %s", int(i), g_pDeviceList[i]->model);
  }
  DBG(2, "<=UpdateScannerList(), status = %s", get_error_string(status));
  return status;
}

// Lets other files make the same choice of node as the serial check, including the empty id that
// stands for the driver's first device.
bool PickNetworkNode(const QvDriverFns &qv, const XRL_Device_Info &xrl, std::string *id) {
  return pickNetworkNode(qv, xrl, id);
}
