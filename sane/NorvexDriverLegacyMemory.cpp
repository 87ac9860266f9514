// The older driver generation: the device's non-volatile memory (read as a whole,
// written by index or by a call per setting) and the device actions.
#include <chrono>
#include <cstring>
#include <thread>

#include "NorvexDebug.h"
#include "NorvexDriverLegacy.h"
#include "NorvexGlobals.h"
#include "NorvexStatus.h"

namespace {

// The busy poll of a calibration pass gives up after this many seconds.
constexpr int kMaxCalibrationBusySeconds = 60;
// Calibrate keeps polling while the driver reports this code; any other code ends the wait.
constexpr long kCalibrationBusy = -2002;

// Serves Calibrate both as the poll interval and as the pause after a pass, and blocks the calling
// thread meanwhile.
void waitOneSecond() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

// Yields 0 when the driver has no GetLastStatusCode, so Calibrate's busy wait is then skipped.
long lastCode() {
  long code = 0;
  if (g_Legacy.GetLastStatusCode) g_Legacy.GetLastStatusCode(nullptr, &code);
  return code;
}

// Writes size bytes from data to the slot numbered index. Without the driver call nothing happens,
// and the driver's result is dropped.
void setNvramValue(BYTE *data, WORD size, BYTE index) {
  if (g_Legacy.SetNVRAMValue) g_Legacy.SetNVRAMValue(data, size, index);
}

}  // namespace

// Returns 1 when the record was read, and also when the driver has no such call, in which case
// nvmdata keeps its earlier contents. Only a return of 0 sets *status.
int LegacyDriverImpl::ReadMemory(Norvex_Scanner *s, SANE_Status *status) const {
  if (!g_Legacy.ReadNVMData) return 1;
  // A non-zero answer means success here, the reverse of the QV calls, where 0 does.
  if (!g_Legacy.ReadNVMData(&s->nvmdata)) {
    *status = LegacyFailureStatus();
    return 0;
  }
  DBG(3, "NVMData PadScanCount = %u", s->nvmdata.PadScanCount);
  return 1;
}

// Translates the copy that ReadMemory left in s->nvmdata without asking the device, so ReadMemory
// has to run first for current values.
DeviceMemory LegacyDriverImpl::Memory(const Norvex_Scanner *s) const {
  const NVMDATA &n = s->nvmdata;
  DeviceMemory m{};
  m.powerSavingTime = n.PowerSavingTime;
  m.powerOffTime = n.PowerOffTime;
  // The copy below is sized by the destination; a different size of SN would make it read too far
  // or cut the serial.
  static_assert(sizeof n.SN == sizeof m.serial, "the serial's size");
  memcpy(m.serial, n.SN, sizeof m.serial);
  m.padScanCount = n.PadScanCount;
  m.rollerCount = n.RollerCount;
  m.flatbedScanCount = n.FlatbedScanCount;
  m.adfSimplexScanCount = n.ADFSingleModeScanCount;
  m.adfDuplexScanCount = n.ADFDuplexModeScanCount;
  m.bornYear = n.BornYear, m.bornMonth = n.BornMonth, m.bornDay = n.BornDay;
  m.firstScanYear = n.FirstScanYear, m.firstScanMonth = n.FirstScanMonth, m.firstScanDay = n.FirstScanDay;
  m.hasRollerDirectionCounts = false;
  return m;
}

bool LegacyDriverImpl::CountKnown(DWORD count) const { return count != 0; }

void LegacyDriverImpl::WriteFirstScanDate(WORD date[3]) const { setNvramValue(reinterpret_cast<BYTE *>(date), 6, 7); }

// The generation keeps no reverse or pickup roller counter.
void LegacyDriverImpl::ResetCounter(DeviceCounter c) const {
  // Index 0 marks a counter without a slot here, and the check below then returns before anything
  // is logged or written.
  const BYTE index = c == DeviceCounter::PadScan ? 8 : c == DeviceCounter::Roller ? 9 : 0;
  const char *what = c == DeviceCounter::PadScan ? "ResetPadScanCount" : "ResetRollerCount";
  if (!index || !g_Legacy.SetNVRAMValue) return;
  DWORD zero = 0;
  DBG(2, "=>SetNVRAMValue(), %s", what);
  const int ret = g_Legacy.SetNVRAMValue(reinterpret_cast<BYTE *>(&zero), 4, index);
  DBG(2, "<=SetNVRAMValue(), ret = %d", ret);
}

// The power times are passed as 16-bit values and the prefeed settings as one byte, so a prefeed
// value of 300 would be written as 44. A setting whose driver call is absent is skipped without an
// error.
void LegacyDriverImpl::WriteSetting(DeviceSetting what, unsigned value) const {
  BYTE byte = BYTE(value);
  switch (what) {
    case DeviceSetting::PowerSavingTime:
      if (g_Legacy.SetPowerSavingTime) {
        const int ret = g_Legacy.SetPowerSavingTime(WORD(value));
        DBG(2, "<=SetPowerSavingTime(), ret = %d", ret);
      }
      break;
    case DeviceSetting::PowerOffTime:
      if (g_Legacy.SendPowerOffTime) {
        DBG(2, "=>SendPowerOffTime(), time = %u", value);
        const int ret = g_Legacy.SendPowerOffTime(WORD(value));
        DBG(2, "<=SendPowerOffTime(), ret = %d", ret);
      }
      break;
    case DeviceSetting::Prefeed:
      DBG(2, "=>SetNVRAMValue(), Prefeed = %d", byte);
      setNvramValue(&byte, 1, 14);
      break;
    case DeviceSetting::PrefeedTime:
      DBG(2, "=>SetNVRAMValue(), Prefeed time = %d", byte);
      setNvramValue(&byte, 1, 15);
      break;
  }
}

// Without the driver call this still reports success and leaves *value untouched, so the caller
// should set a default beforehand.
SANE_Status LegacyDriverImpl::ReadGeneral(DWORD tag, DWORD type, DWORD count, void *value) const {
  if (g_Legacy.GeneralOperation && !g_Legacy.GeneralOperation(1, tag, type, count, value))
    return LegacyFailureStatus();
  return SANE_STATUS_GOOD;
}

SANE_Status LegacyDriverImpl::Calibrate(Norvex_Scanner *s) const {
  BYTE adf = 0;
  // Bit 0 of the status byte must be set, and a failed status call also counts as no paper. A
  // driver without the call skips the check.
  if (g_Legacy.GetADFStatus && (!g_Legacy.GetADFStatus(&adf) || !(adf & 1))) return SANE_STATUS_NO_DOCS;
  if (!g_Legacy.ResetCalibrationData || !g_Legacy.DoCalibrationData) return SANE_STATUS_GOOD;
  WORD times = 0;
  if (!g_Legacy.ResetCalibrationData(&times)) return LegacyFailureStatus();
  // The pass count comes from the driver, so it is bounded before it controls a loop that sleeps
  // every round.
  if (times > kMaxCalibrationPasses) {
    DBG(1, "calibration passes %u above %u", unsigned(times), kMaxCalibrationPasses);
    return SANE_STATUS_IO_ERROR;
  }
  const bool pollBusy = s->ability_ex.DriverFunctionSupport2 & 0x80000;
  for (WORD pass = 0; pass < times; ++pass) {
    bool last = false;
    // On models with the poll bit, a zero result starts the busy wait. If the code clears to 0
    // after three polls, the pass is issued once more and the loop ends, even when passes remain.
    if (!g_Legacy.DoCalibrationData() && pollBusy) {
      long code = lastCode();
      for (int waited = 0; code == kCalibrationBusy && waited < kMaxCalibrationBusySeconds; ++waited) {
        waitOneSecond();
        code = lastCode();
      }
      if (code == 0) g_Legacy.DoCalibrationData();
      last = true;
    }
    waitOneSecond();
    if (last) break;
  }
  return SANE_STATUS_GOOD;
}

// The generation has no eject call.
void LegacyDriverImpl::EjectPaper(Norvex_Scanner *) const {}

// Bit 0 decides first: after a successful call a byte of 3 is reported as 1, while 2 is passed
// through unchanged.
SANE_Word LegacyDriverImpl::FeederStatus() const {
  if (!g_Legacy.GetADFStatus) return 0;
  BYTE value = 0;
  const int ret = g_Legacy.GetADFStatus(&value);
  DBG(3, "<=GetADFStatus(), ret = %d, ADFStatus = %d", ret, value);
  return ret && (value & 1) ? 1 : value;
}

// The automatic source does not ask this generation's feeder: it scans from the glass.
bool LegacyDriverImpl::FeederHasPaper() const { return false; }
