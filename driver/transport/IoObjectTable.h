// The transport table: how the device manager lists devices and opens them.
// Rows in order: USB, scan-link direct, then a row of two nulls. The
// scan-link service transport is not listed.
#pragma once
#include "transport/IoObject.h"

// The array is released with delete[]; none gives null and a count of 0.
typedef void (*IoGetDeviceListFunc)(QvDrvDeviceInformation **list, unsigned long *count,
                                    IoDeviceFilter accept);
// A new, opened transport for the record whose commands carry the control
// identifier, or null.
typedef IoObject *(*IoCreateFunc)(const QvDrvDeviceInformation *info, WORD ctrlId);
// Brackets one listing and the creation of its transports (true before the
// listing, false after the last create): a transport may keep the link its
// listing opened for the create that follows, and closes what was not taken.
typedef void (*IoHoldLinksFunc)(bool hold);
// Why the last listing and its creates gave no device although one is described:
// a negative driver status (busy, link down), or 0.
typedef long (*IoListingFailureFunc)();

struct IoObjectEntry {
  IoGetDeviceListFunc pfnGetDeviceList;  // lists the transport's devices; null ends the table
  IoCreateFunc pfnCreate;                // opens one of them
  IoHoldLinksFunc pfnHoldLinks;            // null: nothing to keep between list and create
  IoListingFailureFunc pfnListingFailure;  // null: a device is listed or not, no reason kept
};

extern const IoObjectEntry IoObjects[];
