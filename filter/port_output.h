// Printer output: every byte of the job goes through WritePort, which also
// keeps the save copy of the stream when one is open.
#pragma once

#include <cstddef>
#include <cstdio>

#include "qvtypes.h"

// Folder of the save copies; a copy is made only when it exists.
constexpr const char* kSaveCopyFolder = "/tmp/saveprn";

size_t WritePort(const void* ptr, size_t size, size_t nitems, FILE* stream);

// Where the job stream goes: standard output unless changed (tests).
FILE* PrinterOutput();
void SetPrinterOutput(FILE* stream);

// Opens "<folder>/job<jobId>.prn" as the save copy. The folder is shared: it
// must be a real folder; the file is never reached through a link.
BOOL OpenSaveCopy(const char* folder, const char* jobId);
void CloseSaveCopy();
FILE* SaveCopy();
