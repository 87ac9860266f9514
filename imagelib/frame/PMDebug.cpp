// Placeholder logger: the debug word starts at 0, so nothing is written.
#include "frame/PMDebug.h"

uint32_t nDebugLevel = 0;
char DebugPath[256] = "";

void MDBG(uint32_t, const char *, const char *, const char *, ...) {}
