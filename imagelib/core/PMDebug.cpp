// Library log, debug word and timers. Every line opens, appends to and closes
// its file, so nothing stays open between calls; one mutex keeps lines whole
// and the name table consistent when modules log from several threads.
#include "core/PMDebug.h"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstdarg>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <fcntl.h>
#include <mutex>
#include <pwd.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "core/PMDebugFile.h"

std::atomic<uint32_t> nDebugLevel{0};
char DebugPath[256] = "";

// Weak: the driver's JPEG edition links the same objects and names its own file.
__attribute__((weak)) const char *PMDefaultLogName() { return "DebugLog.Log"; }

namespace {

std::mutex g_logMutex;
char g_names[PM_LOG_NAMES][PM_LOG_NAME_MAX + 1];
int g_numName = 0;
int g_preIndex = 0;
off_t g_restartSize = PM_LOG_RESTART_SIZE;  // under g_logMutex

std::mutex g_homeMutex;
std::string g_home;  // cached after the first successful lookup
uid_t g_homeUid = 0;

std::atomic<long> g_intervalSlots[2];

bool writeAll(int fd, const char *p, size_t n) {
  while (n > 0) {
    ssize_t w = write(fd, p, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

uint64_t monotonicMs() {
  timespec ts;
  if (clock_gettime(CLOCK_MONOTONIC, &ts) != 0) return 0;
  return static_cast<uint64_t>(ts.tv_sec) * 1000u + static_cast<uint64_t>(ts.tv_nsec) / 1000000u;
}

// Slot of name in the table; registers it when new. -1 when the table is full.
int resolveName(const char *name, bool *isNew) {
  *isNew = false;
  if (g_numName > 0 && strcmp(g_names[g_preIndex], name) == 0) return g_preIndex;
  for (int i = 0; i < g_numName; ++i) {
    if (strcmp(g_names[i], name) == 0) {
      g_preIndex = i;
      return i;
    }
  }
  if (g_numName >= PM_LOG_NAMES) return -1;
  snprintf(g_names[g_numName], sizeof g_names[0], "%s", name);
  g_preIndex = g_numName++;
  *isNew = true;
  return g_preIndex;
}

// Empties the open log when it has passed the restart size. Checked before
// every line, not only a name's first: a process that logs all day keeps its
// log bounded, and one fstat of the open file costs little beside its open.
// False when the file could not be emptied.
bool restartWhenFull(int fd, bool *restarted) {
  struct stat st;
  *restarted = fstat(fd, &st) == 0 && st.st_size > g_restartSize;
  return !*restarted || ftruncate(fd, 0) == 0;
}

// The lines that open a log: why it was emptied, and when logging started.
void writeHead(int fd, bool restarted) {
  // Nothing allocates while the file is open.
  time_t now = time(nullptr);
  struct tm tmNow;
  char when[64] = "";
  if (localtime_r(&now, &tmNow)) asctime_r(&tmNow, when);
  char head[160];
  const int n = snprintf(head, sizeof head, "%s\nStart time:\t%s", restarted ? "Delete the previous log data.\n" : "",
                         when);
  if (n > 0) writeAll(fd, head, static_cast<size_t>(n) < sizeof head ? static_cast<size_t>(n) : sizeof head - 1);
}

// DebugPath + "/" + name, or false when it does not fit a path.
bool logPath(const char *name, char *out, size_t size) {
  size_t dirLen = strnlen(DebugPath, sizeof DebugPath);
  // No folder means no log: never the working directory.
  if (dirLen == 0 || dirLen >= sizeof DebugPath) return false;
  int n = snprintf(out, size, "%.*s%s%s", static_cast<int>(dirLen), DebugPath,
                   DebugPath[dirLen - 1] == '/' ? "" : "/", name);
  return n > 0 && static_cast<size_t>(n) < size;
}

}  // namespace

namespace {
void logWithWord(uint32_t word, uint32_t level, const char *logName, const char *indent, const char *format,
                 va_list ap);
}  // namespace

// Logging runs inside C-style module code and destructors: a line that finds no
// memory is dropped, never thrown.
void MDBG(uint32_t level, const char *logName, const char *indent, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  try {
    logWithWord(nDebugLevel, level, logName, indent, format, ap);
  } catch (...) {
  }
  va_end(ap);
}

void MDBGWithWord(uint32_t word, uint32_t level, const char *logName, const char *indent, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  try {
    logWithWord(word, level, logName, indent, format, ap);
  } catch (...) {
  }
  va_end(ap);
}

namespace {
void logWithWord(uint32_t word, uint32_t level, const char *logName, const char *indent, const char *format,
                 va_list ap) {
  if (word == 0) return;
  const char *name = (logName && *logName) ? logName : PMDefaultLogName();
  if (strnlen(name, PM_LOG_NAME_MAX + 1) > PM_LOG_NAME_MAX) return;
  const bool pass = (level & PM_DBG_LEVEL_MASK) <= (word & PM_DBG_LEVEL_MASK) ||
                    ((level & PM_DBG_ALWAYS) && (word & PM_DBG_ALWAYS));
  if (!pass || !format) return;

  // Format outside the lock; the file work happens under it.
  std::string line;
  if (level & PM_DBG_ALWAYS) {
    char stamp[40];
    snprintf(stamp, sizeof stamp, "%11llu => ", static_cast<unsigned long long>(monotonicMs()));
    line = stamp;
  }
  if (indent) line += indent;
  va_list ap2;
  va_copy(ap2, ap);
  int n = vsnprintf(nullptr, 0, format, ap);
  if (n > 0) {
    size_t at = line.size();
    line.resize(at + static_cast<size_t>(n) + 1);
    vsnprintf(&line[at], static_cast<size_t>(n) + 1, format, ap2);
    line.resize(at + static_cast<size_t>(n));
  }
  va_end(ap2);

  std::lock_guard<std::mutex> lock(g_logMutex);
  // The word and the folder change together under this lock.
  if (nDebugLevel.load() == 0) return;
  bool isNew = false;
  if (resolveName(name, &isNew) < 0) return;
  char path[PATH_MAX];
  if (!logPath(name, path, sizeof path)) return;
  // The log cannot log its own refusal: the line is lost.
  std::string refused;
  int fd = PMOpenDebugFileQuietly(path, WriteStart::kAppend, &refused);
  if (fd < 0) return;
  bool restarted = false;
  if (!restartWhenFull(fd, &restarted)) {
    close(fd);
    return;
  }
  if (isNew || restarted) writeHead(fd, restarted);
  writeAll(fd, line.data(), line.size());
  close(fd);
}
}  // namespace

void MDBGResetNames() {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_numName = 0;
  g_preIndex = 0;
}

void MDBGSetRestartSize(long bytes) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  g_restartSize = bytes > 0 ? bytes : PM_LOG_RESTART_SIZE;
}

void MGetTickCount(uint64_t *ms) {
  if (nDebugLevel == 0 || !ms) return;
  *ms = monotonicMs();
}

namespace {
// Callers hold g_logMutex.
void setFolderLocked(const char *path) {
  if (path && path != DebugPath) {
    // A folder that does not fit is refused rather than cut to another folder.
    if (strlen(path) >= sizeof DebugPath) return;
    snprintf(DebugPath, sizeof DebugPath, "%s", path);
  }
  if (DebugPath[0] == '\0' || nDebugLevel.load() == 0) return;
  struct stat st;
  if (stat(DebugPath, &st) != 0) mkdir(DebugPath, 0700);
}
}  // namespace

void DebugVarInitilize(uint32_t word, const char *path) { SetDebugState(word, path); }

void SetDebugState(uint32_t word, const char *path) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  nDebugLevel = word;
  setFolderLocked(path);
}

void SetFixedFolder(const char *path) {
  std::lock_guard<std::mutex> lock(g_logMutex);
  setFolderLocked(path);
}

void CopyDebugFolder(char *out, size_t size) {
  if (!out || size == 0) return;
  std::lock_guard<std::mutex> lock(g_logMutex);
  const size_t n = strnlen(DebugPath, sizeof DebugPath - 1);
  const size_t k = n < size - 1 ? n : size - 1;
  memcpy(out, DebugPath, k);
  out[k] = '\0';
}

namespace {
// Home directory of uid from the password database, cached; empty when unknown.
std::string homeOf(uid_t uid) {
  std::lock_guard<std::mutex> lock(g_homeMutex);
  if (g_home.empty() || g_homeUid != uid) {
    long hint = sysconf(_SC_GETPW_R_SIZE_MAX);
    std::vector<char> buf(hint > 0 ? static_cast<size_t>(hint) : 16384);
    struct passwd pw, *res = nullptr;
    if (getpwuid_r(uid, &pw, buf.data(), buf.size(), &res) != 0 || !res || !res->pw_dir) return std::string();
    g_home = res->pw_dir;
    g_homeUid = uid;
  }
  return g_home;
}
}  // namespace

void GetUserHomeDirectory(char *out) {
  if (!out) return;
  out[0] = '\0';
  uid_t uid = getuid();
  if (uid == 0) return;
  std::string home = homeOf(uid);
  if (home.size() < 256) memcpy(out, home.c_str(), home.size() + 1);
}

int GetDefaultDebugFolder(char *out, int size) {
  if (!out || size <= 0) return 0;
  out[0] = '\0';
  std::string home = homeOf(getuid());
  if (home.empty() || home[0] != '/') return 0;
  if (home.back() != '/') home += '/';
  if (home.size() >= static_cast<size_t>(size)) return 0;
  memcpy(out, home.c_str(), home.size() + 1);
  return static_cast<int>(home.size());
}

int ClockIntervalElapsed(int slot, int ms) {
  if (slot < 0 || slot > 1) return 0;
  long now = static_cast<long>(clock());
  long before = g_intervalSlots[slot].exchange(now);
  return (now - before) > static_cast<long>(ms) * 1000L ? 1 : 0;
}

void ClockIntervalReset() {
  for (auto &slot : g_intervalSlots) slot = 0;
}

int StopwatchLog(int enabled, long clocks[2], int command, const char *path, const char *label) {
  if (!enabled) return -5;
  switch (command) {
    case 1: clocks[0] = static_cast<long>(clock()); return 0;
    case 2: clocks[1] = static_cast<long>(clock()); return 0;
    case 8: clocks[1] = static_cast<long>(clock()); break;
    case 4: break;
    default: return -4;
  }
  if (!path) return 0;
  FILE *f = PMOpenDebugStream(path, WriteStart::kAppend, "a");
  if (!f) return 0;
  double seconds = static_cast<double>(clocks[1] - clocks[0]) / 1000000.0;
  if (label)
    fprintf(f, "%s %.3f\n", label, seconds);
  else
    fprintf(f, "%.3f\n", seconds);
  fclose(f);
  return 0;
}
