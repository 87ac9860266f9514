#include "PrivateFile.h"

#include <fcntl.h>
#include <unistd.h>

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

// The file rule on an open descriptor; the reason when it fails.
bool privateFileUsable(int fd, std::string *reason) {
  struct stat st;
  if (fstat(fd, &st) != 0) {
    *reason = failed("it cannot be examined", errno);
    return false;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "it is not a regular file";
  } else if (st.st_uid != geteuid()) {
    *reason = "it belongs to another user";
  } else if (st.st_nlink != 1) {
    *reason = "it has " + std::to_string(static_cast<unsigned long long>(st.st_nlink)) + " links";
  } else {
    return true;
  }
  return false;
}

int openChecked(int folderFd, const char *name, WriteStart start, std::string *reason) {
  reason->clear();
  if (!name || !*name) {
    *reason = "it is no file name";
    return -1;
  }
  // No O_TRUNC: a file is emptied only once it has passed the checks.
  int flags = O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC;
  if (start == WriteStart::kAppend) flags |= O_APPEND;
  if (start == WriteStart::kNew) flags |= O_EXCL;
  const int fd = openat(folderFd, name, flags, 0600);
  if (fd < 0) {
    *reason = openFailure(folderFd, name, errno);
    return -1;
  }
  if (!privateFileUsable(fd, reason)) {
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
  return S_ISDIR(st.st_mode) && (st.st_uid == owner || st.st_uid == 0) && (st.st_mode & S_IWOTH) == 0;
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
    *reason = "others may write to it";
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
