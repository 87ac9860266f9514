// Busy processes beside a benchmark, as a desktop's other work: each spins on
// one core until stopped, and stops by itself after a bound.
#pragma once

#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <vector>

namespace scanchain {

class BusyLoad {
 public:
  BusyLoad(int count, int boundSeconds) {
    for (int i = 0; i < count; ++i) {
      const pid_t pid = fork();
      if (pid == 0) Spin(boundSeconds);
      if (pid > 0) pids_.push_back(pid);
    }
  }
  ~BusyLoad() {
    for (pid_t pid : pids_) kill(pid, SIGKILL);
    for (pid_t pid : pids_) waitpid(pid, nullptr, 0);
  }
  BusyLoad(const BusyLoad &) = delete;
  BusyLoad &operator=(const BusyLoad &) = delete;

 private:
  [[noreturn]] static void Spin(int boundSeconds) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(boundSeconds);
    volatile unsigned long sink = 0;
    while (std::chrono::steady_clock::now() < end)
      for (int i = 0; i < 100000; ++i) sink = sink + 1;
    _exit(0);
  }
  std::vector<pid_t> pids_;
};

}  // namespace scanchain
