// Records the driver keeps internally: the device's inquiry data as the model
// object caches it, and the application's records as stored.
#pragma once
#include "base/QvDriverRecords.h"

constexpr DWORD QV_INQUIRY_SIZE = 1157;
constexpr DWORD QV_EAT_SIZE = 7;

struct QV_InquiryData_UNION {
  BYTE abyData[QV_INQUIRY_SIZE];  // the inquiry bytes as the device sent them
};

// The extended ability table: a 32-bit word, a 16-bit word, a byte.
struct QV_InquiryData_VER2_EAT {
  BYTE abyData[QV_EAT_SIZE];  // the table's bytes as the device sent them
};

// A version-200 record copied as it stands.
union SCANPARAMETER_UNION {
  SCANPARAMETER_VER200 Ver200;                // the record
  BYTE abyRaw[sizeof(SCANPARAMETER_VER200)];  // its bytes
};

union HWIMAGEPROCPARAMETER_UNION {
  HWIMAGEPROCPARAMETER_VER200 Ver200;                // the record
  BYTE abyRaw[sizeof(HWIMAGEPROCPARAMETER_VER200)];  // its bytes
};

static_assert(sizeof(SCANPARAMETER_UNION) == 116, "scan parameter union");
static_assert(sizeof(HWIMAGEPROCPARAMETER_UNION) == 132, "hardware process union");
