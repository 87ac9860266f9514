// The refusal's log line of a page check, apart from the check itself, which
// tests and tools compile alone, without the logger.
#include "core/PMDebug.h"
#include "core/PMPageCheck.h"

void PMLogPageRefusal(const char *func, const NIINIMAGE &in, const PMPageRule &rule, PMPageFault fault) {
  char text[128];
  MDBG(0x80000001, "", "", "[%s:%d] %s Error!!Bad value: %s\n", PM_SOURCE_FILE, __LINE__, func,
       PMPageFaultText(in, rule, fault, text, sizeof text));
}
