#include "NorvexStatus.h"

#include "NorvexDebug.h"
#include "NorvexGlobals.h"

namespace {

struct CodeStatus {
  long code;
  SANE_Status status;
};

// The driver's QV interface reports negated codes.
constexpr CodeStatus kQvTable[] = {
    {0, SANE_STATUS_GOOD},
    {-2010, SANE_STATUS_CANCELLED},
    {-2000, SANE_STATUS_DEVICE_BUSY}, {-2001, SANE_STATUS_DEVICE_BUSY}, {-2009, SANE_STATUS_DEVICE_BUSY},
    {-2019, SANE_STATUS_INVAL},
    {-2013, SANE_STATUS_JAMMED}, {-2025, SANE_STATUS_JAMMED},
    {-2015, SANE_STATUS_NO_DOCS},
    {-2014, SANE_STATUS_COVER_OPEN}, {-2026, SANE_STATUS_COVER_OPEN},
    {-2006, SANE_STATUS_NO_MEM},
    // multi-feed: the scan path keeps the raw code to tell it from a jam
    {-3101, SANE_STATUS_JAMMED}, {-2027, SANE_STATUS_JAMMED}, {-60000, SANE_STATUS_JAMMED},
};

// The older generation reports positive codes (and a few negative ones).
constexpr CodeStatus kLegacyTable[] = {
    {0, SANE_STATUS_GOOD},
    {2010, SANE_STATUS_CANCELLED},
    {2000, SANE_STATUS_DEVICE_BUSY}, {2001, SANE_STATUS_DEVICE_BUSY}, {2002, SANE_STATUS_DEVICE_BUSY},
    {2009, SANE_STATUS_DEVICE_BUSY}, {-2000, SANE_STATUS_DEVICE_BUSY},
    {129, SANE_STATUS_INVAL}, {2019, SANE_STATUS_INVAL},
    {2013, SANE_STATUS_JAMMED}, {2025, SANE_STATUS_JAMMED}, {2029, SANE_STATUS_JAMMED},
    {3205, SANE_STATUS_JAMMED}, {3206, SANE_STATUS_JAMMED}, {3207, SANE_STATUS_JAMMED},
    {3301, SANE_STATUS_JAMMED}, {3399, SANE_STATUS_JAMMED},
    {2015, SANE_STATUS_NO_DOCS},
    {2014, SANE_STATUS_COVER_OPEN}, {2028, SANE_STATUS_COVER_OPEN},
    {2006, SANE_STATUS_NO_MEM},
    {3101, SANE_STATUS_JAMMED}, {2027, SANE_STATUS_JAMMED}, {-3101, SANE_STATUS_JAMMED},
    {-2027, SANE_STATUS_JAMMED}, {-60000, SANE_STATUS_JAMMED},
};

template <size_t N>
bool lookUp(const CodeStatus (&table)[N], long code, SANE_Status *status) {
  for (const CodeStatus &e : table)
    if (e.code == code) {
      *status = e.status;
      return true;
    }
  return false;
}

}  // namespace

SANE_Status LLDToSaneErrorCode(long error_code) {
  SANE_Status status = SANE_STATUS_IO_ERROR;
  const bool known = g_bNewQvApi ? lookUp(kQvTable, error_code, &status) : lookUp(kLegacyTable, error_code, &status);
  if (!known) status = SANE_STATUS_IO_ERROR;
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
        code = long(int32_t(word));
        DBG(2, "<=GetScannerStatusEx(), error_code = %ld", code);
      }
      status = LLDToSaneErrorCode(code);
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
  static const char *const kNames[] = {
      "SANE_STATUS_GOOD",     "SANE_STATUS_UNSUPPORTED", "SANE_STATUS_CANCELLED", "SANE_STATUS_DEVICE_BUSY",
      "SANE_STATUS_INVAL",    "SANE_STATUS_EOF",         "SANE_STATUS_JAMMED",    "SANE_STATUS_NO_DOCS",
      "SANE_STATUS_COVER_OPEN", "SANE_STATUS_IO_ERROR",  "SANE_STATUS_NO_MEM",    "SANE_STATUS_ACCESS_DENIED"};
  const int i = int(status);
  return i >= 0 && i < int(sizeof kNames / sizeof kNames[0]) ? kNames[i] : "SANE_STATUS_UNKNOWN";
}
