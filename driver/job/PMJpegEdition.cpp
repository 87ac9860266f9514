// Start, stop, debug mode and version of the driver's library edition. The
// library's lines of this edition go to their own log file.
#include "job/PMJpegEdition.h"

#include <atomic>
#include <mutex>
#include <cstdio>
#include <cstring>
#include <sys/stat.h>

#include <string>

#include "core/PMDebug.h"
#include "jpeg/Jpeg.h"
#include "core/PMMemory.h"
#include "core/PMSettings.h"
#include "job/EditionExport.h"

#define EDLOG(level, fmt, ...) \
  MDBG((level), "PMJPGDebugLog.Log", "", "[%s:%d] %s " fmt, "./Interface.c", __LINE__, __func__, ##__VA_ARGS__)

// The library lines of this edition go to the edition's own file.
const char *PMDefaultLogName() { return "PMJPGDebugLog.Log"; }

namespace {

constexpr uint32_t kLogIn = 0x80000001u;

// The edition's module state. Start and stop run with the driver's own
// start and stop, outside any job.
// The libjpeg binding and switch live in the JPEG module.
// Two devices may start or stop the driver at once: start and stop take
// mtxLifecycle, and the count is read and written atomically.
struct EditionState {
  std::atomic<bool> blDebugModeSet{false};  // the library's debug mode was set
  std::mutex mtxLifecycle;                  // serialises start and stop
};

int32_t Count() { return __atomic_load_n(&nPMInitializeCount, __ATOMIC_ACQUIRE); }
void SetCount(int32_t n) { __atomic_store_n(&nPMInitializeCount, n, __ATOMIC_RELEASE); }

EditionState &State() {
  static EditionState s;
  return s;
}

// Only the link beside the driver's own file: never a name the loader would
// look up elsewhere, never the working directory.
bool LoadLibJpeg() {
  char dir[4096] = "";
  if (GetCurrentPath(sizeof dir, dir) <= 0 || dir[0] != '/') return false;
  long status = 0;
  jpgLibJPEGLoadLibrary((std::string(dir) + "libjpeg-turbo.so").c_str(), &status);
  return jpgPMIsLibJPEGLoaded() != 0;
}
void UnloadLibJpeg() { jpgLibJPEGFreeLibrary(); }
// Stops the encoder and decoder and resets every JPEG and crop image slot.
void ResetJpegState() {
  jpgEncoderStop();
  jpgDecoderStop();
  jpgPMReset(nullptr, 1);
  jpgReset(nullptr, 1);
}

void LogReset() {
  EDLOG(kLogIn, "Reset the algorithms (JPG) state. nPMInitializeCount = %d\n", int(Count()));
  EDLOG(kLogIn, "JPG Library Version: %s\n", PM_EDITION_VERSION);
}

}  // namespace

long GetInitializeStatus() { return Count(); }

bool PMEditionUsesLibJpeg() { return jpgPMIsLibJPEGLoaded() && jpgDoRunLibJPEG(0); }

bool PMEditionDebugModeSet() { return State().blDebugModeSet; }

extern "C" long InitializeLib(const char *) {
  return EditionExport([&]() -> long {
    EditionState &s = State();
    std::lock_guard<std::mutex> lock(s.mtxLifecycle);
    EDLOG(kLogIn, "In\n");
    const bool first = Count() <= 0;
    SetCount(first ? 1 : Count() + 1);
    if (first) {
      if (!s.blDebugModeSet) {
        DebugVarInitilize(0, "/tmp/");
        s.blDebugModeSet = true;
        EDLOG(kLogIn, "In...Set debug info.\n");
      }
      if (!jpgPMIsLibJPEGLoaded()) {
        EDLOG(kLogIn, "Load libjpeg.\n");
        if (!LoadLibJpeg()) {
          EDLOG(kLogIn, "Load libjpeg failed! Disable libjpeg...\n");
          jpgDoRunLibJPEG(1);
        }
      }
      LogReset();
      ResetJpegState();
    }
    EDLOG(kLogIn, "Out: Success, nPMInitializeCount = %d\n", int(Count()));
    return 0;
  });
}

extern "C" long InitializeLibEx(const char *pReserved, unsigned int *dwSupportFunc) {
  return EditionExport([&]() -> long {
    long ret = InitializeLib(pReserved);
    if (dwSupportFunc) *dwSupportFunc = PM_EDITION_SUPPORT_FUNCTIONS;
    return ret;
  });
}

extern "C" long InitializeLibEx2(const char *pReserved, const char *, void *, void *,
                                 unsigned int *dwSupportFunc) {
  return EditionExport([&]() -> long {
    return InitializeLibEx(pReserved, dwSupportFunc);
  });
}

extern "C" long TerminateLib(void) {
  return EditionExport([&]() -> long {
    std::lock_guard<std::mutex> lock(State().mtxLifecycle);
    EDLOG(kLogIn, "In: TerminateLib\n");
    if (Count() > 1) {
      SetCount(Count() - 1);
      EDLOG(kLogIn, "Out: TerminateLib, nPMInitializeCount = %d\n", int(Count()));
      return 0;
    }
    if (Count() > 0) SetCount(0);
    LogReset();
    ResetJpegState();
    UnloadLibJpeg();
    if (nDebugLevel & PM_DBG_MEMORY) {
      EDLOG(kLogIn, "Out: Current memory usage: %u\n", MemoryUsage_Current());
      EDLOG(kLogIn, "Out: Maximum memory usage: %u\n", MemoryUsage_Max());
    }
    MemoryUsage_Reset();
    EDLOG(kLogIn, "Out: TerminateLib, nPMInitializeCount = %d\n", int(Count()));
    EDLOG(kLogIn, "\n\n\n");
    return 0;
  });
}

extern "C" long SetDebugMode(unsigned int level, const char *path) {
  return EditionExport([&]() -> long {
    EDLOG(kLogIn, "In\n");
    char folder[sizeof DebugPath];
    const char *p = path ? path : "";
    size_t n = strnlen(p, sizeof folder);
    if (n == 0) {
      // No folder given: the start's default, never the working directory.
      snprintf(folder, sizeof folder, "/tmp/");
    } else if (p[0] != '/') {
      folder[0] = '\0';  // a relative folder would be the working directory's: keep the one set before
    } else if (n + (p[n - 1] == '/' ? 0 : 1) < sizeof folder) {
      snprintf(folder, sizeof folder, "%s%s", p, p[n - 1] == '/' ? "" : "/");
    } else {
      folder[0] = '\0';  // a folder that does not fit keeps the one set before
    }
    // Word and folder change together under the log lock (logging threads read both).
    SetDebugState(level, folder[0] ? folder : nullptr);
    if (folder[0] && n != 0 && level != 0) mkdir(folder, 0700);
    State().blDebugModeSet = true;
    EDLOG(kLogIn, "JPG Library Version: %s\n", PM_EDITION_VERSION);
    EDLOG(kLogIn, "Out\n");
    return 0;
  });
}

extern "C" long IdentifyProductSetting(const char *, const void *, long *pStatus) {
  return EditionExport([&]() -> long {
    EDLOG(kLogIn, "Bypass\n");
    if (pStatus) *pStatus = 0;
    return 0;
  });
}

extern "C" long GetPixmendVersion(long len, char *buf) {
  return EditionExport([&]() -> long {
    if (!buf || len < 1) return 0;
    static const char kVersion[] = PM_EDITION_VERSION;
    const size_t n = size_t(len) < sizeof kVersion - 1 ? size_t(len) : sizeof kVersion - 1;
    memset(buf, 0, size_t(len));
    memcpy(buf, kVersion, n);
    return long(n);
  });
}

extern "C" void SetPixmendINIPath(const char *) {}

#undef EDLOG
