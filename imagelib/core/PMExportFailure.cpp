/*
 * Turns the exception being handled into a message code and a status, and logs both.
 */
#include "core/PMExportFailure.h"

#include <new>

#include "core/PMDebug.h"
#include "core/Pixmend.h"

long PMExportFailure(const char *func, long *pStatus) noexcept {
  long msg = ERR_UNKNOWN, status = SS_FAIL;
  try {
    // Rethrows the current exception to sort it by type, so call this only while one is being
    // handled; otherwise throw ends the process.
    throw;
  } catch (const std::bad_alloc &) {
    msg = ERR_LOWMEMORY;
    status = SS_LOWMEMORY;
  } catch (...) {
  }
  if (pStatus) *pStatus = status;
  try {  // the logger itself allocates
    MDBG(0x80000001, "", "", "[%s:%d] %s Error!!Exception stopped the call. Msg=%d, Status=%d\n", PM_SOURCE_FILE,
         __LINE__, func ? func : "", static_cast<int>(msg), static_cast<int>(status));
  } catch (...) {
  }
  return msg;
}
