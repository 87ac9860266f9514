// Entry, exit and error lines of the common toolkit routines, in the library's
// usual "[file:line] function ..." form on the default log.
#pragma once
#include "frame/PMDebug.h"

#define COM_LOG_ERROR 0x80000001u

#define COM_LOG_IN(level) MDBG((level), "", "", "[%s:%d] %s In\n", __FILE_NAME__, __LINE__, __func__)
#define COM_LOG_OUT(level) MDBG((level), "", "", "[%s:%d] %s Out\n", __FILE_NAME__, __LINE__, __func__)
#define COM_LOG_RESULT(level, result) \
  MDBG((level), "", "", "[%s:%d] %s MSGOut: %d\n", __FILE_NAME__, __LINE__, __func__, (int)(result))
#define COM_LOG_BADPARAM() \
  MDBG(COM_LOG_ERROR, "", "", "[%s:%d] %s Error!! Wrong parameters.\n", __FILE_NAME__, __LINE__, __func__)
#define COM_LOG_NOMEM(bytes)                                                                       \
  MDBG(COM_LOG_ERROR, "", "", "[%s:%d] %s Error!! - Memory allocated. AllocatedSize=%u\n", __FILE_NAME__, \
       __LINE__, __func__, (unsigned)(bytes))
