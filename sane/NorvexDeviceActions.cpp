// The scanner's own settings: its non-volatile memory (counters, power and pre-feed
// times) and the actions options trigger (calibration, eject, feeder sensor).
#include <unistd.h>

#include <cmath>
#include <cstddef>
#include <cstring>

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

SANE_Status OnDoCalibration(Norvex_Scanner *s) {
  DBG(2, "=>OnDoCalibration()");
  SANE_Status status = SANE_STATUS_GOOD;
  if (!g_bNewQvApi && (s->ability_ex.ScannerCapability & 0x100)) {
    BYTE adf = 0;
    if (g_Legacy.GetADFStatus && (!g_Legacy.GetADFStatus(&adf) || !(adf & 1))) {
      status = SANE_STATUS_NO_DOCS;
    } else if (g_Legacy.ResetCalibrationData && g_Legacy.DoCalibrationData) {
      WORD times = 0;
      if (!g_Legacy.ResetCalibrationData(&times)) {
        status = LegacyFailureStatus();
      } else {
        if (times > 16) times = 16;  // a device count, bounded
        for (WORD i = 0; i < times; ++i) {
          g_Legacy.DoCalibrationData();
          sleep(1);
        }
      }
    }
  }
  // The QV calibration calls come with the driver's job engine; without them there is
  // nothing to run.
  DBG(2, "<=OnDoCalibration(), status = %s", get_error_string(status));
  return status;
}

SANE_Status OnEjectPaper(Norvex_Scanner *) {
  DBG(2, "=>OnEjectPaper()");
  // Without the driver's paper release there is nothing to send.
  DBG(2, "<=OnEjectPaper(), status = %s", get_error_string(SANE_STATUS_GOOD));
  return SANE_STATUS_GOOD;
}

SANE_Word ReadAdfStatus() {
  if (g_bNewQvApi) return 0;  // the sensor read comes with the driver's job engine
  BYTE value = 0;
  if (!g_Legacy.GetADFStatus) return 0;
  const int ret = g_Legacy.GetADFStatus(&value);
  DBG(3, "<=GetADFStatus(), ret = %d, ADFStatus = %d", ret, value);
  return ret && (value & 1) ? 1 : value;
}
