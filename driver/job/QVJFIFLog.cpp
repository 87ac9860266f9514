// The driver's log takes the JFIF writer's lines.
#include "job/QVJFIFLog.h"

#include <cstdarg>

#include "QVJFIFWriter.h"
#include "base/QvDbg.h"

namespace {
void LogJfifLine(const char *format, va_list args) { DbgVPrintf(1, format, args); }
}  // namespace

void RouteJfifLogToDriverLog() { QVJFIFSetLogHook(LogJfifLine); }
