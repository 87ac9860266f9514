#include "base/QvDbgConfig.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

#include <string>

#include "PrivateFile.h"

namespace {

const char kLogName[] = "QVDrv.txt";

// Copies a save directory with its trailing "/" when it leaves room for the log name.
bool SetSavePath(char (&dst)[256], const char *value) {
  size_t n = strlen(value);
  bool slash = n > 0 && value[n - 1] == '/';
  if (n == 0 || n + (slash ? 0 : 1) + sizeof(kLogName) > sizeof(dst)) return false;
  memcpy(dst, value, n);
  if (!slash) dst[n++] = '/';
  dst[n] = '\0';
  return true;
}

// A time limit in whole seconds, at most a day; anything else keeps the default.
DWORD SecondsToMs(const char *value) {
  char *end = nullptr;
  unsigned long s = strtoul(value, &end, 10);
  if (end == value || *end || s == 0 || s > 86400) return 0;
  return static_cast<DWORD>(s * 1000);
}

// Calls fn(key, value) for each "key value" line of a usable configuration
// file; lines longer than 1024 bytes are skipped whole.
template <typename Fn> void ForEachDbgConfEntry(const char *confPath, uid_t uid, Fn fn) {
  int fd = open(confPath, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) return;
  struct stat st;
  FILE *f = nullptr;
  if (fstat(fd, &st) == 0 && DbgConfFileUsable(st, uid)) f = fdopen(fd, "r");
  if (!f) {
    close(fd);
    return;
  }
  char line[1026];
  bool continuation = false;
  while (fgets(line, sizeof(line), f)) {
    size_t len = strlen(line);
    bool whole = len > 0 && line[len - 1] == '\n';
    bool skip = continuation;  // the tail of an over-long line
    continuation = !whole && !feof(f);
    if (skip) continue;
    char key[1025], value[1025];
    if (sscanf(line, "%1024s %1024s", key, value) != 2) continue;
    fn(key, value);
  }
  fclose(f);
}

}  // namespace

bool ReadDbgSwitch(const char *confPath, const char *name, uid_t uid) {
  bool on = false;
  ForEachDbgConfEntry(confPath, uid, [&](const char *key, const char *value) {
    if (strcmp(key, name) == 0) on = strtol(value, nullptr, 10) != 0;
  });
  return on;
}

bool DbgConfFileUsable(const struct stat &st, uid_t uid) {
  return S_ISREG(st.st_mode) && (st.st_uid == uid || st.st_uid == 0) &&
         (st.st_mode & (S_IWGRP | S_IWOTH)) == 0;
}

bool CheckDbgSaveDir(const char *path, uid_t uid) {
  std::string reason;
  const int fd = OpenPrivateFolder(path, uid, &reason);
  if (fd < 0) return false;
  close(fd);
  return true;
}

void ReadDbgConfig(const char *confPath, const char *defaultSavePath, uid_t uid, DbgConfig *out) {
  out->dwDebugLevel = 0;
  out->nBufferedLog = 1;
  out->dwUsbIoTimeoutMs = 0;
  out->dwLinkIoTimeoutMs = 0;
  out->szSavePath[0] = '\0';
  SetSavePath(out->szSavePath, defaultSavePath);

  ForEachDbgConfEntry(confPath, uid, [&](const char *key, const char *value) {
        if (strcmp(key, "DebugLevel") == 0) {
          out->dwDebugLevel = static_cast<DWORD>(strtoul(value, nullptr, 10));
        } else if (strcmp(key, "SavePath") == 0) {
          // Only a directory under the user's control may receive the log.
          char candidate[256];
          if (SetSavePath(candidate, value) && CheckDbgSaveDir(candidate, uid))
            memcpy(out->szSavePath, candidate, sizeof(candidate));
        } else if (strcmp(key, "BufferedLog") == 0) {
          out->nBufferedLog = static_cast<int>(strtol(value, nullptr, 10));
        } else if (strcmp(key, "UsbIoTimeout") == 0) {
          out->dwUsbIoTimeoutMs = SecondsToMs(value);
        } else if (strcmp(key, "LinkIoTimeout") == 0) {
          out->dwLinkIoTimeoutMs = SecondsToMs(value);
        }
  });
  out->blSavePathUsable = out->szSavePath[0] && CheckDbgSaveDir(out->szSavePath, uid);
}
