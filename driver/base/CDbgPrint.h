// The log writer: formats lines with prefix, time stamp and thread column and
// appends them to the log file, directly or through a ring and a writer thread.
#pragma once
#include <cstdarg>
#include <cstddef>
#include <memory>
#include <string>

#include "base/QvOs.h"

class CDbgPrint {
public:
  enum : DWORD { OPT_TIMESTAMP = 1, OPT_PREFIX = 2, OPT_BUFFERED = 4, OPT_RESERVED = 8 };
  static constexpr DWORD kRingSize = 0x80000;  // bytes of the buffered mode's ring
  static constexpr size_t kLineMax = 256;  // "\r\n" included; longer lines are cut
  static constexpr int kColumns = 8;  // threads given an indent column of their own, a count

  // Throws when the ring or the writer thread cannot be set up.
  CDbgPrint(const char *file, DWORD options, DWORD level);
  ~CDbgPrint();
  CDbgPrint(const CDbgPrint &) = delete;
  CDbgPrint &operator=(const CDbgPrint &) = delete;

  int ThreadvPrintf(unsigned long threadId, DWORD level, const char *format, va_list args);
  int ThreadPrintf(unsigned long threadId, DWORD level, const char *format, ...)
      __attribute__((format(printf, 4, 5)));
  int Printf(DWORD level, const char *format, ...) __attribute__((format(printf, 3, 4)));
  int Print(DWORD level, const char *text);

  void NewThread(unsigned long threadId);
  void DelThread(unsigned long threadId);

  // mode low byte 1: write from the start (length 0 deletes the file); 3: a
  // new file (an earlier one is removed, the new one created exclusively); any
  // other: append. A file refused by the products' file rule (not the user's
  // own regular file with one link) is left alone and *reason says why.
  static bool DebugSaveFileBin(const char *path, const void *data, unsigned long length,
                               unsigned long mode, std::string *reason = nullptr);

private:
  void Release();
  size_t BuildLine(char *line, unsigned long threadId, const char *format, va_list args);
  bool PutRing(const char *line, size_t length);
  static void *WriterEntry(void *self);
  void WriterLoop();

  DWORD dwLevel;                           // the highest level written
  bool blTimeStamp, blPrefix, blBuffered;  // flags from the options: OPT_TIMESTAMP, OPT_PREFIX, OPT_BUFFERED
  char szFile[256];                        // the log file's path

  // Ring: bytes [dwReadOff, dwReadOff + dwUsed) modulo its size await the writer.
  std::unique_ptr<char[]> pRing;    // kRingSize bytes; null when not buffered
  DWORD dwReadOff = 0, dwUsed = 0;  // bytes: the writer's offset, and the bytes waiting
  bool blStop = false;              // the writer thread is to end
  mutex_Info ringLock;              // guards the ring
  cond_Info condData;   // lines were added, or stop
  cond_Info condSpace;  // the writer freed space
  unsigned long hWriter = 0;  // the writer thread; 0: none

  crit_Info printLock;  // columns and direct writes
  unsigned long aColumns[kColumns] = {};  // the thread id of each indent column (4 spaces each); 0: free
};
