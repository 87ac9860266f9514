// The scanner's own settings: its non-volatile memory (counters, power and pre-feed
// times) and the actions options trigger (calibration, eject, feeder sensor), each done
// by the bound driver generation.
#include <cmath>

#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"
#include "NorvexStatus.h"

int ReadScannerNVRAM(Norvex_Scanner *s, SANE_Status *status) {
  DBG(2, "=>ReadScannerNVRAM()");
  *status = SANE_STATUS_GOOD;
  const int ok = Driver().ReadMemory(s, status);
  DBG(2, "<=ReadScannerNVRAM(), status = %s", get_error_string(*status));
  return ok;
}

void OnResetPadScanCount() { Driver().ResetCounter(DeviceCounter::PadScan); }
void OnResetRollerCount() { Driver().ResetCounter(DeviceCounter::Roller); }
void OnResetReverseRollerCount() { Driver().ResetCounter(DeviceCounter::ReverseRoller); }
void OnResetPickupRollerCount() { Driver().ResetCounter(DeviceCounter::PickupRoller); }

void WritePowerSavingTime(int minutes) { Driver().WriteSetting(DeviceSetting::PowerSavingTime, WORD(minutes)); }

void WritePowerOffTime(int minutes) { Driver().WriteSetting(DeviceSetting::PowerOffTime, WORD(minutes)); }

// The device's pre-feed switch: 1 on, 2 off.
void WritePrefeed(bool on) { Driver().WriteSetting(DeviceSetting::Prefeed, on ? 1 : 2); }

// The device keeps the pre-feed time in tenths of a second.
void WritePrefeedTime(SANE_Word fixedSeconds) {
  const double ms = std::round(SANE_UNFIX(fixedSeconds) * 1000.0);
  Driver().WriteSetting(DeviceSetting::PrefeedTime, BYTE(long(ms) / 100));
}

SANE_Status OnDoCalibration(Norvex_Scanner *s) {
  DBG(2, "=>OnDoCalibration()");
  SANE_Status status = SANE_STATUS_GOOD;
  // Only a device that calibrates on request takes the sequence.
  const NorvexDriver &driver = Driver();
  if (driver.Has(s, DeviceCapability::CalibratesOnRequest)) status = driver.Calibrate(s);
  DBG(2, "<=OnDoCalibration(), status = %s", get_error_string(status));
  return status;
}

SANE_Status OnEjectPaper(Norvex_Scanner *s) {
  DBG(2, "=>OnEjectPaper()");
  Driver().EjectPaper(s);
  DBG(2, "<=OnEjectPaper(), status = %s", get_error_string(SANE_STATUS_GOOD));
  return SANE_STATUS_GOOD;
}

SANE_Word ReadAdfStatus() { return Driver().FeederStatus(); }
