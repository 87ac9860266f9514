// The driver log: one text file in the save directory, written directly or
// through a memory ring that a writer thread empties, plus raw debug dumps.
#pragma once
#include <atomic>
#include <cstdarg>
#include <cstdint>

#include "base/QvTypes.h"

// Highest message level written; 0 writes nothing. 1: driver messages, 2: pipe traces.
extern std::atomic<uint32_t> gdwDebugLevel;
// Save directory, ending in "/", and the log file in it. Set by InitializeDbg.
extern char szSavePath[256];
extern char szLogFile[256];

void InitializeDbg(void *unused);
void TerminateDbg();
// True when the save directory passed the ownership checks: only then may
// anything write files there.
bool DbgSavePathUsable();

unsigned long DbgPrintf(unsigned long level, const char *format, ...)
    __attribute__((format(printf, 2, 3)));
unsigned long DbgVPrintf(unsigned long level, const char *format, va_list args);
void DbgDump(unsigned long level, const void *data, unsigned long length);
void DbgNewThread(unsigned long threadId);
void DbgDelThread(unsigned long threadId);

// Raw dumps by name, in the save directory.
bool DeleteDebugRawFile(const char *name);
bool AppendDebugRawFile(const char *name, const unsigned char *data, unsigned long length);
// Replaces the named file with a newly created one holding the data.
bool WriteNewDebugRawFile(const char *name, const unsigned char *data, unsigned long length);

void DumpSystemEnvironmentToLog();
// Directory of the driver library file, with a trailing "/"; 0 when not found.
unsigned long GetLLDFilePathLinux(char *buffer, unsigned long length);

// InitializeDbg with another configuration file and default save directory.
void InitializeDbgFrom(const char *confPath, const char *defaultSavePath);

// A debug switch of the configuration file in use, read now.
bool QvDbgSwitch(const char *name);
