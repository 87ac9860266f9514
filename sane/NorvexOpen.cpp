// Opening a scanner: the device is found by name, the driver, the image library and the
// colour-matching library are loaded and started, the device's abilities and memory
// are read and the option table is built.
#include <dlfcn.h>
#include <libusb.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <new>
#include <string>

#include "NorvexConfig.h"
#include "NorvexDebug.h"
#include "NorvexDeviceList.h"
#include "XrlDeviceText.h"
#include "NorvexDriver.h"
#include "NorvexEntry.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"
#include "NorvexStatus.h"

namespace {

constexpr int kSerialSize = 32;

// "libusb:BBB:DDD": bus and address, each from the three digits inside the name.
bool parseUsbName(const char *name, int *bus, int *address) {
  // The prefix may stand anywhere in the name. "libusb:001:012" gives bus 1 and address 12. A bad
  // address after a good bus returns false with the bus already set.
  const char *p = strstr(name, "libusb:");
  *bus = *address = 0;
  if (!p) return false;
  p += 7;
  // Exactly three digits are needed; a shorter number fails at the colon or at the end of the
  // string, so nothing past the end is read. The result is written only on success.
  auto digits = [](const char *q, int *out) {
    int v = 0;
    for (int i = 0; i < 3; ++i) {
      if (q[i] < '0' || q[i] > '9') return false;
      v = v * 10 + (q[i] - '0');
    }
    *out = v;
    return true;
  };
  if (!digits(p, bus)) return false;
  const char *colon = strchr(p, ':');
  if (!colon) return false;
  return digits(colon + 1, address);
}

// Fills in the ids and the serial number of the USB device at the bus and address in the name,
// through a libusb context of its own. There is no error return: what cannot be read stays 0 or
// empty, and openDevice goes on with that.
void GetDeviceInfo(const char *name, int *bus, int *address, int *vid, int *pid, char *serial) {
  DBG(2, "=>GetDeviceInfo(), %s", name);
  *vid = *pid = 0;
  serial[0] = '\0';
  parseUsbName(name, bus, address);
  DBG(3, "USB Bus Number : %.3d", *bus);
  DBG(3, "USB Device Address : %.3d", *address);
  libusb_context *ctx = nullptr;
  if (libusb_init(&ctx) == 0) {
    libusb_device **list = nullptr;
    const ssize_t n = libusb_get_device_list(ctx, &list);
    for (ssize_t i = 0; i < n; ++i) {
      libusb_device *d = list[i];
      if (libusb_get_bus_number(d) != *bus || libusb_get_device_address(d) != *address) continue;
      libusb_device_descriptor desc{};
      if (libusb_get_device_descriptor(d, &desc) != 0) break;
      *vid = desc.idVendor;
      *pid = desc.idProduct;
      DBG(3, "USB VID : 0x%04X", *vid);
      DBG(3, "USB PID : 0x%04X", *pid);
      libusb_device_handle *h = nullptr;
      // Index 0 means the device has no serial number string. Opening can fail, for example for
      // want of access rights, and then the ids read above still stand.
      if (desc.iSerialNumber && libusb_open(d, &h) == 0) {
        unsigned char buf[kSerialSize] = {};
        // The length is one byte short of the zeroed buffer, so the text is terminated even when
        // it fills the space.
        libusb_get_string_descriptor_ascii(h, desc.iSerialNumber, buf, kSerialSize - 1);
        memcpy(serial, buf, kSerialSize - 1);
        serial[kSerialSize - 1] = '\0';
        libusb_close(h);
      }
      DBG(3, "USB SerialNumber : [ %s ]", serial);
      break;
    }
    if (n > 0) libusb_free_device_list(list, 1);
    libusb_exit(ctx);
  }
  DBG(2, "<=GetDeviceInfo()");
}

// Keeps the first line of the driver info file, at most 29 characters of it. With no file or an
// empty one the version is the word NULL as text, not a null pointer.
void readDriverVersion() {
  snprintf(g_szDriverVer, sizeof g_szDriverVer, "%s", "NULL");
  std::string text;
  if (NorvexReadConfigFile(kDriverInfoFileName, kConfigFileLimit, &text) && !text.empty()) {
    const std::string line = text.substr(0, text.find_first_of("\r\n"));
    snprintf(g_szDriverVer, sizeof g_szDriverVer, "%.29s", line.c_str());
  }
  DBG(3, "g_szDriverVer : %s", g_szDriverVer);
}

// Tries the versioned file name in both folders before the plain one in either, the backend's own
// folder first: four paths at most, which is what tries holds. With plain null there are at most
// two. dir is joined to the backend name without a slash, so g_szBackendCurrentPath must end in
// one.
void *loadFromBackendFolder(const char *versioned, const char *plain, const char *what) {
  const std::string dir = g_szBackendCurrentPath;
  const std::string fixed = std::string("/usr/local/lib64/sane/") + kBackendName + "/";
  std::string tries[4];
  int n = 0;
  if (!dir.empty()) tries[n++] = dir + kBackendName + "/" + versioned;
  tries[n++] = fixed + versioned;
  if (plain) {
    if (!dir.empty()) tries[n++] = dir + kBackendName + "/" + plain;
    tries[n++] = fixed + plain;
  }
  for (int i = 0; i < n; ++i) {
    void *h = dlopen(tries[i].c_str(), RTLD_LAZY | RTLD_LOCAL);
    if (h || i == n - 1) {
      DBG(3, "%s Path = %s", what, tries[i].c_str());
      if (!h) DBG(3, "!%s : %s", what, dlerror());
    }
    if (h) return h;
  }
  return nullptr;
}

int LoadLLD(const char *model) {
  DBG(2, "=>LoadLLD(), modelName = %s", model);
  g_hDLL = LoadDriverLibrary(model);
  DBG(3, "dlopen(g_hDLL<%p>)", g_hDLL);
  if (!g_hDLL) {
    DBG(1, "Failed to load LLD.");
    return 0;
  }
  BindDriver(g_hDLL);
  g_pInitStatus->loadLLD_success = SANE_TRUE;
  DBG(2, "<=LoadLLD()");
  return 1;
}

int LoadPixmend() {
  DBG(2, "=>LoadPixmend()");
  g_hPixmendLib = loadFromBackendFolder("libPixmend.so_x64_1.0_norvex_qz58", "libPixmend.so_x64_norvex_qz58",
                                        "Pixmend");
  DBG(3, "dlopen(g_hPixmendLib<%p>)", g_hPixmendLib);
  if (!g_hPixmendLib) {
    DBG(1, "Failed to load Pixmend.");
    return 0;
  }
  BindPixmend(g_hPixmendLib, &g_Pm);
  g_pInitStatus->loadPM_success = SANE_TRUE;
  DBG(2, "<=LoadPixmend()");
  return 1;
}

// This library is optional: openDevice ignores the result, so the scanner opens without it, and
// loadCM_success records which case it is. dlsym gives null for an entry the library lacks, so
// each pointer may be null even after a successful load.
int LoadColorMatchLib() {
  DBG(2, "=>LoadColorMatchLib()");
  g_hColorMatchLib = loadFromBackendFolder("libQVCMS.so_x64", nullptr, "ColorMatch lib");
  DBG(3, "dlopen(g_hColorMatchLib<%p>)", g_hColorMatchLib);
  if (!g_hColorMatchLib) {
    g_pInitStatus->loadCM_success = SANE_FALSE;
    return 0;
  }
  g_Cm.QV_Icc_SetProfile = dlsym(g_hColorMatchLib, "QV_Icc_SetProfile");
  g_Cm.QV_Icc_SetIntent = dlsym(g_hColorMatchLib, "QV_Icc_SetIntent");
  g_Cm.QV_Icc_Adjust = dlsym(g_hColorMatchLib, "QV_Icc_Adjust");
  g_Cm.QV_Icc_Convert2 = dlsym(g_hColorMatchLib, "QV_Icc_Convert2");
  g_pInitStatus->loadCM_success = SANE_TRUE;
  DBG(2, "<=LoadColorMatchLib()");
  return 1;
}

// The debug folder counts only when it is a real folder of root or this user that others
// cannot write to.
bool driverLogFolder() {
  struct stat st;
  // lstat does not follow links, so a link that leads to a folder is not taken for one.
  if (lstat("/tmp/DrvLog", &st) != 0 || !S_ISDIR(st.st_mode)) return false;
  if (st.st_uid != 0 && st.st_uid != getuid()) return false;
  return (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

void startImageLibraryDebug() {
  if (!g_Pm.g_SetDebugMode) return;
  if (!driverLogFolder() && sanei_debug_norvex_qz58.load() <= 0) return;
  const char *home = getenv("HOME");
  if (!home || home[0] != '/') {
    const passwd *pw = getpwuid(getuid());
    home = pw ? pw->pw_dir : nullptr;
  }
  if (!home) return;
  char path[512];
  // A path that does not fit is dropped whole, since a cut one would name another folder.
  if (snprintf(path, sizeof path, "%s/%s/", home, "PM_LOG") >= int(sizeof path)) return;
  DBG(3, "PM Log Path : %s", path);
  DBG(2, "=>SetDebugMode()");
  const long ret = g_Pm.g_SetDebugMode(0x40000005u, path);
  DBG(2, "<=SetDebugMode(), status = %ld", ret);
}

// Gives the device today's date when it has none. A single part that is 0 counts as no date, so an
// incomplete one is replaced, while a complete one is left alone.
void writeFirstScanDate(Norvex_Scanner *s) {
  const DeviceMemory m = Driver().Memory(s);
  if (m.firstScanYear != 0 && m.firstScanMonth != 0 && m.firstScanDay != 0) return;
  const time_t now = time(nullptr);
  struct tm t {};
  localtime_r(&now, &t);
  WORD date[3] = {WORD(t.tm_mon + 1), WORD(t.tm_mday), WORD(t.tm_year + 1900)};
  DBG(3, "Write first scan date");
  DBG(3, "Today is %d-%d-%d", date[2], date[0], date[1]);
  Driver().WriteFirstScanDate(date);
}

// Reads the overscan ranges the device supports, two values for each edge: tags 1 to 4 for top and
// bottom, 5 to 8 for left and right. BuildNewScanParameter later takes the maximum of each range.
// A failed read fails the open.
SANE_Status readOverScan(Norvex_Scanner *s) {
  const NorvexDriver &driver = Driver();
  const bool vert = driver.Has(s, DeviceCapability::VerticalOverScan);
  const bool horz = driver.Has(s, DeviceCapability::HorizontalOverScan);
  // The 300 keeps the divisions below from dividing by 0 when there is no optical resolution.
  const double r = OpticalResolution(s) > 0 ? OpticalResolution(s) : 300;
  // The second tag's value becomes the negative end of the range and the first tag's the positive
  // one. At 600 dots per inch, 60 and 30 give -1.27 mm to 2.54 mm. The step of 655 is about 0.01
  // mm in SANE's 16.16 fixed point.
  auto readPair = [&](DWORD attachTag, SANE_Range *range) -> SANE_Status {
    WORD attach = 0, truncate = 0;
    for (int k = 0; k < 2; ++k) {
      const SANE_Status st = driver.ReadGeneral(attachTag + k, 7, 1, k == 0 ? &attach : &truncate);
      if (st != SANE_STATUS_GOOD) return st;
    }
    *range = {SANE_FIX(-(truncate / r * 25.4)), SANE_FIX(attach / r * 25.4), 655};
    return SANE_STATUS_GOOD;
  };
  SANE_Status st = SANE_STATUS_GOOD;
  if (vert) {
    s->bSupportVertOverScan = 1;
    if ((st = readPair(1, &s->hw->overscan_top_range)) != SANE_STATUS_GOOD) return st;
    if ((st = readPair(3, &s->hw->overscan_bottom_range)) != SANE_STATUS_GOOD) return st;
  }
  if (horz) {
    s->bSupportHorzOverScan = 1;
    if ((st = readPair(5, &s->hw->overscan_left_range)) != SANE_STATUS_GOOD) return st;
    if ((st = readPair(7, &s->hw->overscan_right_range)) != SANE_STATUS_GOOD) return st;
  }
  return SANE_STATUS_GOOD;
}

// Fills the source list in the order of the table, leaving out what the device lacks. The duplex
// entry also sets g_bSupportDuplex, which later decides whether actualSource may pick duplex for
// Automatic.
SANE_Status buildSources(Norvex_Scanner *s) {
  Norvex_Device *hw = s->hw;
  const NorvexDriver &driver = Driver();
  const DeviceSources d = driver.Sources(s);
  g_bSupportDuplex = 0;
  s->bSupportLongPageScan = driver.Has(s, DeviceCapability::LongPages) ? 1 : 0;
  struct Entry {
    const char *name;        // the source list's text
    source_mode mode;        // the source
    bool present, longPage;  // flags: the device has it; it allows long pages
  };
  const Entry entries[] = {
      {"Automatic", QV_AUTOMATIC, d.automatic, true},
      {"Flatbed", QV_NORMAL, d.flatbed, false},
      {"ADF Duplex", QV_ADF_DUPLEX, d.duplex, true},
      {"ADF Front", QV_ADF, d.front, true},
      {"ADF Back", QV_ADF_REAR, d.back, true},
      {"Transparence", QV_TRANSPARENT, d.transparent, true},
      {"Merge Two Sides", QV_MERGE_TWO_SIDES, d.duplex, false},
  };
  for (const Entry &e : entries) {
    if (!e.present) continue;
    if (add_source_mode(hw, e.mode, e.name) != SANE_STATUS_GOOD) return SANE_STATUS_NO_MEM;
    // One source that allows long pages is enough, even where the capability query above said no.
    // So only a device with nothing but a flatbed and without that capability skips ReadLongPages.
    if (e.longPage) s->bSupportLongPageScan = 1;
    if (e.mode == QV_ADF_DUPLEX) g_bSupportDuplex = 1;
  }
  if (!hw->source_list[0]) return SANE_STATUS_INVAL;  // a device without any source cannot scan
  if (!s->bSupportLongPageScan) return SANE_STATUS_GOOD;
  const SANE_Status st = driver.ReadLongPages(s);
  if (st != SANE_STATUS_GOOD) return st;
  DBG(3, "bSupportLongPageScan = %d", s->bSupportLongPageScan);
  return SANE_STATUS_GOOD;
}

// Frees the handle and what it owns, and accepts one that is only half built: calloc left unfilled
// slots null, and free does nothing with null. The strings go before hw, which holds the lists.
void releaseHandle(Norvex_Scanner *s) {
  if (!s) return;
  FreeOptionValues(s);
  if (s->hw) {
    auto freeSlots = [](SANE_String_Const *list, int n) {
      for (int i = 0; i < n; ++i) free(const_cast<char *>(list[i]));
    };
    freeSlots(s->hw->color_list, 4);
    freeSlots(s->hw->source_list, 7);
    freeSlots(s->hw->ultrasonic_status_list, 3);
    freeSlots(s->hw->additional_length_detection_status_list, 3);
    freeSlots(s->hw->poweroff_status_list, 3);
    freeSlots(s->hw->powersaving_status_list, 3);
    free(s->hw);
  }
  free(s->pLongPageIndex);
  free(s);
}

// Starts the image library for the device (a scan-link one by its ids) and turns on
// every page operation it offers.
SANE_Status initImageLibrary(bool network) {
  unsigned int word = 0;
  long pm = ERR_NOTAVAILABLE;
  if (network) {
    char id[32];
    snprintf(id, sizeof id, "vid_%04X&pid_%04X", unsigned(g_nVid) & 0xFFFF, unsigned(g_nPid) & 0xFFFF);
    DBG(2, "=>PM_InitializeLibEx2()");
    if (g_Pm.g_InitializeLibEx2) pm = g_Pm.g_InitializeLibEx2(nullptr, id, nullptr, nullptr, &word);
    DBG(2, "<=PM_InitializeLibEx2(), status = %ld, dwSupportFunc = %u", pm, word);
  } else {
    DBG(2, "=>PM_InitializeLibEx()");
    if (g_Pm.g_InitializeLibEx) pm = g_Pm.g_InitializeLibEx(nullptr, &word);
    DBG(2, "<=PM_InitializeLibEx(), status = %ld, dwSupportFunc = %u", pm, word);
  }
  if (pm < 0) return SANE_STATUS_IO_ERROR;
  g_pInitStatus->init_PM_success = SANE_TRUE;
  for (int *flag : {&g_IMAGE_PROCESS_ENABLE_CROP_DESKEW, &g_IMAGE_PROCESS_ENABLE_AUTO_ORIENTATION,
                    &g_IMAGE_PROCESS_ENABLE_PUNCH_HOLE_REMOVAL, &g_IMAGE_PROCESS_ENABLE_BLANKPAGE_REMOVAL,
                    &g_IMAGE_PROCESS_ENABLE_ADV_COLORDROPOUT, &g_IMAGE_PROCESS_ENABLE_ADV_COLORDROPOUT_2,
                    &g_IMAGE_PROCESS_ENABLE_DESPECKLE, &g_IMAGE_PROCESS_ENABLE_BG_COLOR_SETTING,
                    &g_IMAGE_PROCESS_ENABLE_BG_PROCESS, &g_IMAGE_PROCESS_ENABLE_AUTO_COLOR_DETECTION,
                    &g_IMAGE_PROCESS_ENABLE_EDGE_CLEANUP, &g_IMAGE_PROCESS_ENABLE_GRAYSCALE,
                    &g_IMAGE_PROCESS_ENABLE_BINARIZATION, &g_IMAGE_PROCESS_ENABLE_MULTISTREAM,
                    &g_IMAGE_PROCESS_ENABLE_BOOK_SCAN_CORRECTION, &g_IMAGE_PROCESS_ENABLE_FORM_LINE_REMOVAL,
                    &g_IMAGE_PROCESS_ENABLE_PATCH_CODE_DETECTION, &g_IMAGE_PROCESS_ENABLE_MERGE_TWO_SIDES,
                    &g_IMAGE_PROCESS_ENABLE_COLOR_REGISTRATION})
    *flag = 1;
  return SANE_STATUS_GOOD;
}

// Finds the device, loads the libraries, starts the image library and opens the device, and only
// then reads from it to build the lists and options. A failure just returns its status:
// Unpublished releases the handle under construction, and the loaded libraries are left to
// NorvexOpen.
SANE_Status openDevice(SANE_String_Const devicename, SANE_Handle *handle) {
  // One scanner at a time, since the driver, the libraries and the device ids are kept in globals.
  if (g_pCurrentScanner) {
    DBG(1, "a scanner is already open in this process");
    return SANE_STATUS_DEVICE_BUSY;
  }
  if (!handle || !g_pInitStatus) return SANE_STATUS_INVAL;
  if (!g_pDeviceList || !g_pDeviceListEx) {
    DBG(3, "Empty device list.");
    UpdateScannerList();
  }
  std::string name = devicename ? devicename : "";
  if (name.empty()) {
    DBG(1, "devicename is empty!!");
    if (g_NumOfDevices == 0 || !g_pDeviceList || !g_pDeviceList[0]) return SANE_STATUS_INVAL;
    name = g_pDeviceList[0]->name;
    DBG(3, "Connect first device [ %s ].", name.c_str());
  }
  char prefix[10] = {};
  unsigned vid = 0, pid = 0;
  // The limit of 9 leaves room for the closing zero in prefix. The numbers are read as
  // hexadecimal, which suits "netscan:12:3A4". "libusb:001:012" gives 0x1 and 0x12 here, but only
  // the log sees them, as the USB branch takes its ids from GetDeviceInfo.
  if (sscanf(name.c_str(), "%9[^:]:%X:%X", prefix, &vid, &pid) < 1) prefix[0] = '\0';
  DBG(3, "[ %s ], [ %04X ], [ %04X ]", prefix, vid, pid);
  const bool network = strcmp(prefix, "netscan") == 0 && name.compare(0, 8, "netscan:") == 0;
  std::string model;
  char serial[kSerialSize] = {};
  if (network) {
    Device_NameInfo info{};
    if (!GetConnectedScannerName(&info, vid, pid)) return SANE_STATUS_INVAL;
    model = info.devModelName;
    g_nVid = int(vid);
    g_nPid = int(pid);
  } else {
    bool found = false;
    for (UINT i = 0; g_pDeviceList && g_pDeviceListEx && i < g_NumOfDevices; ++i) {
      // The name has to match in both lists at the same index before the model is taken from the
      // second. A name that is not listed is refused before a library is loaded.
      if (g_pDeviceList[i] && g_pDeviceListEx[i] && g_pDeviceList[i]->name && g_pDeviceListEx[i]->name &&
          name == g_pDeviceList[i]->name && name == g_pDeviceListEx[i]->name) {
        model = g_pDeviceListEx[i]->model ? g_pDeviceListEx[i]->model : "";
        found = true;
        break;
      }
    }
    if (!found) return SANE_STATUS_INVAL;
    int bus = 0, address = 0, v = 0, p = 0;
    GetDeviceInfo(name.c_str(), &bus, &address, &v, &p, serial);
    g_nBusNumber = bus;
    g_nDeviceAddress = address;
    g_nVid = v;
    g_nPid = p;
  }
  DBG(3, "ModelName = [ %s ]", model.c_str());
  readDriverVersion();
  if (!LoadLLD(model.c_str())) return SANE_STATUS_INVAL;
  if (!LoadPixmend()) return SANE_STATUS_INVAL;
  LoadColorMatchLib();

  auto *hw = static_cast<Norvex_Device *>(calloc(1, sizeof(Norvex_Device)));
  auto *s = static_cast<Norvex_Scanner *>(calloc(1, sizeof(Norvex_Scanner)));
  if (!hw || !s) {
    free(hw);
    free(s);
    return SANE_STATUS_NO_MEM;
  }
  s->hw = hw;
  // Released on every way out but success, a thrown bad_alloc included.
  struct Unpublished {
    Norvex_Scanner *s;  // the handle being opened; null once published
    ~Unpublished() { releaseHandle(s); }
  } unpublished{s};
  // calloc left 0 here, which is a valid descriptor; -1 says there is none.
  s->pipe = -1;
  snprintf(s->szModelName, sizeof s->szModelName, "%s", model.c_str());
  DBG(3, "szModelName : %s", s->szModelName);
  // Has to come before initImageLibrary for the debug mode to be set while the library starts.
  startImageLibraryDebug();

  if (initImageLibrary(network) != SANE_STATUS_GOOD) return SANE_STATUS_IO_ERROR;

  SANE_Status st = Driver().Open(s, network, serial);
  // ReadScannerNVRAM can return false and leave the status good; that becomes an I/O error, so the
  // failure is not lost.
  if (st == SANE_STATUS_GOOD && !ReadScannerNVRAM(s, &st) && st == SANE_STATUS_GOOD) st = SANE_STATUS_IO_ERROR;
  if (st != SANE_STATUS_GOOD) {
    return st;
  }
  writeFirstScanDate(s);
  for (int k = 0; k < 4; ++k)
    for (int i = 0; i < 256; ++i) s->gamma_table[k][i] = i;

  const NorvexDriver &driver = Driver();
  const bool ultrasonic = driver.Has(s, DeviceCapability::Ultrasonic);
  s->bSupportPowerSaving = driver.Has(s, DeviceCapability::PowerSaving) ? 1 : 0;
  s->bSupportPoweroff = driver.Has(s, DeviceCapability::PowerOff) ? 1 : 0;
  // From here on a step that can fail runs only while st is good, so the first failure skips the
  // others and its status is the one returned.
  for (auto [mode, text] : {std::pair<color_mode, const char *>{QV_THRESHOLDED, "Lineart"},
                            {QV_GRAYSCALE, "Gray"}, {QV_TRUECOLOR, "Color"},
                            {QV_AUTO_DETECTION, "Auto Color Detection"}})
    if (st == SANE_STATUS_GOOD) st = add_color_mode(hw, mode, text);
  if (st == SANE_STATUS_GOOD) st = Init_ultrasonic_status_list(hw, ultrasonic);
  if (st == SANE_STATUS_GOOD) {
    // The third slot stays null from calloc and ends the list, as SANE string lists need. The
    // texts are copied to the heap because releaseHandle frees them.
    hw->additional_length_detection_status_list[0] = strdup("Disable");
    hw->additional_length_detection_status_list[1] = strdup("Enable");
    if (!hw->additional_length_detection_status_list[0] || !hw->additional_length_detection_status_list[1])
      st = SANE_STATUS_NO_MEM;
  }
  if (st == SANE_STATUS_GOOD) st = Init_powersaving_status_list(hw, s->bSupportPowerSaving);
  if (st == SANE_STATUS_GOOD) st = Init_poweroff_status_list(hw, s->bSupportPoweroff);
  if (st == SANE_STATUS_GOOD) st = readOverScan(s);
  if (st == SANE_STATUS_GOOD) st = buildSources(s);
  g_bUpdateMultistreamInfo = 1;
  if (st == SANE_STATUS_GOOD) st = InitSANEOptions(s);
  if (st != SANE_STATUS_GOOD) {
    return st;
  }
  if (network) {
    g_OpenNetworkDevice.isOpen = true;
    g_OpenNetworkDevice.vid = vid;
    g_OpenNetworkDevice.pid = pid;
    XRL_Device_Info xrl{};
    // The serial number only names the open device: without memory for the
    // file's path it stays empty.
    try {
      // Left uncaught, bad_alloc would reach NorvexOpen and fail the whole open after
      // g_OpenNetworkDevice has already been marked open.
      if (ReadXrlFile(XrlDeviceFilePath().c_str(), &xrl))
        snprintf(g_OpenNetworkDevice.serial, sizeof g_OpenNetworkDevice.serial, "%s", xrl.xrlDevSerialNumber);
    } catch (const std::bad_alloc &) {
    }
  }
  // Published only now: a failed open leaves no current scanner behind.
  unpublished.s = nullptr;
  // The release order makes everything written to s visible to a thread that loads this pointer
  // with acquire. unpublished is emptied first, or leaving the function would free the handle just
  // published.
  __atomic_store_n(&g_pCurrentScanner, s, __ATOMIC_RELEASE);
  *handle = s;
  return SANE_STATUS_GOOD;
}

}  // namespace

// A second open while a scanner is in use comes back busy with g_pCurrentScanner still set, so
// CloseDriver is not called and the open scanner keeps its libraries. bad_alloc is turned into a
// status here, because SANE callers use a C interface and expect no exception.
SANE_Status NorvexOpen(SANE_String_Const devicename, SANE_Handle *handle) {
  DBG(2, "=>sane_open(), %s", devicename ? devicename : "(null)");
  // The device list's lock first, as get-devices takes them; held throughout, since the
  // open reads the list.
  std::lock_guard<std::recursive_mutex> startup(g_StartupLock);
  std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
  SANE_Status st;
  try {
    st = openDevice(devicename, handle);
  } catch (const std::bad_alloc &) {
    st = SANE_STATUS_NO_MEM;
  }
  // A failed open stops and unloads what it started; a later open starts afresh.
  if (st != SANE_STATUS_GOOD && !g_pCurrentScanner) CloseDriver();
  DBG(2, "<=sane_open(), status = %s", get_error_string(st));
  return st;
}

const SANE_Option_Descriptor *NorvexGetOptionDescriptor(SANE_Handle handle, SANE_Int option) {
  DBG(3, "=>sane_get_option_descriptor()");
  auto *s = static_cast<Norvex_Scanner *>(handle);
  // Open and close change the handle under this lock.
  std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
  // A handle other than the open one is turned away by comparing pointers, before anything in it
  // is read.
  if (!s || s != g_pCurrentScanner || option < 0 || option >= NUM_OPTIONS) {
    DBG(3, "<=sane_get_option_descriptor(), option = 0");
    return nullptr;
  }
  DBG(3, "<=sane_get_option_descriptor(), option = %d, name = %s", option,
      s->opt[option].name ? s->opt[option].name : "(null)");
  // The descriptor lies inside the handle, so the pointer outlives the lock but is valid only as
  // long as the handle is.
  return &s->opt[option];
}
