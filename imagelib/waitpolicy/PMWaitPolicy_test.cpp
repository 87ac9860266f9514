// Loading libPixmend into a process without OpenMP of its own: its threads
// sleep between parallel regions unless the host chose a wait policy, and the
// host's environment is left as it was. Each case runs in a fresh child.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

double CpuSeconds() {
  rusage u{};
  getrusage(RUSAGE_SELF, &u);
  return double(u.ru_utime.tv_sec + u.ru_stime.tv_sec) + 1e-6 * double(u.ru_utime.tv_usec + u.ru_stime.tv_usec);
}

void Nothing(void *) {}

struct Outcome {
  bool loaded = false;
  double idleCpu = -1;  // CPU seconds of the process while the caller sleeps after a region
  char policyAfter[32] = {};
};

// In the child: the host's setting, the library loaded, one region of eight
// threads, then a sleep of 300 ms on the calling thread.
Outcome Probe(const char *policy) {
  Outcome o;
  unsetenv("OMP_WAIT_POLICY");
  unsetenv("GOMP_SPINCOUNT");
  setenv("OMP_NUM_THREADS", "8", 1);
  if (policy) setenv("OMP_WAIT_POLICY", policy, 1);
  void *lib = dlopen(PIXMEND_LIBRARY, RTLD_LAZY | RTLD_LOCAL);
  void *gomp = dlopen("libgomp.so.1", RTLD_LAZY | RTLD_NOLOAD);
  using Parallel = void (*)(void (*)(void *), void *, unsigned, unsigned);
  const auto parallel = gomp ? reinterpret_cast<Parallel>(dlsym(gomp, "GOMP_parallel")) : nullptr;
  if (!lib || !parallel) return o;
  o.loaded = true;
  const char *now = getenv("OMP_WAIT_POLICY");
  std::snprintf(o.policyAfter, sizeof o.policyAfter, "%s", now ? now : "(unset)");
  parallel(Nothing, nullptr, 8, 0);
  const double before = CpuSeconds();
  const timespec pause{0, 300 * 1000 * 1000};
  nanosleep(&pause, nullptr);
  o.idleCpu = CpuSeconds() - before;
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

}  // namespace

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
  for (const Case &c : cases) {
    SCOPED_TRACE(c.policy ? c.policy : "(none)");
    const Outcome o = InChild(c.policy);
    ASSERT_TRUE(o.loaded);
    EXPECT_STREQ(o.policyAfter, c.policyAfter);
    // Seven spinning threads use up to 2 s of CPU in the 0.3 s sleep (libgomp's default
    // spin after a region alone some 50 ms); sleeping ones nearly none.
    if (c.spins)
      EXPECT_GT(o.idleCpu, 0.2);
    else
      EXPECT_LT(o.idleCpu, 0.015);
  }
}
