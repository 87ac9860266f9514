// Reading the log configuration. The file lies in a shared directory, so it
// counts only when the user (or root) owns it and no one else may change it.
#pragma once
#include <sys/stat.h>
#include <sys/types.h>

#include "base/QvTypes.h"

struct DbgConfig {
  DWORD dwDebugLevel;    // 0 without a usable file
  int nBufferedLog;      // 1 unless the file says otherwise
  DWORD dwUsbIoTimeoutMs;   // ms the USB transport waits; 0 keeps the default
  DWORD dwLinkIoTimeoutMs;  // ms the network link waits; 0 keeps the default
  char szSavePath[256];  // ends in "/"
  bool blSavePathUsable; // the save directory may receive the log and dumps
};

// A configuration file: a regular file owned by uid or root, not writable by
// group or others.
bool DbgConfFileUsable(const struct stat &st, uid_t uid);
// A save directory passes the products' folder rule (PrivateFolderUsable): a
// directory owned by uid or root, not writable by group or others unless
// sticky, never a link.
bool CheckDbgSaveDir(const char *path, uid_t uid);

void ReadDbgConfig(const char *confPath, const char *defaultSavePath, uid_t uid, DbgConfig *out);

// True when the usable configuration file has a line "name n" with n a
// non-zero number (the last such line counts).
bool ReadDbgSwitch(const char *confPath, const char *name, uid_t uid);
