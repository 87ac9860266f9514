// Test helpers: a private temporary folder, PNM files and running an outside
// tool (argument vector, no shell) with its standard output captured.
#pragma once
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

namespace tktest {

class TempDir {
 public:
  TempDir() {
    const char *base = getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/pmtk.XXXXXX";
    std::vector<char> buf(tmpl.begin(), tmpl.end());
    buf.push_back('\0');
    if (mkdtemp(buf.data())) path_ = buf.data();
  }
  ~TempDir() {
    // With no folder the recorded names would read "/name", at the root, so nothing is unlinked.
    if (path_.empty()) return;
    for (const std::string &f : files_) unlink(f.c_str());
    rmdir(path_.c_str());
  }
  bool ok() const { return !path_.empty(); }
  std::string file(const std::string &name) {
    files_.push_back(path_ + "/" + name);
    return files_.back();
  }

 private:
  std::string path_;
  std::vector<std::string> files_;
};

// Finds an executable on PATH.
inline bool haveTool(const std::string &name) {
  const char *path = getenv("PATH");
  if (!path) return false;
  std::string p = path;
  size_t start = 0;
  // For "/bin:/usr/bin" (13 characters) start goes 0, 5, 14: the last entry, with no colon after
  // it, ends at the string's end, which puts start past the size and stops the loop.
  while (start <= p.size()) {
    size_t end = p.find(':', start);
    if (end == std::string::npos) end = p.size();
    std::string dir = p.substr(start, end - start);
    if (!dir.empty() && access((dir + "/" + name).c_str(), X_OK) == 0) return true;
    start = end + 1;
  }
  return false;
}

// Runs argv[0] from PATH; returns its exit status (-1 on failure or time-out).
inline int runTool(const std::vector<std::string> &args, std::string *output = nullptr, int timeoutSec = 60) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child's standard output becomes the pipe; both original descriptors are then closed in the
  // child, which has no use for them.
  posix_spawn_file_actions_adddup2(&fa, fds[1], 1);
  posix_spawn_file_actions_addclose(&fa, fds[0]);
  posix_spawn_file_actions_addclose(&fa, fds[1]);
  std::vector<char *> argv;
  for (const std::string &a : args) argv.push_back(const_cast<char *>(a.c_str()));
  argv.push_back(nullptr);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  // The parent's write end must go, or read would never see the end of the output.
  close(fds[1]);
  if (rc != 0) {
    close(fds[0]);
    return -1;
  }
  std::string out;
  auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(timeoutSec);
  bool timedOut = false;
  for (;;) {
    // One deadline covers all the reading: each turn polls for what is left of it, so a tool that
    // keeps printing gets no extra time.
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
    if (left.count() <= 0) {
      timedOut = true;
      break;
    }
    pollfd p{fds[0], POLLIN, 0};
    int n = poll(&p, 1, int(left.count()));
    // Nothing came, or a signal interrupted poll; the next turn works out the time left and ends
    // the loop if there is none.
    if (n <= 0) continue;
    char buf[4096];
    ssize_t r = read(fds[0], buf, sizeof buf);
    if (r <= 0) break;
    out.append(buf, size_t(r));
  }
  close(fds[0]);
  // The kill comes before waitpid, which would otherwise wait for a tool still at work; waitpid
  // then reaps it.
  if (timedOut) kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  if (output) *output = out;
  // A tool ended by a signal has no exit status and gives -1, like a time-out; what it printed has
  // been handed over already.
  if (timedOut || !WIFEXITED(status)) return -1;
  return WEXITSTATUS(status);
}

// Binary PGM (channels 1) or PPM (channels 3).
inline bool writePnm(const std::string &path, int w, int h, int channels, const uint8_t *data) {
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW, 0600);
  if (fd < 0) return false;
  FILE *f = fdopen(fd, "wb");
  if (!f) {
    close(fd);
    return false;
  }
  fprintf(f, "P%d\n%d %d\n255\n", channels == 1 ? 5 : 6, w, h);
  size_t n = size_t(w) * size_t(h) * size_t(channels);
  bool ok = fwrite(data, 1, n, f) == n;
  return fclose(f) == 0 && ok;
}

// Size and channels come from the file. w and h may be overwritten even when the result is false;
// channels and data change only once the header passes.
inline bool readPnm(const std::string &path, int &w, int &h, int &channels, std::vector<uint8_t> &data) {
  FILE *f = fopen(path.c_str(), "rb");
  if (!f) return false;
  int kind = 0, maxv = 0;
  bool ok = fscanf(f, "P%d %d %d %d", &kind, &w, &h, &maxv) == 4 && (kind == 5 || kind == 6) && maxv == 255 &&
            fgetc(f) != EOF;
  if (ok) {
    channels = kind == 5 ? 1 : 3;
    data.resize(size_t(w) * size_t(h) * size_t(channels));
    ok = fread(data.data(), 1, data.size(), f) == data.size();
  }
  fclose(f);
  return ok;
}

}  // namespace tktest
