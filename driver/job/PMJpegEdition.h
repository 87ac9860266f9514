// The image library's interface as the driver carries it: the JPEG-only
// edition, built from the library frame, with the library's names.
#pragma once
#include "frame/Pixmend.h"

#define PM_EDITION_VERSION "1.2.174.2"
#define PM_EDITION_SUPPORT_FUNCTIONS 0x60000u

extern "C" {
PM_EXPORT long InitializeLib(char *pReserved);
PM_EXPORT long InitializeLibEx(char *pReserved, unsigned int *dwSupportFunc);
PM_EXPORT long InitializeLibEx2(char *pReserved, char *pDevice, void *pReserved2, void *pReserved3,
                                unsigned int *dwSupportFunc);
PM_EXPORT long TerminateLib();
PM_EXPORT long SetDebugMode(unsigned int level, char *path);
PM_EXPORT long IdentifyProductSetting(char *pId, void *pDataFile, long *pStatus);
PM_EXPORT long GetPixmendVersion(long len, char *buf);
PM_EXPORT void SetPixmendINIPath(const char *folder);
}

// Starts not yet matched by a stop.
long GetInitializeStatus();
// Whether the run-time libjpeg serves this edition (false: the own codec).
bool PMEditionUsesLibJpeg();
// Whether a debug mode was set, by SetDebugMode or by the first start.
bool PMEditionDebugModeSet();
