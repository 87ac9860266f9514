// Bits of the PPD feature word DriverFeature and of the printer's capability bytes.
#pragma once

#include "qvtypes.h"

constexpr DWORD DF_DISABLE_COMPRESS = 1u << 0;
constexpr DWORD DF_BORDER_FILTER = 1u << 3;
constexpr DWORD DF_ACCOUNTING_TOOL = 1u << 4;   // accounting mode 0
constexpr DWORD DF_ACCOUNTING_CODES = 1u << 5;  // accounting mode 1
constexpr DWORD DF_ABORT_ON_ERROR = 1u << 6;
constexpr DWORD DF_DISCONNECT_DETECT = 1u << 7;
constexpr DWORD DF_NO_STATUS_MONITOR = 1u << 8;
constexpr DWORD DF_HIDDEN_WATERMARK = 1u << 9;
constexpr DWORD DF_HALFTONE_RED = 1u << 10;
constexpr DWORD DF_IMPR = 1u << 11;
constexpr DWORD DF_CHIP_VARIANT = 1u << 24;
constexpr DWORD DF_A3 = 1u << 25;
constexpr DWORD DF_HOLSTIG = 1u << 26;

// Capability feature byte 0.
constexpr BYTE CAP0_JBIG = 1u << 0;
constexpr BYTE CAP0_STORAGE_JOB = 1u << 1;
constexpr BYTE CAP0_QTY = 1u << 2;
constexpr BYTE CAP0_LSU = 1u << 3;
constexpr BYTE CAP0_CHECKSUM = 1u << 4;
constexpr BYTE CAP0_IMPR = 1u << 5;
constexpr BYTE CAP0_RAW_DATA = 1u << 6;
constexpr BYTE CAP0_TWO_BIT_600 = 1u << 7;
// Capability feature byte 1.
constexpr BYTE CAP1_SSL = 1u << 0;
constexpr BYTE CAP1_SW_TONERSAVE = 1u << 1;
constexpr BYTE CAP1_600_RET = 1u << 2;
constexpr BYTE CAP1_ACCOUNTING = 1u << 3;
constexpr BYTE CAP1_S3 = 1u << 4;
constexpr BYTE CAP1_1200 = 1u << 5;
constexpr BYTE CAP1_DISABLE_AUTO = 1u << 6;

// Automatic tray of the page header's MediaPosition.
constexpr unsigned kAutoTray = 250;
