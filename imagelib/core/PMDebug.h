// Library log: one process-wide debug word gates every line, every image dump
// and the memory accounting.
#pragma once
#include <atomic>
#include <cstddef>
#include <cstdint>

// Debug word bits.
#define PM_DBG_LEVEL_MASK 0x0FFFFFFFu
#define PM_DBG_UPLOAD 0x10000000u   // upload detection results
#define PM_DBG_MEMORY 0x20000000u   // account every allocation
#define PM_DBG_IMAGES 0x40000000u   // dump debug images and raw data
#define PM_DBG_ALWAYS 0x80000000u   // in the word: pass lines that carry it; in a line: time stamp

#define PM_LOG_NAME_MAX 50          // longest log-file name
#define PM_LOG_NAMES 50             // distinct log-file names per process
#define PM_LOG_RESTART_SIZE 0x2000000L  // a log larger than this restarts

// The debug word is read by every logging thread without a lock. The folder
// changes under the log lock (SetFixedFolder, SetDebugState); readers outside
// the logger take a copy with CopyDebugFolder.
extern std::atomic<uint32_t> nDebugLevel;
extern char DebugPath[256];

// File name of lines logged without one.
const char *PMDefaultLogName();

void MDBG(uint32_t level, const char *logName, const char *indent, const char *format, ...)
    __attribute__((format(printf, 4, 5)));
// As MDBG with word in place of the debug word for this one line; the debug
// word itself is left alone (forced dumps of other threads' results).
void MDBGWithWord(uint32_t word, uint32_t level, const char *logName, const char *indent, const char *format, ...)
    __attribute__((format(printf, 5, 6)));

// Source file name without its folders, for the "[%s:%d] %s " line prefix.
#if defined(__FILE_NAME__)
#define PM_SOURCE_FILE __FILE_NAME__
#else
#define PM_SOURCE_FILE __FILE__
#endif
// One line into "DebugLog.Log" with the usual prefix.
#define PMLOG(level, fmt, ...) \
  MDBG((level), "", "", "[%s:%d] %s " fmt, PM_SOURCE_FILE, __LINE__, __func__, ##__VA_ARGS__)

// Monotonic milliseconds into *ms while the debug word is not 0 (0 when the clock fails).
void MGetTickCount(uint64_t *ms);
void DebugVarInitilize(uint32_t word, const char *path);
// Sets the debug word and (when path is not null) the folder together under
// the log lock, so that no line goes to the old folder with the new word.
void SetDebugState(uint32_t word, const char *path);
// The debug folder, copied under the log lock (always terminated).
void CopyDebugFolder(char *out, size_t size);
// Copies path into DebugPath; creates that folder (one level, mode 0700) while logging is on.
void SetFixedFolder(const char *path);
// Home directory of the calling user (empty for root or an unknown user); out holds 256 bytes.
void GetUserHomeDirectory(char *out);
// Default debug folder: the calling user's home directory (the super-user's
// too) with a trailing "/"; its length, 0 when there is none.
int GetDefaultDebugFolder(char *out, int size);
// 1 when more than ms of processor time passed since the previous call on slot 0 or 1.
int ClockIntervalElapsed(int slot, int ms);
// Both slots back to their state at load.
void ClockIntervalReset();
// Processor-time stopwatch: 1 start, 2 stop, 4 append the interval to path, 8 stop and append.
int StopwatchLog(int enabled, long clocks[2], int command, const char *path, const char *label);

// Forgets the log names seen so far; for tests that restart the logger's state.
void MDBGResetNames();
// Size in bytes past which a log restarts; for tests that need a small one
// (0 or less: back to PM_LOG_RESTART_SIZE).
void MDBGSetRestartSize(long bytes);
