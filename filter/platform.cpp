/*
 * Implements the Windows-named helpers on POSIX calls: clock, sleep, memory, file deletion and
 * bounded text, plus the opening of shared folders and files. Fills and moves work in bounded
 * steps, with CopyMemory and ZeroMemory passing on to MoveMemory and FillMemory. For files,
 * OpenSharedFolder supplies the descriptor that OpenSharedFile opens a name under; both
 * descriptors belong to the caller.
 */
#include "platform.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <ctime>

#include "PrivateFile.h"
#include "filter_log.h"

namespace {
// Large moves and fills go in steps of this size.
constexpr size_t kMemoryStep = 60000;
}  // namespace

DWORD GetTickCount() {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  uint64_t ms = static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
  // The cast drops the high bits, so the count wraps; measure a span by subtracting two ticks as
  // DWORD.
  DWORD tick = static_cast<DWORD>(ms);
  DbgMessage("GetTickCount", "%d", static_cast<int>(tick));
  return tick;
}

void Sleep(DWORD msec) {
  struct timespec ts;
  ts.tv_sec = msec / 1000;
  ts.tv_nsec = static_cast<long>(msec % 1000) * 1000000L;
  // An interrupted nanosleep leaves the remaining time in ts, so a signal does not shorten the
  // wait.
  while (nanosleep(&ts, &ts) != 0 && errno == EINTR) {
  }
}

void MoveMemory(void* dest, const void* src, size_t count) {
  if (count == 0 || dest == src) return;
  auto* d = static_cast<unsigned char*>(dest);
  auto* s = static_cast<const unsigned char*>(src);
  // With the destination below the source, going upward overwrites only source bytes that were
  // already moved; memmove covers the overlap within one step.
  if (d < s) {
    for (size_t done = 0; done < count;) {
      size_t n = count - done < kMemoryStep ? count - done : kMemoryStep;
      memmove(d + done, s + done, n);
      done += n;
    }
  } else {
    // Overlap with the destination above the source: move from the end.
    for (size_t left = count; left > 0;) {
      size_t n = left < kMemoryStep ? left : kMemoryStep;
      left -= n;
      memmove(d + left, s + left, n);
    }
  }
}

// Overlapping blocks are allowed here too, unlike with memcpy.
void CopyMemory(void* dest, const void* src, size_t count) { MoveMemory(dest, src, count); }

void FillMemory(void* dest, size_t count, int fbyte) {
  auto* d = static_cast<unsigned char*>(dest);
  for (size_t done = 0; done < count;) {
    size_t n = count - done < kMemoryStep ? count - done : kMemoryStep;
    memset(d + done, fbyte & 0xFF, n);
    done += n;
  }
}

void ZeroMemory(void* dest, size_t count) { FillMemory(dest, count, 0); }

// For a symbolic link, unlink removes the link and not its target.
BOOL DeleteFile(const char* fname) { return fname && unlink(fname) == 0 ? TRUE : FALSE; }

// The handle is the malloc pointer itself, so locking just returns it. The flags are ignored and
// the block is not cleared.
void* GlobalAlloc(unsigned /*flags*/, size_t size) { return malloc(size); }
void* GlobalLock(void* hmem) { return hmem; }
BOOL GlobalUnlock(void* hmem) { return hmem != nullptr ? TRUE : FALSE; }
void* GlobalFree(void* hmem) {
  free(hmem);
  return nullptr;
}

uint64_t getTotalSystemMemory() {
  // Counts the pages available now, not those installed, so the result varies between calls; 0
  // means it could not be read.
  long pages = sysconf(_SC_AVPHYS_PAGES);
  long pageSize = sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || pageSize <= 0) return 0;
  return static_cast<uint64_t>(pages) * static_cast<uint64_t>(pageSize);
}

int str2Int(const char* string) {
  if (!string) return 0;
  long long value = 0;
  for (const char* p = string; *p >= '0' && *p <= '9'; ++p) {
    value = value * 10 + (*p - '0');
    // Clamping inside the loop also keeps value small enough that the next multiplication by 10
    // cannot overflow.
    if (value > 0x7FFFFFFF) return 0x7FFFFFFF;
  }
  return static_cast<int>(value);
}

void CopyText(char* dest, size_t size, const char* src) {
  if (!dest || size == 0) return;
  size_t n = 0;
  if (src) {
    while (n + 1 < size && src[n] != '\0') ++n;
    // n is at most size - 1, which leaves room for the terminator: size 4 takes "abc" from
    // "abcdef".
    memcpy(dest, src, n);
  }
  dest[n] = '\0';
}

std::string JobTempFolder() {
  const char* tmp = getenv("TMPDIR");
  if (tmp && tmp[0] == '/') return tmp;
  return "/tmp";
}

int OpenSharedFolder(const char* path) {
  std::string reason;
  int fd = OpenPrivateFolder(path, geteuid(), &reason);
  if (fd < 0) return -1;
  // The filter's folders are stricter than the products' rule: neither group nor
  // others may write, sticky or not.
  struct stat st;
  // Checks the opened descriptor, not the path, so the folder tested is the one returned. Modes
  // 0777 and 1777 are both refused.
  if (fstat(fd, &st) != 0 || (st.st_mode & (S_IWGRP | S_IWOTH)) != 0) {
    close(fd);
    return -1;
  }
  return fd;
}

int OpenSharedFile(int dirFd, const char* name, bool append, std::string* reason) {
  std::string ignored;
  // A caller that passes no reason gets a local string in its place, so the call has a valid
  // pointer either way.
  return OpenPrivateFileAt(dirFd, name, append ? WriteStart::kAppend : WriteStart::kEmpty,
                           reason ? reason : &ignored);
}
