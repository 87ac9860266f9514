// Error lines of the recognition module: level 0x80000001, default log, "[file:line]" first.
#pragma once
#include "core/PMDebug.h"

#define MRD_LOG(fmt, ...) MDBG(0x80000001, "", "", "[%s:%d] " fmt, PM_SOURCE_FILE, __LINE__, ##__VA_ARGS__)
