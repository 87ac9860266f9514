// Log lines of the binarization module: level 1, default log, no prefix, and
// the module's "0:[lThreshold:line] " head.
#pragma once
#include "core/PMDebug.h"

#define DTLOG(fmt, ...) MDBG(1, "", "", "%d:[%s:%d] " fmt, 0, "lThreshold", __LINE__, ##__VA_ARGS__)
