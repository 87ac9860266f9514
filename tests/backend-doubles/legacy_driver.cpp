// A stand-in of the older driver generation for the backend's tests: it exports the
// generation's 38 functions and no QVInitializeDriver. Scenario (NORVEX_LEGACY_SCENARIO):
//   serial S          the serial number ReadNVMData reports
//   status CODE       the code GetLastStatusCode and GetScannerStatusEx report
//   ability FIELD V   ScanMethod, ADFMaxWidth, ADFMaxLength, OpticalRes, HalftoneNum,
//                     ScannerCapability, ScannerCapability2, DriverFunctionSupport2,
//                     LineartPixelBound, GrayPixelBound, ColorPixelBound
//   calibration-passes N   the pass count ResetCalibrationData reports (default 1)
//   calibration-busy N     after each failed DoCalibrationData, GetLastStatusCode reports
//                          -2002 (busy) N times before the scenario's status
//   fail FUNCTION     FUNCTION returns false
//   log PATH          the call log
//   pages N           sheets in the feeder (without it the feeder always reports paper
//                     and no page can be scanned); line y of page k (from 1) holds the
//                     byte (17 k + 3 y) & 255 throughout
//   short-page K L    page K ends after L lines
//   read-fail K CODE  the first read of page K fails with CODE as the last status
//   stall-page K      the reads of page K wait (up to 30 s) until DoCancel
//   jpeg-out PATH     ReadScanEx2 serves each page as bare JPEG data (standard Huffman
//                     tables, the quantisation tables the backend sent with tags 0x4001
//                     and 0x4002, 4:2:2 in scan mode 8) in pieces of at most 64
//                     bytes; the complete stream of page k goes to PATH.k
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <vector>

#include <jpeglib.h>
#include <condition_variable>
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
  // The page served (guarded by mu; cancel signalled through cv).
  std::condition_variable cv;
  SCANPARAMETER param{};
  long pagesLeft = -1;  // -1: no "pages" directive
  long page = 0;        // the last page started
  bool open = false;    // between StartScan and StopScan
  bool readFailed = false;  // the open page's read failure was given
  uint64_t served = 0;  // bytes of the open page handed out
  long lastStatus = 0;
  long calibrationBusyLeft = 0;  // busy reports left after a failed calibration pass
  bool cancel = false;
  BYTE tables[2][64]{};          // luma and chroma, natural order
  std::vector<BYTE> jpeg;        // bare data of the open page
  size_t jpegServed = 0;
  void reload() {
    scenario = qvdouble::Scenario("NORVEX_LEGACY_SCENARIO");
    log = qvdouble::CallLog(scenario);
    pagesLeft = scenario.find("pages") ? scenario.number("pages", 0) : -1;
    page = 0;
    open = false;
    served = 0;
    lastStatus = 0;
    calibrationBusyLeft = 0;
    cancel = false;
  }
  long pageArg(const char *name, long k, long fallback) const {
    for (const qvdouble::Directive *d : scenario.all(name))
      if (d->size() > 2 && strtol((*d)[1].c_str(), nullptr, 0) == k) return strtol((*d)[2].c_str(), nullptr, 0);
    return fallback;
  }
  bool pageFlag(const char *name, long k) const {
    for (const qvdouble::Directive *d : scenario.all(name))
      if (d->size() > 1 && strtol((*d)[1].c_str(), nullptr, 0) == k) return true;
    return false;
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

LLD_BOOL failWith(const char *function, long code) {
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.lastStatus = code;
  }
  s.log.write(std::string(function) + " ret=0 status=" + std::to_string(code));
  return 0;
}

// The open page's pixels, line y of page k at (17 k + 3 y) & 255. Called under mu.
std::vector<BYTE> pagePixels(const State &s, uint64_t *lines) {
  const uint64_t bpl = s.param.dwBytesPerLine;
  *lines = std::min<uint64_t>(uint64_t(s.pageArg("short-page", s.page, long(s.param.dwLineNum))), s.param.dwLineNum);
  std::vector<BYTE> px(size_t(bpl * *lines));
  for (uint64_t y = 0; y < *lines; ++y) std::fill_n(px.begin() + long(y * bpl), bpl, BYTE((17 * s.page + 3 * y) & 0xFF));
  return px;
}

// Codes the open page with libjpeg as the device would and keeps its entropy-coded data.
void encodePage(State &s) {
  uint64_t lines = 0;
  std::vector<BYTE> px = pagePixels(s, &lines);
  const bool colour = s.param.byBitsPerPixel == 24;
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char *mem = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &mem, &size);
  c.image_width = s.param.dwPixelNum;
  c.image_height = JDIMENSION(lines);
  c.input_components = colour ? 3 : 1;
  c.in_color_space = colour ? JCS_RGB : JCS_GRAYSCALE;
  jpeg_set_defaults(&c);
  for (int t = 0; t < 2; ++t) {
    unsigned int q[64];
    for (int i = 0; i < 64; ++i) q[i] = s.tables[t][i] ? s.tables[t][i] : 1;
    jpeg_add_quant_table(&c, t, q, 100, TRUE);
  }
  if (colour) {
    c.comp_info[0].h_samp_factor = s.param.byScanMode == 8 ? 2 : 1;
    c.comp_info[0].v_samp_factor = 1;
  }
  jpeg_start_compress(&c, TRUE);
  for (JDIMENSION y = 0; y < c.image_height; ++y) {
    JSAMPROW row = px.data() + size_t(y) * s.param.dwBytesPerLine;
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  const std::string out = s.scenario.text("jpeg-out", "");
  if (!out.empty()) {
    if (FILE *f = fopen((out + "." + std::to_string(s.page)).c_str(), "wb")) {
      fwrite(mem, 1, size, f);
      fclose(f);
    }
  }
  // The entropy-coded data lie between the scan header and the final EOI.
  size_t at = 2;
  while (at + 4 <= size && !(mem[at] == 0xFF && mem[at + 1] == 0xDA)) at += 2 + ((size_t(mem[at + 2]) << 8) | mem[at + 3]);
  const size_t begin = at + 2 + ((size_t(mem[at + 2]) << 8) | mem[at + 3]);
  s.jpeg.assign(mem + std::min(begin, size_t(size)), mem + (size >= 2 ? size - 2 : 0));
  s.jpegServed = 0;
  free(mem);
}

// Up to size bytes of the open page into out; the count served. Called without mu.
DWORD servePage(BYTE *out, DWORD size, bool *failed) {
  State &s = state();
  std::unique_lock<std::mutex> lock(s.mu);
  *failed = false;
  if (!s.open || !out) return 0;
  if (s.pageFlag("stall-page", s.page)) {
    s.cv.wait_for(lock, std::chrono::seconds(30), [&] { return s.cancel; });
    s.lastStatus = 2016;
    *failed = true;
    return 0;
  }
  if (!s.readFailed && s.pageArg("read-fail", s.page, 0) != 0) {
    s.readFailed = true;
    s.lastStatus = s.pageArg("read-fail", s.page, 0);
    *failed = true;
    return 0;
  }
  const uint64_t bpl = s.param.dwBytesPerLine;
  const uint64_t lines = uint64_t(s.pageArg("short-page", s.page, long(s.param.dwLineNum)));
  const uint64_t total = bpl * std::min<uint64_t>(lines, s.param.dwLineNum);
  const uint64_t n = std::min<uint64_t>(size, total - std::min(total, s.served));
  for (uint64_t i = 0; i < n; ++i) {
    const uint64_t y = (s.served + i) / bpl;
    out[i] = BYTE((17 * s.page + 3 * y) & 0xFF);
  }
  s.served += n;
  return DWORD(n);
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
    const long w = strtol((*d)[2].c_str(), nullptr, 0);
    const BYTE v = BYTE(w);
    if ((*d)[1] == "ScanMethod") p->ScanMethod = WORD(w);
    else if ((*d)[1] == "ADFMaxWidth") p->ADFMaxWidth = WORD(w);
    else if ((*d)[1] == "ADFMaxLength") p->ADFMaxLength = WORD(w);
    else if ((*d)[1] == "OpticalRes") p->OpticalRes = WORD(w);
    else if ((*d)[1] == "HalftoneNum") p->HalftoneNum = v;
    else if ((*d)[1] == "ScannerCapability2") p->ScannerCapability2 = DWORD(w);
    else if ((*d)[1] == "ScannerCapability") p->ScannerCapability = DWORD(w);
    else if ((*d)[1] == "DriverFunctionSupport2") p->DriverFunctionSupport2 = DWORD(w);
    else if ((*d)[1] == "YCbCrCapability") p->YCbCrCapability = v;
    else if ((*d)[1] == "LineartPixelBound") p->LineartPixelBound = v;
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
LLD_BOOL SetScanParameter(SCANPARAMETER *p) {
  if (p) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().param = *p;
  }
  return answer("SetScanParameter");
}
LLD_BOOL GetADFStatus(BYTE *p) {
  if (p) {
    std::lock_guard<std::mutex> lock(state().mu);
    *p = state().pagesLeft != 0 ? 1 : 0;
  }
  return answer("GetADFStatus");
}
LLD_BOOL StartScan(void) {
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.pagesLeft > 0) {
      s.page += 1;
      s.open = true;
      s.readFailed = false;
      s.jpeg.clear();
      s.jpegServed = 0;
      s.served = 0;
      s.cancel = false;
    }
  }
  if (s.pagesLeft == 0) return failWith("StartScan", 2015);
  return answer("StartScan");
}
LLD_BOOL ReadScan(BYTE *pBuffer, DWORD dwSize, DWORD *pRead) {
  bool failed = false;
  const DWORD n = servePage(pBuffer, dwSize, &failed);
  if (pRead) *pRead = n;
  if (failed) return failWith("ReadScan", state().lastStatus);
  return answer("ReadScan");
}
LLD_BOOL ReadScanEx(BYTE *pFront, BYTE *, DWORD dwSize, IO_STATUS *p) {
  bool failed = false;
  const DWORD n = servePage(pFront, dwSize, &failed);
  if (p) {
    memset(p, 0, sizeof *p);
    p->dwReadSize = p->dwFrontSize = n;
    p->blFrontEOP = n < dwSize ? 1 : 0;
  }
  if (failed) return failWith("ReadScanEx", state().lastStatus);
  return answer("ReadScanEx");
}
LLD_BOOL GetEOPStatus(BYTE *p) {
  if (p) *p = 1;
  return answer("GetEOPStatus");
}
LLD_BOOL StopScan(void) {
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (s.open && s.pagesLeft > 0) s.pagesLeft -= 1;
    s.open = false;
  }
  return answer("StopScan");
}
void DoCancel(void) {
  State &s = state();
  {
    std::lock_guard<std::mutex> lock(s.mu);
    s.cancel = true;
  }
  s.cv.notify_all();
  answer("DoCancel");
}
LLD_BOOL ReadScanEx2(BYTE *pFront, BYTE *, DWORD dwSize, IO_STATUS2 *p) {
  State &s = state();
  if (p) memset(p, 0, sizeof *p);
  {
    std::lock_guard<std::mutex> lock(s.mu);
    if (!s.open || !pFront || !p) return 0;
    if (s.jpegServed == 0 && s.jpeg.empty()) encodePage(s);
    const size_t n = std::min<size_t>({size_t(dwSize), size_t(64), s.jpeg.size() - s.jpegServed});
    std::copy_n(s.jpeg.begin() + long(s.jpegServed), n, pFront);
    s.jpegServed += n;
    p->Base.dwReadSize = DWORD(n);
    if (s.jpegServed == s.jpeg.size()) {
      uint64_t lines = 0;
      pagePixels(s, &lines);
      p->dwHeight = DWORD(lines);
      p->Base.blFrontEOP = 1;
    }
  }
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
LLD_BOOL GeneralOperation(BYTE op, DWORD tag, DWORD, DWORD count, void *data) {
  if ((tag == 0x4001 || tag == 0x4002) && count == 64 && data) {
    std::lock_guard<std::mutex> lock(state().mu);
    BYTE *t = state().tables[tag - 0x4001];
    if (op == 2) std::copy_n(static_cast<BYTE *>(data), 64, t);
    else std::copy_n(t, 64, static_cast<BYTE *>(data));
  }
  return answer("GeneralOperation");
}
LLD_BOOL GetLastStatusCode(void *, long *pCode) {
  if (pCode) {
    std::lock_guard<std::mutex> lock(state().mu);
    if (state().calibrationBusyLeft > 0) {
      --state().calibrationBusyLeft;
      *pCode = -2002;
    } else {
      *pCode = state().lastStatus ? state().lastStatus : state().scenario.number("status", 0);
    }
  }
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
  if (pPasses) *pPasses = WORD(state().scenario.number("calibration-passes", 1));
  return answer("ResetCalibrationData");
}
LLD_BOOL DoCalibrationData(void) {
  const LLD_BOOL ok = answer("DoCalibrationData");
  if (!ok) {
    std::lock_guard<std::mutex> lock(state().mu);
    state().calibrationBusyLeft = state().scenario.number("calibration-busy", 0);
  }
  return ok;
}
LLD_BOOL InitialButton(void) { return answer("InitialButton"); }
LLD_BOOL ReadPushButton(BYTE *p) {
  if (p) *p = 0;
  return answer("ReadPushButton");
}

}  // extern "C"
