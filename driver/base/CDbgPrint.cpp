/*
 * Turns printf-style calls into single log lines of at most kLineMax bytes and appends them to a
 * file. Each line is built on the caller's stack, then either written at once under printLock or
 * copied into the ring, from which one writer thread takes whatever is waiting. ringLock guards
 * the ring's offset, fill count and stop flag, while printLock guards the column table and keeps
 * direct writes apart. Release ends the writer before the ring and locks go, and serves both the
 * destructor and a constructor that fails halfway.
 */
#include "base/CDbgPrint.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

#include "PrivateFile.h"


namespace {

// A writer waits at most this long for ring space before it drops its line.
const int kSpaceWaitSteps = 50;
const unsigned long kSpaceWaitStepMs = 100;
// The writer thread re-checks its stop flag at least this often.
const unsigned long kWriterIdleMs = 1000;

// Repeats write because one call may take fewer bytes than asked: if 60 of 100 go out, the next
// call gets the last 40. After a failure the part already written stays in the file.
bool WriteAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= size_t(w);
  }
  return true;
}

}  // namespace

CDbgPrint::CDbgPrint(const char *file, DWORD options, DWORD level)
    : dwLevel(level), blTimeStamp(options & OPT_TIMESTAMP), blPrefix(options & OPT_PREFIX),
      blBuffered(options & OPT_BUFFERED) {
  snprintf(szFile, sizeof(szFile), "%s", file ? file : "");
  // Release also runs after a constructor that stopped at level 0 or partway, so every handle gets
  // a defined invalid state first.
  InitialInvalidQvMutex(&ringLock);
  InitialInvalidQvCondition(&condData);
  InitialInvalidQvCondition(&condSpace);
  InitialInvalidQvCriticalSection(&printLock);
  if (dwLevel == 0) return;

  // The creating thread holds column 0, which has no indent; NewThread hands out columns from 1
  // up.
  aColumns[0] = GetCurrentQvThreadId();
  try {
    if (!CreateQvCriticalSection(&printLock) || !CreateQvMutex(&ringLock))
      throw std::runtime_error("log locks");
    if (blBuffered) {
      if (!CreateQvCondition(&condData) || !CreateQvCondition(&condSpace))
        throw std::runtime_error("log conditions");
      pRing.reset(new char[kRingSize]);
      if (!CreateQvThread(&hWriter, WriterEntry, this, nullptr)) {
        hWriter = 0;
        throw std::runtime_error("log writer thread");
      }
    }
  } catch (...) {
    // The destructor does not run when the constructor throws, so the parts made so far are
    // released here.
    Release();
    throw;
  }
}

CDbgPrint::~CDbgPrint() { Release(); }

void CDbgPrint::Release() {
  if (IsValidQvThread(&hWriter)) {
    // The writer tests blStop under this lock, so setting it here cannot fall between that test
    // and the start of its wait.
    LockQvMutex(&ringLock);
    blStop = true;
    SignalQvCondition(&condData);
    UnlockQvMutex(&ringLock);
    // The writer uses the ring and both conditions until it ends, so the join must come before
    // they are destroyed.
    WaitQvThread(&hWriter);
    DestroyQvThread(&hWriter);
  }
  DestroyQvCondition(&condSpace);
  DestroyQvCondition(&condData);
  DestroyQvMutex(&ringLock);
  DestroyQvCriticalSection(&printLock);
  pRing.reset();
}

size_t CDbgPrint::BuildLine(char *line, unsigned long threadId, const char *format,
                            va_list args) {
  const size_t room = kLineMax - 2;  // keep space for "\r\n"
  size_t n = 0;
  // snprintf returns the length the full text needs, not what fitted, so n is clamped: a text of
  // 400 characters stops at 254, and the two end bytes make 256.
  auto advance = [&](int w) {
    if (w > 0) n += size_t(w);
    if (n > room) n = room;
  };
  if (blPrefix)
    advance(snprintf(line + n, kLineMax - n, "%lx-%lx:", GetCurrentQvProcessId(), threadId));
  if (blTimeStamp) {
    timespec ts;
    clock_gettime(CLOCK_REALTIME, &ts);
    struct tm tmv;
    localtime_r(&ts.tv_sec, &tmv);
    advance(snprintf(line + n, kLineMax - n, "[%d:%d:%d.%06d] : ", tmv.tm_hour, tmv.tm_min,
                     tmv.tm_sec, int(ts.tv_nsec / 1000)));
  }
  // A thread without an entry shares column 0; one in column 2 is indented by 8 spaces.
  int column = 0;
  EnterQvCriticalSection(&printLock);
  for (int i = 0; i < kColumns; ++i)
    if (aColumns[i] == threadId) {
      column = i;
      break;
    }
  LeaveQvCriticalSection(&printLock);
  for (int i = 0; i < column * 4 && n < room; ++i) line[n++] = ' ';
  advance(vsnprintf(line + n, kLineMax - n, format, args));
  line[n++] = '\r';
  line[n++] = '\n';
  return n;
}

int CDbgPrint::ThreadvPrintf(unsigned long threadId, DWORD level, const char *format,
                             va_list args) {
  if (dwLevel == 0 || level > dwLevel) return 0;
  char line[kLineMax];
  size_t n = BuildLine(line, threadId, format, args);
  if (blBuffered) return PutRing(line, n) ? int(n) : 0;
  EnterQvCriticalSection(&printLock);
  DebugSaveFileBin(szFile, line, n, 2);
  LeaveQvCriticalSection(&printLock);
  return int(n);
}

// Adds a line whole or not at all. With a full ring it waits up to 50 steps of 100 ms, about 5
// seconds, then drops the line and returns false; a stop ends the wait at once.
bool CDbgPrint::PutRing(const char *line, size_t length) {
  LockQvMutex(&ringLock);
  int waits = 0;
  while (kRingSize - dwUsed < length && !blStop) {
    if (++waits > kSpaceWaitSteps) break;
    TimedWaitQvCondition(&condSpace, &ringLock, kSpaceWaitStepMs);
  }
  bool ok = kRingSize - dwUsed >= length && !blStop;
  if (ok) {
    DWORD at = (dwReadOff + dwUsed) % kRingSize;
    // A line may wrap past the end: with 48 bytes left after offset 524240, a line of 100 puts 48
    // there and 52 at offset 0.
    size_t first = length < size_t(kRingSize - at) ? length : size_t(kRingSize - at);
    memcpy(pRing.get() + at, line, first);
    memcpy(pRing.get(), line + first, length - first);
    dwUsed += DWORD(length);
    SignalQvCondition(&condData);
  }
  UnlockQvMutex(&ringLock);
  return ok;
}

void *CDbgPrint::WriterEntry(void *self) {
  static_cast<CDbgPrint *>(self)->WriterLoop();
  return nullptr;
}

void CDbgPrint::WriterLoop() {
  LockQvMutex(&ringLock);
  for (;;) {
    if (dwUsed == 0) {
      if (blStop) break;
      TimedWaitQvCondition(&condData, &ringLock, kWriterIdleMs);
      continue;
    }
    // Lines still in the ring at stop are written before the thread ends.
    DWORD start = dwReadOff, used = dwUsed;
    // The file is written without the lock so that printing threads can go on. They add only
    // behind the waiting bytes, and dwUsed still counts these, so nothing overwrites them
    // meanwhile.
    UnlockQvMutex(&ringLock);
    DWORD first = used < kRingSize - start ? used : kRingSize - start;
    DebugSaveFileBin(szFile, pRing.get() + start, first, 2);
    if (used > first) DebugSaveFileBin(szFile, pRing.get(), used - first, 2);
    LockQvMutex(&ringLock);
    dwReadOff = (start + used) % kRingSize;
    // Subtracted rather than set to 0, because lines may have arrived during the write.
    dwUsed -= used;
    BroadcastQvCondition(&condSpace);
  }
  UnlockQvMutex(&ringLock);
}

int CDbgPrint::ThreadPrintf(unsigned long threadId, DWORD level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = ThreadvPrintf(threadId, level, format, ap);
  va_end(ap);
  return n;
}

int CDbgPrint::Printf(DWORD level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  int n = ThreadvPrintf(GetCurrentQvThreadId(), level, format, ap);
  va_end(ap);
  return n;
}

int CDbgPrint::Print(DWORD level, const char *text) { return Printf(level, "%s", text); }

void CDbgPrint::NewThread(unsigned long threadId) {
  if (dwLevel == 0) return;
  EnterQvCriticalSection(&printLock);
  // A thread already listed keeps its column. When all columns are taken the new thread gets none
  // and prints unindented.
  bool known = false;
  for (int i = 0; i < kColumns; ++i) known = known || aColumns[i] == threadId;
  for (int i = 1; i < kColumns && !known; ++i)
    if (aColumns[i] == 0) {
      aColumns[i] = threadId;
      break;
    }
  LeaveQvCriticalSection(&printLock);
}

void CDbgPrint::DelThread(unsigned long threadId) {
  if (dwLevel == 0) return;
  EnterQvCriticalSection(&printLock);
  for (int i = 1; i < kColumns; ++i)
    if (aColumns[i] == threadId) aColumns[i] = 0;
  LeaveQvCriticalSection(&printLock);
}

bool CDbgPrint::DebugSaveFileBin(const char *path, const void *data, unsigned long length,
                                 unsigned long mode, std::string *reason) {
  std::string ignored;
  if (!reason) reason = &ignored;
  reason->clear();
  if (!path || !path[0]) return false;
  bool fromStart = (mode & 0xFF) == 1;
  const bool fresh = (mode & 0xFF) == 3;
  if (fromStart && length == 0) return unlink(path) == 0;
  // A fresh file replaces any earlier one and is created here, never opened.
  if (fresh && unlink(path) != 0 && errno != ENOENT) {
    *reason = std::string("it cannot be removed: ") + strerror(errno);
    return false;
  }
  // The save directory may be shared: the products' file rule.
  const WriteStart start = fresh ? WriteStart::kNew : fromStart ? WriteStart::kEmpty : WriteStart::kAppend;
  int fd = OpenPrivateFile(path, start, reason);
  if (fd < 0) return false;
  bool ok = WriteAll(fd, static_cast<const char *>(data), length);
  close(fd);
  return ok;
}
