// The newer driver generation: starting and stopping the driver and the device, its
// status codes and the facts of its ability record.
#include "NorvexDriverQv.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "NorvexDebug.h"
#include "NorvexDeviceList.h"
#include "XrlDeviceText.h"
#include "NorvexGlobals.h"
#include "NorvexStatus.h"

namespace {

// Upper bound for the entry count in the ability record; ReadLongPages treats a larger count as no
// long page support.
constexpr unsigned kMaxLongPageEntries = 255;

// The QV interface reports negated codes.
constexpr DriverCodeStatus kQvTable[] = {
    {0, SANE_STATUS_GOOD},
    {-2010, SANE_STATUS_CANCELLED},
    {-2000, SANE_STATUS_DEVICE_BUSY},
    {-2001, SANE_STATUS_DEVICE_BUSY},
    {-2009, SANE_STATUS_DEVICE_BUSY},
    {-2019, SANE_STATUS_INVAL},
    {-2013, SANE_STATUS_JAMMED},
    {-2025, SANE_STATUS_JAMMED},
    {-2015, SANE_STATUS_NO_DOCS},
    {-2014, SANE_STATUS_COVER_OPEN},
    {-2026, SANE_STATUS_COVER_OPEN},
    {-2006, SANE_STATUS_NO_MEM},
    // multi-feed: the scan path keeps the raw code to tell it from a jam
    {-3101, SANE_STATUS_JAMMED},
    {-2027, SANE_STATUS_JAMMED},
    {-60000, SANE_STATUS_JAMMED},
};

// Integer form of trunc(0.299 R + 0.587 G + 0.114 B): exact in thousandths.
// BT.601 weights in thousandths, truncated: the backend meets the image library
// only through its exports, so it keeps its own copy of the weights.
int luminance(unsigned r, unsigned g, unsigned b) { return int((299u * r + 587u * g + 114u * b) / 1000u); }

}  // namespace

SANE_Status QvStatus(long ret) { return GetSaneStatus(ERR_TYPE_NEWAPI, &ret); }

// The single instance is built on first use and shared. The class adds no fields of its own: the
// state lives in the globals and in the Norvex_Scanner passed to each call, which is why its
// methods can be const.
const NorvexDriver &QvDriver() {
  static const QvDriverImpl driver;
  return driver;
}

// Starts the driver, chooses a device, opens it, then copies its ability record into s. An early
// return leaves the success flags as far as they got, and Close uses them to undo just the steps
// that were completed. The serial must not be null when network is false, since its first
// character is read.
SANE_Status QvDriverImpl::Open(Norvex_Scanner *s, bool network, const char *serial) const {
  InitStatusStuff *st = g_pInitStatus;
  if (g_Qv.QVInitializeDriver) {
    DBG(2, "=>QVInitializeDriver()");
    const long ret = g_Qv.QVInitializeDriver(APID);
    DBG(2, "<=QVInitializeDriver(), ret = %ld", ret);
    if (ret != 0) return QvStatus(ret);
  }
  // Set even when the driver has no initialise call; from here on Close has a driver to terminate.
  st->init_driver_success = SANE_TRUE;
  // Stays empty unless a particular device is named below; an empty id is handed to the driver as
  // a null pointer.
  std::string id;
  if (network) {
    // The scan-link scanner: the driver's node with the scan-link file's serial.
    // Without a scan-link file naming a serial number there is no network
    // scanner to open; the driver's first device is another scanner.
    XRL_Device_Info xrl{};
    if (!ReadXrlFile(XrlDeviceFilePath().c_str(), &xrl) || !xrl.xrlDevSerialNumber[0]) {
      DBG(1, "no scan-link scanner to open");
      return SANE_STATUS_INVAL;
    }
    if (!PickNetworkNode(g_Qv, xrl, &id)) return SANE_STATUS_INVAL;
  } else if (g_nVid && g_nPid && serial[0]) {
    // With vendor 0x1234, product 0xab and serial S1 this gives usb:0x1234:0x00ab:S1. All three
    // parts are needed, otherwise the id stays empty.
    char text[96];
    snprintf(text, sizeof text, "usb:0x%04x:0x%04x:%s", unsigned(g_nVid), unsigned(g_nPid), serial);
    id = text;
  }
  DBG(3, "bIsNetScan = %d", network ? 1 : 0);
  DBG(3, "DeviceIdentify = %s", id.empty() ? "NULL" : id.c_str());
  if (g_Qv.QVInitializeDevice) {
    DBG(2, "=>QVInitializeDevice()");
    const long ret = g_Qv.QVInitializeDevice(APID, id.empty() ? nullptr : id.c_str(), &g_HDevice);
    DBG(2, "<=QVInitializeDevice(), ret = %ld", ret);
    if (ret != 0) return QvStatus(ret);
  }
  st->init_device_success = SANE_TRUE;
  if (g_Qv.QVGetDeviceAbility) {
    void *p = nullptr;
    const long ret = g_Qv.QVGetDeviceAbility(APID, &g_HDevice, &p);
    if (ret != 0) return QvStatus(ret);
    // A call that reports success but delivers no record is treated as an I/O error, since the
    // copy below would read through null.
    if (!p) return SANE_STATUS_IO_ERROR;
    // The record is the driver's allocation, so it is copied into the scanner before QVMemFree
    // releases it.
    memcpy(&s->newAbility, p, sizeof s->newAbility);
    if (g_Qv.QVMemFree) g_Qv.QVMemFree(APID, p);
  }
  const DWORD c0 = s->newAbility.ScannerCapability0;
  // The flags are filled as an array, so hw_ability must hold 26 consecutive int members starting
  // at AutoColor, in the order of the bit list. Bit 2 goes to AutoColor and bit 3 to the member
  // after it. Moving or inserting a member there shifts the meaning of those behind it.
  int *flags = &s->hw_ability.AutoColor;
  static const int bits[26] = {2, 3, 4, 5, 10, 11, 12, 13, 14, 15, 16, 17, 18,
                               19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31};
  for (int i = 0; i < 26; ++i) flags[i] = (c0 >> bits[i]) & 1;
  DBG(3, "NewScannerAbility ModelName = %s ", s->newAbility.pModelName ? +s->newAbility.pModelName : "(null)");
  return SANE_STATUS_GOOD;
}

// Ends the device before the driver it belongs to. Each flag is cleared once its call was made, so
// a second Close does not repeat it. The results are only logged, so a failed device call does not
// keep the driver from being ended.
void QvDriverImpl::Close(InitStatusStuff *st) const {
  if (st->init_device_success && g_Qv.QVTerminateDevice) {
    DBG(2, "=>QVTerminateDevice()");
    const long ret = g_Qv.QVTerminateDevice(APID, &g_HDevice);
    DBG(2, "<=QVTerminateDevice(), lRet = %ld", ret);
    st->init_device_success = SANE_FALSE;
  }
  if (st->init_driver_success && g_Qv.QVTerminateDriver) {
    DBG(2, "=>QVTerminateDriver()");
    const long ret = g_Qv.QVTerminateDriver(APID);
    DBG(2, "<=QVTerminateDriver(), lRet = %ld", ret);
    st->init_driver_success = SANE_FALSE;
  }
}

// Looks the code up in kQvTable. For an unlisted code it returns false and leaves *status
// unchanged, so the caller has to supply the fallback.
bool QvDriverImpl::StatusOf(long code, SANE_Status *status) const {
  for (const DriverCodeStatus &e : kQvTable)
    if (e.code == code) {
      *status = e.status;
      return true;
    }
  return false;
}

// Returns a copy of the record, so changes to it do not reach the scanner.
DEVICEABILITY_VER200 QvDriverImpl::Ability(const Norvex_Scanner *s) const { return s->newAbility; }

// Each case tests one bit of the ability words read by Open. The bool return type turns any
// non-zero mask result into true, so high bits need no shift: c1 & (1u << 28) is not cut off.
bool QvDriverImpl::Has(const Norvex_Scanner *s, DeviceCapability c) const {
  const DWORD c0 = s->newAbility.ScannerCapability0, c1 = s->newAbility.ScannerCapability1,
              c2 = s->newAbility.ScannerCapability2;
  switch (c) {
    case DeviceCapability::Ultrasonic: return c0 & 1;
    case DeviceCapability::PowerSaving: return (c1 >> 5) & 1;
    case DeviceCapability::PowerOff: return (c1 >> 6) & 1;
    case DeviceCapability::VerticalOverScan: return c1 & (1u << 20);
    case DeviceCapability::HorizontalOverScan: return c1 & (1u << 19);
    case DeviceCapability::ManualCalibration: return c1 & (1u << 1);
    case DeviceCapability::CalibratesOnRequest: return c1 & 0x10;
    case DeviceCapability::Prefeed: return c1 & (1u << 12);
    case DeviceCapability::EjectToOpposite: return c1 & (1u << 23);
    case DeviceCapability::StopEjectLength: return c1 & (1u << 28);
    case DeviceCapability::UltrasonicSensitivity: return c2 & (1u << 29);
    case DeviceCapability::AskAfterMultiFeed: return c2 & (1u << 2);
    case DeviceCapability::LongPages: return false;  // the sources say
  }
  return false;
}

// Combines device type and scan method bits. Type 0x24 with method 0x50 gives flatbed, duplex and
// front, but not automatic, which needs both bits of 0xA0, and not back, which needs method bit
// 0x20.
DeviceSources QvDriverImpl::Sources(const Norvex_Scanner *s) const {
  const DWORD T = s->newAbility.DeviceType, S = s->newAbility.ScanMethod;
  DBG(3, "DeviceType = 0x%X, ScanMethod = 0x%X", unsigned(T), unsigned(S));
  DeviceSources d{};
  d.automatic = (T & 0xA0) == 0xA0;
  d.flatbed = (T & 0xA0) != 0;
  d.duplex = (T & 0x04) && (S & 0x40);
  d.front = (T & 0x70) && (S & 0x90);
  d.back = (T & 0x70) && (S & 0x20);
  d.transparent = (T & 0x08) != 0;
  // The three counter flags test one word each: simplex goes by the scan method alone, duplex and
  // flatbed by the device type alone.
  d.countsSimplex = (S & 0x10) || (S & 0xA0);
  d.countsDuplex = T & 0x04;
  d.countsFlatbed = T & 0xA0;
  return d;
}

DeviceNames QvDriverImpl::Names(const Norvex_Scanner *s) const {
  DeviceNames n;
  n.model = s->newAbility.pModelName ? +s->newAbility.pModelName : "";
  // The size includes the terminating zero, so a five-character model name gives 6 and a missing
  // name gives 1.
  n.modelSize = SANE_Int(n.model.size() + 1);
  char firmware[9] = {};
  // At most eight characters fit before the terminator; snprintf cuts a longer version string.
  snprintf(firmware, sizeof firmware, "%s", s->newAbility.pFWVersion ? +s->newAbility.pFWVersion : "");
  n.firmware = firmware;
  return n;
}

// Loads the table that LongPageLimit searches. A count of zero or above the limit switches long
// pages off and still succeeds. After a good read the table belongs to s.
SANE_Status QvDriverImpl::ReadLongPages(Norvex_Scanner *s) const {
  const unsigned n = s->newAbility.LongPageLengthIndex;
  if (n == 0 || n > kMaxLongPageEntries) {
    s->bSupportLongPageScan = 0;
    return SANE_STATUS_GOOD;
  }
  s->pLongPageIndex = static_cast<LONGPAGELENGTHINDEX *>(calloc(n, sizeof(LONGPAGELENGTHINDEX)));
  if (!s->pLongPageIndex) return SANE_STATUS_NO_MEM;
  // The count passed is six per table entry, so three entries ask for 18. A driver without the
  // call is treated like one that answered -2019, which maps to SANE_STATUS_INVAL.
  const long ret = g_Qv.QVGeneralOperation
                       ? g_Qv.QVGeneralOperation(APID, &g_HDevice, 1, 28, 6, n * 6, s->pLongPageIndex)
                       : -2019;
  if (ret != 0) {
    free(s->pLongPageIndex);
    // Cleared after the free so that LongPageLimit sees no table instead of a dangling pointer.
    s->pLongPageIndex = nullptr;
    return QvStatus(ret);
  }
  for (unsigned i = 0; i < n; ++i)
    DBG(3, "Long page length index : Mode = %d, Resolution = %d, Pixels = %d", s->pLongPageIndex[i].Description,
        s->pLongPageIndex[i].ResDivideTen * 10, int(s->pLongPageIndex[i].Length));
  return SANE_STATUS_GOOD;
}

// Picks the entry for the chosen resolution and converts its length to millimetres. False means
// there is no usable limit, and *millimetres is then not written.
bool QvDriverImpl::LongPageLimit(const Norvex_Scanner *s, double *millimetres) const {
  const int n = s->pLongPageIndex ? +s->newAbility.LongPageLengthIndex : 0;
  const int res = s->val[OPT_RESOLUTION].w;
  int target = -1;
  // An exact match wins, otherwise the next higher resolution, or the last entry if none is
  // higher. This relies on ascending order. With 200, 300 and 600 in the table, 240 moves the
  // target to index 1, which is 300, and 1200 ends at 600.
  for (int i = 0; i < n; ++i) {
    const int r = s->pLongPageIndex[i].ResDivideTen * 10;
    if (r == res) target = i;
    else if (r < res) target = i + 1 < n ? i + 1 : i;
  }
  // No entry was at or below the resolution, so the first one is used; 100 picks 200 in the same
  // table.
  if (target < 0) target = 0;
  if (n == 0) return false;  // no table: nothing to pick
  const int targetRes = s->pLongPageIndex[target].ResDivideTen * 10;
  const DWORD length = s->pLongPageIndex[target].Length;
  DBG(3, "targetRes = %d, s->pLongPageIndex[targetIndex].Length = %u", targetRes, length);
  if (targetRes <= 0) return false;
  *millimetres = length * 25.4 / targetRes;
  // The length is in dots, so dividing by the resolution gives whole inches. With automatic crop
  // and deskew on, a quotient of 217 or more is replaced by 5486.4 mm, which is 216 inches.
  if (g_IMAGE_PROCESS_ENABLE_CROP_DESKEW && s->val[OPT_AUTO_CROP_DESKEW].b && length / targetRes > 216)
    *millimetres = 5486.4;
  return true;
}

// The entry is not checked here; it must lie within HalftoneIndex.
int QvDriverImpl::HalftonePattern(const Norvex_Scanner *s, int entry) const {
  return s->newAbility.HalftoneIndex[entry];
}

// The side is chosen by bFrontScan, so that flag must match the page being handled. A background
// of 200, 100, 50 becomes 124.
int QvDriverImpl::FeederBackground(const Norvex_Scanner *s) const {
  const DEVICEABILITY_VER200 &ab = s->newAbility;
  return s->bFrontScan ? luminance(ab.FrontADFBackground_R, ab.FrontADFBackground_G, ab.FrontADFBackground_B)
                       : luminance(ab.RearADFBackground_R, ab.RearADFBackground_G, ab.RearADFBackground_B);
}

int QvDriverImpl::FlatbedBackground(const Norvex_Scanner *s) const {
  const DEVICEABILITY_VER200 &ab = s->newAbility;
  return luminance(ab.FlatbedBackground_R, ab.FlatbedBackground_G, ab.FlatbedBackground_B);
}

// The ability record gives widths in dots at 300 dpi, so 2550 becomes 5100 at 600 dpi. Fractions
// are dropped, and the 64-bit product keeps a large resolution or width from overflowing before
// the division.
uint32_t QvDriverImpl::MaxWidthAt(const Norvex_Scanner *s, bool feeder, uint32_t resolution) const {
  const uint32_t maxWidth = feeder ? s->newAbility.ADFMaxWidth : s->newAbility.FlatbedMaxWidth;
  return uint32_t(uint64_t(resolution) * maxWidth / 300u);
}

// Reads the same record that SetUpPage passes to QVSetParameter. Resolution takes the horizontal
// value, and members of info not named here keep what the caller put there.
void QvDriverImpl::JobImageInfo(const Norvex_Scanner *s, Image_Info *info) const {
  const SCANPARAMETER_VER200 &p = s->newScanParam;
  info->Width = p.PixelNum;
  info->Height = p.LineNum;
  info->BytesPerLine = p.BytesPerLine;
  info->BitsPerPixel = p.BitsPerPixel;
  info->Resolution = p.XRes;
}
