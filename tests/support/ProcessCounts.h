// Counts of this process's threads and open descriptors, for tests that check
// a job or a cancel leaves none behind.
#pragma once
#include <dirent.h>
#include <sys/types.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <set>
#include <string>
#include <thread>

namespace qvtest {

// Entries of a /proc/self directory (threads in "task", descriptors in "fd").
inline int ProcEntries(const char *dir) {
  DIR *d = opendir(dir);
  int n = 0;
  while (dirent *e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') ++n;
  if (d) closedir(d);
  return d ? n : -1;
}

inline int ThreadCount() { return ProcEntries("/proc/self/task"); }
// Less the listing's own descriptor, open while it is read.
inline int DescriptorCount() { return ProcEntries("/proc/self/fd") - 1; }

// How long a thread may take to end before the count is read as it stands: a
// hang limit, far above a job's end on a loaded machine.
constexpr std::chrono::seconds kThreadEndLimit{120};

// A joined thread can stay listed for a moment while the kernel reaps it, and a
// job's thread ends a moment after its job: wait for the count to come down
// before comparing.
inline int SettledThreadCount(int expected) {
  const auto until = std::chrono::steady_clock::now() + kThreadEndLimit;
  int n = ThreadCount();
  while (n > expected && std::chrono::steady_clock::now() < until) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadCount();
  }
  return n;
}

// The ids of this process's threads.
inline std::set<pid_t> ThreadIds() {
  std::set<pid_t> ids;
  DIR *d = opendir("/proc/self/task");
  while (dirent *e = d ? readdir(d) : nullptr)
    if (e->d_name[0] != '.') ids.insert(pid_t(std::strtol(e->d_name, nullptr, 10)));
  if (d) closedir(d);
  return ids;
}

// What one thread does: its state letter ('S' asleep, 'R' running, ...) and how
// often it has been switched out (given up the processor or been taken off it).
struct ThreadActivity {
  char state = '?';
  long switches = -1;
};

inline ThreadActivity ActivityOf(pid_t tid) {
  ThreadActivity a;
  std::ifstream in("/proc/self/task/" + std::to_string(tid) + "/status");
  std::string key;
  long voluntary = -1, forced = -1;
  while (in >> key) {
    if (key == "State:") in >> a.state;
    else if (key == "voluntary_ctxt_switches:") in >> voluntary;
    else if (key == "nonvoluntary_ctxt_switches:") in >> forced;
    in.ignore(1 << 16, '\n');
  }
  if (voluntary >= 0 && forced >= 0) a.switches = voluntary + forced;
  return a;
}

// A baseline after a job: the count once two readings 20 ms apart agree (a
// joined thread can stay listed for a moment), read for at most 2 s.
inline int SteadyThreadCount() {
  int n = ThreadCount();
  for (int i = 0; i < 100; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const int again = ThreadCount();
    if (again == n) break;
    n = again;
  }
  return n;
}

}  // namespace qvtest
