// Library log: one process-wide debug word gates every line.
#pragma once
#include <cstdint>

extern uint32_t nDebugLevel;
extern char DebugPath[256];

void MDBG(uint32_t level, const char *logName, const char *indent, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
