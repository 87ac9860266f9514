/*
 * Finds the status-monitor library at run time and keeps its handle and function pointers in the
 * one global gMonitor. A load drops the previous library, tries the candidate paths in order,
 * binds each function by name and then asks the library for its printers. The index found there
 * goes to SelectedPrinter, which turns it into the record for later monitor calls. The pointers
 * stay valid only until the next load or unload.
 */
#include "monitor_binding.h"

#include <dlfcn.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "filter_log.h"
#include "platform.h"

StatusMonitorApi gMonitor;

namespace {

// A Toolfd containing ".." adds no path. For "/opt/x" the result ends with
// "/opt/Wardix//opt/x/Velmon.so" and "/opt/x/Velmon.so"; for "x" only the path under /opt/Wardix
// is added.
std::vector<std::string> LibraryPaths(const char* Toolfd) {
  std::vector<std::string> paths = {"/usr/bin/Velmon.so", "/usr/lib64/Velmon.so",
                                    "/opt/StatusMonitor/Velmon.so"};
  if (!Toolfd || !*Toolfd || strstr(Toolfd, "..")) return paths;
  paths.push_back(std::string("/opt/Wardix/") + Toolfd + "/Velmon.so");
  // Nothing is loaded relative to the working folder.
  if (Toolfd[0] == '/') paths.push_back(std::string(Toolfd) + "/Velmon.so");
  return paths;
}

template <typename Fn>
void Bind(void* handle, const char* name, Fn* out) {
  // Clears any older error, so the text read after a failed dlsym belongs to this lookup.
  dlerror();
  void* sym = dlsym(handle, name);
  if (!sym) {
    const char* err = dlerror();
    DbgMessage("LoadStatusMonitor", "%s", err ? err : name);
    *out = nullptr;
    return;
  }
  *out = reinterpret_cast<Fn>(sym);
}

}  // namespace

// TRUE means only that a library was opened: functions may be unbound and the list may be empty.
// myPrinters needs room for VELMON_MAX_PRINTERS records, because that many are zeroed.
BOOL LoadStatusMonitor(PrinterAttribute* myPrinters, int* printerNumber, int* SelectPrnter,
                       const char* PrinterName, const char* Toolfd) {
  *printerNumber = 0;
  *SelectPrnter = -1;
  UnloadStatusMonitor();
  for (const std::string& path : LibraryPaths(Toolfd)) {
    void* handle = dlopen(path.c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (!handle) {
      LOG("Open %s fail!", path.c_str());
      continue;
    }
    LOG("Open %s succ.", path.c_str());
    gMonitor.handle = handle;
    break;
  }
  if (!gMonitor.handle) return FALSE;

  void* h = gMonitor.handle;
  Bind(h, "GetPrinterList_s", &gMonitor.fnGetPrinterList_s);
  Bind(h, "SendPrinterControl", &gMonitor.fnSendPrinterControl);
  Bind(h, "QueryPrinterStatus", &gMonitor.fnQueryPrinterStatus);
  Bind(h, "WriteCancelPrinterJob", &gMonitor.fnWriteCancelPrinterJob);
  Bind(h, "ReadWriteMemory", &gMonitor.fnReadWriteMemory);
  Bind(h, "IsPSMRunning", &gMonitor.fnIsPSMRunning);
  Bind(h, "ReadWriteMemoryEx", &gMonitor.fnReadWriteMemoryEx);
  Bind(h, "WeakupNetPrinter", &gMonitor.fnWeakupNetPrinter);

  if (gMonitor.fnGetPrinterList_s) {
    memset(myPrinters, 0, sizeof(PrinterAttribute) * VELMON_MAX_PRINTERS);
    int count = 0;
    int rc = gMonitor.fnGetPrinterList_s(myPrinters, VELMON_MAX_PRINTERS, &count);
    // A failing code is only logged; the records counted are still used.
    if (rc != 0) LOG("GetPrinterList_s failed. rc = %d", rc);
    // The count comes from the library: only the records we passed are used.
    if (count < 0) count = 0;
    if (count > VELMON_MAX_PRINTERS) count = VELMON_MAX_PRINTERS;
    *printerNumber = count;
    for (int i = 0; i < count; ++i) {
      // Both names are terminated before strcmp reads them, as the library may fill a field
      // completely.
      myPrinters[i].PrinterName[sizeof myPrinters[i].PrinterName - 1] = '\0';
      myPrinters[i].PortName[sizeof myPrinters[i].PortName - 1] = '\0';
      if (PrinterName && strcmp(myPrinters[i].PrinterName, PrinterName) == 0) *SelectPrnter = i;
    }
  }
  LOG("SelectPrnter = %d", *SelectPrnter);
  return TRUE;
}

void UnloadStatusMonitor() {
  if (gMonitor.handle) dlclose(gMonitor.handle);
  gMonitor = StatusMonitorApi();
}

void SelectedPrinter(const PrinterAttribute* myPrinters, int printerNumber, int SelectPrnter,
                     const char* PrinterName, const char* PortName, PrinterAttribute* out) {
  memset(out, 0, sizeof *out);
  // Index -1, or one past the count, falls through to the record built from the queue's own name
  // and port.
  if (SelectPrnter >= 0 && SelectPrnter < printerNumber && SelectPrnter < VELMON_MAX_PRINTERS) {
    memcpy(out, &myPrinters[SelectPrnter], sizeof *out);
    return;
  }
  CopyText(out->PrinterName, sizeof out->PrinterName, PrinterName);
  CopyText(out->PortName, sizeof out->PortName, PortName);
}
