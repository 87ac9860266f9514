// The driver's log hook of the JFIF writer.
#include <cstdarg>

#include "base/QvDbg.h"
#include "job/QVJFIFWriter.h"

extern "C" void QVJFIFLog(const char *format, ...) {
  va_list args;
  va_start(args, format);
  DbgVPrintf(1, format, args);
  va_end(args);
}
