/*
 * Runs calls on hostile records in forked children, so a crash or hang ends one child and not the
 * run. runCalls keeps a few children going, waits for whichever ends first and turns its exit
 * status or signal into a verdict. mapGuarded supplies blocks that end at an inaccessible page, so
 * a read or write just past the end becomes a signal runCalls can report. exportList collects
 * export names from the modules' lists.
 */
#include "HostileRunner.h"

#include <dirent.h>
#include <sys/mman.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>

namespace hostile {

namespace {
constexpr size_t kParallel = 4;
// The wall-clock backstop of a child that blocks without using CPU time.
constexpr unsigned kWallPerCpu = 3;
// Past the CPU limit the kernel sends SIGXCPU; this much later, SIGKILL.
constexpr rlim_t kCpuGraceSeconds = 10;

// Called in the child, so the limit does not touch the parent. With 20 seconds, SIGXCPU comes at
// 20 and SIGKILL at 30 if the child is still running.
void limitCpu(unsigned seconds) {
  rlimit cpu{};
  cpu.rlim_cur = seconds;
  cpu.rlim_max = seconds + kCpuGraceSeconds;
  setrlimit(RLIMIT_CPU, &cpu);
}
}  // namespace

// Gives an empty list when the folder cannot be opened. A module without exports.txt adds nothing.
// The order is that of the directory, not sorted.
std::vector<std::string> exportList(const std::string &imagelib) {
  std::vector<std::string> names;
  DIR *dir = opendir(imagelib.c_str());
  if (!dir) return names;
  std::vector<std::string> modules;
  while (dirent *e = readdir(dir))
    if (e->d_name[0] != '.') modules.push_back(e->d_name);
  closedir(dir);
  for (const std::string &m : modules) {
    std::ifstream list(imagelib + "/" + m + "/exports.txt");
    std::string line;
    while (std::getline(list, line)) {
      // Text from # on is a comment; lines left empty are dropped.
      const size_t hash = line.find('#');
      if (hash != std::string::npos) line.erase(hash);
      while (!line.empty() && (line.back() == ' ' || line.back() == '\r' || line.back() == '\t')) line.pop_back();
      if (!line.empty()) names.push_back(line);
    }
  }
  return names;
}

uint8_t *mapGuarded(uint64_t bytes) {
  const uint64_t pageSize = uint64_t(sysconf(_SC_PAGESIZE));
  // Rounded up to whole pages. With 4096-byte pages, 5000 bytes give a span of 8192 and a result
  // 3192 bytes in, so byte 5000 is the first of the guard page. The start is therefore not
  // page-aligned in general.
  const uint64_t span = (bytes + pageSize - 1) / pageSize * pageSize;
  void *base = mmap(nullptr, span + pageSize, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                    -1, 0);
  if (base == MAP_FAILED) return nullptr;
  uint8_t *b = static_cast<uint8_t *>(base);
  if (mprotect(b + span, pageSize, PROT_NONE) != 0) return nullptr;
  return b + span - bytes;
}

int runCalls(const std::vector<Call> &calls, long (*start)(const char *), unsigned cpuLimitSeconds) {
  int failures = 0;
  // Holds pointers into calls, so the vector must not change during the run.
  std::map<pid_t, const Call *> running;
  std::map<std::string, int> noted;
  size_t next = 0;
  while (next < calls.size() || !running.empty()) {
    while (next < calls.size() && running.size() < kParallel) {
      const Call &c = calls[next++];
      // No thread exists in this process: each child starts the library itself.
      const pid_t pid = fork();
      if (pid == 0) {
        limitCpu(cpuLimitSeconds);
        // Set besides the CPU limit because a child that sleeps or waits uses no CPU time and
        // would never reach that limit.
        alarm(cpuLimitSeconds * kWallPerCpu);
        if (start) start(nullptr);
        // _exit skips the exit handlers and buffered output inherited from the parent, which would
        // otherwise run or print again in each child.
        _exit(c.run());
      }
      if (pid < 0) {
        perror("fork");
        return failures + 1;
      }
      running[pid] = &c;
    }
    int st = 0;
    // Takes any child that has ended, which frees a place for the next call at once.
    const pid_t pid = waitpid(-1, &st, 0);
    if (pid < 0) break;
    auto it = running.find(pid);
    if (it == running.end()) continue;
    const Call &c = *it->second;
    running.erase(it);
    const char *what = nullptr;
    if (WIFSIGNALED(st))
      what = WTERMSIG(st) == SIGXCPU   ? "ran past its CPU-time limit (a hang)"
             : WTERMSIG(st) == SIGKILL ? "killed (past its CPU-time limit, or out of memory)"
             : WTERMSIG(st) == SIGALRM ? "blocked past its wall-clock backstop (a hang)"
                                       : strsignal(WTERMSIG(st));
    else if (WEXITSTATUS(st) == kAcceptedRefused)
      what = "returned success on a record it must refuse";
    else if (WEXITSTATUS(st) == kNoted)
      ++noted[c.exportName];
    else if (WEXITSTATUS(st) == kNoMap)
      what = "memory could not be mapped";
    else if (WEXITSTATUS(st) != kDone)
      what = "exited with a failure (a sanitizer report?)";
    if (what) {
      fprintf(stderr, "FAIL %s / %s: %s\n", c.exportName.c_str(), c.recordName.c_str(), what);
      ++failures;
    }
  }
  // One line per export instead of one per record.
  for (const auto &n : noted)
    fprintf(stderr, "note: %s returned success on %d records with a wrong depth, size or row length\n",
            n.first.c_str(), n.second);
  fprintf(stderr, "%zu calls, %d failures\n", calls.size(), failures);
  return failures;
}

}  // namespace hostile
