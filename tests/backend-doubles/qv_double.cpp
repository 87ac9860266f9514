// A scripted stand-in of the driver's QV interface for the backend's tests: devices,
// abilities, non-volatile memory and results come from the scenario file named by
// NORVEX_QV_SCENARIO, every call is logged. Directives:
//   device NAME SERIAL        a device of the driver's list (default: one USB device)
//   nvm-version 100|200|N     record version QVReadNVMData reports (default 200)
//   ability FIELD VALUE       LineartPixelBound, GrayPixelBound, ColorPixelBound,
//                             BaseRes, ADFMaxWidth, ADFMaxLength, OpticalRes, DeviceType,
//                             ScanMethod, ScannerCapability0..2, HalftoneNum,
//                             FlatbedMaxWidth, FlatbedMaxLength, LongPageLengthIndex,
//                             ImageType
//   nvm FIELD VALUE           a field of the memory record (counters, times, dates)
//   longpage DESC RES10 LEN   an entry of the long-page table (general read, tag 28)
//   image-info W H SIZE BPL MODE   what QVRequestImageInfo reports
//   general TAG VALUE         the value a general-operation read returns
//   fail FUNCTION [CODE]      FUNCTION returns CODE (default -2019)
//   pages N                   sheets in the feeder for scan jobs (default 1)
//   block B                   bytes per callback block (default: the whole page)
//   stall-page K              page K's callback never comes (until QVStopScan)
//   pieces N                  each page comes in N pieces: the first N-1 end with
//                             end of file (-2038) and need QVStopScan and QVStartScan
//   callback-status K S...    the status list of page K's last block (instead of -2022)
//   end-call K S...           after page K's last block, one more call without data
//                             and with this status list (the page's end on its own)
//   short-page K LINES        page K's data stop after LINES lines: with an error in
//                             its status list only those lines come; else the page is
//                             filled up to the window with 0xEE (as the driver fills a
//                             short fixed page asked whole) and QVRequestImageInfo
//                             reports LINES lines
//   pattern                   pages of distinct bytes (column + 3 x line + 17 x page)
//   blank-page K              page K is plain white
//   claim-block K SIZE        before page K's data, one block that claims SIZE bytes
//                             (its data pointer holds only the page)
//   warm-up-call K            the K-th QVSetParameter call answers warming up (-2009)
//   calibration-passes N      the pass count QVResetCalibrationData reports (default 1)
//   no-lend                   QVStartScanInto ignores the lent destination
//   grow-first N              before each page's data, the lent destination is asked
//                             to hold N bytes (a page longer than the window)
//   refuse-grow               a lent destination is not asked to grow: its page's
//                             blocks past it come from the double's own buffer
//   log PATH                  the call log
// QVStartScanInto reads each block into the lent destination (grown when the page
// needs more, each grow logged as QVPageGrow) and calls back with ptr inside it.
#include <strings.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <new>
#include <string>
#include <vector>

#include "double_scenario.h"
#include "api/QvDriverApi.h"

namespace {

struct Node {
  std::string name, serial;
};

struct State {
  qvdouble::Scenario scenario{"NORVEX_QV_SCENARIO"};
  qvdouble::CallLog log{scenario};
  std::vector<Node> nodes;
  std::mutex mu;
  bool started = false;
  std::map<HDevice, size_t> open;                  // handle -> node
  std::map<void *, std::function<void()>> records;  // what QVMemFree releases

  State() { load(); }
  ~State() {
    for (auto &r : records) r.second();
  }
  // Reads the scenario again: every driver start takes the scenario file as it is now.
  void reload() {
    scenario = qvdouble::Scenario("NORVEX_QV_SCENARIO");
    log = qvdouble::CallLog(scenario);
    nodes.clear();
    load();
  }
  void load() {
    for (const qvdouble::Directive *d : scenario.all("device"))
      if (d->size() > 2) nodes.push_back({(*d)[1], (*d)[2]});
    if (nodes.empty()) {
      char name[64];
      snprintf(name, sizeof name, "usb:0x%04x:0x%04x:%s", unsigned(QV_USB_VENDOR_ID), unsigned(QV_USB_PRODUCT_ID),
               scenario.text("serial", "DOUBLE0001").c_str());
      nodes.push_back({name, scenario.text("serial", "DOUBLE0001")});
    }
  }
};

State &state() {
  static State s;
  return s;
}

// A scan job: pages delivered on a thread of the double, as the driver's delivery thread.
struct Job {
  SCANPARAMETER_VER200 param{};
  long pagesLeft = 0, page = 0;
  long piece = 0;  // pieces of the open page delivered so far
  long setParameterCalls = 0;
  bool inJob = false;
  // The last page's information when it was cut short (short-page).
  IMAGEINFORMATION_VER200 shortInfo{};
  std::thread delivery;
  std::atomic<bool> stop{false};
};

Job &job() {
  static Job j;
  return j;
}

// The driver's functions are C functions: a log line that cannot be built is
// dropped, never thrown into the caller.
long result(const char *function, const std::string &details = "") noexcept {
  State &s = state();
  long code = 0;
  try {
    if (!s.scenario.fails(function, &code)) code = 0;
    s.log.write(std::string(function) + (details.empty() ? "" : " " + details) + " ret=" + std::to_string(code));
  } catch (...) {
  }
  return code;
}

template <typename T>
T *newRecord() {
  State &s = state();
  auto *r = static_cast<T *>(calloc(1, sizeof(T)));
  if (!r) return nullptr;
  try {
    s.records.emplace(r, [r] { free(r); });
  } catch (const std::bad_alloc &) {
    free(r);
    return nullptr;
  }
  return r;
}

bool deviceOf(HDevice *h, size_t *node) {
  State &s = state();
  if (!h) return false;
  auto it = s.open.find(*h);
  if (it == s.open.end()) return false;
  *node = it->second;
  return true;
}

char *copyText(const std::string &t, size_t size) {
  char *p = static_cast<char *>(calloc(1, size));
  if (p) snprintf(p, size, "%s", t.c_str());
  return p;
}

inline void setExtra(NVMDATA_VER100 *, const std::string &, unsigned long) {}
inline void setExtra(NVMDATA_VER200 *r, const std::string &f, unsigned long v) {
  if (f == "ReverseRollerCount") r->ReverseRollerCount = DWORD(v);
  else if (f == "PickupRollerCount") r->PickupRollerCount = DWORD(v);
}

template <typename Record>
void setNvm(const qvdouble::Scenario &sc, Record *r) {
  for (const qvdouble::Directive *d : sc.all("nvm")) {
    if (d->size() < 3) continue;
    const unsigned long v = strtoul((*d)[2].c_str(), nullptr, 0);
    const std::string &f = (*d)[1];
    if (f == "PadScanCount") r->PadScanCount = DWORD(v);
    else if (f == "RollerCount") r->RollerCount = DWORD(v);
    else if (f == "PowerSavingTime") r->PowerSavingTime = WORD(v);
    else if (f == "PowerOffTime") r->PowerOffTime = WORD(v);
    else if (f == "FirstScanYear") r->FirstScanYear = WORD(v);
    else if (f == "FirstScanMonth") r->FirstScanMonth = WORD(v);
    else if (f == "FirstScanDay") r->FirstScanDay = WORD(v);
    else if (f == "BornYear") r->BornYear = WORD(v);
    else if (f == "BornMonth") r->BornMonth = WORD(v);
    else if (f == "BornDay") r->BornDay = WORD(v);
    else if (f == "PowerOnTime") r->PowerOnTime = DWORD(v);
    else setExtra(r, f, v);
  }
}

}  // namespace

extern "C" {

long QVInitializeDriver(DWORD APID) {
  std::lock_guard<std::mutex> lock(state().mu);
  state().reload();
  job().setParameterCalls = 0;
  const long r = result("QVInitializeDriver", "apid=" + std::to_string(APID));
  if (r == 0) state().started = true;
  return r;
}

long QVTerminateDriver(DWORD) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  for (auto &r : s.records) r.second();
  s.records.clear();
  s.open.clear();
  s.started = false;
  return result("QVTerminateDriver");
}

long QVMemFree(DWORD, void *record) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  auto it = s.records.find(record);
  if (it != s.records.end()) {
    it->second();
    s.records.erase(it);
  }
  return result("QVMemFree");
}

long QVGetDeviceList(DWORD, DEVLIST **ppList, unsigned long *pCount) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!ppList || !pCount || *ppList) return -2005;
  long code = 0;
  if (s.scenario.fails("QVGetDeviceList", &code)) return result("QVGetDeviceList");
  auto *list = static_cast<DEVLIST *>(calloc(1, sizeof(DEVLIST)));
  auto *nodes = static_cast<DEVNODE *>(calloc(s.nodes.size(), sizeof(DEVNODE)));
  if (!list || !nodes) {
    free(list);
    free(nodes);
    return -2006;
  }
  list->Version = QV_RECORD_VERSION;
  list->pNode = nodes;
  const size_t n = s.nodes.size();
  for (size_t i = 0; i < n; ++i) {
    nodes[i].DeviceName = copyText(s.nodes[i].name, QV_DEVNODE_NAME_SIZE);
    nodes[i].SerialNumber = copyText(s.nodes[i].serial, QV_DEVNODE_SERIAL_SIZE);
    nodes[i].VID = QV_USB_VENDOR_ID;
    nodes[i].PID = QV_USB_PRODUCT_ID;
    nodes[i].pNext = i + 1 < n ? &nodes[i + 1] : nullptr;
  }
  auto release = [list, nodes, n] {
    for (size_t i = 0; i < n; ++i) {
      free(nodes[i].DeviceName);
      free(nodes[i].SerialNumber);
    }
    free(nodes);
    free(list);
  };
  // A C function of the driver answers a failed allocation, as the driver does.
  // The release is built before the entry, so that a failure leaves no empty
  // entry behind for the driver's stop to call.
  try {
    std::function<void()> entry(release);
    s.records.emplace(list, std::move(entry));
  } catch (const std::bad_alloc &) {
    release();
    return -2006;
  }
  *ppList = list;
  *pCount = n;
  return result("QVGetDeviceList", "count=" + std::to_string(n));
}

long QVInitializeDevice(DWORD, const char *deviceId, HDevice *pHDevice) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  const std::string id = deviceId ? deviceId : "(first)";
  if (!pHDevice) return -2005;
  long code = 0;
  if (s.scenario.fails("QVInitializeDevice", &code)) return result("QVInitializeDevice", id);
  for (size_t i = 0; i < s.nodes.size(); ++i) {
    if (!deviceId || strcasecmp(deviceId, s.nodes[i].name.c_str()) == 0) {
      *pHDevice = HDevice(i + 1);
      s.open[*pHDevice] = i;
      return result("QVInitializeDevice", id);
    }
  }
  s.log.write("QVInitializeDevice " + id + " ret=-2019");
  return -2019;
}

long QVTerminateDevice(DWORD, HDevice *pHDevice) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  size_t node = 0;
  if (!deviceOf(pHDevice, &node)) return -2019;
  s.open.erase(*pHDevice);
  return result("QVTerminateDevice");
}

long QVGetDeviceAbility(DWORD, HDevice *pHDevice, void **ppAbility) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  size_t node = 0;
  if (!deviceOf(pHDevice, &node) || !ppAbility) return -2019;
  long code = 0;
  if (s.scenario.fails("QVGetDeviceAbility", &code)) return result("QVGetDeviceAbility");
  DEVICEABILITY_VER200 *a = *ppAbility ? static_cast<DEVICEABILITY_VER200 *>(*ppAbility)
                                       : newRecord<DEVICEABILITY_VER200>();
  if (!a) return -2006;
  a->Version = QV_RECORD_VERSION;
  a->Size = sizeof *a;
  a->BaseRes = 300;
  a->OpticalRes = 600;
  a->ADFMaxWidth = 2550;
  a->ADFMaxLength = 4200;
  a->LineartPixelBound = a->GrayPixelBound = a->ColorPixelBound = 8;
  a->DeviceType = 0x14;  // feeder with duplex
  a->ScanMethod = 0x50;
  a->HalftoneNum = 8;
  for (const qvdouble::Directive *d : s.scenario.all("ability")) {
    if (d->size() < 3) continue;
    const long v = strtol((*d)[2].c_str(), nullptr, 0);
    const std::string &f = (*d)[1];
    if (f == "LineartPixelBound") a->LineartPixelBound = BYTE(v);
    else if (f == "GrayPixelBound") a->GrayPixelBound = BYTE(v);
    else if (f == "ColorPixelBound") a->ColorPixelBound = BYTE(v);
    else if (f == "BaseRes") a->BaseRes = WORD(v);
    else if (f == "ADFMaxWidth") a->ADFMaxWidth = DWORD(v);
    else if (f == "ADFMaxLength") a->ADFMaxLength = DWORD(v);
    else if (f == "OpticalRes") a->OpticalRes = WORD(v);
    else if (f == "DeviceType") a->DeviceType = DWORD(v);
    else if (f == "ScanMethod") a->ScanMethod = DWORD(v);
    else if (f == "ScannerCapability0") a->ScannerCapability0 = DWORD(v);
    else if (f == "ScannerCapability1") a->ScannerCapability1 = DWORD(v);
    else if (f == "ScannerCapability2") a->ScannerCapability2 = DWORD(v);
    else if (f == "HalftoneNum") a->HalftoneNum = BYTE(v);
    else if (f == "FlatbedMaxWidth") a->FlatbedMaxWidth = DWORD(v);
    else if (f == "FlatbedMaxLength") a->FlatbedMaxLength = DWORD(v);
    else if (f == "LongPageLengthIndex") a->LongPageLengthIndex = BYTE(v);
    else if (f == "ImageType") a->ImageType = DWORD(v);
  }
  static char model[] = "QVDOUBLE", firmware[] = "9.87";
  a->pModelName = model;
  a->pFWVersion = firmware;
  *ppAbility = a;
  return result("QVGetDeviceAbility");
}

long QVDeviceStatus(DWORD, HDevice *) { return result("QVDeviceStatus"); }

long QVSetParameter(DWORD, HDevice *, SCANPARAMETER_VER200 *p) {
  if (p) job().param = *p;
  if (!p) return result("QVSetParameter", "null");
  if (++job().setParameterCalls == state().scenario.number("warm-up-call", 0)) {
    state().log.write("QVSetParameter warming-up ret=-2009");
    return -2009;
  }
  char d[256];
  snprintf(d, sizeof d, "mode=%u left=%u width=%u pixels=%u lines=%u feedlen=%u cache=%u/%u tune=%u,%u,%u,%u ext0=0x%x comp=%u",
           unsigned(p->ScanMode), unsigned(p->Left), unsigned(p->Width), unsigned(p->PixelNum), unsigned(p->LineNum),
           unsigned(p->DetectFeedLength), unsigned(p->CacheMode), unsigned(p->CacheSize),
           unsigned(p->TuneScanLengthTop), unsigned(p->TuneScanLengthBottom), unsigned(p->TuneScanLengthLeft),
           unsigned(p->TuneScanLengthRight), unsigned(p->ExtParam0), unsigned(p->Compression));
  return result("QVSetParameter", d);
}

long QVSetHWProcess(DWORD, HDevice *, HWIMAGEPROCPARAMETER_VER200 *p, DWORD side) {
  std::string d = "side=" + std::to_string(side);
  if (p)
    d += " crop=" + std::to_string(p->CropDeskew) + " margins=" + std::to_string(p->CropDeskewMarginTop) + "," +
         std::to_string(p->CropDeskewMarginBottom) + "," + std::to_string(p->CropDeskewMarginLeft) + "," +
         std::to_string(p->CropDeskewMarginRight) + " ao=" + std::to_string(p->AutoOrientation) +
         " rotate=" + std::to_string(p->Rotate);
  return result("QVSetHWProcess", d);
}

long QVSetGamma(DWORD, HDevice *, BYTE *, DWORD size, DWORD bits, DWORD filter, DWORD head) {
  return result("QVSetGamma", "size=" + std::to_string(size) + " bits=" + std::to_string(bits) +
                                  " channel=" + std::to_string(filter) + " head=" + std::to_string(head));
}

long QVRequestImageInfo(DWORD, HDevice *, void **ppInfo) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  if (!ppInfo) return -2005;
  IMAGEINFORMATION_VER200 *info = *ppInfo ? static_cast<IMAGEINFORMATION_VER200 *>(*ppInfo)
                                           : newRecord<IMAGEINFORMATION_VER200>();
  if (!info) return -2006;
  memset(info, 0, sizeof *info);
  info->Version = QV_RECORD_VERSION;
  info->Size = sizeof *info;
  if (job().shortInfo.Width) {
    *info = job().shortInfo;
  } else if (const qvdouble::Directive *d = s.scenario.find("image-info"); d && d->size() > 5) {
    info->Width = DWORD(strtoul((*d)[1].c_str(), nullptr, 0));
    info->Height = DWORD(strtoul((*d)[2].c_str(), nullptr, 0));
    info->ImageSize = DWORD(strtoul((*d)[3].c_str(), nullptr, 0));
    info->BytesPerLine = DWORD(strtoul((*d)[4].c_str(), nullptr, 0));
    info->ScanMode = DWORD(strtoul((*d)[5].c_str(), nullptr, 0));
  }
  *ppInfo = info;
  return result("QVRequestImageInfo");
}

long QVReadNVMData(DWORD, HDevice *pHDevice, void **ppData, long Tag, long *) {
  State &s = state();
  std::lock_guard<std::mutex> lock(s.mu);
  size_t node = 0;
  if (!deviceOf(pHDevice, &node) || !ppData || Tag != 0) return -2005;
  long code = 0;
  if (s.scenario.fails("QVReadNVMData", &code)) return result("QVReadNVMData");
  const long version = s.scenario.number("nvm-version", 200);
  const std::string &serial = s.nodes[node].serial;
  if (version == 100) {
    auto *r = newRecord<NVMDATA_VER100>();
    if (!r) return -2006;
    r->Version = 100;
    r->Size = sizeof *r;
    memcpy(r->SN, serial.data(), std::min(serial.size(), sizeof r->SN));
    setNvm(s.scenario, r);
    *ppData = r;
  } else {
    auto *r = newRecord<NVMDATA_VER200>();
    if (!r) return -2006;
    r->Version = BYTE(version);
    r->Size = sizeof *r;
    memcpy(r->SN, serial.data(), std::min(serial.size(), sizeof r->SN));
    setNvm(s.scenario, r);
    *ppData = r;
  }
  return result("QVReadNVMData", "version=" + std::to_string(version));
}

long QVWriteNVMData(DWORD, HDevice *, long Tag, long Type, void *pData, long) {
  std::string bytes;
  const long n = Type == 1 ? 1 : Type == 2 ? 2 : Type == 3 ? 4 : Type == 6 ? 6 : 0;
  for (long i = 0; pData && i < n; ++i) bytes += (i ? "," : "") + std::to_string(static_cast<BYTE *>(pData)[i]);
  return result("QVWriteNVMData",
                "tag=" + std::to_string(Tag) + " type=" + std::to_string(Type) + " bytes=" + bytes);
}

long QVTestNVM(DWORD, HDevice *) { return result("QVTestNVM"); }

long QVInitializeNVM(DWORD, HDevice *, NVMINITPARAMETER_VER200 *) { return result("QVInitializeNVM"); }

long QVGeneralOperation(DWORD, HDevice *, BYTE operation, DWORD tag, DWORD dataType, DWORD count, void *pData) {
  State &s = state();
  if (operation == QV_GENERAL_READ && pData && tag == 28) {
    auto *entries = static_cast<LONGPAGELENGTHINDEX *>(pData);
    size_t i = 0;
    for (const qvdouble::Directive *d : s.scenario.all("longpage")) {
      if (d->size() < 4 || (i + 1) * sizeof(LONGPAGELENGTHINDEX) > count) continue;
      entries[i].Description = BYTE(strtoul((*d)[1].c_str(), nullptr, 0));
      entries[i].ResDivideTen = BYTE(strtoul((*d)[2].c_str(), nullptr, 0));
      entries[i].Length = DWORD(strtoul((*d)[3].c_str(), nullptr, 0));
      ++i;
    }
  } else if (operation == QV_GENERAL_READ && pData) {
    for (const qvdouble::Directive *d : s.scenario.all("general")) {
      if (d->size() < 3 || strtoul((*d)[1].c_str(), nullptr, 0) != tag) continue;
      const unsigned long v = strtoul((*d)[2].c_str(), nullptr, 0);
      if (dataType == 7) *static_cast<WORD *>(pData) = WORD(v);
      else if (dataType == 8) *static_cast<DWORD *>(pData) = DWORD(v);
    }
  }
  return result("QVGeneralOperation", "op=" + std::to_string(operation) + " tag=" + std::to_string(tag) +
                                          " type=" + std::to_string(dataType) + " count=" + std::to_string(count));
}

long QVGetImprinterAbility(DWORD, HDevice *, void **) { return result("QVGetImprinterAbility"); }

long QVSetImprinterParameter(DWORD, HDevice *, ImprinterParameter *, BYTE *, BYTE *, BYTE *, BYTE *) {
  return result("QVSetImprinterParameter");
}

long QVStartJob(DWORD, HDevice *) {
  Job &j = job();
  j.pagesLeft = state().scenario.number("pages", 1);
  j.page = 0;
  j.piece = 0;
  j.inJob = true;
  return result("QVStartJob");
}

long QVSensorStatus(DWORD, HDevice *, long *pSensor, BYTE *pValue, int) {
  Job &j = job();
  const long code = result("QVSensorStatus");
  (void)pSensor;
  if (pValue) *pValue = (j.inJob ? j.pagesLeft : state().scenario.number("pages", 1)) > 0 ? 1 : 0;
  return code;
}

namespace {
// Makes the lent destination hold `needed` bytes; a refused grow ends the lend for
// the page, as in the driver.
bool growLend(QV_PAGE_DESTINATION *lend, bool refuseGrow, uint64_t needed) {
  if (needed <= lend->qwSize) return true;
  BYTE *buffer = nullptr;
  uint64_t size = 0;
  const bool grown =
      !refuseGrow && lend->pGrow && lend->pGrow(lend->pContext, needed, &buffer, &size) && size >= needed;
  result("QVPageGrow", "needed=" + std::to_string(needed) + (grown ? "" : " refused"));
  if (!grown) {
    *lend = QV_PAGE_DESTINATION{};
    return false;
  }
  lend->pBuffer = buffer;
  lend->qwSize = size;
  return true;
}

// Where one block of the page goes: into the lent destination when it holds the
// block (grown if need be), else the double's own buffer.
unsigned char *lentBlock(QV_PAGE_DESTINATION *lend, bool refuseGrow, size_t at, size_t n, unsigned char *own) {
  if (!lend->pBuffer || !growLend(lend, refuseGrow, at + n)) return own;
  memcpy(lend->pBuffer + at, own, n);
  return lend->pBuffer + at;
}

long startScan(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, const QV_PAGE_DESTINATION *destination) {
  Job &j = job();
  const qvdouble::Scenario &sc = state().scenario;
  const long pieces = std::max(1L, sc.number("pieces", 1));
  if (j.piece == 0 && j.pagesLeft <= 0) {
    result("QVStartScan", "no-paper");
    return -2015;
  }
  const long code = result("QVStartScan", j.piece ? "piece=" + std::to_string(j.piece + 1) : "");
  if (code) return code;
  if (j.piece == 0) {
    --j.pagesLeft;
    ++j.page;
  }
  const long page = j.page, piece = j.piece;
  j.piece = piece + 1 < pieces ? piece + 1 : 0;
  const long stallPage = sc.number("stall-page", 0);
  const SCANPARAMETER_VER200 p = j.param;
  const long block = sc.number("block", 0);
  const bool pattern = sc.find("pattern") != nullptr;
  bool blank = false;
  DWORD claim = 0;
  for (const qvdouble::Directive *d : sc.all("claim-block"))
    if (d->size() > 2 && strtol((*d)[1].c_str(), nullptr, 0) == page) claim = DWORD(strtoul((*d)[2].c_str(), nullptr, 0));
  for (const qvdouble::Directive *d : sc.all("blank-page"))
    if (d->size() > 1 && strtol((*d)[1].c_str(), nullptr, 0) == page) blank = true;
  std::vector<long> last = {-2022};
  for (const qvdouble::Directive *d : sc.all("callback-status"))
    if (d->size() > 2 && strtol((*d)[1].c_str(), nullptr, 0) == page) {
      last.clear();
      for (size_t i = 2; i < d->size() && last.size() < 6; ++i) last.push_back(strtol((*d)[i].c_str(), nullptr, 0));
    }
  if (piece + 1 < pieces) last = {-2038};
  size_t shortLines = SIZE_MAX;
  for (const qvdouble::Directive *d : sc.all("short-page"))
    if (d->size() > 2 && strtol((*d)[1].c_str(), nullptr, 0) == page) shortLines = strtoul((*d)[2].c_str(), nullptr, 0);
  const bool endsWithError = std::any_of(last.begin(), last.end(), [](long st) {
    return st != 0 && st != -2022 && st != -2038 && st != -3101;
  });
  j.shortInfo = IMAGEINFORMATION_VER200{};
  if (shortLines != SIZE_MAX && !endsWithError) {
    j.shortInfo.Version = QV_RECORD_VERSION;
    j.shortInfo.Size = sizeof j.shortInfo;
    j.shortInfo.Width = j.param.PixelNum;
    j.shortInfo.Height = DWORD(shortLines);
    j.shortInfo.BytesPerLine = j.param.BytesPerLine;
    j.shortInfo.ImageSize = DWORD(shortLines * j.param.BytesPerLine);
  }
  std::vector<long> endCall;
  for (const qvdouble::Directive *d : sc.all("end-call"))
    if (d->size() > 2 && strtol((*d)[1].c_str(), nullptr, 0) == page)
      for (size_t i = 2; i < d->size() && endCall.size() < 6; ++i) endCall.push_back(strtol((*d)[i].c_str(), nullptr, 0));
  QV_PAGE_DESTINATION lend{};
  if (destination && !sc.find("no-lend")) lend = *destination;
  const bool refuseGrow = sc.find("refuse-grow") != nullptr;
  const uint64_t growFirst = uint64_t(std::max(0L, sc.number("grow-first", 0)));
  j.stop = false;
  j.delivery = std::thread([=, &j]() mutable {
    // Piece k of n holds lines [k*L/n, (k+1)*L/n) of a page whose every line is one level.
    const size_t bpl = p.BytesPerLine, lines = p.LineNum;
    const size_t from = lines * size_t(piece) / size_t(pieces), to = lines * size_t(piece + 1) / size_t(pieces);
    size_t size = bpl * (to - from);
    std::vector<unsigned char> data(size, (unsigned char)(page * 17));
    if (blank)
      std::fill(data.begin(), data.end(), (unsigned char)255);
    else if (pattern)
      for (size_t i = 0; i < size; ++i) data[i] = (unsigned char)(i % bpl + 3 * (from + i / bpl) + 17 * page);
    else if (pieces > 1)
      for (size_t y = from; y < to; ++y) memset(data.data() + (y - from) * bpl, int((page * 17 + piece * 40) & 0xFF), bpl);
    if (shortLines < to - from) {
      if (endsWithError)
        size = bpl * shortLines;
      else
        std::fill(data.begin() + long(bpl * shortLines), data.end(), (unsigned char)0xEE);
    }
    STATUSLIST_VER200 sl{};
    sl.Version = 200;
    sl.Size = sizeof sl;
    if (page == stallPage) {
      while (!j.stop) std::this_thread::sleep_for(std::chrono::milliseconds(5));
      return;
    }
    if (growFirst && lend.pBuffer) growLend(&lend, refuseGrow, growFirst);
    if (claim) {
      // The claimed block asks the lend for its room first (it has no bytes to put there).
      if (lend.pBuffer) growLend(&lend, refuseGrow, claim);
      memset(sl.Status, 0, sizeof sl.Status);
      callback(APID, pHDevice, data.data(), claim, 0, long(p.PixelNum), &sl);
    }
    const size_t step = block > 0 ? size_t(block) : std::max<size_t>(size, 1);
    for (size_t at = 0; at < std::max<size_t>(size, 1) && !j.stop; at += step) {
      const size_t n = std::min(step, size - at);
      memset(sl.Status, 0, sizeof sl.Status);
      if (at + step >= size)
        for (size_t i = 0; i < last.size(); ++i) sl.Status[i] = last[i];
      unsigned char *block = lentBlock(&lend, refuseGrow, at, n, data.data() + at);
      callback(APID, pHDevice, block, DWORD(n), long(bpl ? n / bpl : 0), long(p.PixelNum), &sl);
    }
    if (!endCall.empty() && !j.stop) {
      memset(sl.Status, 0, sizeof sl.Status);
      for (size_t i = 0; i < endCall.size(); ++i) sl.Status[i] = endCall[i];
      callback(APID, pHDevice, nullptr, 0, 0, long(p.PixelNum), &sl);
    }
  });
  return 0;
}
}  // namespace

long QVStartScan(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long) {
  return startScan(APID, pHDevice, callback, nullptr);
}

long QVStartScanInto(DWORD APID, HDevice *pHDevice, ImageBackFunc callback, long,
                     const QV_PAGE_DESTINATION *destination) {
  return startScan(APID, pHDevice, callback, destination);
}

long QVStopScan(DWORD, HDevice *, long ctrl) {
  Job &j = job();
  j.stop = true;
  if (j.delivery.joinable()) j.delivery.join();
  if (ctrl) j.piece = 0;  // a cancelled page does not go on
  return result("QVStopScan", "ctrl=" + std::to_string(ctrl));
}

long QVStopJob(DWORD, HDevice *) {
  Job &j = job();
  j.stop = true;
  if (j.delivery.joinable()) j.delivery.join();
  j.inJob = false;
  return result("QVStopJob");
}

long QVReleasePaper(DWORD, HDevice *, long dir, long pages, long extra) {
  return result("QVReleasePaper",
                "dir=" + std::to_string(dir) + " pages=" + std::to_string(pages) + " extra=" + std::to_string(extra));
}

long QVResetCalibrationData(DWORD, HDevice *, DWORD *pPasses) {
  if (pPasses) *pPasses = DWORD(state().scenario.number("calibration-passes", 1));
  return result("QVResetCalibrationData");
}

long QVDoCalibrationData(DWORD, HDevice *) { return result("QVDoCalibrationData"); }

}  // extern "C"
