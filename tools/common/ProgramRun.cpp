#include "ProgramRun.h"

#include "RunTool.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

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

RunResult RunProgram(const RunSpec& spec) {
  RunResult result;
  TempDir io;
  std::string outPath = io.File("stdout"), errPath = io.File("stderr");
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  int pipeFds[2] = {-1, -1};
  if (spec.stdinHeldOpen) {
    if (pipe(pipeFds) != 0) return result;
    posix_spawn_file_actions_adddup2(&actions, pipeFds[0], 0);
    posix_spawn_file_actions_addclose(&actions, pipeFds[1]);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
  } else {
    posix_spawn_file_actions_addopen(&actions, 0,
                                     spec.stdinFile.empty() ? "/dev/null" : spec.stdinFile.c_str(),
                                     O_RDONLY, 0);
  }
  posix_spawn_file_actions_addopen(&actions, 1, outPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, errPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  std::vector<std::string> env = spec.env;
  env.push_back("PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin");
  // Sanitizer settings of the test run reach the program too.
  for (const char* name : {"ASAN_OPTIONS", "UBSAN_OPTIONS", "LSAN_OPTIONS", "TSAN_OPTIONS"})
    if (const char* v = getenv(name)) env.push_back(std::string(name) + "=" + v);
  std::vector<char*> argv = CArgs(spec.argv);
  std::vector<char*> envp = CArgs(env);
  pid_t pid = -1;
  int rc = posix_spawn(&pid, spec.program.c_str(), &actions, nullptr, argv.data(), envp.data());
  posix_spawn_file_actions_destroy(&actions);
  if (pipeFds[0] >= 0) close(pipeFds[0]);
  if (rc != 0) {
    if (pipeFds[1] >= 0) close(pipeFds[1]);
    return result;
  }
  if (pipeFds[1] >= 0 && !spec.stdinFile.empty()) {
    std::vector<uint8_t> data = ReadFileBytes(spec.stdinFile);
    size_t done = 0;
    while (done < data.size()) {
      ssize_t n = write(pipeFds[1], data.data() + done, data.size() - done);
      if (n <= 0) break;
      done += static_cast<size_t>(n);
    }
  }
  auto start = std::chrono::steady_clock::now();
  bool termSent = false;
  int status = 0;
  for (;;) {
    pid_t w = waitpid(pid, &status, WNOHANG);
    if (w == pid) break;
    auto elapsed = std::chrono::duration_cast<std::chrono::milliseconds>(
                       std::chrono::steady_clock::now() - start).count();
    struct stat outStat;
    if (spec.termAfterOutput && !termSent && stat(outPath.c_str(), &outStat) == 0 &&
        outStat.st_size > 0 && static_cast<uint64_t>(outStat.st_size) >= spec.termAfterBytes) {
      kill(pid, SIGTERM);
      termSent = true;
      if (pipeFds[1] >= 0) {
        close(pipeFds[1]);
        pipeFds[1] = -1;
      }
    }
    if (elapsed > spec.timeoutSeconds * 1000L) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  if (pipeFds[1] >= 0) close(pipeFds[1]);
  result.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  if (WIFEXITED(status)) result.exitStatus = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
  result.out = ReadFileBytes(outPath);
  result.err = ReadFileText(errPath);
  return result;
}

bool HaveTool(const std::string& name) {
  if (!name.empty() && name[0] == '/') return access(name.c_str(), X_OK) == 0;
  return qvtool::haveTool(name);
}
