// Filter log: "/tmp/cups/printer.log" when that folder is usable, else
// "DEBUG:" lines on standard error for CUPS.
#pragma once

#include <cups/raster.h>

#include "qvtypes.h"

// Longest log line, without the line feed.
constexpr int kMaxLogLine = 2047;

// Text written in place of a secret in any log line.
constexpr const char* kHiddenSecret = "****";

// Never throws: a line may be logged where memory ran out, or from C code.
void DbgMessage(const char* funcName, const char* szMsgFormat, ...) noexcept
    __attribute__((format(printf, 2, 3)));
void LogTime(const char* jobID, const char* message);

// Folder of the log file; "/tmp/cups" unless changed (tests).
void SetLogFolder(const char* folder);

void getFilePath();
extern char exePath[128];

void DisplayPageInfo(const cups_page_header2_t* inheader);

#define LOG(...) DbgMessage(__func__, __VA_ARGS__)
