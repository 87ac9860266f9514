// Job state shared by the main thread, the output thread, the page threads,
// the status thread and the termination signal handler.
#pragma once

#include <atomic>
#include <cstdint>

#include <cups/raster.h>

#include "qvtypes.h"

extern std::atomic<int> gJobID;
extern std::atomic<int> gCancelJob;
extern std::atomic<int> gErrorSuspend;
extern std::atomic<int> gStatusThreadExit;
extern std::atomic<int> gJbigThreadExit;
extern std::atomic<int> gSaveToFile;
extern std::atomic<int> gMAX_THREAD;

// Bytes of the job sent to standard output, and its mirror used by the close block.
extern std::atomic<uint64_t> count_bytes;
extern std::atomic<uint64_t> gOutputSize;

// Reference page header: the first page's, or on A3 printers the latest page's.
// Written by the main thread only, before the page that uses it is handed on.
extern cups_page_header2_t ginheader_bak;

void ResetJobState();

// Asks the status thread to end (sets gStatusThreadExit) and wakes it from
// its sleep, so that the job's close does not wait out a poll slice.
void RequestStatusThreadExit();
// The status thread's sleep between polls: true when an exit was asked for,
// at once or during the sleep; false after `ms` milliseconds without one.
bool StatusThreadExitWithin(DWORD ms);

// Why the job failed: the first reason given wins (any thread). The text is a
// literal; the main thread reports it once as the job's "ERROR:" line.
void SetJobFailure(const char* reason);
const char* JobFailure();  // null while the job has not failed
// The same with a text made at run time from format (no allocation): the
// job's first such text; a later one while it is in use fails with fallback.
void SetJobFailureText(const char* fallback, const char* format, ...) __attribute__((format(printf, 2, 3)));
// A step of a page could not allocate its memory: the job fails with
// "Not enough memory for page N (step)" (page is 1-based), as above.
void SetPageMemoryFailure(const char* step, DWORD page);

// Why reading the raster stopped before its end (a damaged header, data cut
// short, a page that cannot be read): the pages before go out as a document
// that ended there would, then the job fails with this reason. First wins.
void SetReadFailure(const char* reason);
const char* ReadFailure();  // null while the raster reads well
