// The transport table: how the device manager lists devices and opens them.
// Rows in order: USB, scan-link direct, then a row of two nulls. The
// scan-link service transport is not listed.
#pragma once
#include "io/IoObject.h"

// The array is released with delete[]; none gives null and a count of 0.
typedef void (*IoGetDeviceListFunc)(QvDrvDeviceInformation **list, unsigned long *count);
// A new, opened transport for the record, or null.
typedef IoObject *(*IoCreateFunc)(const QvDrvDeviceInformation *info);

struct IoObjectEntry {
  IoGetDeviceListFunc pfnGetDeviceList;
  IoCreateFunc pfnCreate;
};

extern const IoObjectEntry IoObjects[];
