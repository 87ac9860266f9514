// Stand-in of the maker's colour-matching library for tests (never installed): accepts a
// file with the ICC signature "acsp" at byte 36, keeps the curves it is given and maps
// each channel through them. Every call is logged, one line each, to the file named by
// NORVEX_QVCMS_LOG when that is set.
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>

#define QVCMS_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

std::mutex g_lock;
unsigned char g_curves[3][256];

void logCall(const char *format, ...) {
  const char *path = std::getenv("NORVEX_QVCMS_LOG");
  if (!path || !*path) return;
  FILE *f = std::fopen(path, "a");
  if (!f) return;
  va_list ap;
  va_start(ap, format);
  std::vfprintf(f, format, ap);
  va_end(ap);
  std::fputc('\n', f);
  std::fclose(f);
}

bool isIccProfile(const char *path) {
  if (!path) return false;
  FILE *f = std::fopen(path, "rb");
  if (!f) return false;
  char head[40] = {};
  const size_t n = std::fread(head, 1, sizeof head, f);
  std::fclose(f);
  return n == sizeof head && std::memcmp(head + 36, "acsp", 4) == 0;
}

}  // namespace

QVCMS_EXPORT int QV_Icc_SetProfile(const char *profile, const char *second, int intent, int inSpace, int outSpace) {
  std::lock_guard<std::mutex> hold(g_lock);
  const bool ok = isIccProfile(profile);
  logCall("SetProfile %s %s %d %d %d -> %d", profile ? profile : "(null)", second ? second : "(null)", intent,
          inSpace, outSpace, ok ? outSpace : 65535);
  return ok ? outSpace : 65535;
}

QVCMS_EXPORT int QV_Icc_SetIntent(int intent, int inSpace, int outSpace) {
  std::lock_guard<std::mutex> hold(g_lock);
  logCall("SetIntent %d %d %d", intent, inSpace, outSpace);
  return 0;
}

QVCMS_EXPORT int QV_Icc_Adjust(double a, double b, double c, unsigned char *r, unsigned char *g, unsigned char *bl,
                               int count) {
  std::lock_guard<std::mutex> hold(g_lock);
  logCall("Adjust %g %g %g %d", a, b, c, count);
  if (count != 256 || !r || !g || !bl) return -1;
  std::memcpy(g_curves[0], r, 256);
  std::memcpy(g_curves[1], g, 256);
  std::memcpy(g_curves[2], bl, 256);
  return 0;
}

QVCMS_EXPORT int QV_Icc_Convert2(unsigned char *src, unsigned char *dst, int pixels) {
  std::lock_guard<std::mutex> hold(g_lock);
  logCall("Convert2 %d", pixels);
  if (!src || !dst || pixels < 0) return -1;
  for (long i = 0; i < 3L * pixels; ++i) dst[i] = g_curves[i % 3][src[i]];
  return 0;
}
