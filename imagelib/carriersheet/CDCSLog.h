// Log levels of the carrier-sheet layer.
#pragma once
#include "core/PMDebug.h"
#include "core/PMMemory.h"

#define CDCS_LOG_ERROR 0x80000001u
#define CDCS_LOG_IO 0x80000002u
#define CDCS_LOG_CALL 0x80000003u
#define CDCS_LOG_ENTRY 0x80000004u
#define CDCS_LOG_VALUE 0x80000005u
#define CDCS_LOG_STEP 0x80000006u
#define CDCS_LOG_MEMORY 0x80000009u

// The format must be a string literal, because the newline joins it by concatenation; ## drops the
// comma when no arguments follow.
#define CDCSLOG(level, fmt, ...) PMLOG(level, fmt "\n", ##__VA_ARGS__)
