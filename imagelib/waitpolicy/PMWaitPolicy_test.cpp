// Loading libPixmend into a process without OpenMP of its own: its threads
// sleep between parallel regions unless the host chose a wait policy, and the
// host's environment is left as it was. Each case runs in a fresh child.
#include <dirent.h>
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sched.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

// Threads of this process other than the caller that are running or waiting
// for a core ("R"): a spinning thread is one even on a busy machine, where its
// CPU time would depend on the load; a sleeping one waits in the kernel ("S").
int OtherThreadsRunnable() {
  const long self = syscall(SYS_gettid);
  DIR *d = opendir("/proc/self/task");
  if (!d) return -1;
  int n = 0;
  while (dirent *e = readdir(d)) {
    if (e->d_name[0] == '.' || std::atol(e->d_name) == self) continue;
    const std::string path = std::string("/proc/self/task/") + e->d_name + "/stat";
    FILE *f = std::fopen(path.c_str(), "r");
    if (!f) continue;
    char buf[512] = {};
    const size_t got = std::fread(buf, 1, sizeof buf - 1, f);
    std::fclose(f);
    const char *close = got ? std::strrchr(buf, ')') : nullptr;
    if (close && close[1] == ' ' && close[2] == 'R') ++n;
  }
  closedir(d);
  return n;
}

void Nothing(void *) {}

// The team: one thread per core this process may use, at most eight. libgomp
// stops spinning early when a team outnumbers the cores (a 2-core machine),
// whatever the policy, so a larger team would not show the host's choice.
int TeamSize() {
  cpu_set_t set;
  CPU_ZERO(&set);
  const int cores = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  return cores < 8 ? cores : 8;
}

struct Outcome {
  bool loaded = false;
  int runnable = -1;  // threads beside the caller still running 300 ms after a region
  char policyAfter[32] = {};
};

// In the child: the host's setting, the library loaded, one region of the
// team's threads, then a sleep of 300 ms on the calling thread (past libgomp's
// default spin of some 50 ms) before the team's threads are looked at.
Outcome Probe(const char *policy) {
  Outcome o;
  unsetenv("OMP_WAIT_POLICY");
  unsetenv("GOMP_SPINCOUNT");
  const int team = TeamSize();
  setenv("OMP_NUM_THREADS", std::to_string(team).c_str(), 1);
  if (policy) setenv("OMP_WAIT_POLICY", policy, 1);
  void *lib = dlopen(PIXMEND_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  void *gomp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
  using Parallel = void (*)(void (*)(void *), void *, unsigned, unsigned);
  const auto parallel = gomp ? reinterpret_cast<Parallel>(dlsym(gomp, "GOMP_parallel")) : nullptr;
  if (!lib || !parallel) return o;
  o.loaded = true;
  const char *now = getenv("OMP_WAIT_POLICY");
  std::snprintf(o.policyAfter, sizeof o.policyAfter, "%s", now ? now : "(unset)");
  parallel(Nothing, nullptr, unsigned(team), 0);
  const timespec pause{0, 300 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  o.runnable = OtherThreadsRunnable();
  return o;
}

Outcome InChild(const char *policy) {
  int fds[2];
  if (pipe(fds) != 0) return {};
  const pid_t pid = fork();
  if (pid == 0) {
    close(fds[0]);
    const Outcome o = Probe(policy);
    const ssize_t n = write(fds[1], &o, sizeof o);
    _exit(n == ssize_t(sizeof o) ? 0 : 1);
  }
  close(fds[1]);
  Outcome o;
  const ssize_t n = pid > 0 ? read(fds[0], &o, sizeof o) : -1;
  close(fds[0]);
  if (pid > 0) waitpid(pid, nullptr, 0);
  return n == ssize_t(sizeof o) ? o : Outcome{};
}

// In the child: the library loaded and unloaded again right after a region
// whose threads still spin (the host chose so), then a pause in which they run
// on. True when the process lives through it.
bool UnloadAfterARegion() {
  const int pid = fork();
  if (pid == 0) {
    setenv("OMP_WAIT_POLICY", "active", 1);
    setenv("OMP_NUM_THREADS", "8", 1);
    void *lib = dlopen(PIXMEND_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
    void *gomp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
    using Parallel = void (*)(void (*)(void *), void *, unsigned, unsigned);
    const auto parallel = gomp ? reinterpret_cast<Parallel>(dlsym(gomp, "GOMP_parallel")) : nullptr;
    if (!lib || !parallel) _exit(2);
    parallel(Nothing, nullptr, 8, 0);
    dlclose(gomp);
    dlclose(lib);
    const timespec pause{0, 200 * 1000 * 1000};
    nanosleep(&pause, nullptr);
    _exit(0);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid) return false;
  return WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

}  // namespace

// A front-end unloads the backend, which unloads the driver and libPixmend:
// libgomp's team, never joined, must still find its code.
TEST(WaitPolicy, UnloadingLeavesTheTeamItsCode) { EXPECT_TRUE(UnloadAfterARegion()); }

TEST(WaitPolicy, ThreadsSleepUnlessTheHostChose) {
  struct Case {
    const char *policy;     // the host's OMP_WAIT_POLICY, null for none
    bool spins;             // the team keeps its cores while idle
    const char *policyAfter;
  } cases[] = {
      {nullptr, false, "(unset)"},
      {"active", true, "active"},
      {"passive", false, "passive"},
  };
  // On one core the team has no threads beside the caller: only the setting is seen.
  const int team = TeamSize();
  for (const Case &c : cases) {
    SCOPED_TRACE(c.policy ? c.policy : "(none)");
    const Outcome o = InChild(c.policy);
    ASSERT_TRUE(o.loaded);
    EXPECT_STREQ(o.policyAfter, c.policyAfter);
    if (team < 2) continue;
    // The team's other threads spin, or all sleep.
    if (c.spins)
      EXPECT_GE(o.runnable, team - 1);
    else
      EXPECT_EQ(o.runnable, 0);
  }
  if (team < 2) GTEST_SKIP() << "one core: the team's waiting is not seen";
}
