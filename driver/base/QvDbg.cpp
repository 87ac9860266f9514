/*
 * Holds the process-wide log: it reads the configuration, creates the writer and routes messages
 * and dumps to it. InitializeDbgFrom fills the shared state once, and TerminateDbg must run before
 * another start takes effect. Messages pass the level test, then go to the writer under a shared
 * lock, or straight to the file when there is no writer. Raw dumps bypass the writer and go to
 * named files in the save directory, provided it passed its check.
 */
#include "base/QvDbg.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <mutex>
#include <new>
#include <shared_mutex>
#include <string>
#include <sys/utsname.h>
#include <unistd.h>

#include "base/CDbgPrint.h"
#include "base/QvDbgConfig.h"
#include "base/QvIoSettings.h"

std::atomic<uint32_t> gdwDebugLevel{0};
char szSavePath[256] = "/tmp/DrvLog/";
char szLogFile[256] = "";

namespace {

const char kConfPath[] = "/tmp/DrvLog/Debug.conf";
const char kDefaultSavePath[] = "/tmp/DrvLog/";

// Module state. The lock guards the writer pointer and the paths: printing
// threads share it, start and stop take it alone.
struct DbgState {
  std::shared_mutex lock;             // see above
  CDbgPrint *pDbg = nullptr;          // the log writer; null: no log
  bool blDebugInitialized = false;    // the module was set up
  bool blSavePathUsable = false;      // the save directory may receive the log and dumps
  std::string confPath = kConfPath;  // the configuration file in use
};

DbgState &State() {
  static DbgState state;
  return state;
}

// Without a writer each line is appended to the file directly.
unsigned long PrintDirect(const char *format, va_list args) {
  if (!szLogFile[0]) return 0;
  char line[1024];
  int n = vsnprintf(line, sizeof(line) - 1, format, args);
  if (n < 0) return 0;
  size_t len = size_t(n) < sizeof(line) - 2 ? size_t(n) : sizeof(line) - 2;
  line[len++] = '\n';
  return CDbgPrint::DebugSaveFileBin(szLogFile, line, len, 2) ? len : 0;
}

}  // namespace

void InitializeDbgFrom(const char *confPath, const char *defaultSavePath) {
  DbgState &s = State();
  {
    std::unique_lock<std::shared_mutex> lk(s.lock);
    // A second start changes nothing until TerminateDbg clears the flag.
    if (s.blDebugInitialized) return;
    s.confPath = confPath;
    DbgConfig cfg;
    ReadDbgConfig(confPath, defaultSavePath, geteuid(), &cfg);
    gdwDebugLevel.store(cfg.dwDebugLevel);
    QvSetIoTimeouts(cfg.dwUsbIoTimeoutMs, cfg.dwLinkIoTimeoutMs);
    memcpy(szSavePath, cfg.szSavePath, sizeof(szSavePath));
    s.blSavePathUsable = cfg.blSavePathUsable;
    szLogFile[0] = '\0';
    static const char kLogName[] = "QVDrv.txt";
    size_t dirLen = strnlen(szSavePath, sizeof(szSavePath));
    // sizeof(kLogName) counts the ending null, so the directory may have at most 246 characters.
    // If it does not fit or is unusable, szLogFile stays empty and no log is written.
    if (s.blSavePathUsable && dirLen + sizeof(kLogName) <= sizeof(szLogFile)) {
      memcpy(szLogFile, szSavePath, dirLen);
      memcpy(szLogFile + dirLen, kLogName, sizeof(kLogName));
    }
    if (szLogFile[0]) {
      DWORD options = CDbgPrint::OPT_TIMESTAMP | CDbgPrint::OPT_PREFIX;
      if (cfg.nBufferedLog != 0) options |= CDbgPrint::OPT_BUFFERED;
      try {
        s.pDbg = new CDbgPrint(szLogFile, options, cfg.dwDebugLevel);
      } catch (...) {
        // The log path stays set, so messages still reach the file through PrintDirect.
        s.pDbg = nullptr;
      }
    }
    s.blDebugInitialized = true;
  }
  // Must stay outside the block above: it logs through DbgVPrintf, which takes the same lock, and
  // that lock is not recursive.
  DumpSystemEnvironmentToLog();
}

void InitializeDbg(void *) { InitializeDbgFrom(kConfPath, kDefaultSavePath); }

void TerminateDbg() {
  DbgState &s = State();
  // Taking the lock alone waits for threads still printing, so none uses the writer while it is
  // deleted. The delete also writes out the ring. Level and paths are kept, which lets later
  // messages go directly to the file.
  std::unique_lock<std::shared_mutex> lk(s.lock);
  delete s.pDbg;
  s.pDbg = nullptr;
  s.blDebugInitialized = false;
}

bool QvDbgSwitch(const char *name) {
  std::string path;
  {
    DbgState &s = State();
    std::shared_lock<std::shared_mutex> lk(s.lock);
    // The path is copied so that the file is read without holding the lock.
    path = s.confPath;
  }
  return ReadDbgSwitch(path.c_str(), name, geteuid());
}

bool DbgSavePathUsable() {
  DbgState &s = State();
  std::shared_lock<std::shared_mutex> lk(s.lock);
  return s.blSavePathUsable;
}

unsigned long DbgVPrintf(unsigned long level, const char *format, va_list args) {
  // Tested before the lock, so a message above the level costs only one atomic load.
  if (level > gdwDebugLevel.load(std::memory_order_relaxed)) return 0;
  DbgState &s = State();
  std::shared_lock<std::shared_mutex> lk(s.lock);
  if (s.pDbg) {
    int n = s.pDbg->ThreadvPrintf(GetCurrentQvThreadId(), DWORD(level), format, args);
    return n > 0 ? static_cast<unsigned long>(n) : 0;
  }
  return PrintDirect(format, args);
}

unsigned long DbgPrintf(unsigned long level, const char *format, ...) {
  va_list ap;
  va_start(ap, format);
  unsigned long n = DbgVPrintf(level, format, ap);
  va_end(ap);
  return n;
}

// Logs 16 bytes per line, each led by its offset in hex: 20 bytes give a line at 0000 with 16
// values and one at 0010 with 4.
void DbgDump(unsigned long level, const void *data, unsigned long length) {
  if (level > gdwDebugLevel.load(std::memory_order_relaxed) || length == 0 || !data) return;
  const unsigned char *p = static_cast<const unsigned char *>(data);
  for (unsigned long row = 0; row < length; row += 16) {
    char line[8 + 16 * 3 + 1];
    int n = snprintf(line, sizeof(line), "%04lx : ", row);
    for (unsigned long i = row; i < length && i < row + 16; ++i)
      n += snprintf(line + n, sizeof(line) - size_t(n), "%02x ", p[i]);
    DbgPrintf(level, "%s", line);
  }
}

void DbgNewThread(unsigned long threadId) {
  DbgState &s = State();
  std::shared_lock<std::shared_mutex> lk(s.lock);
  if (s.pDbg) s.pDbg->NewThread(threadId);
}

void DbgDelThread(unsigned long threadId) {
  DbgState &s = State();
  std::shared_lock<std::shared_mutex> lk(s.lock);
  if (s.pDbg) s.pDbg->DelThread(threadId);
}

namespace {

// A file of the save folder, written while the folder is usable; a file refused by
// the products' file rule is named in the log (after the lock is left, which the
// log takes too).
bool SaveFolderFile(const char *name, const void *data, unsigned long length, unsigned long mode) {
  char full[512];
  std::string reason;
  bool ok = false;
  {
    DbgState &s = State();
    std::shared_lock<std::shared_mutex> lk(s.lock);
    if (!s.blSavePathUsable || !name) return false;
    // snprintf returns the length it needed, so a path that would be cut is refused rather than
    // used for another file.
    if (snprintf(full, sizeof(full), "%s%s", szSavePath, name) >= int(sizeof(full))) return false;
    ok = CDbgPrint::DebugSaveFileBin(full, data, length, mode, &reason);
  }
  // A failed write or a missing file to delete leaves the reason empty and is not logged.
  if (!ok && !reason.empty()) DbgPrintf(1, "Debug file %s is refused: %s", full, reason.c_str());
  return ok;
}

}  // namespace

// Mode 1 with length 0 removes the file; the result is false when there was none.
bool DeleteDebugRawFile(const char *name) { return SaveFolderFile(name, nullptr, 0, 1); }

bool AppendDebugRawFile(const char *name, const unsigned char *data, unsigned long length) {
  return SaveFolderFile(name, data, length, 2);
}

bool WriteNewDebugRawFile(const char *name, const unsigned char *data, unsigned long length) {
  return SaveFolderFile(name, data, length, 3);
}

void DumpSystemEnvironmentToLog() {
  DbgPrintf(1, "============Debug Start============");
  time_t now = time(nullptr);
  struct tm t;
  localtime_r(&now, &t);
  // tm_year counts from 1900 and tm_mon from 0.
  DbgPrintf(1, "Date: %d/%d/%d %02d:%02d:%02d", t.tm_year + 1900, t.tm_mon + 1, t.tm_mday,
            t.tm_hour, t.tm_min, t.tm_sec);
  DbgPrintf(1, "Process ID: %lx", GetCurrentQvProcessId());
  struct utsname u;
  if (uname(&u) == 0) DbgPrintf(1, "%s: Version %s", u.sysname, u.release);
  char path[256] = "";
  GetLLDFilePathLinux(path, sizeof(path));
  // The version shown is the date and time at which this source file was compiled.
  DbgPrintf(1, "Driver LLD path (%s) version = %s.%s", path, __DATE__, __TIME__);
}

// Finds the line of /proc/self/maps whose address range holds this function and copies the
// directory part of its path. For /opt/drv/lib.so it stores "/opt/drv/" and returns 9. With a
// buffer of 4 it stores "/op" and returns 3. When no line fits, the buffer is left as it was.
unsigned long GetLLDFilePathLinux(char *buffer, unsigned long length) {
  if (!buffer || length == 0) return 0;
  FILE *f = fopen("/proc/self/maps", "re");
  if (!f) return 0;
  const unsigned long self = reinterpret_cast<unsigned long>(&GetLLDFilePathLinux);
  char line[1024];
  unsigned long result = 0;
  while (fgets(line, sizeof(line), f)) {
    unsigned long lo, hi;
    // The mapping that holds this function is its code, whatever protection
    // it shows (user-mode emulation shows guest code as "r--p").
    if (sscanf(line, "%lx-%lx ", &lo, &hi) != 2 || self < lo || self >= hi) continue;
    char *path = strchr(line, '/');
    char *slash = path ? strrchr(path, '/') : nullptr;
    if (!slash) continue;
    size_t n = size_t(slash - path);
    memset(buffer, 0, length);
    if (n >= length) n = length - 1;
    memcpy(buffer, path, n);
    // The slash is added only if a null still fits behind it; the memset above supplies that null.
    if (n + 1 < length) buffer[n++] = '/';
    result = n;
    break;
  }
  fclose(f);
  return result;
}
