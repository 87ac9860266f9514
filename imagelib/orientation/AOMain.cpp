// The orientation entry: argument checks and log, mode and area, the unit of
// the answer. One detection runs at a time in the process.
#include <mutex>

#include "core/PMDebug.h"
#include "orientation/Orientation.h"
#include "orientation/AOModule.h"

namespace {
// Recursive: the run's own template fetch takes it again on the same thread.
std::recursive_mutex g_runMutex;
}  // namespace

// Must be paired with AOUnlockRun on the same thread, one unlock for each lock. A second lock by
// the holding thread succeeds, while other threads wait until the last unlock.
void AOLockRun() { g_runMutex.lock(); }
void AOUnlockRun() { g_runMutex.unlock(); }

// Angle type 0 snaps to the nearest quarter turn, in 1/128 degree: 100 falls in 45 to 135 and
// gives 90 x 128 = 11520. Other types keep the whole degree and drop the fraction, so 100.7 gives
// 12800.
long AODegreeToAngle(double d, long angleType) {
  if (angleType != 0) return d > 0 ? static_cast<long>(d) * 128 : -1;
  if (d >= 45 && d < 135) return 11520;
  if (d >= 135 && d < 225) return 23040;
  if (d >= 225 && d < 315) return 34560;
  if ((d >= 0 && d < 45) || (d >= 315 && d < 360)) return 0;
  return -1;
}

extern "C" long AOReservedEntry(void) { return 0; }

// The function-local static is built on first use, so initializers in other source files can call
// this in any order. Callers get the atomic itself and can load or store through it; it holds null
// until something is stored.
std::atomic<AODetectAngleFunc> &AOInstalledDetector() {
  static std::atomic<AODetectAngleFunc> detector{nullptr};
  return detector;
}

extern "C" long DetectAngle(const AODetectRequest *req, long *pAngle, long *pResultWidth, long *pResultHeight) {
  // An installed double answers before the lock is taken and before req is read, so it sees the
  // caller's arguments unchecked.
  if (const auto d = DetectAngleDouble().get()) return d(req, pAngle, pResultWidth, pResultHeight);
  std::lock_guard<std::recursive_mutex> lock(g_runMutex);
  double degree = -1;
  // Only the low byte counts: 0x118 is read as 24.
  const int bpp = static_cast<int>(req->bitsPerPixel & 0xFF);
  MDBG(1, "", "", "[AO_D] \tpSrc = 0x%p\n", static_cast<const void *>(req->pixels));
  MDBG(1, "", "", "[AO_D] \tAngle = 0x%p\n", static_cast<void *>(pAngle));
  MDBG(1, "", "", "[AO_D] \tbitsPerPixel = %d\n", bpp);
  MDBG(1, "", "", "[AO_D] \tiWidth = %ld\n", req->width);
  MDBG(1, "", "", "[AO_D] \tiHeight = %ld\n", req->height);
  MDBG(1, "", "", "[AO_D] \tbytes = %ld\n", req->bytesPerLine);
  MDBG(1, "", "", "[AO_D] \tXRes = %ld\n", req->xResolution);
  MDBG(1, "", "", "[AO_D] \tpResultWidth = 0x%p\n", static_cast<void *>(pResultWidth));
  MDBG(1, "", "", "[AO_D] \tpResultHeight = 0x%p\n", static_cast<void *>(pResultHeight));
  MDBG(1, "", "", "[AO_D] \tAOAngleType = %d\n", static_cast<int>(req->angleType));
  MDBG(1, "", "", "[AO_D] \tAOMode = %d\n", static_cast<int>(req->aoMode));
  MDBG(1, "", "", "[AO_D] \tAreaLeft = %d\n", static_cast<int>(req->areaLeft));
  MDBG(1, "", "", "[AO_D] \tAreaTop = %d\n", static_cast<int>(req->areaTop));
  MDBG(1, "", "", "[AO_D] \tAreaRight = %d\n", static_cast<int>(req->areaRight));
  MDBG(1, "", "", "[AO_D] \tAreaBottom = %d\n", static_cast<int>(req->areaBottom));
  int32_t colour;
  int32_t bytesPerPixel;
  switch (bpp) {
    // Zero bytes per pixel marks packed bits and selects the rounded-up row length below: 100
    // pixels need (100 + 7) / 8 = 13 bytes.
    case 1: colour = 1, bytesPerPixel = 0; break;
    case 8: colour = 2, bytesPerPixel = 1; break;
    case 24: colour = 4, bytesPerPixel = 3; break;
    case 32: colour = 8, bytesPerPixel = 4; break;
    default:
      MDBG(0x80000001, "", "", "[%s:%d] Error! Wrong input value of bitsPerPixel: %d\n", "AOMain", 73, bpp);
      return ERR_BADVALUE;
  }
  // The image is read row by row: refuse what cannot be a page in memory.
  const int64_t rowBytes = bytesPerPixel ? int64_t(req->width) * bytesPerPixel : (int64_t(req->width) + 7) / 8;
  // These tests must precede the casts to 32 bits below. The width limit keeps width x 4 within an
  // int32_t. A line may be longer than its pixels need, but not shorter, which also refuses
  // negative line lengths.
  if (req->pixels == nullptr || pAngle == nullptr || req->width < 1 || req->height < 1 || req->width > INT32_MAX / 4 ||
      req->height > INT32_MAX || req->bytesPerLine < rowBytes || req->bytesPerLine > INT32_MAX) {
    MDBG(0x80000001, "", "", "[%s:%d] Error! Wrong input image.\n", "AOMain", __LINE__);
    return ERR_BADVALUE;
  }
  const int32_t w = static_cast<int32_t>(req->width), h = static_cast<int32_t>(req->height);
  // The area starts as the whole page. Rectangle edges are included, hence w - 1 and h - 1.
  AOPRequest ao{.page = AOPPage{.image = req->pixels,
                                .width = w,
                                .height = h,
                                .bytesPerLine = static_cast<int32_t>(req->bytesPerLine),
                                .colourCode = colour},
                .xRes = static_cast<int32_t>(req->xResolution & 0xFFFF),
                .mode = 0,
                .areas = AOPAreas{.incl = {0, 0, w - 1, h - 1}, .excl = {0, 0, 0, 0}}};
  const int32_t area[4] = {static_cast<int32_t>(req->areaLeft), static_cast<int32_t>(req->areaTop),
                           static_cast<int32_t>(req->areaRight), static_cast<int32_t>(req->areaBottom)};
  // The request's numbers become AO_MODE bits: 2 is inside, 3 is inside plus exhaustive, 4 is
  // outside, 5 is outside plus exhaustive, and 6 is the sweep. Areas are copied just for 2 to 5.
  // An unlisted number keeps mode 0 and the whole page.
  switch (req->aoMode) {
    case 1: ao.mode = 1; break;
    case 2:
      ao.mode = 2;
      std::copy(area, area + 4, ao.areas.incl);
      break;
    case 3:
      ao.mode = 3;
      std::copy(area, area + 4, ao.areas.incl);
      break;
    case 4:
      ao.mode = 4;
      std::copy(area, area + 4, ao.areas.excl);
      break;
    case 5:
      ao.mode = 5;
      std::copy(area, area + 4, ao.areas.excl);
      break;
    case 6: ao.mode = 8; break;
    default: break;
  }
  const long result = AOP_Main(&ao, &degree);
  MDBG(1, "", "", "[AO_D] \tReturn Value = %d\n", static_cast<int>(result));
  MDBG(1, "", "", "[AO_D] \tAngle Type = %d\n", static_cast<int>(req->angleType));
  // On a nonzero result the caller's angle keeps its old value, so the return code must be checked
  // first.
  if (result == 0) *pAngle = AODegreeToAngle(degree, req->angleType);
  MDBG(1, "", "", "[AO_D] \tAODegree = %f\n", degree);
  return result;
}
