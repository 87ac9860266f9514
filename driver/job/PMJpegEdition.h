// The image library's interface as the driver carries it: the JPEG-only
// edition, built from the library frame, with the library's names.
#pragma once
#include "core/Pixmend.h"

#define PM_EDITION_VERSION "1.2.174.2"
#define PM_EDITION_SUPPORT_FUNCTIONS 0x60000u

// The entries keep the library's declarations (core/Pixmend.h): InitializeLib,
// InitializeLibEx, InitializeLibEx2 (the last argument receives the operations
// of this edition), TerminateLib, SetDebugMode, IdentifyProductSetting,
// GetPixmendVersion, SetPixmendINIPath (nothing to set in this edition) and
// FreeMemory.

// Starts not yet matched by a stop.
long GetInitializeStatus();
// Whether the run-time libjpeg serves this edition (false: the own codec).
bool PMEditionUsesLibJpeg();
// Whether a debug mode was set, by SetDebugMode or by the first start.
bool PMEditionDebugModeSet();
