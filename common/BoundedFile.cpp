#include "BoundedFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <new>

namespace {

constexpr size_t kReadPiece = 64 * 1024;  // bytes asked of each read

// Closes the descriptor on every way out.
struct Descriptor {
  int fd;
  ~Descriptor() {
    if (fd >= 0) close(fd);
  }
};

std::string largerThan(uint64_t maxBytes) { return "it is larger than " + std::to_string(maxBytes) + " bytes"; }

// OpenBoundedFile on name in a folder (AT_FDCWD: a path), with extra open flags.
int openBoundedAt(int folderFd, const char *name, int extraFlags, uint64_t maxBytes, FileRead *verdict,
                  std::string *reason, FileCheck check) {
  reason->clear();
  *verdict = FileRead::kRefused;
  // Without blocking: a pipe or a device in the file's place would stall the open.
  Descriptor file{openat(folderFd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | extraFlags)};
  if (file.fd < 0) {
    const int err = errno;
    *reason = err == ELOOP && (extraFlags & O_NOFOLLOW) ? std::string("it is a symbolic link")
                                                        : std::string("it cannot be opened: ") + strerror(err);
    // A folder on the way that is a file holds no such file either: a search goes on.
    if (err == ENOENT || err == ENOTDIR) *verdict = FileRead::kMissing;
    return -1;
  }
  struct stat st;
  if (fstat(file.fd, &st) != 0) {
    *reason = std::string("it cannot be examined: ") + strerror(errno);
    return -1;
  }
  if (!S_ISREG(st.st_mode)) {
    *reason = "it is not a regular file";
    return -1;
  }
  if (uint64_t(st.st_size) > maxBytes) {
    *reason = largerThan(maxBytes);
    return -1;
  }
  if (const char *refusal = check ? check(st) : nullptr) {
    *reason = refusal;
    return -1;
  }
  const int flags = fcntl(file.fd, F_GETFL);
  if (flags < 0 || fcntl(file.fd, F_SETFL, flags & ~O_NONBLOCK) != 0) {
    *reason = std::string("it cannot be set up for reading: ") + strerror(errno);
    return -1;
  }
  *verdict = FileRead::kRead;
  const int fd = file.fd;
  file.fd = -1;
  return fd;
}

// Reads the whole of an opened bounded file into *text.
FileRead readOpened(Descriptor &file, uint64_t maxBytes, std::string *text, std::string *reason) {
  try {
    // The size may change under the reader (and files of /proc say 0): the cap
    // holds for what is read, whatever the size said.
    char piece[kReadPiece];
    for (;;) {
      const ssize_t got = read(file.fd, piece, sizeof piece);
      if (got < 0 && errno == EINTR) continue;
      if (got < 0) {
        *reason = std::string("it cannot be read: ") + strerror(errno);
        text->clear();
        return FileRead::kRefused;
      }
      if (got == 0) break;
      if (text->size() + size_t(got) > maxBytes) {
        *reason = largerThan(maxBytes);
        text->clear();
        return FileRead::kRefused;
      }
      text->append(piece, size_t(got));
    }
  } catch (const std::bad_alloc &) {
    *reason = "it does not fit in memory";
    text->clear();
    return FileRead::kRefused;
  }
  return FileRead::kRead;
}

}  // namespace

int OpenBoundedFile(const char *path, uint64_t maxBytes, FileRead *verdict, std::string *reason,
                    FileCheck check) {
  return openBoundedAt(AT_FDCWD, path, 0, maxBytes, verdict, reason, check);
}

FileRead ReadBoundedFile(const char *path, uint64_t maxBytes, std::string *text, std::string *reason,
                         FileCheck check) {
  text->clear();
  FileRead verdict = FileRead::kRefused;
  Descriptor file{OpenBoundedFile(path, maxBytes, &verdict, reason, check)};
  if (file.fd < 0) return verdict;
  return readOpened(file, maxBytes, text, reason);
}

FileRead ReadBoundedFileAt(int folderFd, const char *name, uint64_t maxBytes, std::string *text,
                           std::string *reason, FileCheck check) {
  text->clear();
  FileRead verdict = FileRead::kRefused;
  if (!name || !*name || strchr(name, '/')) {
    *reason = "it is no plain file name";
    return verdict;
  }
  Descriptor file{openBoundedAt(folderFd, name, O_NOFOLLOW, maxBytes, &verdict, reason, check)};
  if (file.fd < 0) return verdict;
  return readOpened(file, maxBytes, text, reason);
}

size_t Utf8BomLength(const char *text, size_t length) {
  return length >= 3 && memcmp(text, "\xEF\xBB\xBF", 3) == 0 ? 3 : 0;
}
