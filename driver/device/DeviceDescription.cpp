/*
 * Decides which found devices the driver serves and writes the id text they are named by. A lookup
 * walks the current table from its first entry to the end entry and returns the first whose serial
 * number and link ids accept the record, so the order of entries decides where two overlap. The
 * table pointer is atomic and can be swapped for another table. Naming works from the record alone
 * and needs no table entry.
 */
#include "device/DeviceDescription.h"

#include <atomic>
#include <cstdio>
#include <cstring>
#include <strings.h>

#ifndef QV_USB_VENDOR_ID
#error "QV_USB_VENDOR_ID is a build setting"
#endif
#ifndef QV_USB_PRODUCT_ID
#error "QV_USB_PRODUCT_ID is a build setting"
#endif

namespace {

// Texts in device records need not end within their field.
size_t FieldLen(const char *text, size_t width) { return strnlen(text, width); }

// Lengths are compared first, so a prefix does not match: "AB" in an 8-byte field has length 2 and
// differs from "ABC" with 3. Stopping at that length also keeps the comparison inside both fields
// when they hold no NUL.
bool FieldEqual(const char *a, size_t wa, const char *b, size_t wb, bool ignoreCase) {
  size_t la = FieldLen(a, wa), lb = FieldLen(b, wb);
  if (la != lb) return false;
  return ignoreCase ? strncasecmp(a, b, la) == 0 : memcmp(a, b, la) == 0;
}

bool IsUsbLike(DWORD link) { return link == QV_LINK_USB || link == QV_LINK_VIRTUAL; }
bool IsScsi(DWORD link) { return link == QV_LINK_SCSI || link == QV_LINK_SCSI_1394; }

}  // namespace

CDeviceDescription::CDeviceDescription() : Block(), dwLinkType(QV_LINK_NONE), pfnCreate(nullptr) {
  memset(szName, 0, sizeof(szName));
  memset(szSerial, 0, sizeof(szSerial));
  strcpy(szName, "?");
}

CDeviceDescription::CDeviceDescription(DWORD linkType, const char *name, ScannerFactory factory,
                                       const QvDeviceInfoBlock &block, const char *serial)
    : CDeviceDescription() {
  // The delegated constructor has already set "?" and an empty serial number, so a null argument
  // leaves those in place. Longer texts are cut to fit with their NUL.
  if (name) snprintf(szName, sizeof(szName), "%s", name);
  dwLinkType = linkType;
  pfnCreate = factory;
  Block = block;
  if (serial) snprintf(szSerial, sizeof(szSerial), "%s", serial);
}

static QvDeviceInfoBlock UsbBlock(WORD vid, WORD pid) {
  QvDeviceInfoBlock b;
  // Clears the whole block, so the second id pair, not set here, is zero.
  memset(&b, 0, sizeof(b));
  b.Usb.wVID = vid;
  b.Usb.wPID = pid;
  return b;
}

CDeviceDescription::CDeviceDescription(DWORD linkType, const char *name, ScannerFactory factory,
                                       WORD vid, WORD pid)
    : CDeviceDescription(linkType, name, factory, UsbBlock(vid, pid), nullptr) {}

bool CDeviceDescription::CheckMatch(const QvDrvDeviceInformation *record) const {
  const size_t serialWidth = sizeof(record->szSerialNumber);
  // The serial number counts only when both sides have one: an entry without one accepts any, and
  // a record without one is still matched by its ids.
  if (szSerial[0] && record->szSerialNumber[0] &&
      !FieldEqual(szSerial, sizeof(szSerial), record->szSerialNumber, serialWidth, false))
    return false;

  const QvDeviceInfoBlock &rb = record->Block;
  switch (record->LinkType) {
  case QV_LINK_USB:
  case QV_LINK_VIRTUAL:
    return IsUsbLike(dwLinkType) && rb.Usb.wVID == Block.Usb.wVID && rb.Usb.wPID == Block.Usb.wPID;
  case QV_LINK_SCSI:
  case QV_LINK_SCSI_1394:
    if (!IsScsi(dwLinkType)) return false;
    // Either text is enough, the vendor or the product, in any letter case.
    return FieldEqual(rb.Scsi.szScsiVendor, sizeof(rb.Scsi.szScsiVendor), Block.Scsi.szScsiVendor,
                      sizeof(Block.Scsi.szScsiVendor), true) ||
           FieldEqual(rb.Scsi.szScsiProduct, sizeof(rb.Scsi.szScsiProduct), Block.Scsi.szScsiProduct,
                      sizeof(Block.Scsi.szScsiProduct), true);
  case QV_LINK_DUAL_USB:
    return dwLinkType == QV_LINK_DUAL_USB && rb.Usb.wVID == Block.Usb.wVID &&
           rb.Usb.wPID == Block.Usb.wPID && rb.Usb.wVID2 == Block.Usb.wVID2 &&
           rb.Usb.wPID2 == Block.Usb.wPID2;
  case QV_LINK_TCPIP:
    if (dwLinkType != QV_LINK_TCPIP && dwLinkType != QV_LINK_VIRTUAL) return false;
    // An entry with empty text takes a network record whatever its vendor name.
    if (Block.szText[0] == '\0') return true;
    return FieldEqual(record->szVendorName, sizeof(record->szVendorName), Block.szText,
                      sizeof(Block.szText), true);
  default:
    return false;
  }
}

void CDeviceDescription::FillDeviceName(QvDrvDeviceInformation *record) {
  char *out = record->szDeviceName;
  const size_t cap = sizeof(record->szDeviceName);
  const QvDeviceInfoBlock &b = record->Block;
  int n;
  switch (record->LinkType) {
  case QV_LINK_USB:
    n = snprintf(out, cap, "usb:0x%04X:0x%04X", b.Usb.wVID, b.Usb.wPID);
    break;
  case QV_LINK_SCSI:
  case QV_LINK_SCSI_1394:
    n = snprintf(out, cap, "scsi:%.*s:%.*s", int(FieldLen(b.Scsi.szScsiVendor, 8)),
                 b.Scsi.szScsiVendor, int(FieldLen(b.Scsi.szScsiProduct, 24)), b.Scsi.szScsiProduct);
    break;
  case QV_LINK_DUAL_USB:
    n = snprintf(out, cap, "dualusb:0x%04X:0x%04X:0x%04X:0x%04X", b.Usb.wVID, b.Usb.wPID,
                 b.Usb.wVID2, b.Usb.wPID2);
    break;
  case QV_LINK_TCPIP: {
    // The lowest byte is printed first: 0x04030201 gives the parts 1, 2, 3, 4 in that order.
    DWORD a = b.Tcpip.dwAddress;
    n = snprintf(out, cap, "tcpip:%d.%d.%d.%d:%d:%.*s:%.*s", int(a & 0xFF), int((a >> 8) & 0xFF),
                 int((a >> 16) & 0xFF), int(a >> 24), int(b.Tcpip.wPort),
                 int(FieldLen(record->szVendorName, sizeof(record->szVendorName))), record->szVendorName,
                 int(FieldLen(record->szModelName, sizeof(record->szModelName))), record->szModelName);
    break;
  }
  case QV_LINK_VIRTUAL:
    n = snprintf(out, cap, "%s0x%04X:0x%04X", kScanLinkNamePrefix, b.Usb.wVID, b.Usb.wPID);
    break;
  default:
    snprintf(out, cap, "???");
    return;
  }
  size_t serialLen = FieldLen(record->szSerialNumber, sizeof(record->szSerialNumber));
  // snprintf returns the length the full text would have, so n at or above cap means the text was
  // cut; cap - n would then wrap round to a huge size.
  if (serialLen && n > 0 && size_t(n) < cap)
    snprintf(out + n, cap - size_t(n), ":%.*s", int(serialLen), record->szSerialNumber);
}

const CDeviceDescription DeviceConfigurationArray[] = {
    CDeviceDescription(QV_LINK_USB, "CJuniper", CreateShippedModel, QV_USB_VENDOR_ID,
                       QV_USB_PRODUCT_ID),
    CDeviceDescription(),
};

namespace {
std::atomic<const CDeviceDescription *> gDeviceTable{DeviceConfigurationArray};
}

// A replacement must close with an end entry, since the lookup has no other bound, and must stay
// alive while it is set because only its pointer is kept.
const CDeviceDescription *SetDeviceTable(const CDeviceDescription *table) {
  return gDeviceTable.exchange(table ? table : DeviceConfigurationArray);
}

const CDeviceDescription *FindDeviceDescription(const QvDrvDeviceInformation *record) {
  for (const CDeviceDescription *d = gDeviceTable.load(); !d->IsEnd(); ++d)
    if (d->CheckMatch(record)) return d;
  return nullptr;
}

bool MatchDefaultDeviceArray(const QvDrvDeviceInformation *record) {
  return FindDeviceDescription(record) != nullptr;
}
