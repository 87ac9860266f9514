// Opening the library's debug files (logs, TIFF and raw dumps) in the debug folder:
// the folder must be a real folder of the user or root that neither its group nor
// others can write to unless it is sticky, and the file the user's own regular
// file with one link, never blocking (common/PrivateFile.h).
#pragma once

#include <cstdio>

#include "PrivateFile.h"

// A descriptor for writing path, or -1; a refusal is logged with the file and the reason.
int PMOpenDebugFile(const char *path, WriteStart start);
// The same as a stdio stream opened with mode ("a", "ab", "wb"); nullptr when refused.
FILE *PMOpenDebugStream(const char *path, WriteStart start, const char *mode);
// The same without the refusal line: for the library's own log, which cannot log about itself.
int PMOpenDebugFileQuietly(const char *path, WriteStart start, std::string *reason);
