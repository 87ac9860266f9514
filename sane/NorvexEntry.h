// The backend's entry points. The exported sane_norvex_qz58_* and sane_* names only
// forward here, so no call inside the backend goes through an exported name (a
// front-end's own library defines the plain sane_* names too).
#pragma once

#include <sane/sane.h>

#include <mutex>

#include "NorvexRecords.h"

constexpr SANE_Int kNorvexVersionCode = 0x100012C;  // SANE 1.0, build 300

SANE_Status NorvexInit(SANE_Int *version_code, SANE_Auth_Callback authorize);
void NorvexExit();
SANE_Status NorvexGetDevices(const SANE_Device ***device_list, SANE_Bool local_only);
SANE_Status NorvexOpen(SANE_String_Const name, SANE_Handle *handle);
void NorvexClose(SANE_Handle handle);
const SANE_Option_Descriptor *NorvexGetOptionDescriptor(SANE_Handle handle, SANE_Int option);
// The action is the caller's raw integer: a value outside SANE_Action is refused
// (SANE_STATUS_INVAL) before it is ever read as the enumeration.
SANE_Status NorvexControlOption(SANE_Handle handle, SANE_Int option, SANE_Int action, void *value,
                                SANE_Int *info);
SANE_Status NorvexGetParameters(SANE_Handle handle, SANE_Parameters *params);
SANE_Status NorvexStart(SANE_Handle handle);
SANE_Status NorvexRead(SANE_Handle handle, SANE_Byte *data, SANE_Int max_length, SANE_Int *length);
void NorvexCancel(SANE_Handle handle);
SANE_Status NorvexSetIoMode(SANE_Handle handle, SANE_Bool non_blocking);
SANE_Status NorvexGetSelectFd(SANE_Handle handle, SANE_Int *fd);

// Stops the image library, the device and the driver and unloads the libraries, as far
// as g_pInitStatus says they were started or loaded; each step clears its flag.
void CloseDriver();

// Holds off start, read and cancel: a running one is first asked to stop, as a
// cancel from another thread would, then waited for (it returns CANCELLED).
std::unique_lock<std::mutex> StopAndLockEntryPoints();

// Ends a job still running on the handle (threads joined, driver job stopped).
void DoEndJob(Norvex_Scanner *s);

// Pixels a line must be a multiple of, by the colour mode (or the multi-stream outputs).
int pixelBoundary(const Norvex_Scanner *s);
// A SANE fixed-point millimetre value (rounded to 0.001 mm) in dots at a resolution.
long dotsOf(SANE_Word fixedMillimetres, int resolution);
