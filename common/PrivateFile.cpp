#include "PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstring>

namespace {

std::string failed(const char *what, int err) { return std::string(what) + ": " + strerror(err); }

// Why an open of a file or folder failed, in the words of the rules.
std::string openFailure(int folderFd, const char *name, int err) {
  struct stat st;
  if ((err == ELOOP || err == ENOTDIR || err == EMLINK) &&
      fstatat(folderFd, name, &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode))
    return "it is a symbolic link";
  // A FIFO without a reader, or a device without its driver, refuses a non-blocking open.
  if (err == ENXIO || err == ENODEV) return "it is not a regular file";
  if (err == EEXIST) return "it exists already";
  return failed("it cannot be opened", err);
}

constexpr mode_t kFileMode = 0600;
// A name that is missing at one try and taken at the next is tried once more;
// one that keeps changing is refused.
constexpr int kOpenTries = 2;

std::atomic<PrivateFileOpenedHook> g_openedHook{nullptr};

std::string linkCount(const struct stat &st) {
  return "it has " + std::to_string(static_cast<unsigned long long>(st.st_nlink)) + " links";
}

// The file rule on an open descriptor; the reason when it fails.
bool privateFileUsable(int fd, struct stat *st, std::string *reason) {
  if (fstat(fd, st) != 0) {
    *reason = failed("it cannot be examined", errno);
    return false;
  }
  if (!S_ISREG(st->st_mode)) {
    *reason = "it is not a regular file";
  } else if (st->st_uid != geteuid()) {
    *reason = "it belongs to another user";
  } else if (st->st_nlink != 1) {
    *reason = linkCount(*st);
  } else {
    return true;
  }
  return false;
}

// The descriptor's link count says nothing of a link dropped after the open: a
// hard link to another file, removed or renamed over once opened, leaves that
// file with one link. So the name must still lead to the opened file and be its
// only name: at that moment the file has no name outside its folder.
bool nameStillLeadsThere(int folderFd, const char *name, const struct stat &opened, std::string *reason) {
  struct stat named;
  if (fstatat(folderFd, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || named.st_dev != opened.st_dev ||
      named.st_ino != opened.st_ino) {
    *reason = "it was replaced while being opened";
    return false;
  }
  if (named.st_nlink != 1) {
    *reason = linkCount(named);
    return false;
  }
  return true;
}

// Opens the file that name is, or makes it when missing: a file made here is
// new (O_EXCL), never one that appeared in between. No O_TRUNC: a file is
// emptied only once it has passed the checks.
int openOrMake(int folderFd, const char *name, WriteStart start) {
  int flags = O_WRONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (start == WriteStart::kAppend) flags |= O_APPEND;
  if (start == WriteStart::kNew) return openat(folderFd, name, flags | O_CREAT | O_EXCL, kFileMode);
  for (int i = 0; i < kOpenTries; ++i) {
    int fd = openat(folderFd, name, flags);
    if (fd >= 0 || errno != ENOENT) return fd;
    fd = openat(folderFd, name, flags | O_CREAT | O_EXCL, kFileMode);
    if (fd >= 0 || errno != EEXIST) return fd;
  }
  return -1;
}

int openChecked(int folderFd, const char *name, WriteStart start, std::string *reason) {
  reason->clear();
  if (!name || !*name) {
    *reason = "it is no file name";
    return -1;
  }
  const int fd = openOrMake(folderFd, name, start);
  if (fd < 0) {
    const int err = errno;
    *reason = err == EEXIST && start != WriteStart::kNew ? "it changed while being opened"
                                                         : openFailure(folderFd, name, err);
    return -1;
  }
  if (PrivateFileOpenedHook hook = g_openedHook.load()) hook(folderFd, name);
  struct stat st;
  if (!privateFileUsable(fd, &st, reason) || !nameStillLeadsThere(folderFd, name, st, reason)) {
    close(fd);
    return -1;
  }
  if (start == WriteStart::kEmpty && ftruncate(fd, 0) != 0) {
    *reason = failed("it cannot be emptied", errno);
    close(fd);
    return -1;
  }
  // Writes to a regular file block as usual from here on.
  fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) & ~O_NONBLOCK);
  return fd;
}

}  // namespace

int OpenPrivateFile(const char *path, WriteStart start, std::string *reason) {
  return openChecked(AT_FDCWD, path, start, reason);
}

int OpenPrivateFileAt(int folderFd, const char *name, WriteStart start, std::string *reason) {
  if (name && strchr(name, '/')) {
    *reason = "it is no plain file name";
    return -1;
  }
  return openChecked(folderFd, name, start, reason);
}

bool PrivateFolderUsable(const struct stat &st, uid_t owner) {
  const bool othersWrite = (st.st_mode & (S_IWGRP | S_IWOTH)) != 0;
  return S_ISDIR(st.st_mode) && (st.st_uid == owner || st.st_uid == 0) && (!othersWrite || (st.st_mode & S_ISVTX));
}

int OpenPrivateFolder(const char *path, uid_t owner, std::string *reason) {
  reason->clear();
  if (!path || !*path) {
    *reason = "it is no folder name";
    return -1;
  }
  // Without trailing slashes: "link/" would follow the link.
  std::string name(path);
  while (name.size() > 1 && name.back() == '/') name.pop_back();
  const int fd = open(name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    const int err = errno;
    *reason = openFailure(AT_FDCWD, name.c_str(), err);
    if (err == ENOTDIR && *reason != "it is a symbolic link") *reason = "it is not a folder";
    return -1;
  }
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = failed("it cannot be examined", errno);
  } else if (st.st_uid != owner && st.st_uid != 0) {
    *reason = "it belongs to another user";
  } else if (!PrivateFolderUsable(st, owner)) {
    *reason = "others may write to it and it is not sticky";
  } else {
    return fd;
  }
  close(fd);
  return -1;
}

int OpenPrivateFileInFolder(const char *path, uid_t owner, WriteStart start, std::string *reason) {
  reason->clear();
  const char *slash = path ? strrchr(path, '/') : nullptr;
  if (!slash) {
    *reason = "it names no folder";
    return -1;
  }
  const std::string folder = slash == path ? std::string("/") : std::string(path, slash);
  const int folderFd = OpenPrivateFolder(folder.c_str(), owner, reason);
  if (folderFd < 0) {
    *reason = "its folder " + folder + " is refused: " + *reason;
    return -1;
  }
  const int fd = OpenPrivateFileAt(folderFd, slash + 1, start, reason);
  close(folderFd);
  return fd;
}

int ReplacePrivateFileAt(int folderFd, const char *name, const std::string &text, std::string *reason) {
  reason->clear();
  if (!name || !*name || strchr(name, '/')) {
    *reason = "it is no plain file name";
    return -1;
  }
  // A name of this process's own, made new: another writer's file is never reused.
  static std::atomic<unsigned> serial{0};
  const std::string temporary =
      "." + std::string(name) + "." + std::to_string(getpid()) + "." + std::to_string(serial.fetch_add(1));
  const int fd = OpenPrivateFileAt(folderFd, temporary.c_str(), WriteStart::kNew, reason);
  if (fd < 0) return -1;
  size_t done = 0;
  while (done < text.size()) {
    const ssize_t n = write(fd, text.data() + done, text.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    done += size_t(n);
  }
  const int writeErr = done == text.size() ? 0 : errno;
  const bool closed = close(fd) == 0;
  if (done != text.size() || !closed) {
    *reason = failed("it cannot be written", writeErr ? writeErr : EIO);
  } else if (renameat(folderFd, temporary.c_str(), folderFd, name) != 0) {
    *reason = failed("it cannot be replaced", errno);
  } else {
    return 0;
  }
  unlinkat(folderFd, temporary.c_str(), 0);
  return -1;
}

void SetPrivateFileOpenedHook(PrivateFileOpenedHook hook) { g_openedHook.store(hook); }
