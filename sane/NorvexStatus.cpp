/*
 * Turns raw result codes from the bound driver or the image library into SANE statuses.
 * GetSaneStatus picks the route by the kind of call: library codes are mapped in place, while both
 * driver kinds end in LLDToSaneErrorCode, which asks the bound driver. For ERR_TYPE_API the code
 * is first fetched from the driver, under the binding lock. LegacyFailureStatus builds on that
 * route.
 */
#include "NorvexStatus.h"

#include "NorvexDebug.h"
#include "NorvexDriver.h"
#include "NorvexGlobals.h"

SANE_Status LLDToSaneErrorCode(long error_code) {
  SANE_Status status = SANE_STATUS_IO_ERROR;
  // A code the driver does not know becomes an I/O error, whatever StatusOf left in status.
  if (!Driver().StatusOf(error_code, &status)) status = SANE_STATUS_IO_ERROR;
  DBG(3, "LLDToSaneErrorCode(%ld) -> %s", error_code, get_error_string(status));
  return status;
}

SANE_Status GetSaneStatus(int type, long *pInOutErrorCode) {
  DBG(2, "=>GetSaneStatus()");
  long code = pInOutErrorCode ? *pInOutErrorCode : 0;
  SANE_Status status;
  switch (type) {
    case ERR_TYPE_PIXMEND:
      status = code == 0 ? SANE_STATUS_GOOD : code == ERR_LOWMEMORY ? SANE_STATUS_NO_MEM : SANE_STATUS_IO_ERROR;
      DBG(3, "GetSaneStatus: library code %ld", code);
      break;
    case ERR_TYPE_NEWAPI:
      status = LLDToSaneErrorCode(code);
      break;
    case ERR_TYPE_API: {
      std::lock_guard<std::recursive_mutex> lock(g_BindingLock);
      if (g_Legacy.GetLastStatusCode) {
        DBG(2, "=>GetLastStatusCode()");
        g_Legacy.GetLastStatusCode(nullptr, &code);
        DBG(2, "<=GetLastStatusCode(), error_code = %ld", code);
      } else if (g_Legacy.GetScannerStatusEx) {
        DWORD word = 0;
        DBG(2, "=>GetScannerStatusEx()");
        g_Legacy.GetScannerStatusEx(nullptr, nullptr, nullptr, &word);
        // Going through int32_t keeps a negative code negative: 0xFFFFF830 becomes -2000, not
        // 4294965296.
        code = long(int32_t(word));
        DBG(2, "<=GetScannerStatusEx(), error_code = %ld", code);
      }
      status = LLDToSaneErrorCode(code);
      // The caller gets the fetched code back, since the status alone no longer tells which code
      // it was.
      if (pInOutErrorCode) *pInOutErrorCode = code;
      break;
    }
    default:
      status = SANE_STATUS_IO_ERROR;
      break;
  }
  DBG(2, "<=GetSaneStatus(), status = %s", get_error_string(status));
  return status;
}

SANE_Status LegacyFailureStatus() {
  const SANE_Status status = GetSaneStatus(ERR_TYPE_API, nullptr);
  return status == SANE_STATUS_GOOD ? SANE_STATUS_IO_ERROR : status;
}

const char *get_error_string(SANE_Status status) {
  // Indexed by the status value, so the order must stay that of SANE_Status: 0 is GOOD, 11 is
  // ACCESS_DENIED.
  static const char *const kNames[] = {
      "SANE_STATUS_GOOD",     "SANE_STATUS_UNSUPPORTED", "SANE_STATUS_CANCELLED", "SANE_STATUS_DEVICE_BUSY",
      "SANE_STATUS_INVAL",    "SANE_STATUS_EOF",         "SANE_STATUS_JAMMED",    "SANE_STATUS_NO_DOCS",
      "SANE_STATUS_COVER_OPEN", "SANE_STATUS_IO_ERROR",  "SANE_STATUS_NO_MEM",    "SANE_STATUS_ACCESS_DENIED"};
  const int i = int(status);
  return i >= 0 && i < int(sizeof kNames / sizeof kNames[0]) ? kNames[i] : "SANE_STATUS_UNKNOWN";
}
