// Stand-ins for the JPEG module's entries, weak so that the module's own
// definitions replace them in the shared library. In the static archive the
// first member that defines a name wins, so this file goes away once the JPEG
// module defines these entries.
#include "frame/PMJpegEntries.h"

#include <atomic>
#include <cstring>

#include "frame/PMDebug.h"

namespace {
std::atomic<int> g_useLibJpeg{1};
}

extern "C" {

__attribute__((weak)) int jpgDoRunLibJPEG(int flag) {
  if (flag == 0) return g_useLibJpeg.load();
  if (flag == 1 && g_useLibJpeg.exchange(0) == 1) PMLOG(0x80000001, "Warning!!LibJPEG throws exception.\n");
  return 0;
}

// No binding yet: no library is ever found.
__attribute__((weak)) int jpgPMIsLibJPEGLoaded(void) { return 0; }

__attribute__((weak)) long jpgLibJPEGLoadLibrary(const char *, long *pStatus) {
  if (pStatus) *pStatus = 0;
  return 0;
}

__attribute__((weak)) int jpgLibJPEGGetLibraryFileName(char *buf, int len) {
  static const char kName[] = "libjpeg.so.62";
  if (!buf || len < static_cast<int>(sizeof kName)) {
    if (buf && len > 0) buf[0] = '\0';
    return 0;
  }
  memcpy(buf, kName, sizeof kName);
  return 1;
}

__attribute__((weak)) void jpgLibJPEGFreeLibrary(void) {}
__attribute__((weak)) void jpgEncoderStop(void) {}
__attribute__((weak)) void jpgDecoderStop(void) {}
__attribute__((weak)) long jpgPMReset(uint8_t *, int) { return 0; }

__attribute__((weak)) long jpgReset(uint8_t *id, int all) {
  if (!all && id) *id = 0;
  return 0;
}

}  // extern "C"
