// Library start and stop with reference counting, and the debug mode setter.
// Only the first start reads the debug settings, loads the run-time JPEG
// library and resets the modules; only the last stop resets them again and
// unloads the JPEG library. The last stop leaves the library as it was before
// the first start, so that a program may start and stop it many times with the
// same results. One mutex keeps starts and stops of several clients in one
// process from interleaving.
#include <atomic>
#include <cstdio>
#include <cstring>
#include <mutex>
#include <string>

#include "api/PMCropInterface.h"
#include "api/PMExportFrame.h"
#include "api/PMLibrary.h"
#include "api/PMMultiCropSet.h"
#include "api/QorloManager.h"
#include "bgp/BGP.h"
#include "carriersheet/CarrierSheet.h"
#include "cdc/CDC.h"
#include "color/Color.h"
#include "core/PMDebug.h"
#include "core/PMBlockCache.h"
#include "core/PMMemory.h"
#include "core/PMSettings.h"
#include "core/PMWorkers.h"
#include "core/Pixmend.h"
#include "core/QLServices.h"
#include "geometry/Geometry.h"
#include "jpeg/Jpeg.h"
#include "jpegentries/PMJpegCodecEntries.h"
#include "orientation/Orientation.h"
#include "recognition/Recognition.h"
#include "structure/Structure.h"

int32_t nPMSetDebugMode = 0;

namespace {

// Shown in the version lines of the log: the i386 edition has no OpenMP.
#ifdef _OPENMP
constexpr int kOpenMP = 1;
#else
constexpr int kOpenMP = 0;
#endif

constexpr int kIniPathMax = 260;

std::mutex g_lifecycleMutex;  // starts, stops and SetDebugMode
std::mutex g_deviceMutex;
char g_device[PM_DEVICE_TEXT_MAX + 1] = "";
// The orientation module holds the detector other modules read.
std::atomic<PMDetectAngleFunc> &g_detector = AOInstalledDetector();
std::atomic<PMAOCompanionFunc> g_companion{nullptr};

// Debug settings before the first start, put back by the last stop unless the
// caller set its own while the library ran.
struct DebugBeforeStart {
  bool valid = false;                   // flag: the settings below were saved
  int32_t setMode = 0;                  // nPMSetDebugMode as it was
  uint32_t word = 0;                    // debug level word as it was
  char folder[sizeof DebugPath] = "";   // debug folder as it was
};
DebugBeforeStart g_debugBefore;  // under g_lifecycleMutex

void keepDebugSettings() {
  g_debugBefore.valid = true;
  g_debugBefore.setMode = nPMSetDebugMode;
  g_debugBefore.word = nDebugLevel;
  CopyDebugFolder(g_debugBefore.folder, sizeof g_debugBefore.folder);
}

void restoreDebugSettings() {
  if (!g_debugBefore.valid) return;
  g_debugBefore.valid = false;
  SetDebugState(g_debugBefore.word, g_debugBefore.folder);
  nPMSetDebugMode = g_debugBefore.setMode;
}

// What the exports and the logger keep between calls.
void resetFrameState() {
  g_detector.store(nullptr);
  g_companion.store(nullptr);
  PMFormLinesResetState();
  PMColorExportsResetState();
  PMGeometryExportsResetState();
  PMJpegExportsResetState();
  PMCropInterfaceResetState();
  PMMerge2SideResetState();
  PMDetectAngleForgetSettings();
  ClockIntervalReset();
}

long orientationCompanion(void) { return 0; }

// Debug word as callers give it: a level of 1 or 2 becomes 3.
uint32_t adjustedWord(uint32_t word) {
  const uint32_t low = word & 0xF;
  return (low == 1 || low == 2) ? (word & ~0xFu) | 3u : word;
}

void setDevice(const char *device) {
  std::lock_guard<std::mutex> lock(g_deviceMutex);
  g_device[0] = '\0';
  if (device) {
    const size_t n = strnlen(device, PM_DEVICE_TEXT_MAX);
    memcpy(g_device, device, n);
    g_device[n] = '\0';
  }
}

// Debug folder text with a trailing separator; false when it does not fit.
bool withSeparator(const char *folder, bool backslashCounts, char *out, size_t size) {
  const size_t n = strlen(folder);
  const bool ends = n > 0 && (folder[n - 1] == '/' || (backslashCounts && folder[n - 1] == '\\'));
  const int w = snprintf(out, size, "%s%s", folder, ends ? "" : "/");
  return w > 0 && static_cast<size_t>(w) < size;
}

void useDefaultDebugFolder() {
  char folder[sizeof DebugPath];
  GetDefaultDebugFolder(folder, sizeof folder);
  SetFixedFolder(folder);
}

// Debug settings of the first start from section "Pixmend" of Pixmend.ini.
void readDebugSettings() {
  // The word takes effect once the folder is known, so that nothing is
  // logged into the previous folder meanwhile.
  bool fromFile = false;
  uint32_t word = nDebugLevel;
  uint64_t level = 0;
  int size = sizeof level;
  if (ReadIniFile(PM_INI_DEFAULT_NAME, PM_INI_MAIN_SECTION, "DEBUGLEVEL", &level, &size, 'x') == 0) {
    word = adjustedWord(static_cast<uint32_t>(level));
    fromFile = true;
    if (level != 0) {
      int32_t images = 0;
      size = sizeof images;
      if (ReadIniFile(PM_INI_DEFAULT_NAME, PM_INI_MAIN_SECTION, "DEBUGIMAGE", &images, &size, 'i') == 0 &&
          images == 1)
        word |= PM_DBG_IMAGES;
    }
  }
  char path[kIniPathMax + 1] = "";
  size = sizeof path;
  if (ReadIniFile(PM_INI_DEFAULT_NAME, PM_INI_MAIN_SECTION, "DEBUGPATH", path, &size, 's') == 0) {
    char folder[sizeof DebugPath];
    if (withSeparator(path, true, folder, sizeof folder)) {
      SetFixedFolder(folder);
      fromFile = true;
    } else {
      char kept[sizeof DebugPath];
      CopyDebugFolder(kept, sizeof kept);
      PMLOG(0x80000001, "DEBUGPATH is too long; kept %s\n", kept);
    }
  }
  nDebugLevel = word;
  if (word != 0) {
    DebugVarInitilize(word, nullptr);
    char dir[kIniPathMax] = "";
    GetCurrentPath(sizeof dir, dir);
    MDBG(1, "", "", "***** Location of Pixmend : %s\n", dir);
  }
  char version[64];
  GetVersionText(sizeof version - 1, version);
  version[sizeof version - 1] = '\0';
  MDBG(1, "", "", "***** Pixmend version: %s, OpenMP=%d\n", version, kOpenMP);
  if (fromFile) {
    char folder[sizeof DebugPath];
    CopyDebugFolder(folder, sizeof folder);
    PMLOG(0x80000001,
          "Read Debug settings from INI file. HasReadFromINI=%d, nDebugLevel=0x%08X, DebugPath=%s\n", 1,
          nDebugLevel.load(), folder);
  }
}

// A switch of the device's settings: true when it is present and not 0.
bool deviceSwitchOn(const char *key) {
  char device[PM_DEVICE_TEXT_MAX + 1];
  PMGetLibraryDevice(device, sizeof device);
  int32_t value = 0;
  int size = sizeof value;
  return ReadScannerSettings(PM_INI_DEFAULT_NAME, device, key, &value, &size, 'i') == 0 && value != 0;
}

// The run-time JPEG library, from the library's own directory only, or by the
// bare file name through the system's search path; never from the working directory.
void loadLibJpeg() {
  const bool defaultName = deviceSwitchOn("PMLoadLibJpegWithDefaultName");
  if (deviceSwitchOn("PMDisableLibJpeg")) {
    PMLOG(0x80000001, "User sets to disable LibJpeg. Throw an exception to disable libjpeg...\n");
    jpgDoRunLibJPEG(1);
    return;
  }
  if (jpgPMIsLibJPEGLoaded()) return;
  PMLOG(0x80000001, "Load libjpeg.\n");
  char dir[kIniPathMax] = "";
  const bool haveDir = GetCurrentPath(sizeof dir, dir) > 0;
  auto tryLoad = [](const std::string &path) {
    long status = 0;
    jpgLibJPEGLoadLibrary(path.c_str(), &status);
    return jpgPMIsLibJPEGLoaded() != 0;
  };
  bool loaded = haveDir && tryLoad(std::string(dir) + "libjpeg-turbo.so");
  char name[64];
  if (!loaded && defaultName && jpgLibJPEGGetLibraryFileName(name, sizeof name)) {
    loaded = (haveDir && tryLoad(std::string(dir) + name)) || tryLoad(name);
  }
  if (!loaded) {
    PMLOG(0x80000001, "Load libjpeg failed! Throw an exception to disable libjpeg...\n");
    jpgDoRunLibJPEG(1);
  }
}

void resetModules() {
  bgpClearRunning();
  PMCropStartOver();
  cdcStop();
  jpgEncoderStop();
  jpgDecoderStop();
  pcrClearRunning();
  jpgPMReset(nullptr, 1);
  jpgReset(nullptr, 1);
  long status = 0;
  cfpReset(0, &status);
  cfpReset(1, &status);
}

void logVersion(const char *format) {
  char version[64];
  GetVersionText(sizeof version - 1, version);
  version[sizeof version - 1] = '\0';
  MDBG(0x80000001, "", "", format, PM_SOURCE_FILE, __LINE__, "TerminateLib", version, kOpenMP);
}

}  // namespace

// Read without the lifecycle lock: modules reset during a start may ask.
long GetInitializeStatus() { return __atomic_load_n(&nPMInitializeCount, __ATOMIC_ACQUIRE); }

void PMGetLibraryDevice(char *out, size_t size) {
  if (!out || size == 0) return;
  std::lock_guard<std::mutex> lock(g_deviceMutex);
  snprintf(out, size, "%s", g_device);
}

void PMSettingsSection(const NIDATA *ni, char *out, size_t size) {
  PMModelText(ni, out, size);
  if (out && size > 0 && out[0] == '\0') PMGetLibraryDevice(out, size);
}

PMDetectAngleFunc PMGetOrientationDetector() {
  if (const auto d = PMGetOrientationDetectorDouble().get()) return d();
  return g_detector.load();
}
PMAOCompanionFunc PMGetOrientationCompanion() { return g_companion.load(); }

extern "C" PM_EXPORT long InitializeLibEx2(const char *, const char *pDevice, void *, void *,
                                           unsigned int *pStatus) try {
  if (pStatus) *pStatus = 0;
  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
  PMLOG(0x80000001, "In\n");
  const int32_t before = nPMInitializeCount;
  __atomic_store_n(&nPMInitializeCount, before < 0 ? 1 : before + 1, __ATOMIC_RELEASE);
  // A start that fails by exception is no start: the caller will not stop it,
  // and the next start must still be the first.
  struct UndoCount {
    int32_t before;                     // start count before this start
    bool kept = false;                  // flag: the start succeeded; the count stays
    ~UndoCount() {
      if (!kept) __atomic_store_n(&nPMInitializeCount, before, __ATOMIC_RELEASE);
    }
  } undo{before};
  const bool first = before <= 0;

  if (first) {
    keepDebugSettings();
    if (!nPMSetDebugMode) {
      DebugVarInitilize(0, "");
      nPMSetDebugMode = 1;
      PMLOG(0x80000001, "In...Set debug info.\n");
      useDefaultDebugFolder();
    }
    readDebugSettings();
    QorloReadSettings();
  }

  PMLOG(0x80000001, "Enable JpegEncoderFunc and JpegDecoderFunc.\n");
  setDevice(pDevice);
  if (first) {
    // The firm variant of the blank-page decisions, for devices whose settings ask for it.
    char device[PM_DEVICE_TEXT_MAX + 1];
    PMGetLibraryDevice(device, sizeof device);
    int32_t firm = 0;
    int size = sizeof firm;
    if (ReadScannerSettings(PM_INI_DEFAULT_NAME, device, "FirmVariant", &firm, &size, 'i') == 0 && firm == 1)
      PMSetFirmVariant(1);
  }

  if (nPMInitializeCount <= 1) {
    g_detector.store(DetectAngle);
    g_companion.store(&orientationCompanion);
    PMLOG(0x80000001, "Set to use Norvex AO.\n");
    long status = 0;
    IdentifyProductSetting(nullptr, nullptr, &status);
  }

  if (first) {
    PMLOG(0x80000001, "Reset the algorithms (BGP, CDC, M2S, JPG, PCR, CFP) state. nPMInitializeCount = %d\n", 1);
    loadLibJpeg();
    resetModules();
  }
  undo.kept = true;
  PMLOG(0x80000001, "Out: Success, PMInitializeCount = %d, DebugLevel = 0x%X\n", nPMInitializeCount, nDebugLevel.load());
  return 0;
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}

extern "C" PM_EXPORT long InitializeLib(const char *pReserved) try {
  return InitializeLibEx2(pReserved, nullptr, nullptr, nullptr, nullptr);
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}

extern "C" PM_EXPORT long InitializeLibEx(const char *pReserved, unsigned int *pStatus) try {
  return InitializeLibEx2(pReserved, nullptr, nullptr, nullptr, pStatus);
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}

extern "C" PM_EXPORT long TerminateLib(void) try {
  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
  PMLOG(0x80000001, "In: TerminateLib\n");
  if (nPMInitializeCount > 0) __atomic_store_n(&nPMInitializeCount, nPMInitializeCount - 1, __ATOMIC_RELEASE);
  AOGetTemplates(1);
  QLFreeAllPools();
  if (nPMInitializeCount >= 1) {
    PMLOG(0x80000001, "Out: TerminateLib, nPMInitializeCount = %d\n", nPMInitializeCount);
    return 0;
  }
  PMLOG(0x80000001, "Reset the algorithms (BGP, CDC, M2S, JPG, PCR, CFP) state. nPMInitializeCount = %d\n",
        nPMInitializeCount);
  logVersion("[%s:%d] %s Pixmend version: %s, OpenMP=%d\n");
  PMSetFirmVariant(0);
  resetModules();
  MultiStreamReset();
  {
    // Flatbed documents no caller fetched go with the last stop.
    PMMultiCropLock lock;
    PMMultiCropRelease(lock.set());
  }
  jpgLibJPEGFreeLibrary();
  MRTDReaderTerminal();
  if (nDebugLevel & PM_DBG_MEMORY) {
    PMLOG(0x80000001, "Out: Current memory usage: %u\n", MemoryUsage_Current());
    PMLOG(0x80000001, "Out: Maximum memory usage: %u\n", MemoryUsage_Max());
  }
  MemoryUsage_Reset();
  pmblocks::ReleaseAll();
  pmStopWorkers();
  PMLOG(0x80000001, "Out: TerminateLib, nPMInitializeCount = %d\n", nPMInitializeCount);
  MDBG(1, "", "", "\n\n\n");
  resetFrameState();
  restoreDebugSettings();
  return 0;
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}

extern "C" PM_EXPORT long SetDebugMode(unsigned int nDebugLevelIn, const char *pPath) try {
  std::lock_guard<std::mutex> lock(g_lifecycleMutex);
  PMLOG(0x80000001, "In\n");
  const bool wasOff = nDebugLevel == 0;
  // Word and folder change together: logging threads never pair the new word
  // with the old folder or read a folder half written.
  char folder[sizeof DebugPath] = "";
  const char *newFolder = nullptr;
  if (pPath) {
    if (pPath[0] == '\0') {
      GetDefaultDebugFolder(folder, sizeof folder);
      newFolder = folder;
    } else if (withSeparator(pPath, false, folder, sizeof folder)) {
      newFolder = folder;
    } else {
      char kept[sizeof DebugPath];
      CopyDebugFolder(kept, sizeof kept);
      PMLOG(0x80000001, "Debug folder too long; kept %s\n", kept);
    }
  }
  SetDebugState(adjustedWord(nDebugLevelIn), newFolder);
  nPMSetDebugMode = 1;
  // Settings the caller gives while the library runs outlast its stop.
  if (nPMInitializeCount > 0) g_debugBefore.valid = false;
  if (wasOff) {
    char dir[kIniPathMax] = "";
    GetCurrentPath(sizeof dir, dir);
    char version[64];
    GetVersionText(sizeof version - 1, version);
    version[sizeof version - 1] = '\0';
    MDBG(1, "", "", "***** Current Path : %s\n", dir);
    MDBG(1, "", "", "***** Pixmend version: %s, OpenMP=%d\n", version, kOpenMP);
  }
  PMLOG(0x80000001, "Out\n");
  return 0;
} catch (...) {
  return PMExportFailure(__func__, nullptr);
}
