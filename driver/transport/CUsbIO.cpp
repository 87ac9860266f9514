/*
 * Carries a scanner's command, data and status blocks over USB through a table of libusb-0.1
 * functions. Devices are found by walking libusb's bus list; one whose ids and serial match is
 * opened, its endpoints are picked, its interface is claimed, and the resulting handle structure
 * is kept in pHandle, which the object owns. CarrierSend and CarrierReceive then move each phase:
 * commands go by control transfer, the rest by bulk transfers cut into short waits so that a
 * cancel or a stall is noticed. The function table and the bus list are shared by the whole
 * process, and a successful InitializeDevice must come before any transfer.
 */
#include "transport/CUsbIO.h"

#include <atomic>
#include <cerrno>
#include <cstring>
#include <mutex>
#include <new>

#include "base/QvDbg.h"
#include "base/QvIoSettings.h"
#include "base/QvStatus.h"

namespace {

// The real library's entry points. Calls to libusb go through such a table, so a test can put its
// own functions in place without touching the transfer code.
const LibUsb0Api kLibUsb = {
    .init = usb_init,
    .find_busses = usb_find_busses,
    .find_devices = usb_find_devices,
    .get_busses = usb_get_busses,
    .open = usb_open,
    .close = usb_close,
    .set_configuration = usb_set_configuration,
    .claim_interface = usb_claim_interface,
    .release_interface = usb_release_interface,
    .get_string_simple = usb_get_string_simple,
    .control_msg = usb_control_msg,
    .bulk_write = usb_bulk_write,
    .bulk_read = usb_bulk_read,
    .interrupt_write = usb_interrupt_write,
    .interrupt_read = usb_interrupt_read,
};
// Atomic so that a reader sees either the old table or the new one whole; it does not keep a table
// alive, so a replacement must outlive its use.
std::atomic<const LibUsb0Api *> gApi{&kLibUsb};

// libusb-0.1 keeps one bus list per process and is not thread-safe.
std::mutex gUsbLock;
// Read and written under gUsbLock only.
bool blLibusbInitialized = false;

// Limit for each interrupt read, not for a whole report: a poll with nothing pending comes back
// after about 70 ms.
constexpr int kButtonTimeoutMs = 70;
constexpr DWORD kButtonReportSize = 8;
// Empty bulk transfers in a row after which a read counts as short.
constexpr int kMaxEmptyReads = 8;

}  // namespace

const LibUsb0Api &QvLibUsb() { return *gApi.load(); }
// A null pointer puts the real library back. A handle opened through one table would be closed
// through whichever is set at that time, so swap only while no device is open.
void QvSetLibUsbForTest(const LibUsb0Api *api) { gApi.store(api ? api : &kLibUsb); }

CUsbIO::~CUsbIO() { CUsbIO::TerminateDevice(); }

// Returns an opened object that the caller owns, or null when memory or the device is lacking.
// Deleting the failed object runs its destructor, which closes whatever InitializeDevice had left
// open.
IoObject *CUsbIO::Create(const QvDrvDeviceInformation *info, WORD ctrlId) {
  CUsbIO *io = new (std::nothrow) CUsbIO(ctrlId);
  if (io && !io->InitializeDevice(info)) {
    delete io;
    io = nullptr;
  }
  return io;
}

// Appends each device of each bus to the list and returns false if there is none. The pointers
// belong to libusb and must not be freed. A first scan that finds no bus leaves libusb's list
// null, so the next call scans again.
bool CUsbIO::MakeDeviceList(LibUsbIOListDeviceHandleStruct *list) {
  const LibUsb0Api &usb = QvLibUsb();
  {
    std::lock_guard<std::mutex> lk(gUsbLock);
    if (!blLibusbInitialized) {
      usb.init();
      blLibusbInitialized = true;
    }
    // The buses are scanned once per process, at the first listing.
    if (!usb.get_busses()) {
      usb.find_busses();
      usb.find_devices();
    }
    list->pBusses = usb.get_busses();
  }
  int n = 0;
  for (struct usb_bus *bus = list->pBusses; bus; bus = bus->next) {
    for (struct usb_device *dev = bus->devices; dev; dev = dev->next) {
      DbgPrintf(1, " LibUsbCreateListDeviceHandle find %d USB ID %04X:%04X device %p next %p ", n,
                dev->descriptor.idVendor, dev->descriptor.idProduct, static_cast<void *>(dev),
                static_cast<void *>(dev->next));
      list->Devices.push_back(dev);
      ++n;
    }
  }
  DbgPrintf(1, " list device handle %p, count=%d", static_cast<void *>(list->pBusses), n);
  return !list->Devices.empty();
}

// Chooses an interface and its endpoints from the first configuration, then opens the device and
// claims the interface. A false result can leave h->pHandle open, as when the claim fails, so the
// caller must pass h to LibUsbClose whatever the result.
bool CUsbIO::LibUsbInitializeQvSCSIInterface(LibUsbIoHandleStructure *h) {
  DbgPrintf(1, "=>LibUsbInitializeQvSCSIInterface");
  const LibUsb0Api &usb = QvLibUsb();
  struct usb_device *dev = h->pDevice;
  bool ok = false;
  do {
    if (!dev || !dev->config || dev->descriptor.bNumConfigurations == 0) break;
    const struct usb_config_descriptor &config = dev->config[0];
    DbgPrintf(1, "=>LibUsb-0.1: num of interfaces: %d", config.bNumInterfaces);
    if (config.bNumInterfaces == 0 || !config.interface) break;

    const struct usb_interface_descriptor *alt = nullptr;
    for (int i = 0; i < config.bNumInterfaces; ++i) {
      const struct usb_interface &intf = config.interface[i];
      if (intf.num_altsetting < 1 || !intf.altsetting) continue;
      // Only the first alternate setting is looked at, and none is selected later.
      const struct usb_interface_descriptor *a = &intf.altsetting[0];
      // A sole interface is taken whatever its class. With several, the first that is not a
      // printer wins: for a multifunction unit with a printer at index 0 and another class at
      // index 1, index 1 is taken.
      if (config.bNumInterfaces == 1) {
        alt = a;
        break;
      }
      DbgPrintf(1, "=>LibUsb-0.1: checking interface[%d] class:0x%x", i, a->bInterfaceClass);
      if (a->bInterfaceClass == kUsbPrinterClass) {
        DbgPrintf(1, "=>LibUsb-0.1: printer interface class founded.(MFP)");
        continue;
      }
      alt = a;
      break;
    }
    if (!alt) break;
    // The number from the descriptor is what claim and release expect; it need not equal the loop
    // index.
    h->nInterface = alt->bInterfaceNumber;

    for (int e = 0; e < alt->bNumEndpoints && alt->endpoint; ++e) {
      const struct usb_endpoint_descriptor &ep = alt->endpoint[e];
      const bool in = (ep.bEndpointAddress & USB_ENDPOINT_DIR_MASK) != 0;
      const int type = ep.bmAttributes & USB_ENDPOINT_TYPE_MASK;
      static const char *const kTypes[] = {"Control", "Isochronous", "Bulk", "Interrupt"};
      DbgPrintf(1, "LibUsbInitializeQvSCSIInterface - End point %d Direction: %s Type: %s ",
                ep.bEndpointAddress, in ? "In" : "Out", kTypes[type]);
      if (type == USB_ENDPOINT_TYPE_BULK) {
        // If a direction has several bulk endpoints, the last one listed is kept.
        if (in) h->byBulkInPipe = ep.bEndpointAddress; else h->byBulkOutPipe = ep.bEndpointAddress;
      } else if (type == USB_ENDPOINT_TYPE_INTERRUPT && in) {
        h->byInterruptInPipe = ep.bEndpointAddress;
      } else if (type == USB_ENDPOINT_TYPE_CONTROL) {
        h->byControlPipe = ep.bEndpointAddress;
      }
    }
    DbgPrintf(1, "LibUsbInitializeQvSCSIInterface - Configuration Value = %d",
              config.bConfigurationValue);
    DbgPrintf(1, "LibUsbInitializeQvSCSIInterface - Interface value  = %d", h->nInterface);
    DbgPrintf(1, "LibUsbInitializeQvSCSIInterface - Control Pipe Index = 0x%02X", h->byControlPipe);
    DbgPrintf(1, "LibUsbInitializeQvSCSIInterface - Bulk In Pipe Index = 0x%02X", h->byBulkInPipe);
    DbgPrintf(1, "LibUsbInitializeQvSCSIInterface - Bulk Out Pipe Index = 0x%02X", h->byBulkOutPipe);
    DbgPrintf(1, "LibUsbInitializeQvSCSIInterface - Interrupt in pipe index=0x%02X",
              h->byInterruptInPipe);
    // Address 0 belongs to the default control endpoint, so 0 can stand for "not found" here. Both
    // bulk pipes are required; the interrupt pipe is optional, and without it only GetButtonStatus
    // fails.
    if (!h->byBulkInPipe || !h->byBulkOutPipe) {
      DbgPrintf(1, "Not all pipe found");
      break;
    }
    if (!h->byInterruptInPipe) DbgPrintf(1, "Warning: Interrupt End Point is missing...");

    h->pHandle = usb.open(dev);
    if (!h->pHandle) {
      DbgPrintf(1, "CUsbIO::LibUsbInitializeQvSCSIInterface: Can not open usb device %04X:%04X",
                dev->descriptor.idVendor, dev->descriptor.idProduct);
      break;
    }
    // Configuration 1 is set only when the descriptor gives the value 0; otherwise the device's
    // current configuration is left alone. This must precede the claim, since an interface is
    // claimed within the active configuration.
    if (config.bConfigurationValue == 0) {
      DbgPrintf(1, " usb_set_configuration config to 1");
      int r = usb.set_configuration(h->pHandle, 1);
      if (r < 0) {
        DbgPrintf(1, "CUsbIO::LibUsbInitializeQvSCSIInterface: usb_set_configuration failure for "
                     "configuration value %d, errno = %d", config.bConfigurationValue, r);
        break;
      }
    }
    int r = usb.claim_interface(h->pHandle, h->nInterface);
    if (r < 0) {
      DbgPrintf(1, "CUsbIO::LibUsbInitializeQvSCSIInterface: usb_claim_interface failure for "
                   "interface %d, errno = %d", h->nInterface, r);
      break;
    }
    // Set only after the claim succeeded, so that LibUsbClose releases nothing it does not hold.
    h->blClaimed = true;
    ok = true;
  } while (false);
  DbgPrintf(1, "<=LibUsbInitializeQvSCSIInterface %s", ok ? "true" : "false");
  return ok;
}

// Releases the interface before closing, as the release needs the open handle. Clearing both
// fields makes a second call do nothing.
void CUsbIO::LibUsbClose(LibUsbIoHandleStructure *h) {
  const LibUsb0Api &usb = QvLibUsb();
  if (h->pHandle) {
    if (h->blClaimed) usb.release_interface(h->pHandle, h->nInterface);
    usb.close(h->pHandle);
  }
  h->pHandle = nullptr;
  h->blClaimed = false;
}

// Gives the caller a new[] array with one record per USB device found, or null and 0. Devices that
// the filter refuses keep their place and are counted: with three devices and one accepted, count
// is 3 and two records hold just the ids and link type.
void CUsbIO::GetDeviceList(QvDrvDeviceInformation **list, unsigned long *count, IoDeviceFilter accept) {
  DbgPrintf(1, "=>CUsbIO::GetDeviceList");
  *list = nullptr;
  *count = 0;
  LibUsbIOListDeviceHandleStruct devices;
  if (!MakeDeviceList(&devices)) {
    DbgPrintf(1, "<=CUsbIO::GetDeviceList");
    return;
  }
  const size_t n = devices.Devices.size();
  QvDrvDeviceInformation *records = new (std::nothrow) QvDrvDeviceInformation[n];
  if (!records) {
    DbgPrintf(1, "<=CUsbIO::GetDeviceList");
    return;
  }
  // Zeroed first, so texts that are never read stay empty strings.
  memset(records, 0, n * sizeof(QvDrvDeviceInformation));
  const LibUsb0Api &usb = QvLibUsb();
  for (size_t i = 0; i < n; ++i) {
    QvDrvDeviceInformation &r = records[i];
    struct usb_device *dev = devices.Devices[i];
    r.Block.Usb.wVID = dev->descriptor.idVendor;
    r.Block.Usb.wPID = dev->descriptor.idProduct;
    r.LinkType = QV_LINK_USB;
    DbgPrintf(1, " device %d USB ID=%04X:%04X", int(i), r.Block.Usb.wVID, r.Block.Usb.wPID);
    // The filter sees only the ids and the link type, as the texts need an open device. Refused
    // devices are never opened.
    if (!accept(&r)) continue;
    LibUsbIoHandleStructure h;
    h.pDevice = dev;
    if (LibUsbInitializeQvSCSIInterface(&h)) {
      struct Field {
        int index;    // the string descriptor's index
        char *text;   // where its text goes
        size_t size;  // bytes at text
      } fields[] = {{dev->descriptor.iManufacturer, r.szVendorName, sizeof(r.szVendorName)},
                    {dev->descriptor.iProduct, r.szModelName, sizeof(r.szModelName)},
                    {dev->descriptor.iSerialNumber, r.szSerialNumberRaw, sizeof(r.szSerialNumberRaw)}};
      // The first string that fails ends the loop, leaving the later texts empty; the record is
      // still returned.
      for (const Field &f : fields) {
        int got = usb.get_string_simple(h.pHandle, f.index, f.text, f.size);
        if (got < 0) {
          DbgPrintf(1, "Linux return errno: %d(%s)", -got, strerror(-got));
          break;
        }
        f.text[f.size - 1] = '\0';
      }
      memcpy(r.szSerialNumber, r.szSerialNumberRaw, sizeof(r.szSerialNumber));
      r.wReserved = 0;
      DbgPrintf(1, "Record device info VendorName = %s", r.szVendorName);
      DbgPrintf(1, "Record device info ModelName = %s", r.szModelName);
      DbgPrintf(1, "Record device info SerialNumber = %s", r.szSerialNumber);
    }
    // Runs after a failed open too, because that can leave a handle behind.
    LibUsbClose(&h);
  }
  *list = records;
  *count = n;
  DbgPrintf(1, "<=CUsbIO::GetDeviceList");
}

// Opens the first device with the wanted vendor and product ids and, if a serial number is given,
// exactly that serial. An empty serial accepts the first device that matches by ids and can be
// opened. If none fits, the last status is set to not found.
bool CUsbIO::InitializeDevice(const QvDrvDeviceInformation *info) {
  DbgPrintf(1, "=>CUsbIO::InitializeDevice");
  if (!info) {
    SetLastStatus(-VORL_NOT_FOUND_SCANNER);
    return false;
  }
  const char *serial = info->szSerialNumber;
  // Bounded, so a serial that fills its field without a terminator is not read past the end.
  const size_t serialLen = strnlen(serial, sizeof(info->szSerialNumber));
  DbgPrintf(1, "CUsbIO::InitializeDevice: find USB device %04X:%04X serial number %.*s",
            info->Block.Usb.wVID, info->Block.Usb.wPID, int(serialLen), serial);
  // A reopen starts from a closed device.
  if (pHandle) {
    LibUsbClose(pHandle);
    delete pHandle;
    pHandle = nullptr;
  }
  LibUsbIOListDeviceHandleStruct devices;
  MakeDeviceList(&devices);
  const LibUsb0Api &usb = QvLibUsb();
  LibUsbIoHandleStructure *taken = nullptr;
  for (size_t i = 0; i < devices.Devices.size() && !taken; ++i) {
    struct usb_device *dev = devices.Devices[i];
    DbgPrintf(1, "CUsbIO::InitializeDevice  check device %d USB ID %04X:%04X", int(i),
              dev->descriptor.idVendor, dev->descriptor.idProduct);
    if (dev->descriptor.idVendor != info->Block.Usb.wVID ||
        dev->descriptor.idProduct != info->Block.Usb.wPID)
      continue;
    // The serial is readable only through an open handle, so each candidate is opened and claimed
    // in turn, and closed again if it is not the one.
    LibUsbIoHandleStructure h;
    h.pDevice = dev;
    bool take = false;
    if (LibUsbInitializeQvSCSIInterface(&h)) {
      if (serialLen == 0) {
        take = true;
      } else {
        char text[128] = {};
        int got = usb.get_string_simple(h.pHandle, dev->descriptor.iSerialNumber, text, sizeof(text));
        text[sizeof(text) - 1] = '\0';
        // Lengths are compared before bytes, so a wanted "AB12" does not match a device reporting
        // "AB123". A string that cannot be read counts as no match.
        take = got >= 0 && strlen(text) == serialLen && memcmp(text, serial, serialLen) == 0;
      }
    }
    if (take) {
      // The copy takes over the open handle, so h must not be closed afterwards. If the allocation
      // fails, h still owns it and is closed, and the search goes on.
      taken = new (std::nothrow) LibUsbIoHandleStructure(h);
      if (!taken) LibUsbClose(&h);
    } else {
      LibUsbClose(&h);
    }
  }
  bool ret;
  if (taken) {
    pHandle = taken;
    DbgPrintf(1, "  Initialize device use handle %p", static_cast<void *>(pHandle));
    // The base class has the last word. If it refuses, nothing is closed here; the handle goes
    // with TerminateDevice, a reopen or the destructor.
    ret = IoObject::InitializeDevice(info);
  } else {
    SetLastStatus(-VORL_NOT_FOUND_SCANNER);
    TerminateDevice();
    ret = false;
  }
  DbgPrintf(1, "<=CUsbIO::InitializeDevice ret=%d", ret);
  return ret;
}

// Can be called again on a closed device: the handle part is then skipped and only the base class
// part runs.
bool CUsbIO::TerminateDevice() {
  if (pHandle) {
    LibUsbClose(pHandle);
    delete pHandle;
    pHandle = nullptr;
  }
  return IoObject::TerminateDevice();
}

bool CUsbIO::CheckDevice() {
  DbgPrintf(1, "  CheckDevice for handle %p", static_cast<void *>(pHandle));
  return true;
}

// Either pointer may be null if that id is not wanted; with no device open the ids are 0.
void CUsbIO::LibUsbGetUSBID(WORD *vid, WORD *pid) const {
  const bool have = pHandle && pHandle->pDevice;
  if (vid) *vid = have ? pHandle->pDevice->descriptor.idVendor : 0;
  if (pid) *pid = have ? pHandle->pDevice->descriptor.idProduct : 0;
}

bool CUsbIO::LibUsbInterruptWrite(const BYTE *data, DWORD length) {
  if (!pHandle || !pHandle->pHandle || length > 0x7FFFFFFF) return false;
  int r = QvLibUsb().interrupt_write(pHandle->pHandle, pHandle->byInterruptInPipe,
                                     reinterpret_cast<const char *>(data), int(length), 1);
  return r >= 0;
}

// Sends all bytes or returns false, when part may already have gone out. It uses pHandle
// unchecked, so the caller must test it first, as CarrierSend does. A length of 0 succeeds without
// a transfer.
bool CUsbIO::BulkWrite(const BYTE *data, DWORD length) {
  // A device that takes nothing for the whole time limit has stopped.
  const LibUsb0Api &usb = QvLibUsb();
  DWORD done = 0;
  uint64_t lastProgress = QvMonotonicMs();
  while (done < length) {
    const DWORD rest = length - done;
    // libusb takes the size as an int, so a large rest is split: 0x50000000 bytes go as 0x40000000
    // and then 0x10000000.
    const int ask = rest > 0x40000000u ? 0x40000000 : int(rest);
    int r = usb.bulk_write(pHandle->pHandle, pHandle->byBulkOutPipe,
                           reinterpret_cast<const char *>(data + done), ask, int(QV_USB_WAIT_SLICE_MS));
    if (r > 0) {
      done += DWORD(r > ask ? ask : r);
      // The time limit runs from the last progress, not from the start, so a long transfer may
      // take any time while bytes keep moving.
      lastProgress = QvMonotonicMs();
      continue;
    }
    if (r < 0 && r != -ETIMEDOUT) {
      DbgPrintf(1, "LibUsbWriteFile: Write command to pipe error error=%d", r);
      return false;
    }
    // Reached after a slice that moved nothing, so a cancel takes effect within about one slice on
    // an idle pipe instead of after the full time limit.
    if (IoCancelRequested() || QvMonotonicMs() - lastProgress >= QvGetUsbIoTimeout()) {
      DbgPrintf(1, "LibUsbWriteFile: Write command to pipe error error=%d (%u of %u bytes)",
                -ETIMEDOUT, done, length);
      return false;
    }
  }
  return true;
}

// Fills the whole buffer or returns false, with what arrived before the failure left in it. As in
// BulkWrite, the pipe is read in slices and the time limit restarts with each arrival.
bool CUsbIO::BulkRead(BYTE *data, DWORD length) {
  const LibUsb0Api &usb = QvLibUsb();
  DWORD done = 0;
  int empty = 0;
  uint64_t lastProgress = QvMonotonicMs();
  while (done < length) {
    const DWORD rest = length - done;
    const int ask = rest > 0x40000000u ? 0x40000000 : int(rest);
    int r = usb.bulk_read(pHandle->pHandle, pHandle->byBulkInPipe,
                          reinterpret_cast<char *>(data + done), ask, int(QV_USB_WAIT_SLICE_MS));
    DbgPrintf(2, "LibUsbReadFile : Read data return = %d", r);
    if (r > 0) {
      // Never trust a count beyond what was asked for.
      done += DWORD(r > ask ? ask : r);
      empty = 0;
      lastProgress = QvMonotonicMs();
      continue;
    }
    if (r < 0 && r != -ETIMEDOUT) {
      DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d", r);
      return false;
    }
    // Only empty transfers count; a timed-out slice neither adds to the count nor clears it, while
    // data sets it back to 0. A device that ends early with empty packets is thus given up at the
    // eighth, well before the time limit may run out.
    if (r == 0 && ++empty >= kMaxEmptyReads) {
      DbgPrintf(1, "LibUsbReadFile : the device sent %u of %u bytes", done, length);
      return false;
    }
    if (IoCancelRequested() || QvMonotonicMs() - lastProgress >= QvGetUsbIoTimeout()) {
      DbgPrintf(1, "LibUsbReadFile : Read data from pipe error. error = %d (%u of %u bytes)",
                -ETIMEDOUT, done, length);
      return false;
    }
  }
  return true;
}

// In the command phase the length is ignored and QV_COMMAND_SIZE bytes are read from data, so it
// must hold that many.
bool CUsbIO::CarrierSend(IoPhase phase, const BYTE *data, DWORD length) {
  if (!pHandle || !pHandle->pHandle) {
    DbgPrintf(1, "NULL handle.");
    return false;
  }
  if (phase == IoPhase::Command) {
    DbgPrintf(1, "IO Send command 12 bytes");
    BYTE block[QV_COMMAND_SIZE];
    // Copied because libusb's control call takes a non-const buffer.
    memcpy(block, data, sizeof(block));
    constexpr int kVendorToDevice = 0x40;  // request type: vendor request, host to device
    constexpr int kCommandRequest = 4;     // request: a command block follows
    constexpr int kUnusedField = 0;        // value and index: the command block says it all
    // One call with the full time limit, not cut into slices, so a cancel is not looked at until
    // it returns.
    int r = QvLibUsb().control_msg(pHandle->pHandle, kVendorToDevice, kCommandRequest, kUnusedField, kUnusedField,
                                   reinterpret_cast<char *>(block), int(sizeof(block)), int(QvGetUsbIoTimeout()));
    if (r < 0) {
      DbgPrintf(1, "LibUsbControlOut: Out command to pipe error error=%d", r);
      return false;
    }
    if (r != int(sizeof(block))) {
      DbgPrintf(1, "LibUsbControlOut: the device took %d of 12 bytes", r);
      return false;
    }
    return true;
  }
  DbgPrintf(1, "IO send data %u bytes", length);
  return BulkWrite(data, length);
}

// Status and data arrive on the same bulk pipe, so phases must be read in the order the device
// sends them; the phase only changes the log text.
bool CUsbIO::CarrierReceive(IoPhase phase, BYTE *data, DWORD length) {
  if (!pHandle || !pHandle->pHandle) {
    DbgPrintf(1, "NULL handle.");
    return false;
  }
  if (phase == IoPhase::Status)
    DbgPrintf(1, "IO receieve status 3 bytes");
  else
    DbgPrintf(1, "IO total need to receive data %u bytes", length);
  return BulkRead(data, length);
}

// Polls the interrupt pipe for a button report. No pending report is a success with all bytes
// zero, so a true result alone does not mean that a button was pressed. The caller's buffer needs
// 7 bytes, or may be null.
bool CUsbIO::GetButtonStatus(BYTE *report) {
  DbgPrintf(1, "=>CUsbIO::GetButtonStatus");
  BYTE buffer[kButtonReportSize] = {};
  bool ok = pHandle && pHandle->pHandle && pHandle->byInterruptInPipe;
  DWORD done = 0;
  while (ok && done < kButtonReportSize) {
    int r = QvLibUsb().interrupt_read(pHandle->pHandle, pHandle->byInterruptInPipe,
                                      reinterpret_cast<char *>(buffer + done),
                                      int(kButtonReportSize - done), kButtonTimeoutMs);
    DbgPrintf(2, "LibUsbReadFile : Read interrupt return = %d", r);
    // No report pending (or an empty one): what has arrived is the report.
    if (r == -ETIMEDOUT || r == 0) break;
    if (r < 0) {
      DbgPrintf(1, "LibUsbReadFile : Read interrupt from pipe error. error = %d", r);
      ok = false;
      break;
    }
    // A report may come in pieces, such as 5 bytes and then 3. The clamp keeps done within the
    // buffer if a larger count is returned.
    done += DWORD(r) > kButtonReportSize - done ? kButtonReportSize - done : DWORD(r);
  }
  if (ok && report) memcpy(report, buffer, 7);
  if (!ok) SetLastStatus(-VORL_SYSTEM_ERROR);
  DbgPrintf(1, "<=CUsbIO::GetButtonStatus");
  return ok;
}

// Runs one exchange in fixed order: command, at most one data phase, status. A non-zero inSize
// wins over outSize, and with both 0 the status follows at once. Any failure returns at that
// point, without reading the phases that remain.
bool CUsbIO::DoSimpleIo(BYTE *block, BYTE *buffer, DWORD inSize, DWORD outSize) {
  WORD id = 0;
  GetCtrlID(&id);
  BYTE status[QV_STATUS_SIZE];
  if (!CarrierSend(IoPhase::Command, block, QV_COMMAND_SIZE)) return false;
  if (inSize > 0) {
    if (!buffer || !CarrierReceive(IoPhase::DataIn, buffer, inSize)) return false;
    // Incoming data must begin with this object's control id in two big-endian bytes, so for id
    // 0x1234 the buffer starts 12 34. A size below 2 cannot hold the id and fails.
    if (inSize < 2 || QvReadBE16(buffer) != id) return false;
  } else if (outSize > 0) {
    if (!buffer || !CarrierSend(IoPhase::DataOut, buffer, outSize)) return false;
  }
  if (!CarrierReceive(IoPhase::Status, status, QV_STATUS_SIZE)) return false;
  // The status block is the same id followed by one status byte. For id 0x1234, 12 34 00 and 12 34
  // 02 succeed, while another id or status value fails.
  return QvReadBE16(status) == id && (status[2] == 0 || status[2] == 2);
}
