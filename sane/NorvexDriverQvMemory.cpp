// The newer driver generation: the device's non-volatile memory (read as a whole,
// written item by item with a tag) and the device actions.
#include <chrono>
#include <cstddef>
#include <cstring>
#include <thread>

#include "NorvexDebug.h"
#include "NorvexDriverQv.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"
#include "NorvexStatus.h"

namespace {

// Writes one item under its tag. The type goes with the variable behind value: the callers here
// pass 1 for a BYTE, 2 for a WORD and 3 for a DWORD. A driver without the call yields 0, the same
// as success.
long writeNvm(long tag, long type, void *value, const char *what) {
  if (!g_Qv.QVWriteNVMData) return 0;
  DBG(2, "=>QVWriteNVMData(), %s", what);
  const long ret = g_Qv.QVWriteNVMData(APID, &g_HDevice, tag, type, value, 1);
  DBG(2, "<=QVWriteNVMData(), ret = %ld", ret);
  return ret;
}

}  // namespace

// Clears the byte first, so a caller that looks at it after a failure reads 0, not stale data.
long QvFeederSensor(BYTE *present) {
  *present = 0;
  if (!g_Qv.QVSensorStatus) return -1;
  // The driver takes the sensor kind by pointer, so the constant is copied into a local variable.
  long kind = kSensorMedia;
  return g_Qv.QVSensorStatus(APID, &g_HDevice, &kind, present, 0);
}

// Reads the whole record and stores it in the version 200 layout, whichever version the device
// delivered, so Memory deals with one layout. Returns 1 on success or when the driver has no such
// call, in which case the stored record is unchanged. On 0, *status holds the reason.
int QvDriverImpl::ReadMemory(Norvex_Scanner *s, SANE_Status *status) const {
  if (!g_Qv.QVReadNVMData) return 1;
  void *record = nullptr;
  long ret = g_Qv.QVReadNVMData(APID, &g_HDevice, &record, 0, nullptr);
  if (ret != 0 || !record) {
    // Success without a record is turned into -2019, so that the caller gets an error status and
    // not SANE_STATUS_GOOD.
    if (ret == 0) ret = -2019;
    *status = QvStatus(ret);
    return 0;
  }
  NVMDATA_VER200 &n = s->newNvmdata200;
  // A version 100 record fills only part of this structure; the rest then reads as 0, which
  // CountKnown reports as unknown for a counter.
  memset(&n, 0, sizeof n);
  // The layout is not known yet, so the version byte is read at its version 200 offset. This works
  // only while both layouts keep it in the same place.
  const BYTE version = static_cast<const BYTE *>(record)[offsetof(NVMDATA_VER200, Version)];
  if (version == 100) {
    const auto *old = static_cast<const NVMDATA_VER100 *>(record);
    n.CtrlID = old->CtrlID;
    n.Version = 200;
    n.Size = sizeof(NVMDATA_VER200);
    // From PadScanCount to PowerOnTime both records hold the same fields, one byte apart.
    constexpr size_t from100 = offsetof(NVMDATA_VER100, PadScanCount);
    // The end includes PowerOnTime itself, hence the added four bytes: 124 bytes up to that field
    // plus 4 make the 128 asserted below.
    constexpr size_t to100 = offsetof(NVMDATA_VER100, PowerOnTime) + sizeof(DWORD);
    static_assert(to100 - from100 == 128, "the shared fields");
    static_assert(offsetof(NVMDATA_VER200, PowerOnTime) - offsetof(NVMDATA_VER200, PadScanCount) ==
                      offsetof(NVMDATA_VER100, PowerOnTime) - from100,
                  "the same layout");
    // Source and destination offsets are computed separately because the block starts at a
    // different offset in each record.
    memcpy(reinterpret_cast<BYTE *>(&n) + offsetof(NVMDATA_VER200, PadScanCount),
           static_cast<const BYTE *>(record) + from100, to100 - from100);
  } else {
    // Any version other than 100 is taken as the version 200 layout, header fields included.
    memcpy(&n, record, sizeof n);
  }
  // The driver allocated the record, so it goes back through the driver's own call, after the copy
  // and not before.
  if (g_Qv.QVMemFree) g_Qv.QVMemFree(APID, record);
  DBG(3, "NVMData CtrlID = %d", n.CtrlID);
  DBG(3, "NVMData Version = %d", n.Version);
  DBG(3, "NVMData Size = %d", n.Size);
  DBG(3, "NVMData PadScanCount = %u", n.PadScanCount);
  DBG(3, "NVMData RollerCount = %u", n.RollerCount);
  DBG(3, "NVMData PowerSavingTime = %u", n.PowerSavingTime);
  DBG(3, "NVMData PowerOffTime = %u", n.PowerOffTime);
  DBG(3, "NVMData PickupRollerCount = %u", n.PickupRollerCount);
  return 1;
}

// Uses the copy stored by ReadMemory and makes no driver call, so a counter reset shows up here
// only after another ReadMemory.
DeviceMemory QvDriverImpl::Memory(const Norvex_Scanner *s) const {
  const NVMDATA_VER200 &n = s->newNvmdata200;
  DeviceMemory m{};
  m.powerSavingTime = n.PowerSavingTime;
  m.powerOffTime = n.PowerOffTime;
  static_assert(sizeof n.SN == sizeof m.serial, "the serial's size");
  memcpy(m.serial, n.SN, sizeof m.serial);
  m.padScanCount = n.PadScanCount;
  m.rollerCount = n.RollerCount;
  m.reverseRollerCount = n.ReverseRollerCount;
  m.pickupRollerCount = n.PickupRollerCount;
  m.flatbedScanCount = n.FlatbedScanCount;
  m.adfSimplexScanCount = n.ADFSingleModeScanCount;
  m.adfDuplexScanCount = n.ADFDuplexModeScanCount;
  m.bornYear = n.BornYear, m.bornMonth = n.BornMonth, m.bornDay = n.BornDay;
  m.firstScanYear = n.FirstScanYear, m.firstScanMonth = n.FirstScanMonth, m.firstScanDay = n.FirstScanDay;
  // Tells the caller that the reverse and pickup roller counts above were filled from the record.
  m.hasRollerDirectionCounts = true;
  return m;
}

// All bits set marks a counter the device never kept.
bool QvDriverImpl::CountKnown(DWORD count) const { return count != 0 && count != 0xFFFFFFFFu; }

// The three words go out in one write under tag 3. A refusal is only logged, so the caller does
// not learn of it.
void QvDriverImpl::WriteFirstScanDate(WORD date[3]) const {
  if (!g_Qv.QVWriteNVMData) return;
  const long ret = g_Qv.QVWriteNVMData(APID, &g_HDevice, 3, 6, date, 1);
  DBG(3, "<=QVWriteNVMData(), ret = %ld", ret);
}

// Resets by writing a 32-bit zero under the counter's own tag. The stored copy in the scanner is
// not touched.
void QvDriverImpl::ResetCounter(DeviceCounter c) const {
  DWORD zero = 0;
  switch (c) {
    case DeviceCounter::PadScan: writeNvm(4, 3, &zero, "ResetPadScanCount"); break;
    case DeviceCounter::Roller: writeNvm(5, 3, &zero, "ResetRollerCount"); break;
    case DeviceCounter::ReverseRoller: writeNvm(11, 3, &zero, "ResetReverseRollerCount"); break;
    case DeviceCounter::PickupRoller: writeNvm(12, 3, &zero, "ResetPickupRollerCount"); break;
  }
}

void QvDriverImpl::WriteSetting(DeviceSetting what, unsigned value) const {
  // Narrowed copies are made first because the driver is given a pointer, and it must point to a
  // variable of the width the type number stands for. Only the low 16 or 8 bits of value survive:
  // 300 fits the WORD but becomes 44 in the BYTE.
  WORD minutes = WORD(value);
  BYTE byte = BYTE(value);
  switch (what) {
    case DeviceSetting::PowerSavingTime:
      DBG(2, "=>QVWriteNVMData(), PowerSavingTime = %u", value);
      writeNvm(6, 2, &minutes, "PowerSavingTime");
      break;
    case DeviceSetting::PowerOffTime:
      DBG(2, "=>QVWriteNVMData(), PowerOffTime = %u", value);
      writeNvm(7, 2, &minutes, "PowerOffTime");
      break;
    case DeviceSetting::Prefeed: writeNvm(8, 1, &byte, "Prefeed"); break;
    case DeviceSetting::PrefeedTime: writeNvm(9, 1, &byte, "PrefeedTime"); break;
  }
}

// Success is also reported when the driver has no such call, and *value is then untouched, so the
// caller needs a default in place.
SANE_Status QvDriverImpl::ReadGeneral(DWORD tag, DWORD type, DWORD count, void *value) const {
  if (!g_Qv.QVGeneralOperation) return SANE_STATUS_GOOD;
  const long ret = g_Qv.QVGeneralOperation(APID, &g_HDevice, 1, tag, type, count, value);
  return ret == 0 ? SANE_STATUS_GOOD : QvStatus(ret);
}

// Needs paper in the feeder, then resets the calibration data to learn the number of passes and
// runs them. A driver without the sensor call skips the paper check, and one without both
// calibration calls reports success with nothing done.
SANE_Status QvDriverImpl::Calibrate(Norvex_Scanner *) const {
  if (g_Qv.QVSensorStatus) {
    BYTE present = 0;
    if (QvFeederSensor(&present) != 0 || present == 0) return SANE_STATUS_NO_DOCS;
  }
  if (!g_Qv.QVResetCalibrationData || !g_Qv.QVDoCalibrationData) return SANE_STATUS_GOOD;
  DWORD times = 0;
  DBG(2, "=>QVResetCalibrationData()");
  long ret = g_Qv.QVResetCalibrationData(APID, &g_HDevice, &times);
  DBG(2, "<=QVResetCalibrationData(), ret = %ld, dwTimes = %u", ret, times);
  if (ret != 0) return QvStatus(ret);
  // The driver supplies the count, so it is checked before the loop; a bad value could otherwise
  // keep the caller waiting for a very long time.
  if (times > kMaxCalibrationPasses) {
    DBG(1, "calibration passes %u above %u", times, kMaxCalibrationPasses);
    return SANE_STATUS_IO_ERROR;
  }
  // The first failing pass ends the calibration with its status. Every good pass is followed by a
  // one-second pause, so three passes take at least three seconds, and a count of 0 runs none.
  for (DWORD pass = 1; pass <= times; ++pass) {
    DBG(2, "=>QVDoCalibrationData(), dwTimes = %u", pass);
    ret = g_Qv.QVDoCalibrationData(APID, &g_HDevice);
    DBG(2, "<=QVDoCalibrationData(), ret = %ld", ret);
    if (ret != 0) return QvStatus(ret);
    std::this_thread::sleep_for(std::chrono::seconds(1));
  }
  return SANE_STATUS_GOOD;
}

void QvDriverImpl::EjectPaper(Norvex_Scanner *s) const {
  if (!g_Qv.QVReleasePaper) return;
  // The driver gets 1 to eject to the opposite side and 2 otherwise.
  const long direction = s->val[OPT_EJECT_TO_OPPOSITE].w ? 1 : 2;
  const long ret = g_Qv.QVReleasePaper(APID, &g_HDevice, direction, -1, 0);
  DBG(2, "<=QVReleasePaper(), ret = %ld", ret);
  // The eject is a request: a refusal is logged and the option call still succeeds.
  if (ret != 0) DBG(1, "paper eject failed: %s", get_error_string(QvStatus(ret)));
}

// Hands on the raw sensor byte. A failed read gives 0, which the caller cannot tell from an empty
// feeder.
SANE_Word QvDriverImpl::FeederStatus() const {
  if (!g_Qv.QVSensorStatus) return 0;
  BYTE value = 0;
  const long ret = QvFeederSensor(&value);
  DBG(3, "<=QVSensorStatus(), ret = %ld, ADFStatus = %d", ret, value);
  return ret == 0 ? value : 0;
}

// Stricter than the paper checks in Calibrate and StartJob, which accept any non-zero byte: a 2
// passes there but gives false here. A driver without the sensor call yields -1 and so also false.
bool QvDriverImpl::FeederHasPaper() const {
  BYTE feeder = 0;
  return QvFeederSensor(&feeder) == 0 && feeder == 1;
}
