// The older driver generation: starting and stopping the driver and the device, its
// status codes and the facts of its ability record (sizes at 300 dpi).
#include "NorvexDriverLegacy.h"

#include <cstdio>
#include <cstring>

#include "NorvexDebug.h"
#include "NorvexGlobals.h"
#include "NorvexStatus.h"

namespace {

// The older generation reports positive codes (and a few negative ones).
constexpr DriverCodeStatus kLegacyTable[] = {
    {0, SANE_STATUS_GOOD},
    {2010, SANE_STATUS_CANCELLED},
    {2000, SANE_STATUS_DEVICE_BUSY},
    {2001, SANE_STATUS_DEVICE_BUSY},
    {2002, SANE_STATUS_DEVICE_BUSY},
    {2009, SANE_STATUS_DEVICE_BUSY},
    {-2000, SANE_STATUS_DEVICE_BUSY},
    {129, SANE_STATUS_INVAL},
    {2019, SANE_STATUS_INVAL},
    {2013, SANE_STATUS_JAMMED},
    {2025, SANE_STATUS_JAMMED},
    {2029, SANE_STATUS_JAMMED},
    {3205, SANE_STATUS_JAMMED},
    {3206, SANE_STATUS_JAMMED},
    {3207, SANE_STATUS_JAMMED},
    {3301, SANE_STATUS_JAMMED},
    {3399, SANE_STATUS_JAMMED},
    {2015, SANE_STATUS_NO_DOCS},
    {2014, SANE_STATUS_COVER_OPEN},
    {2028, SANE_STATUS_COVER_OPEN},
    {2006, SANE_STATUS_NO_MEM},
    {3101, SANE_STATUS_JAMMED},
    {2027, SANE_STATUS_JAMMED},
    {-3101, SANE_STATUS_JAMMED},
    {-2027, SANE_STATUS_JAMMED},
    {-60000, SANE_STATUS_JAMMED},
};

// The device's sizes and resolutions are pixel counts at this resolution.
constexpr WORD kLegacyBaseRes = 300;

}  // namespace

// One shared instance, built on the first call. Its methods are const and keep nothing in the
// object: what they change lies in the handle, the init flags and the driver itself.
const NorvexDriver &LegacyDriver() {
  static const LegacyDriverImpl driver;
  return driver;
}

// Works in a fixed order: driver, device selection, device, ability records. Each success flag is
// set as soon as its step is done, so after a later failure the flags still tell Close what is
// running. The network argument is ignored.
SANE_Status LegacyDriverImpl::Open(Norvex_Scanner *s, bool, const char *serial) const {
  InitStatusStuff *st = g_pInitStatus;
  // An entry point the library lacks is skipped and counts as success; only a call that answers
  // false ends the opening.
  if (g_Legacy.InitializeDriver && !g_Legacy.InitializeDriver()) return LegacyFailureStatus();
  st->init_driver_success = SANE_TRUE;
  if (g_Legacy.InitializeScanner) {
    // The device must be chosen before InitializeScanner starts it. Without both ids and a serial
    // number the choice is left to the driver. Ids 0x1234 and 0x5678 with serial A1 give
    // "usb:0x1234:0x5678:A1". The serial pointer must not be null, since its first character is
    // read.
    if (g_Legacy.SelectDevice && g_nVid && g_nPid && serial[0]) {
      char text[96];
      snprintf(text, sizeof text, "usb:0x%04x:0x%04x:%s", unsigned(g_nVid), unsigned(g_nPid), serial);
      if (!g_Legacy.SelectDevice(text)) return LegacyFailureStatus();
    }
    if (!g_Legacy.InitializeScanner()) return LegacyFailureStatus();
    st->init_device_success = SANE_TRUE;
  }
  if (g_Legacy.GetScannerAbility && !g_Legacy.GetScannerAbility(&s->ability)) return LegacyFailureStatus();
  // The extended record is the one that Ability, Has, Sources, Names and the background and width
  // methods read.
  if (g_Legacy.GetScannerAbilityEx && !g_Legacy.GetScannerAbilityEx(&s->ability_ex)) return LegacyFailureStatus();
  return SANE_STATUS_GOOD;
}

// The generation has no device stop: the driver's stop ends the device too.
void LegacyDriverImpl::Close(InitStatusStuff *st) const {
  if (st->init_driver_success && g_Legacy.TerminateDriver) {
    DBG(2, "=>TerminateDriver()");
    // The result is only logged: both flags are cleared whatever it is, so a second Close does
    // nothing.
    const int ret = g_Legacy.TerminateDriver();
    DBG(2, "<=TerminateDriver(), ret = %d", ret);
    st->init_driver_success = SANE_FALSE;
    st->init_device_success = SANE_FALSE;  // ended with the driver
  }
}

bool LegacyDriverImpl::StatusOf(long code, SANE_Status *status) const {
  for (const DriverCodeStatus &e : kLegacyTable)
    if (e.code == code) {
      *status = e.status;
      return true;
    }
  // For an unknown code *status is left untouched, so the caller must test the result first.
  return false;
}

DEVICEABILITY_VER200 LegacyDriverImpl::Ability(const Norvex_Scanner *s) const {
  DEVICEABILITY_VER200 a;
  // Zeroed first, so that each field not copied below reads as 0, meaning not reported.
  memset(&a, 0, sizeof a);
  const SCANNERABILITYEX &x = s->ability_ex;
  a.BaseRes = kLegacyBaseRes;
  a.OpticalRes = x.OpticalRes;
  a.FlatbedMaxWidth = x.FlatbedMaxWidth;
  a.FlatbedMaxLength = x.FlatbedMaxLength;
  a.ADFMaxWidth = x.ADFMaxWidth;
  a.ADFMaxLength = x.ADFMaxLength;
  a.HalftoneNum = x.HalftoneNum;
  a.LineartPixelBound = x.LineartPixelBound;
  a.GrayPixelBound = x.GrayPixelBound;
  a.ColorPixelBound = x.ColorPixelBound;
  return a;
}

bool LegacyDriverImpl::Has(const Norvex_Scanner *s, DeviceCapability c) const {
  const SCANNERABILITYEX &x = s->ability_ex;
  switch (c) {
    case DeviceCapability::Ultrasonic: return x.ScannerCapability2 & (1u << 26);
    case DeviceCapability::PowerSaving: return (x.ScannerCapability >> 14) & 1;
    // Both bits, 0x800 and 0x200, must be set; a record with only 0x200 does not offer power-off.
    case DeviceCapability::PowerOff: return (x.ScannerCapability3 & 0xA00) == 0xA00;
    case DeviceCapability::VerticalOverScan: return x.DriverFunctionSupport2 & (1u << 7);
    case DeviceCapability::HorizontalOverScan: return x.ScannerCapability2 & (1u << 22);
    case DeviceCapability::ManualCalibration: return x.ScannerCapability2 & (1u << 30);
    case DeviceCapability::CalibratesOnRequest: return x.ScannerCapability & 0x100;
    case DeviceCapability::Prefeed: return x.ScannerCapability3 & (1u << 3);
    case DeviceCapability::LongPages: return x.ScannerCapability & (1u << 10);
    case DeviceCapability::EjectToOpposite:
    case DeviceCapability::StopEjectLength:
    case DeviceCapability::UltrasonicSensitivity:
    case DeviceCapability::AskAfterMultiFeed: return false;  // never offered by this generation
  }
  return false;
}

DeviceSources LegacyDriverImpl::Sources(const Norvex_Scanner *s) const {
  const DWORD S = s->ability_ex.ScanMethod;
  DBG(3, "DeviceType = 0x%X, ScanMethod = 0x%X", unsigned(s->newAbility.DeviceType), unsigned(S));
  DeviceSources d{};
  // Automatic needs both bits, 0x80 and 0x20, while either one is enough for the flatbed: 0x20
  // alone gives a flatbed without automatic.
  d.automatic = (S & 0xA0) == 0xA0;
  d.flatbed = (S & 0xA0) != 0;
  d.duplex = S & 0x04;
  // Duplex (0x04) brings front and back with it unless 0x100 withdraws the front or 0x200 the
  // back. For 0x104, duplex and back are offered but front is not.
  d.front = (S & 0x50) || (S & 0x104) == 0x04;
  d.back = (S & 0x204) == 0x04;
  d.transparent = (S & 0x08) != 0;
  d.countsSimplex = (S & 0x50) || (S & 0x104) == 0x04 || (S & 0x204) == 0x04;
  d.countsDuplex = d.duplex;
  d.countsFlatbed = S & 0xA0;
  return d;
}

DeviceNames LegacyDriverImpl::Names(const Norvex_Scanner *s) const {
  DeviceNames n;
  char model[20];
  memcpy(model, s->ability_ex.ModelName, 19);
  // The copied bytes may fill the whole field without a terminator, so one is added; the size of
  // 20 is these 19 characters plus it.
  model[19] = '\0';
  n.model = model;
  n.modelSize = 20;
  char firmware[9] = {};
  memcpy(firmware, s->ability_ex.FirmwareVersion, 8);
  n.firmware = firmware;
  return n;
}

SANE_Status LegacyDriverImpl::ReadLongPages(Norvex_Scanner *s) const {
  constexpr DWORD kTagMaxAdfLength = 11;  // the longest page the feeder takes, base-resolution lines
  constexpr DWORD kType32Bit = 8;         // data type: one 32-bit value
  constexpr DWORD kOneValue = 1;          // values read
  // The value is read straight into the handle. On failure the long-page flag keeps its state.
  if (const SANE_Status st = ReadGeneral(kTagMaxAdfLength, kType32Bit, kOneValue, &s->dwLongPageLength);
      st != SANE_STATUS_GOOD)
    return st;
  // A long limit no greater than the normal feeder length adds nothing, so long pages are switched
  // off; equal lengths count too.
  if (s->ability_ex.ADFMaxLength >= s->dwLongPageLength) s->bSupportLongPageScan = 0;
  DBG(3, "dwLongPageLength = %u", s->dwLongPageLength);
  return SANE_STATUS_GOOD;
}

// Needs the length ReadLongPages stored. It counts lines at 300 dpi whatever the scan resolution:
// 6000 lines are 508 mm.
bool LegacyDriverImpl::LongPageLimit(const Norvex_Scanner *s, double *millimetres) const {
  *millimetres = s->dwLongPageLength * 25.4 / kLegacyBaseRes;
  return true;
}

// The older record numbers its patterns from 1 in list order: entry k is pattern k.
int LegacyDriverImpl::HalftonePattern(const Norvex_Scanner *, int entry) const { return entry; }

// Background byte 0 or bit 0 set: white.
int LegacyDriverImpl::FeederBackground(const Norvex_Scanner *s) const {
  const BYTE bg = s->ability_ex.bBackgroundColor;
  return (bg == 0 || (bg & 1)) ? 255 : 0;
}

// The older record names no lid colour.
int LegacyDriverImpl::FlatbedBackground(const Norvex_Scanner *) const { return 0; }

uint32_t LegacyDriverImpl::MaxWidthAt(const Norvex_Scanner *s, bool feeder, uint32_t) const {
  const uint32_t maxWidth = feeder ? s->ability_ex.ADFMaxWidth : s->ability_ex.FlatbedMaxWidth;
  // Multiplied before dividing to keep precision: 2550 pixels at 200 dpi give 1700, where dividing
  // first would give 1600. wXRes is the value StartJob put into the scan record.
  return maxWidth * s->scanParam.wXRes / 300u;
}

// Reads the record that StartJob builds, so it holds for the job only after that. A bilevel line
// of 2550 pixels takes 319 bytes, not 318.
void LegacyDriverImpl::JobImageInfo(const Norvex_Scanner *s, Image_Info *info) const {
  const SCANPARAMETER &p = s->scanParam;
  info->Width = p.dwPixelNum;
  info->Height = p.dwLineNum;
  // Rounded up: a floored stride is too short for a bilevel width not a multiple of 8.
  info->BytesPerLine = DWORD((uint64_t(p.dwPixelNum) * p.byBitsPerPixel + 7) / 8);
  info->BitsPerPixel = p.byBitsPerPixel;
  info->Resolution = p.wXRes;
}
