// Log lines of the photo gray correction: "[file:line] ..." into the default log.
#pragma once
#include "core/PMDebug.h"

#define PGLOG(level, fmt, ...) MDBG((level), "", "", "[%s:%d] " fmt, PM_SOURCE_FILE, __LINE__, ##__VA_ARGS__)
