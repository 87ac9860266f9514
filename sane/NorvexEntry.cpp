// Life-cycle entry points: init, exit, get-devices, close and get-parameters, and the
// tear-down of the bound libraries.
#include "NorvexEntry.h"

#include <dlfcn.h>
#include <strings.h>

#include <algorithm>
#include <clocale>
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "NorvexBackendPath.h"
#include "NorvexDebug.h"
#include "NorvexDeviceList.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"
#include "NorvexOptionTable.h"
#include "NorvexScanJob.h"
#include "NorvexStatus.h"

namespace {

void unloadLibrary(void **handle, const char *name) {
  if (!*handle) return;
  if (dlclose(*handle) != 0) {
    DBG(2, "dlclose(%s<%p>), status = %s", name, *handle, "SANE_STATUS_IO_ERROR");
    return;  // kept: the library may still be in use
  }
  DBG(2, "dlclose(%s<%p>), status = %s", name, *handle, "SANE_STATUS_GOOD");
  *handle = nullptr;
}

void freeDeviceRecord(Norvex_Device *hw) {
  if (!hw) return;
  auto freeSlots = [](SANE_String_Const *list, int n) {
    for (int i = 0; i < n; ++i) {
      free(const_cast<char *>(list[i]));
      list[i] = nullptr;
    }
  };
  freeSlots(hw->color_list, 4);
  freeSlots(hw->source_list, 7);
  freeSlots(hw->ultrasonic_status_list, 3);
  freeSlots(hw->additional_length_detection_status_list, 3);
  freeSlots(hw->poweroff_status_list, 3);
  freeSlots(hw->powersaving_status_list, 3);
  free(hw);
}

}  // namespace

// Pixels a line must be a multiple of, by the colour mode (or the multi-stream outputs).
int pixelBoundary(const Norvex_Scanner *s) {
  const DEVICEABILITY_VER200 a = Driver().Ability(s);
  const int lineart = a.LineartPixelBound, gray = a.GrayPixelBound, color = a.ColorPixelBound;
  int bound;
  if (s->page_settings.MultistreamInternal != 0)
    bound = (s->page_settings.MultistreamInternal & 0xF0) ? color : gray;
  else
    bound = s->c_mode == QV_THRESHOLDED ? lineart : s->c_mode == QV_GRAYSCALE ? gray : color;
  return bound > 0 ? bound : 1;  // a device that names no bound takes any width
}

long dotsOf(SANE_Word fixedMillimetres, int resolution) {
  const double mm = std::round(SANE_UNFIX(fixedMillimetres) * 1000.0) / 1000.0;
  return long(mm * resolution / 25.4);
}


SANE_Status NorvexInit(SANE_Int *version_code, SANE_Auth_Callback) {
  NorvexDebugInit();
  DBG(2, "=>sane_init()");
  DBG(2, "sane_init: (Version: %i.%i Build: %i)", 1, 0, 300);
  if (version_code) *version_code = kNorvexVersionCode;
  std::lock_guard<std::recursive_mutex> lock(g_StartupLock);
  memset(g_szBackendCurrentPath, 0, sizeof g_szBackendCurrentPath);
  GetBackendCurrentPath(sizeof g_szBackendCurrentPath, g_szBackendCurrentPath);
  DBG(3, "g_szBackendCurrentPath : %s", g_szBackendCurrentPath);
  {
    std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
    if (!g_pInitStatus) {
      g_pInitStatus = static_cast<InitStatusStuff *>(calloc(1, sizeof(InitStatusStuff)));
      if (!g_pInitStatus) DBG(1, "no memory for the status record");
    }
  }
  DBG(3, "This SANE uses libusb-1.0");
  const char *lang = getenv("LANG");
  DBG(3, "LANG = %s", lang ? lang : "(null)");
  const char *messages = setlocale(LC_MESSAGES, nullptr);
  DBG(3, "LC_Messages = %s", messages ? messages : "(null)");
  int langId = 0;
  if (messages && strcasecmp(messages, "zh_TW.UTF-8") == 0) langId = 1;
  else if (messages && strcasecmp(messages, "zh_CN.UTF-8") == 0) langId = 2;
  DBG(3, "LangId = %d", langId);
  DBG(3, "=>LoadAllStrings()");
  DBG(3, "Ignore locale file.");
  DBG(3, "<=LoadAllStrings()");
  DBG(2, "<=sane_init(), status = %s", "SANE_STATUS_GOOD");
  return SANE_STATUS_GOOD;
}

void NorvexExit() {
  DBG(2, "=>sane_exit()");
  Norvex_Scanner *open = nullptr;
  {
    std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
    open = g_pCurrentScanner;
  }
  if (open) NorvexClose(open);  // the standard asks exit to close what is still open
  CloseDriver();
  std::lock_guard<std::recursive_mutex> lock(g_StartupLock);
  FreeDeviceLists();
  {
    std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
    free(g_pInitStatus);
    g_pInitStatus = nullptr;
  }
  DBG(2, "<=sane_exit()");
}

SANE_Status NorvexGetDevices(const SANE_Device ***device_list, SANE_Bool) {
  DBG(2, "=>sane_get_devices()");
  std::lock_guard<std::recursive_mutex> lock(g_StartupLock);
  const SANE_Status status = UpdateScannerList();
  if (status == SANE_STATUS_GOOD && device_list) *device_list = const_cast<const SANE_Device **>(g_pDeviceList);
  DBG(2, "<=sane_get_devices(), status = %s", get_error_string(status));
  return status;
}


void NorvexClose(SANE_Handle handle) {
  DBG(2, "=>sane_close()");
  auto *s = static_cast<Norvex_Scanner *>(handle);
  auto isOpen = [s] {
    std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
    return s && s == g_pCurrentScanner;
  };
  if (!isOpen()) {
    DBG(1, "sane_close: not the open handle");
    return;
  }
  // No start, read or cancel runs on the handle while it goes; the job ends
  // outside the binding lock, which the older driver's data thread may take.
  std::unique_lock<std::mutex> entry = StopAndLockEntryPoints();
  if (!isOpen()) return;  // closed while this call waited
  DoEndJob(s);
  std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
  norvexscan::releasePageBlock(&s->driver_buffer);
  for (ScanTransferBuffer &b : g_ScanTransferBuffer) {
    free(b.pBuffer);
    b.pBuffer = nullptr;
    b.pData = nullptr;
    b.dwBufferSize = 0;
    b.dwDataSize = 0;
  }
  norvexscan::releasePageBlock(&s->ip_buffer);
  norvexscan::ReleaseSparePage();
  CloseDriver();
  free(s->pLongPageIndex);
  s->pLongPageIndex = nullptr;
  freeDeviceRecord(s->hw);
  s->hw = nullptr;
  free(s->pLCDItems);
  s->pLCDItems = nullptr;
  FreeOptionValues(s);
  // The next open starts from default options: a gamma vector set on this
  // handle must not keep the default tone off there.
  g_bAPSetGamma = g_bAPSetRGBGamma = 0;
  __atomic_store_n(&g_pCurrentScanner, nullptr, __ATOMIC_RELEASE);
  g_OpenNetworkDevice = OpenNetworkDevice{};
  free(s);
  DBG(2, "<=sane_close()");
}

void CloseDriver() {
  std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
  InitStatusStuff *st = g_pInitStatus;
  if (!st) return;
  if (st->init_PM_success) {
    DBG(2, "=>PM_TerminateLib()");
    const long ret = g_Pm.g_TerminateLib ? g_Pm.g_TerminateLib() : ERR_NOTAVAILABLE;
    DBG(2, "<=PM_TerminateLib(), status = %ld", ret);
    st->init_PM_success = SANE_FALSE;
  }
  Driver().Close(st);
  if (st->loadCM_success) {
    unloadLibrary(&g_hColorMatchLib, "g_hColorMatchLib");
    g_hColorMatchLib = nullptr;
    g_Cm = ColorMatchFns{};
    st->loadCM_success = SANE_FALSE;
  }
  if (st->loadPM_success) {
    DBG(2, "=>FreePixmend()");
    unloadLibrary(&g_hPixmendLib, "g_hPixmendLib");
    if (!g_hPixmendLib) g_Pm = PixmendFns{};
    DBG(2, "<=FreePixmend()");
    st->loadPM_success = SANE_FALSE;
  }
  if (st->loadLLD_success) {
    DBG(2, "=>FreeLLD()");
    // A driver still started keeps its threads: it stays loaded.
    if (!st->init_driver_success) unloadLibrary(&g_hDLL, "g_hDLL");
    if (!g_hDLL) {
      g_Qv = QvDriverFns{};
      g_Legacy = LegacyDriverFns{};
    }
    DBG(2, "<=FreeLLD()");
    st->loadLLD_success = SANE_FALSE;
  }
}

SANE_Status NorvexGetParameters(SANE_Handle handle, SANE_Parameters *params) {
  DBG(2, "=>sane_get_parameters()");
  auto *s = static_cast<Norvex_Scanner *>(handle);
  std::lock_guard<std::recursive_mutex> binding(g_BindingLock);
  if (!s || s != g_pCurrentScanner) {
    DBG(1, "sane_get_parameters: not the open handle");
    return SANE_STATUS_INVAL;
  }
  // A cancelled job's frame is over: the options answer again.
  const bool frameStands = s->frame_started && !norvexscan::cancelled();
  if (!frameStands) {
    const int boundary = pixelBoundary(s);
    DBG(3, "boundary = %d", boundary);
    const int res = ScanResolution(s);
    Norvex_Dimensions &d = s->qvdimen;
    d.xres = res;
    d.yres = res;
    // With crop or merge the device's whole width is scanned and the page's size is
    // known only once it is cropped: the width is a bound and the lines unknown (-1).
    const bool area = ScanAreaFromOptions(s);
    d.tlx = dotsOf(area ? s->val[OPT_TL_X].w : s->hw->x_range.min, res);
    d.tly = dotsOf(area ? s->val[OPT_TL_Y].w : s->hw->y_range.min, res);
    d.brx = dotsOf(area ? s->val[OPT_BR_X].w : s->hw->x_range.max, res);
    d.bry = dotsOf(area ? s->val[OPT_BR_Y].w : s->hw->y_range.max, res);
    SANE_Parameters p;
    memset(&p, 0, sizeof p);
    // Front-ends set the corners one at a time, so an area may be inverted for a while:
    // it reports an empty frame here and is refused by sane_start.
    const int64_t width = std::max<int64_t>(0, int64_t(d.brx) - d.tlx);
    p.pixels_per_line = SANE_Int(width - width % boundary);
    p.lines = area ? SANE_Int(std::max<int64_t>(0, int64_t(d.bry) - d.tly - d.line_difference)) : -1;
    switch (s->c_mode) {
      case QV_THRESHOLDED:
        DBG(3, "sane_get_parameters : QV_THRESHOLDED SCAN");
        p.format = SANE_FRAME_GRAY;
        p.depth = 1;
        p.bytes_per_line = (p.pixels_per_line + 7) / 8;  // a partial byte still holds pixels
        break;
      case QV_GRAYSCALE:
        DBG(3, "sane_get_parameters : QV_GRAYSCALE SCAN");
        p.format = SANE_FRAME_GRAY;
        p.depth = 8;
        p.bytes_per_line = p.pixels_per_line;
        break;
      case QV_TRUECOLOR:
      case QV_AUTO_DETECTION:
        DBG(3, "sane_get_parameters : QV_TRUECOLOR SCAN");
        p.format = SANE_FRAME_RGB;
        p.depth = 8;
        p.bytes_per_line = 3 * p.pixels_per_line;
        break;
      default:
        DBG(1, "sane_get_parameters : Invalid Mode = %d", int(s->c_mode));
        return SANE_STATUS_INVAL;
    }
    DBG(3, "c_mode = %d", int(s->c_mode));
    DBG(3, "resolution = %d", res);
    p.last_frame = SANE_TRUE;
    s->params = p;
    s->params_after_ip = p;
  }
  if (params) {
    *params = s->params_after_ip;
    DBG(3, "format = %d", int(params->format));
    DBG(3, "depth = %d", params->depth);
    DBG(3, "pixels_per_line = %d", params->pixels_per_line);
    DBG(3, "bytes_per_line = %d", params->bytes_per_line);
    DBG(3, "lines = %d", params->lines);
    DBG(3, "last_frame = %d", params->last_frame);
  }
  DBG(2, "<=sane_get_parameters(), status = %s", "SANE_STATUS_GOOD");
  return SANE_STATUS_GOOD;
}

