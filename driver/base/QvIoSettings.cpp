/*
 * Keeps the two transport time limits in process-wide atomics, so one thread may set them while
 * others read, and supplies monotonic milliseconds.
 */
#include "base/QvIoSettings.h"

#include <atomic>
#include <ctime>

namespace {
std::atomic<DWORD> gUsbTimeoutMs{QV_USB_IO_TIMEOUT_DEFAULT_MS};
std::atomic<DWORD> gLinkTimeoutMs{QV_LINK_IO_TIMEOUT_DEFAULT_MS};
}  // namespace

DWORD QvGetUsbIoTimeout() { return gUsbTimeoutMs.load(std::memory_order_relaxed); }
DWORD QvGetLinkIoTimeout() { return gLinkTimeoutMs.load(std::memory_order_relaxed); }

void QvSetIoTimeouts(DWORD usbMs, DWORD linkMs) {
  gUsbTimeoutMs.store(usbMs ? usbMs : QV_USB_IO_TIMEOUT_DEFAULT_MS, std::memory_order_relaxed);
  gLinkTimeoutMs.store(linkMs ? linkMs : QV_LINK_IO_TIMEOUT_DEFAULT_MS, std::memory_order_relaxed);
}

uint64_t QvMonotonicMs() {
  timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  // Both parts are cut to whole milliseconds: 2 s and 1999999 ns give 2001.
  return uint64_t(ts.tv_sec) * 1000u + uint64_t(ts.tv_nsec) / 1000000u;
}
