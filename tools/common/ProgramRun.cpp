// Temporary folders, files and program runs for the tools and the tests.
#include "ProgramRun.h"

#include "RunTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace {

void RemoveTree(const std::string& path) {
  std::vector<std::string> argv = {"/bin/rm", "-rf", "--", path};
  qvtool::runTool(argv, 120);
}

std::vector<char*> CArgs(const std::vector<std::string>& v) {
  std::vector<char*> out;
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

}  // namespace

TempDir::TempDir() {
  const char* base = getenv("TMPDIR");
  std::string templ = std::string(base && *base ? base : "/tmp") + "/qvfilter-XXXXXX";
  if (!mkdtemp(&templ[0])) throw std::runtime_error("mkdtemp failed");
  path_ = templ;
}

TempDir::~TempDir() { RemoveTree(path_); }

std::vector<uint8_t> ReadFileBytes(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

std::string ReadFileText(const std::string& path) {
  std::vector<uint8_t> b = ReadFileBytes(path);
  return std::string(b.begin(), b.end());
}

void WriteFileText(const std::string& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

namespace {

// What the child does between fork and exec: async-signal-safe calls only.
struct ChildSetup {
  int stdinFd, stdoutFd, stderrFd;  // opened by the parent, close-on-exec
  uint64_t fileSizeLimit;
  RunSpec::PipeSignal pipeSignal;
};

bool MoveTo(int fd, int target) {
  if (fd == target) return fcntl(fd, F_SETFD, 0) == 0;  // kept across the exec
  return dup2(fd, target) == target;
}

void SetSignal(int sig, void (*disposition)(int)) {
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_handler = disposition;
  sigemptyset(&sa.sa_mask);
  sigaction(sig, &sa, nullptr);
}

[[noreturn]] void ExecChild(const ChildSetup& c, const char* program, char* const* argv, char* const* envp) {
  if (!MoveTo(c.stdinFd, 0) || !MoveTo(c.stdoutFd, 1) || !MoveTo(c.stderrFd, 2)) _exit(127);
  if (c.fileSizeLimit) {
    const struct rlimit limit = {.rlim_cur = c.fileSizeLimit, .rlim_max = c.fileSizeLimit};
    if (setrlimit(RLIMIT_FSIZE, &limit) != 0) _exit(127);
    SetSignal(SIGXFSZ, SIG_IGN);
  }
  if (c.pipeSignal != RunSpec::PipeSignal::kInherited)
    SetSignal(SIGPIPE, c.pipeSignal == RunSpec::PipeSignal::kIgnored ? SIG_IGN : SIG_DFL);
  execve(program, argv, envp);
  _exit(127);
}

void CloseFd(int* fd) {
  if (*fd >= 0) close(*fd);
  *fd = -1;
}

// Reads what the pipe holds, up to the reader's quota, into out; closes the
// pipe once the quota is taken or the writer is gone.
template <typename Bytes>
void ReadPipe(int* fd, uint64_t quota, Bytes* out) {
  while (*fd >= 0) {
    uint8_t buf[4096];
    const uint64_t left = quota - out->size();
    const ssize_t n = read(*fd, buf, left < sizeof buf ? left : sizeof buf);
    if (n > 0) {
      out->insert(out->end(), buf, buf + n);
      if (out->size() >= quota) CloseFd(fd);
    } else if (n < 0 && errno == EAGAIN) {
      return;
    } else if (n == 0 || errno != EINTR) {
      CloseFd(fd);  // the writer is gone
    }
  }
}

}  // namespace

RunResult RunProgram(const RunSpec& spec) {
  RunResult result;
  TempDir io;
  std::string outPath = io.File("stdout");
  // The parent's ends of the pipes: standard input's writer, standard output's
  // and standard error's readers. Standard error is a pipe, as under CUPS: a
  // file-size limit of the program is not met by its messages.
  int stdinWriter = -1, stdoutReader = -1, stderrReader = -1;
  ChildSetup child = {.stdinFd = -1,
                      .stdoutFd = -1,
                      .stderrFd = -1,
                      .fileSizeLimit = spec.fileSizeLimit,
                      .pipeSignal = spec.pipeSignal};
  int ends[2];
  if (spec.stdinHeldOpen) {
    if (pipe2(ends, O_CLOEXEC) == 0) {
      child.stdinFd = ends[0];
      stdinWriter = ends[1];
    }
  } else {
    child.stdinFd = open(spec.stdinFile.empty() ? "/dev/null" : spec.stdinFile.c_str(), O_RDONLY | O_CLOEXEC);
  }
  if (spec.stdoutReaderQuitsAfter) {
    if (pipe2(ends, O_CLOEXEC) == 0) {
      // One page: the writer meets the closed pipe soon after the reader quits.
      fcntl(ends[0], F_SETPIPE_SZ, 4096);
      fcntl(ends[0], F_SETFL, O_NONBLOCK);
      stdoutReader = ends[0];
      child.stdoutFd = ends[1];
    }
  } else {
    const std::string& path = spec.stdoutPath.empty() ? outPath : spec.stdoutPath;
    child.stdoutFd = open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  }
  if (pipe2(ends, O_CLOEXEC) == 0) {
    fcntl(ends[0], F_SETFL, O_NONBLOCK);
    stderrReader = ends[0];
    child.stderrFd = ends[1];
  }
  std::vector<std::string> env = spec.env;
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  // Sanitizer settings of the test run reach the program too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::vector<char*> argv = CArgs(spec.argv);
  std::vector<char*> envp = CArgs(env);
  pid_t pid = -1;
  if (child.stdinFd >= 0 && child.stdoutFd >= 0 && child.stderrFd >= 0) {
    pid = fork();
    if (pid == 0) ExecChild(child, spec.program.c_str(), argv.data(), envp.data());
  }
  CloseFd(&child.stdinFd);
  CloseFd(&child.stdoutFd);
  CloseFd(&child.stderrFd);
  if (pid < 0) {
    CloseFd(&stdinWriter);
    CloseFd(&stdoutReader);
    CloseFd(&stderrReader);
    return result;
  }
  if (stdinWriter >= 0 && !spec.stdinFile.empty()) {
    std::vector<uint8_t> data = ReadFileBytes(spec.stdinFile);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(stdinWriter, data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  auto start = std::chrono::steady_clock::now();
  bool termSent = false;
  int status = 0;
  for (;;) {
    ReadPipe(&stdoutReader, spec.stdoutReaderQuitsAfter, &result.out);
    ReadPipe(&stderrReader, UINT64_MAX, &result.err);
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start).count();
    struct stat outStat;
    if (spec.termAfterOutput && !termSent && stat(outPath.c_str(), &outStat) == 0 &&
        outStat.st_size > 0 && static_cast<uint64_t>(outStat.st_size) >= spec.termAfterBytes) {
      kill(pid, SIGTERM);
      termSent = true;
      CloseFd(&stdinWriter);
    }
    if (elapsed > spec.timeoutSeconds * 1000L) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    // Until a pipe has something or 10 ms have passed (closed pipes are skipped).
    struct pollfd ready[2] = {{.fd = stdoutReader, .events = POLLIN, .revents = 0},
                              {.fd = stderrReader, .events = POLLIN, .revents = 0}};
    poll(ready, 2, 10);
  }
  // What the program wrote before it ended; a descendant that keeps the pipe
  // open is not waited for.
  ReadPipe(&stdoutReader, spec.stdoutReaderQuitsAfter, &result.out);
  ReadPipe(&stderrReader, UINT64_MAX, &result.err);
  CloseFd(&stdoutReader);
  CloseFd(&stderrReader);
  CloseFd(&stdinWriter);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  if (!spec.stdoutReaderQuitsAfter && spec.stdoutPath.empty()) result.out = ReadFileBytes(outPath);
  return result;
}

bool HaveTool(const std::string& name) {
  if (!name.empty() && name[0] == '/') return access(name.c_str(), X_OK) == 0;
  return qvtool::haveTool(name);
}
