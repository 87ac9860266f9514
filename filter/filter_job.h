// The filter program: one run is one print job.
#pragma once

#include <pthread.h>

#include <cstdint>

#include <cups/ppd.h>
#include <cups/raster.h>

#include "qvtypes.h"

// Exit statuses.
constexpr int kExitDone = 0;
constexpr int kExitFailure = 1;

constexpr const char* kUsageText =
    "Usage: rastertoqvgdi JOB_ID USERNAME DOC_TITLE COPIES OPTIONS [FILENAME]";

int RunFilter(int argc, char** argv);

// Tests: how the job's output thread is created (null: pthread_create).
typedef int (*ThreadCreator)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
void SetThreadCreatorForTest(ThreadCreator create);

// Writes the preamble and the PJL start block for the first page; returns the
// bytes of the PPD's JCL begin string written after it.
DWORD StartJob(cups_page_header2_t* inheader, char** argv, BOOL* bDriverDoCollate, DWORD flag,
               ppd_file_t* ppd, BOOL bCollate, int numUP, unsigned* nCopies, BYTE* feature,
               DWORD DriverFeature, const char* DriverVersion, const char* AccountName,
               const char* AccountPwd, const char* PrinterPortName);

// Largest page width or height accepted, in pixels.
constexpr unsigned kMaxPagePixels = 100000;
// A page header whose sizes are consistent and within bounds.
BOOL CheckPageHeader(const cups_page_header2_t& h);

// Page threads that fit the available memory for pages of this header (1 to 5).
int PageThreadBound(const cups_page_header2_t* inheader, uint64_t availableMemory);
