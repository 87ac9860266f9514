// The edition's JPEG decoder and encoder exports are the image library's own,
// built into the driver and logged as the edition's interface.
#include "core/PMDebug.h"
#undef PM_SOURCE_FILE
#define PM_SOURCE_FILE "./Interface.c"
#include "api/PMJpegExports.cpp"
