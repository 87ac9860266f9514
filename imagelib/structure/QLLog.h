// Log lines of the structure toolkit: level 1, default log, "\n[file:line]\n" first.
#pragma once
#include "core/PMDebug.h"

#define QLLOG(fmt, ...) MDBG(1, "", "", "\n[%s:%d]\n" fmt, PM_SOURCE_FILE, __LINE__, ##__VA_ARGS__)
