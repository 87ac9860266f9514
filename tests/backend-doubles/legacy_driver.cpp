// A stand-in of the older driver generation for the backend's tests: it exports the
// generation's 38 functions and no QVInitializeDriver. Scenario (NORVEX_LEGACY_SCENARIO):
//   serial S          the serial number ReadNVMData reports
//   status CODE       the code GetLastStatusCode and GetScannerStatusEx report
//   ability FIELD V   LineartPixelBound, GrayPixelBound, ColorPixelBound
//   fail FUNCTION     FUNCTION returns false
//   log PATH          the call log
#include <cstring>
#include <mutex>
#include <string>

#include "LegacyDriverApi.h"
#include "double_scenario.h"

#define LEGACY_DECLARE(result, name, params) extern "C" __attribute__((visibility("default"))) result name params;
NORVEX_LEGACY_FUNCTIONS(LEGACY_DECLARE)
#undef LEGACY_DECLARE

namespace {

struct State {
  qvdouble::Scenario scenario{"NORVEX_LEGACY_SCENARIO"};
  qvdouble::CallLog log{scenario};
  std::mutex mu;
  void reload() {
    scenario = qvdouble::Scenario("NORVEX_LEGACY_SCENARIO");
    log = qvdouble::CallLog(scenario);
  }
};

State &state() {
  static State s;
  return s;
}

LLD_BOOL answer(const char *function) {
  State &s = state();
  const bool ok = !s.scenario.fails(function, nullptr);
  s.log.write(std::string(function) + " ret=" + (ok ? "1" : "0"));
  return ok ? 1 : 0;
}

}  // namespace

extern "C" {

LLD_BOOL InitializeDriver(void) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().reload();
  return answer("InitializeDriver");
}
LLD_BOOL InitializeScanner(void) { return answer("InitializeScanner"); }
LLD_BOOL GetScannerAbility(SCANNERABILITY *p) {
  if (p) memset(p, 0, sizeof *p);
  return answer("GetScannerAbility");
}
LLD_BOOL GetScannerAbilityEx(SCANNERABILITYEX *p) {
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  const qvdouble::Scenario &s = state().scenario;
  p->wSize = sizeof *p;
  p->LineartPixelBound = p->GrayPixelBound = p->ColorPixelBound = 8;
  for (const qvdouble::Directive *d : s.all("ability")) {
    if (d->size() < 3) continue;
    const BYTE v = BYTE(strtol((*d)[2].c_str(), nullptr, 0));
    if ((*d)[1] == "LineartPixelBound") p->LineartPixelBound = v;
    else if ((*d)[1] == "GrayPixelBound") p->GrayPixelBound = v;
    else if ((*d)[1] == "ColorPixelBound") p->ColorPixelBound = v;
  }
  return answer("GetScannerAbilityEx");
}
LLD_BOOL TerminateDriver(void) { return answer("TerminateDriver"); }
LLD_BOOL ResetScanner(void) { return answer("ResetScanner"); }
LLD_BOOL SelectDevice(const char *) { return answer("SelectDevice"); }
LLD_BOOL GetDeviceList(void **, DWORD *pCount) {
  if (pCount) *pCount = 0;
  return answer("GetDeviceList");
}
LLD_BOOL DestroyDeviceList(void *) { return answer("DestroyDeviceList"); }
LLD_BOOL SwitchStrip(BYTE) { return answer("SwitchStrip"); }
DWORD TuneScanLength(WORD, WORD, BYTE) { return answer("TuneScanLength"); }
LLD_BOOL SetGammaTable(BYTE *, int, int) { return answer("SetGammaTable"); }
LLD_BOOL SetScanParameter(SCANPARAMETER *) { return answer("SetScanParameter"); }
LLD_BOOL GetADFStatus(BYTE *p) {
  if (p) *p = 1;
  return answer("GetADFStatus");
}
LLD_BOOL StartScan(void) { return answer("StartScan"); }
LLD_BOOL ReadScan(BYTE *, DWORD, DWORD *pRead) {
  if (pRead) *pRead = 0;
  return answer("ReadScan");
}
LLD_BOOL ReadScanEx(BYTE *, BYTE *, DWORD, IO_STATUS *p) {
  if (p) memset(p, 0, sizeof *p);
  return answer("ReadScanEx");
}
LLD_BOOL GetEOPStatus(BYTE *p) {
  if (p) *p = 1;
  return answer("GetEOPStatus");
}
LLD_BOOL StopScan(void) { return answer("StopScan"); }
void DoCancel(void) { answer("DoCancel"); }
LLD_BOOL ReadScanEx2(BYTE *, BYTE *, DWORD, IO_STATUS2 *p) {
  if (p) memset(p, 0, sizeof *p);
  return answer("ReadScanEx2");
}
LLD_BOOL StartScanJob(void) { return answer("StartScanJob"); }
LLD_BOOL EndScanJob(void) { return answer("EndScanJob"); }
LLD_BOOL SetBatchScanParameter(BatchScanParameter *) { return answer("SetBatchScanParameter"); }
LLD_BOOL GetBackgroundRaster(BYTE *, DWORD) { return answer("GetBackgroundRaster"); }
LLD_BOOL ReadNVMData(NVMDATA *p) {
  if (!p) return 0;
  memset(p, 0, sizeof *p);
  const std::string serial = state().scenario.text("serial", "LEGACY0001");
  memcpy(p->SN, serial.data(), std::min(serial.size(), sizeof p->SN));
  return answer("ReadNVMData");
}
LLD_BOOL SetPowerSavingTime(WORD) { return answer("SetPowerSavingTime"); }
LLD_BOOL SendPowerOffTime(WORD) { return answer("SendPowerOffTime"); }
LLD_BOOL WriteNVMData(NVMDATA *) { return answer("WriteNVMData"); }
LLD_BOOL GeneralOperation(BYTE, DWORD, DWORD, DWORD, void *) { return answer("GeneralOperation"); }
LLD_BOOL GetLastStatusCode(void *, long *pCode) {
  if (pCode) *pCode = state().scenario.number("status", 0);
  return answer("GetLastStatusCode");
}
LLD_BOOL GetScannerStatusEx(void *, void *, void *, DWORD *pCode) {
  if (pCode) *pCode = DWORD(state().scenario.number("status", 0));
  return answer("GetScannerStatusEx");
}
LLD_BOOL GetScannerStatus(DWORD *pCode) {
  if (pCode) *pCode = DWORD(state().scenario.number("status", 0));
  return answer("GetScannerStatus");
}
LLD_BOOL SetNVRAMValue(BYTE *, WORD, BYTE) { return answer("SetNVRAMValue"); }
LLD_BOOL ResetCalibrationData(WORD *pPasses) {
  if (pPasses) *pPasses = 1;
  return answer("ResetCalibrationData");
}
LLD_BOOL DoCalibrationData(void) { return answer("DoCalibrationData"); }
LLD_BOOL InitialButton(void) { return answer("InitialButton"); }
LLD_BOOL ReadPushButton(BYTE *p) {
  if (p) *p = 0;
  return answer("ReadPushButton");
}

}  // extern "C"
