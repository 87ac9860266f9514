// A private folder under /tmp for a benchmark's files that is removed however
// the benchmark ends: a watcher process forked with it removes the folder once
// the benchmark's end of a pipe closes, on a normal exit, on SIGINT/SIGTERM and
// on SIGKILL alike. The watcher only makes system calls (no allocation), so it
// may be forked from a program that already runs threads.
#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace benchsupport {

namespace scratchdetail {

// Empties the folder open as fd, depth first; folders deeper than the limit stay.
inline void EmptyDir(int fd, int depth) {
  alignas(8) char buf[8192];
  for (;;) {
    const long n = syscall(SYS_getdents64, fd, buf, sizeof buf);
    if (n <= 0) return;
    bool removed = false;
    for (long off = 0; off < n;) {
      const auto *d = reinterpret_cast<const struct dirent64 *>(buf + off);
      off += d->d_reclen;
      const char *name = d->d_name;
      if (name[0] == '.' && (name[1] == 0 || (name[1] == '.' && name[2] == 0))) continue;
      if (d->d_type == DT_DIR) {
        if (depth >= 16) continue;
        const int sub = openat(fd, name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (sub >= 0) {
          EmptyDir(sub, depth + 1);
          close(sub);
        }
        removed |= unlinkat(fd, name, AT_REMOVEDIR) == 0;
      } else {
        removed |= unlinkat(fd, name, 0) == 0;
      }
    }
    // Entries removed while reading: read the folder again from its start.
    if (removed) lseek(fd, 0, SEEK_SET);
  }
}

inline void RemoveTree(const char *path) {
  const int fd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    EmptyDir(fd, 0);
    close(fd);
  }
  rmdir(path);
}

}  // namespace scratchdetail

class ScratchDir {
 public:
  explicit ScratchDir(const std::string &prefix = "qv_bench") {
    std::string tmpl = "/tmp/" + prefix + "XXXXXX";
    if (!mkdtemp(&tmpl[0])) return;  // created 0700
    path_ = tmpl;
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return;
    const pid_t pid = fork();
    if (pid == 0) {
      // The watcher outlives the signals that end the benchmark's process group.
      sigset_t all;
      sigfillset(&all);
      sigprocmask(SIG_BLOCK, &all, nullptr);
      // Holds nothing of the benchmark's open: a reader of its output sees the
      // end when the benchmark ends.
      for (int fd = 0; fd < 1024; ++fd)
        if (fd != fds[0]) close(fd);
      char c;
      for (;;) {
        const ssize_t n = read(fds[0], &c, 1);
        if (n == 0 || (n < 0 && errno != EINTR)) break;
      }
      scratchdetail::RemoveTree(path_.c_str());
      _exit(0);
    }
    close(fds[0]);
    if (pid < 0) {
      close(fds[1]);
      return;
    }
    watcher_ = pid;
    pipe_ = fds[1];
  }
  ~ScratchDir() {
    if (watcher_ > 0) {
      close(pipe_);
      while (waitpid(watcher_, nullptr, 0) < 0 && errno == EINTR) {
      }
    } else if (!path_.empty()) {
      scratchdetail::RemoveTree(path_.c_str());
    }
  }
  ScratchDir(const ScratchDir &) = delete;
  ScratchDir &operator=(const ScratchDir &) = delete;

  const std::string &path() const { return path_; }
  std::string file(const std::string &name) const { return path_ + "/" + name; }

 private:
  std::string path_;
  pid_t watcher_ = -1;
  int pipe_ = -1;
};

}  // namespace benchsupport
