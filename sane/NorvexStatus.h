// The one place where driver and image-library results become SANE statuses. Entry
// points return SANE 1.0 statuses only (GOOD to ACCESS_DENIED); the raw code goes to the
// debug log and stays with the caller for the scan path (a multi-feed is -3101).
#pragma once

#include <sane/sane.h>

constexpr long kMultiFeedCode = -3101;

// One row of a driver generation's table from its result codes to SANE statuses.
struct DriverCodeStatus {
  long code;           // the driver's result code
  SANE_Status status;  // the status the backend reports for it
};

SANE_Status LLDToSaneErrorCode(long error_code);
SANE_Status GetSaneStatus(int type, long *pInOutErrorCode);
// The status of an older-generation call that failed: never GOOD, even when the driver
// names no code.
SANE_Status LegacyFailureStatus();
const char *get_error_string(SANE_Status status);
