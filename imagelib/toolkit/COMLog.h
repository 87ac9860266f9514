// Entry, exit and error lines of the common toolkit routines, in the library's
// usual "[file:line] function ..." form on the default log.
#pragma once
#include "core/PMDebug.h"

#define COM_LOG_ERROR 0x80000001u
// Level of the entry and exit lines of the filter routines.
constexpr uint32_t kComLogFilter = 0x80000007u;

#define COM_LOG_IN(level) PMLOG((level), "In\n")
#define COM_LOG_OUT(level) PMLOG((level), "Out\n")
#define COM_LOG_RESULT(level, result) PMLOG((level), "MSGOut: %d\n", (int)(result))
#define COM_LOG_BADPARAM() PMLOG(COM_LOG_ERROR, "Error!! Wrong parameters.\n")
#define COM_LOG_NOMEM(bytes) PMLOG(COM_LOG_ERROR, "Error!! - Memory allocated. AllocatedSize=%u\n", (unsigned)(bytes))
