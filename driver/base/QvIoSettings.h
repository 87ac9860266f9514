// Time limits of the transports. A scanner may think for a long time (warm-up,
// paper feed), so the limits are generous; they exist so that a device that
// stops answering never hangs the caller. Read from the driver's
// configuration file ("UsbIoTimeout", "LinkIoTimeout", in seconds).
#pragma once
#include "base/QvTypes.h"

constexpr DWORD QV_USB_IO_TIMEOUT_DEFAULT_MS = 180000;
constexpr DWORD QV_LINK_IO_TIMEOUT_DEFAULT_MS = 30000;
// Longest single wait inside a transfer: a cancel is noticed within it. USB
// waits are longer, as each one is a transfer of its own.
constexpr DWORD QV_LINK_WAIT_SLICE_MS = 250;
constexpr DWORD QV_USB_WAIT_SLICE_MS = 1000;

// Longest time a USB transfer may make no progress.
DWORD QvGetUsbIoTimeout();
// Longest time a scan-link read may wait for data.
DWORD QvGetLinkIoTimeout();
// 0 restores the default.
void QvSetIoTimeouts(DWORD usbMs, DWORD linkMs);

// Milliseconds of a monotonic clock.
uint64_t QvMonotonicMs();
