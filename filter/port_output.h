// Printer output: every byte of the job goes through WritePort, which also
// keeps the save copy of the stream when one is open.
#pragma once

#include <cstddef>
#include <cstdio>

#include "qvtypes.h"

// Folder of the save copies; a copy is made only when it exists.
constexpr const char* kSaveCopyFolder = "/tmp/saveprn";

// The job's error when the printer's stream did not take the job.
constexpr const char* kPrinterWriteFailure = "Unable to write the print data";

// Writes the block to stream (the printer) and pushes it out, then the same
// items to the save copy; the result is the save copy's item count (0 without
// one). A printer stream that takes less than the whole block fails the job,
// and nothing more is written to it in this job: the printer must not get a
// stream with a hole in it.
size_t WritePort(const void* ptr, size_t size, size_t nitems, FILE* stream);
// Bytes for the printer only (not in the save copy), under the same rule.
// False when they did not all go out.
bool WritePrinterOnly(const void* data, size_t len, FILE* stream);
// Pushes out what stream still holds; a failure fails the job as above.
bool FlushPrinterOutput(FILE* stream);
// Starts a job's output: no write has failed yet.
void ResetPrinterOutput();

// Where the job stream goes: standard output unless changed (tests).
FILE* PrinterOutput();
void SetPrinterOutput(FILE* stream);

// Opens "<folder>/job<jobId>.prn" as the save copy. The folder is shared: it
// must be a real folder; the file is never reached through a link.
BOOL OpenSaveCopy(const char* folder, const char* jobId);
void CloseSaveCopy();
FILE* SaveCopy();
