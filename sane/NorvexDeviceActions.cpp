// The scanner's own settings: its non-volatile memory (counters, power and pre-feed
// times) and the actions options trigger (calibration, eject, feeder sensor).
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstring>
#include <thread>

#include "NorvexDebug.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"
#include "NorvexStatus.h"

namespace {

long writeNvm(long tag, long type, void *value, const char *what) {
  if (!g_Qv.QVWriteNVMData) return 0;
  DBG(2, "=>QVWriteNVMData(), %s", what);
  const long ret = g_Qv.QVWriteNVMData(APID, &g_HDevice, tag, type, value, 1);
  DBG(2, "<=QVWriteNVMData(), ret = %ld", ret);
  return ret;
}

void resetCounter(long tag, BYTE legacyIndex, const char *what) {
  DWORD zero = 0;
  if (g_bNewQvApi) {
    writeNvm(tag, 3, &zero, what);
  } else if (legacyIndex && g_Legacy.SetNVRAMValue) {
    DBG(2, "=>SetNVRAMValue(), %s", what);
    const int ret = g_Legacy.SetNVRAMValue(reinterpret_cast<BYTE *>(&zero), 4, legacyIndex);
    DBG(2, "<=SetNVRAMValue(), ret = %d", ret);
  }
}

}  // namespace

int ReadScannerNVRAM(Norvex_Scanner *s, SANE_Status *status) {
  DBG(2, "=>ReadScannerNVRAM()");
  *status = SANE_STATUS_GOOD;
  if (g_bNewQvApi && g_Qv.QVReadNVMData) {
    void *record = nullptr;
    long ret = g_Qv.QVReadNVMData(APID, &g_HDevice, &record, 0, nullptr);
    if (ret != 0 || !record) {
      if (ret == 0) ret = -2019;
      *status = GetSaneStatus(ERR_TYPE_NEWAPI, &ret);
      DBG(2, "<=ReadScannerNVRAM(), status = %s", get_error_string(*status));
      return 0;
    }
    NVMDATA_VER200 &n = s->newNvmdata200;
    memset(&n, 0, sizeof n);
    const BYTE version = static_cast<const BYTE *>(record)[offsetof(NVMDATA_VER200, Version)];
    if (version == 100) {
      const auto *old = static_cast<const NVMDATA_VER100 *>(record);
      n.CtrlID = old->CtrlID;
      n.Version = 200;
      n.Size = sizeof(NVMDATA_VER200);
      // From PadScanCount to PowerOnTime both records hold the same fields, one byte apart.
      constexpr size_t from100 = offsetof(NVMDATA_VER100, PadScanCount);
      constexpr size_t to100 = offsetof(NVMDATA_VER100, PowerOnTime) + sizeof(DWORD);
      static_assert(to100 - from100 == 128, "the shared fields");
      static_assert(offsetof(NVMDATA_VER200, PowerOnTime) - offsetof(NVMDATA_VER200, PadScanCount) ==
                        offsetof(NVMDATA_VER100, PowerOnTime) - from100,
                    "the same layout");
      memcpy(reinterpret_cast<BYTE *>(&n) + offsetof(NVMDATA_VER200, PadScanCount),
             static_cast<const BYTE *>(record) + from100, to100 - from100);
    } else {
      memcpy(&n, record, sizeof n);
    }
    if (g_Qv.QVMemFree) g_Qv.QVMemFree(APID, record);
    DBG(3, "NVMData CtrlID = %d", n.CtrlID);
    DBG(3, "NVMData Version = %d", n.Version);
    DBG(3, "NVMData Size = %d", n.Size);
    DBG(3, "NVMData PadScanCount = %u", n.PadScanCount);
    DBG(3, "NVMData RollerCount = %u", n.RollerCount);
    DBG(3, "NVMData PowerSavingTime = %u", n.PowerSavingTime);
    DBG(3, "NVMData PowerOffTime = %u", n.PowerOffTime);
    DBG(3, "NVMData PickupRollerCount = %u", n.PickupRollerCount);
  } else if (!g_bNewQvApi && g_Legacy.ReadNVMData) {
    if (!g_Legacy.ReadNVMData(&s->nvmdata)) {
      *status = LegacyFailureStatus();
      DBG(2, "<=ReadScannerNVRAM(), status = %s", get_error_string(*status));
      return 0;
    }
    DBG(3, "NVMData PadScanCount = %u", s->nvmdata.PadScanCount);
  }
  DBG(2, "<=ReadScannerNVRAM(), status = %s", get_error_string(*status));
  return 1;
}

void OnResetPadScanCount() { resetCounter(4, 8, "ResetPadScanCount"); }
void OnResetRollerCount() { resetCounter(5, 9, "ResetRollerCount"); }
void OnResetReverseRollerCount() { resetCounter(11, 0, "ResetReverseRollerCount"); }
void OnResetPickupRollerCount() { resetCounter(12, 0, "ResetPickupRollerCount"); }

void WritePowerSavingTime(int minutes) {
  if (g_bNewQvApi) {
    WORD v = WORD(minutes);
    DBG(2, "=>QVWriteNVMData(), PowerSavingTime = %d", minutes);
    writeNvm(6, 2, &v, "PowerSavingTime");
  } else if (g_Legacy.SetPowerSavingTime) {
    const int ret = g_Legacy.SetPowerSavingTime(WORD(minutes));
    DBG(2, "<=SetPowerSavingTime(), ret = %d", ret);
  }
}

void WritePowerOffTime(int minutes) {
  if (g_bNewQvApi) {
    WORD v = WORD(minutes);
    DBG(2, "=>QVWriteNVMData(), PowerOffTime = %d", minutes);
    writeNvm(7, 2, &v, "PowerOffTime");
  } else if (g_Legacy.SendPowerOffTime) {
    DBG(2, "=>SendPowerOffTime(), time = %d", minutes);
    const int ret = g_Legacy.SendPowerOffTime(WORD(minutes));
    DBG(2, "<=SendPowerOffTime(), ret = %d", ret);
  }
}

void WritePrefeed(bool on) {
  BYTE v = on ? 1 : 2;
  if (g_bNewQvApi) {
    writeNvm(8, 1, &v, "Prefeed");
  } else if (g_Legacy.SetNVRAMValue) {
    DBG(2, "=>SetNVRAMValue(), Prefeed = %d", v);
    g_Legacy.SetNVRAMValue(&v, 1, 14);
  }
}

void WritePrefeedTime(SANE_Word fixedSeconds) {
  const double ms = std::round(SANE_UNFIX(fixedSeconds) * 1000.0);
  BYTE v = BYTE(long(ms) / 100);
  if (g_bNewQvApi) {
    writeNvm(9, 1, &v, "PrefeedTime");
  } else if (g_Legacy.SetNVRAMValue) {
    DBG(2, "=>SetNVRAMValue(), Prefeed time = %d", v);
    g_Legacy.SetNVRAMValue(&v, 1, 15);
  }
}

long QvFeederSensor(BYTE *present) {
  *present = 0;
  if (!g_Qv.QVSensorStatus) return -1;
  long kind = kSensorMedia;
  return g_Qv.QVSensorStatus(APID, &g_HDevice, &kind, present, 0);
}

namespace {

// A device names its own pass count: more than this is taken as a fault, not waited out.
constexpr DWORD kMaxCalibrationPasses = 16;
// The older driver's busy poll gives up after this many seconds.
constexpr int kMaxCalibrationBusySeconds = 60;
constexpr long kCalibrationBusy = -2002;

void waitOneSecond() { std::this_thread::sleep_for(std::chrono::seconds(1)); }

SANE_Status qvCalibration() {
  if (g_Qv.QVSensorStatus) {
    BYTE present = 0;
    if (QvFeederSensor(&present) != 0 || present == 0) return SANE_STATUS_NO_DOCS;
  }
  if (!g_Qv.QVResetCalibrationData || !g_Qv.QVDoCalibrationData) return SANE_STATUS_GOOD;
  DWORD times = 0;
  DBG(2, "=>QVResetCalibrationData()");
  long ret = g_Qv.QVResetCalibrationData(APID, &g_HDevice, &times);
  DBG(2, "<=QVResetCalibrationData(), ret = %ld, dwTimes = %u", ret, times);
  if (ret != 0) return GetSaneStatus(ERR_TYPE_NEWAPI, &ret);
  if (times > kMaxCalibrationPasses) {
    DBG(1, "calibration passes %u above %u", times, kMaxCalibrationPasses);
    return SANE_STATUS_IO_ERROR;
  }
  for (DWORD pass = 1; pass <= times; ++pass) {
    DBG(2, "=>QVDoCalibrationData(), dwTimes = %u", pass);
    ret = g_Qv.QVDoCalibrationData(APID, &g_HDevice);
    DBG(2, "<=QVDoCalibrationData(), ret = %ld", ret);
    if (ret != 0) return GetSaneStatus(ERR_TYPE_NEWAPI, &ret);
    waitOneSecond();
  }
  return SANE_STATUS_GOOD;
}

long legacyLastCode() {
  long code = 0;
  if (g_Legacy.GetLastStatusCode) g_Legacy.GetLastStatusCode(nullptr, &code);
  return code;
}

SANE_Status legacyCalibration(const Norvex_Scanner *s) {
  BYTE adf = 0;
  if (g_Legacy.GetADFStatus && (!g_Legacy.GetADFStatus(&adf) || !(adf & 1))) return SANE_STATUS_NO_DOCS;
  if (!g_Legacy.ResetCalibrationData || !g_Legacy.DoCalibrationData) return SANE_STATUS_GOOD;
  WORD times = 0;
  if (!g_Legacy.ResetCalibrationData(&times)) return LegacyFailureStatus();
  if (times > kMaxCalibrationPasses) {
    DBG(1, "calibration passes %u above %u", unsigned(times), kMaxCalibrationPasses);
    return SANE_STATUS_IO_ERROR;
  }
  const bool pollBusy = s->ability_ex.DriverFunctionSupport2 & 0x80000;
  for (WORD pass = 0; pass < times; ++pass) {
    bool last = false;
    if (!g_Legacy.DoCalibrationData() && pollBusy) {
      long code = legacyLastCode();
      for (int waited = 0; code == kCalibrationBusy && waited < kMaxCalibrationBusySeconds; ++waited) {
        waitOneSecond();
        code = legacyLastCode();
      }
      if (code == 0) g_Legacy.DoCalibrationData();
      last = true;
    }
    waitOneSecond();
    if (last) break;
  }
  return SANE_STATUS_GOOD;
}

}  // namespace

SANE_Status OnDoCalibration(Norvex_Scanner *s) {
  DBG(2, "=>OnDoCalibration()");
  SANE_Status status = SANE_STATUS_GOOD;
  if (g_bNewQvApi) {
    // Only a device that calibrates on request takes the sequence.
    if (s->newAbility.ScannerCapability1 & 0x10) status = qvCalibration();
  } else if (s->ability_ex.ScannerCapability & 0x100) {
    status = legacyCalibration(s);
  }
  DBG(2, "<=OnDoCalibration(), status = %s", get_error_string(status));
  return status;
}

SANE_Status OnEjectPaper(Norvex_Scanner *s) {
  DBG(2, "=>OnEjectPaper()");
  if (g_bNewQvApi && g_Qv.QVReleasePaper) {
    const long direction = s->val[OPT_EJECT_TO_OPPOSITE].w ? 1 : 2;
    long ret = g_Qv.QVReleasePaper(APID, &g_HDevice, direction, -1, 0);
    DBG(2, "<=QVReleasePaper(), ret = %ld", ret);
    // The eject is a request: a refusal is logged and the option call still succeeds.
    if (ret != 0) DBG(1, "paper eject failed: %s", get_error_string(GetSaneStatus(ERR_TYPE_NEWAPI, &ret)));
  }
  DBG(2, "<=OnEjectPaper(), status = %s", get_error_string(SANE_STATUS_GOOD));
  return SANE_STATUS_GOOD;
}

SANE_Word ReadAdfStatus() {
  BYTE value = 0;
  if (g_bNewQvApi) {
    if (!g_Qv.QVSensorStatus) return 0;
    const long ret = QvFeederSensor(&value);
    DBG(3, "<=QVSensorStatus(), ret = %ld, ADFStatus = %d", ret, value);
    return ret == 0 ? value : 0;
  }
  if (!g_Legacy.GetADFStatus) return 0;
  const int ret = g_Legacy.GetADFStatus(&value);
  DBG(3, "<=GetADFStatus(), ret = %d, ADFStatus = %d", ret, value);
  return ret && (value & 1) ? 1 : value;
}
