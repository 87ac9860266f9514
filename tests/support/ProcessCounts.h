// Counts of this process's threads and open descriptors, for tests that check
// a job or a cancel leaves none behind.
#pragma once
#include <dirent.h>

#include <chrono>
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

// A joined thread can stay listed for a moment while the kernel reaps it:
// wait briefly for the count to come down before comparing.
inline int SettledThreadCount(int expected) {
  int n = ThreadCount();
  for (int i = 0; i < 200 && n > expected; ++i) {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    n = ThreadCount();
  }
  return n;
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
